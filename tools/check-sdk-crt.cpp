// What Microsoft's C run time gives a DLL, as far as the example plug-in asks
// for it: this machine has the compiler for Microsoft's target but not the
// run time's libraries. Linked into the check's build of the example only, so
// that every other name it imports must come from Vantor.lib; never run.
#include <stddef.h>

extern "C" {
int _fltused = 0;  // the compiler's mark that floating point is used
int atexit(void (*)(void)) { return 0; }
void* memset(void* dest, int value, size_t count) {
  unsigned char* bytes = static_cast<unsigned char*>(dest);
  while (count-- > 0) *bytes++ = static_cast<unsigned char>(value);
  return dest;
}
}

// The virtual table of std::type_info, which every class's run-time type
// information points to.
extern "C" const void* const orv_type_info_vftable[1] __asm__("??_7type_info@@6B@") = {nullptr};
