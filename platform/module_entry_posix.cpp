// The load and unload hooks of a shared object: the POSIX counterpart of
// DllMain. Linked into every in-game module as its own copy (hidden symbols).
#include "platform/module_entry.h"

extern "C" void* __dso_handle;  // identifies this shared object to the C++ run time
extern "C" int __cxa_atexit(void (*fn)(void*), void* argument, void* dso);

// exit() runs the detach with the process's other threads still running.
extern "C" bool orv_module_other_threads_ended() { return false; }

namespace {

void DetachModule(void*) { orv_module_detach(); }

// Runs while the loader initialises this object. The build links this file
// after the module's own objects and libraries, so the module's static
// objects are already constructed here (initialisers run in link order).
__attribute__((constructor)) void AttachModule() {
  if (!orv_module_attach()) return;  // the module stays inert; no detach
  // Destructors of static objects run in reverse order of registration, at
  // dlclose or at exit. Registering detach right after attach makes it run
  // before the destructors of everything attach created on first use (the
  // loggers, for one), so detach can still log and tear down through them;
  // statics constructed before attach are destroyed after detach too.
  __cxa_atexit(DetachModule, nullptr, &__dso_handle);
}

}  // namespace
