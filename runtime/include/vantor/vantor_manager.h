// Starting and stopping the layer, and registering plug-ins' threads.
//
// Initialize and Shutdown run on the loader's thread (the layer's entry);
// RegisterThread is called from plug-ins' entries. The registry is guarded by
// a lock held by registration and by the hooking pass.
#pragma once

#include "vantor/api.h"

class NativeThread;
class IVantorController;

class VANTOR_API VantorManager {
 public:
  VantorManager() = delete;
  // Has no state of its own to copy; there only because plug-ins may import it.
  VantorManager& operator=(const VantorManager& other);
  // Throw a C string on misuse (twice initialised, shut down while not).
  static void Initialize();
  static void Shutdown();
  // Queues the thread for the next hooking pass; does nothing while the layer
  // is not initialised or for a null thread. The caller keeps ownership and
  // keeps the thread alive while it is registered.
  static void RegisterThread(NativeThread* thread);
  static bool IsInitialized();

 private:
  static IVantorController* m_pController;
};
