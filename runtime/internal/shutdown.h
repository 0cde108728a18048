// The layer's shutdown as its module entry performs it (internal to the layer).
#pragma once

namespace vantor {

// VantorManager::Shutdown without waiting for the installer thread to end: a
// thread cannot end while the loader is busy with the module's entry, so
// joining it there could hang the unload. The installer is signalled and ends
// on its own; a hooking pass in progress is still waited for. Does nothing
// when the layer is not initialised. Loader's thread only.
void ShutdownFromModuleEntry();

}  // namespace vantor
