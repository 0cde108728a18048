// What a native thread needs from the registry that the controller keeps,
// without knowing the controller: to leave it when it is destroyed. Keeps the
// thread type and the controller (which hooks thread types) apart.
//
// Threading: any thread that destroys a native thread, except a hooking pass
// itself (a thread's Reset or Start destroying a registered thread), which
// would wait for itself.
#pragma once

class NativeThread;

namespace vantor {

// Drops a thread being destroyed from the current controller's registry, if
// there is one, after any hooking pass in progress.
void ForgetDestroyedThread(NativeThread* thread);

}  // namespace vantor
