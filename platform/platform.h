// The operating-system services that the in-game modules use, behind one small
// interface with two backends: posix.cpp (Linux, used by the tests and the game
// stand-in) and win32.cpp (the real game). Nothing outside platform/ names an
// operating system.
//
// Failures are reported as null handles or false; no function here throws.
// Threading: every function may be called from any thread unless it says
// otherwise; fibers belong to the thread that converted itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace orv::platform {

// --- Fibers -----------------------------------------------------------------
using Fiber = void*;
using FiberProc = void(ORV_FIBER_CALL*)(void* parameter);

// Turns the calling thread into a fiber; returns its fiber (null on failure).
Fiber ConvertThreadToFiber(void* fiberData);
// Creates a suspended fiber that will run proc(parameter); stackSize 0 takes
// the default. Null on failure. The fiber must never return from proc.
Fiber CreateFiber(std::size_t stackSize, FiberProc proc, void* parameter);
// Suspends the calling fiber and resumes `fiber`. Must be called on a fiber of
// the calling thread.
void SwitchToFiber(Fiber fiber);
// Frees a fiber that is not running.
void DeleteFiber(Fiber fiber);
// The calling thread's current-fiber word: the running fiber, or, on a thread
// that has not been converted, a value that is not a readable fiber address
// (null on POSIX, a small number on Windows).
Fiber GetCurrentFiber();

// True when the n bytes at p can be read without a fault.
bool IsReadableMemory(const void* p, std::size_t n);

// --- Threads, time ------------------------------------------------------------
using Thread = void*;
using ThreadProc = void (*)(void* parameter);

// Starts a thread running proc(parameter) at once. Null on failure.
Thread StartThread(ThreadProc proc, void* parameter);
// Waits until the thread has ended and frees its handle.
void JoinThread(Thread thread);
// Frees the handle of a thread without waiting; the thread runs on.
void DetachThread(Thread thread);
void SleepMs(std::uint32_t milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32. On POSIX, a host
// that exports orv_host_tick_count (platform/host_exports.h) supplies it.
std::uint32_t TickCountMs();
// Microseconds since an arbitrary start, for measuring intervals: the
// machine's own monotonic clock, never a host's stand-in clock, and without
// the tick count's wrap.
std::uint64_t MonotonicMicros();
// The CPU time (user and system) that the calling thread has used, in
// microseconds. 0 when the system cannot tell.
std::uint64_t ThreadCpuMicros();

// A plain non-recursive lock. Create never fails visibly (aborts on no memory).
struct Mutex;
Mutex* CreateMutex();
void DestroyMutex(Mutex* mutex);
void LockMutex(Mutex* mutex);
void UnlockMutex(Mutex* mutex);

// Holds a mutex for the life of a scope, so that no early return or throw can
// leave it held inside the game process. A null mutex is not locked.
class ScopedLock {
 public:
  explicit ScopedLock(Mutex* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) LockMutex(mutex_);
  }
  ~ScopedLock() {
    if (mutex_ != nullptr) UnlockMutex(mutex_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex* mutex_;
};

// A manual-reset signal: once set, every wait returns at once.
struct Signal;
Signal* CreateSignal();
void DestroySignal(Signal* signal);
void SetSignal(Signal* signal);
// Waits up to `milliseconds` for the signal; true when it is set.
bool WaitSignal(Signal* signal, std::uint32_t milliseconds);
// Clears the signal, so later waits wait again until the next SetSignal.
void ResetSignal(Signal* signal);

// --- Keyboard and input --------------------------------------------------------
// What the game's main thread asks about the keyboard. On POSIX each call asks
// the host program through its export (platform/host_exports.h), so a game
// stand-in scripts the input; without that export the answer is "nothing".

// Bit 0: pressed since the last query of this key (the query consumes the
// press); bit 15: down now. Virtual-key codes are 0 to 255; others give 0.
constexpr std::uint16_t kKeyPressedSinceLastQuery = 0x0001;
constexpr std::uint16_t kKeyDown = 0x8000;
std::uint16_t AsyncKeyState(int virtualKey);
// True when keyboard or mouse-button messages wait in the calling thread's
// message queue (on Windows, the thread must be the game's main thread).
bool InputPending();
// The active keyboard layout's identifier: eight hexadecimal digits, for
// example "00000409" (US) or "00000419" (Russian), NUL-terminated. False, with
// an empty text, when none can be had; capacity below kKeyboardLayoutNameSize
// gives false.
constexpr std::size_t kKeyboardLayoutNameSize = 9;
bool KeyboardLayoutName(char* out, std::size_t capacity);

// --- Modules ------------------------------------------------------------------
// Writes the full path of the module (executable or shared library) that holds
// `address` into path, NUL-terminated and cut to capacity - 1 characters.
// Does not keep the module loaded. False when no module holds the address.
bool ModulePathOfAddress(const void* address, char* path, std::size_t capacity);
// Load address of the process's executable image: on Windows the executable's
// module handle; on POSIX the image region that a host program publishes
// through the exported C function orv_host_image_base (platform/host_exports.h)
// when it returns non-zero, else the main program's own load address.
std::uintptr_t ExecutableImageBase();

// --- Diagnostics ----------------------------------------------------------------
// Hands one finished line to the debugger output (standard error on POSIX).
void DebugOutput(const char* text);

// --- Notices --------------------------------------------------------------------
// Tells the player something outside the game's own drawing, for when the game
// cannot be drawn on (a game the layer does not recognise offers no natives).
// Never waits for the player and never puts up a window on the calling
// thread, so a module's entry may call it (on Windows: DllMain under the
// loader lock). A host program that exports orv_host_show_notice
// (platform/host_exports.h) takes the notice instead, on the calling thread,
// on either system. Otherwise, on Windows: a
// message box on a thread of its own, which begins only once the loader has
// let go, in a module pinned for the rest of the process so its code stays
// while the box is up; on POSIX there is no screen of the game: nothing is
// shown. False when it was neither handed over nor put up.
bool ShowNotice(const char* title, const char* text);

}  // namespace orv::platform
