// The load and unload hooks of an in-game module (Vantor, the client plug-in).
// The backend's entry (DllMain on Windows; a load-time constructor on POSIX)
// calls these; the module defines them. Both run on the loader's thread.
//
// orv_module_attach runs when the module is loaded, after its static objects
// are constructed; returning false fails the load on Windows and leaves the
// module inert on POSIX. orv_module_detach runs when the module is unloaded or
// the process ends, before the static objects that attach created on first use
// are destroyed, and only when attach returned true.
#pragma once

extern "C" bool orv_module_attach();
extern "C" void orv_module_detach();

// Defined by the backend's entry: true only while orv_module_detach runs at
// the process's end on a platform that has already ended every other thread
// of the process (Windows, told so by DllMain's reserved argument), so a
// detach has no thread left to wait for. False at any other time, and always
// on POSIX, where exit() runs the detach while the other threads still run.
extern "C" bool orv_module_other_threads_ended();
