// What a call through a pure virtual slot of the layer's classes reaches. The
// C++ run time's own handler would do on Linux, but mingw leaves the slot a
// null pointer when nothing else in the module pulls the handler in, so the
// layer brings its own: the game would otherwise jump to address 0 with no
// trace in the log.
#include <cstdlib>

#include "vantor/log.h"

// Called, with no arguments, from a pure slot of a virtual table; it must not
// return, since there is nothing to return to.
extern "C" [[noreturn]] void __cxa_pure_virtual() {
  Log::Fatal("A pure virtual function was called (an object used while it is built or torn down, "
             "or a class that leaves a slot unimplemented); stopping");
  std::abort();
}
