// The DLL entry of an in-game module. Linked into every in-game DLL as its
// own copy.
//
// Order around this function, as mingw-w64's DLL start-up code does it:
//   DLL_PROCESS_ATTACH: the run time constructs the DLL's static objects,
//     then calls DllMain, so attach sees them constructed.
//   DLL_PROCESS_DETACH: DllMain runs first; only afterwards does the run time
//     execute the DLL's atexit table, which holds the destructors of all its
//     static objects, function-local ones included (g++ for this target
//     records them with atexit). So detach runs while they are all alive.
//   A FALSE from DLL_PROCESS_ATTACH makes the run time (and the loader) call
//     DllMain with DLL_PROCESS_DETACH at once; detach must not run then.
#include <windows.h>

#include "platform/module_entry.h"

namespace {
bool g_attached = false;
bool g_otherThreadsEnded = false;  // during a detach at the process's end
}  // namespace

extern "C" bool orv_module_other_threads_ended() { return g_otherThreadsEnded; }

// `reserved` is non-null at DLL_PROCESS_DETACH when the process is ending: by
// then Windows has ended every other thread, and the loader lock is held.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_attached = orv_module_attach();
      return g_attached ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      if (g_attached) {
        g_attached = false;
        g_otherThreadsEnded = reserved != nullptr;
        orv_module_detach();
        g_otherThreadsEnded = false;
      }
      return TRUE;
    default:
      return TRUE;
  }
}
