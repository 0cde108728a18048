// The layer's load and unload hooks.
#include "platform/module_entry.h"
#include "runtime/internal/loggers.h"
#include "runtime/internal/shutdown.h"
#include "vantor/log.h"
#include "vantor/vantor_manager.h"

// Loggers first, so that the version detection's lines reach them. A game the
// layer does not recognise (or any other failure to start) must not take the
// game down: the reason is logged and the attach fails, which on Windows fails
// the load and on POSIX leaves the layer loaded but uninitialised, where
// RegisterThread does nothing.
extern "C" bool orv_module_attach() {
  vantor::InstallLoggers();
  try {
    VantorManager::Initialize();
  } catch (char* reason) {
    Log::Error("%s", reason);
    return false;
  } catch (...) {
    Log::Error("The layer could not be initialised");
    return false;
  }
  return true;
}

// Also reached on Windows after a failed attach: nothing to shut down then.
extern "C" void orv_module_detach() { vantor::ShutdownFromModuleEntry(); }
