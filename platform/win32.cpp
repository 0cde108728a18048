// Win32 backend: thin wrappers over the system's own fibers, threads, tick
// count, locks, events and module calls. Only calls present since Windows XP
// are used, since the game runs there too.
#include <windows.h>

// <windows.h> maps CreateMutex to CreateMutexA/W; this file defines the
// platform's own CreateMutex and never needs the system's.
#undef CreateMutex

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/host_exports.h"
#include "platform/platform.h"

namespace orv::platform {

struct Mutex {
  CRITICAL_SECTION section;
};

struct Signal {
  HANDLE event;  // manual-reset event
};

namespace {

[[noreturn]] void Die(const char* text) {
  OutputDebugStringA(text);
  abort();
}

struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

DWORD WINAPI ThreadEntry(LPVOID raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.proc(start.parameter);
  return 0;
}

constexpr DWORD kReadableProtections = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// One region of equal protection: readable when committed, carrying a read
// protection, and not a guard page (touching one would fire its guard).
bool RegionReadable(const MEMORY_BASIC_INFORMATION& region) {
  return region.State == MEM_COMMIT && (region.Protect & kReadableProtections) != 0 &&
         (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// The fiber word of the thread information block (FS:[0x10]): the running
// fiber, or the block's version number (0x1E00) on a thread that was never
// converted. Read directly because the system header's inline reader trips
// g++'s array-bounds check at -O2. Volatile: switches change it behind g++.
void* CurrentFiberWord() {
  void* word;
  __asm__ volatile("movl %%fs:0x10, %0" : "=r"(word));
  return word;
}

// A function that a host program standing in for the game exports (the game
// itself exports none of them): looked up in the executable's export table.
template <typename Fn>
Fn HostExport(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name)));
}

}  // namespace

// --- Fibers ------------------------------------------------------------------

Fiber ConvertThreadToFiber(void* fiberData) {
  Fiber fiber = ::ConvertThreadToFiber(fiberData);
  // A thread that already is a fiber keeps its fiber, as on POSIX.
  if (fiber == nullptr && GetLastError() == ERROR_ALREADY_FIBER) return CurrentFiberWord();
  return fiber;
}

Fiber CreateFiber(std::size_t stackSize, FiberProc proc, void* parameter) {
  if (proc == nullptr) return nullptr;
  return ::CreateFiber(stackSize, proc, parameter);
}

void SwitchToFiber(Fiber fiber) {
  // Switching to the running fiber is undefined on Windows; treat it as done.
  if (fiber == nullptr || fiber == CurrentFiberWord()) return;
  ::SwitchToFiber(fiber);
}

void DeleteFiber(Fiber fiber) {
  if (fiber == nullptr) return;
  // Deleting the running fiber would end the calling thread.
  if (fiber == CurrentFiberWord()) {
    OutputDebugStringA("platform: DeleteFiber refused to delete the running fiber\n");
    return;
  }
  ::DeleteFiber(fiber);
}

Fiber GetCurrentFiber() { return CurrentFiberWord(); }

bool IsReadableMemory(const void* p, std::size_t n) {
  if (n == 0) return true;
  const auto first = reinterpret_cast<std::uintptr_t>(p);
  if (n - 1 > UINTPTR_MAX - first) return false;  // the range wraps past the top
  const std::uintptr_t last = first + (n - 1);
  std::uintptr_t at = first;
  for (;;) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return false;
    if (!RegionReadable(region)) return false;
    const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (regionEnd == 0 || regionEnd > last) return true;
    at = regionEnd;
  }
}

// --- Threads, time -------------------------------------------------------------

Thread StartThread(ThreadProc proc, void* parameter) {
  if (proc == nullptr) return nullptr;
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, parameter};
  if (start == nullptr) return nullptr;
  HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, start, 0, nullptr);
  if (thread == nullptr) delete start;
  return thread;
}

void JoinThread(Thread thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void DetachThread(Thread thread) {
  if (thread != nullptr) CloseHandle(thread);
}

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

std::uint32_t TickCountMs() {
  static const auto hostTickCount = HostExport<decltype(&orv_host_tick_count)>("orv_host_tick_count");
  return hostTickCount != nullptr ? hostTickCount() : GetTickCount();
}

namespace {

constexpr std::uint64_t kUsPerSecond = 1000000;
constexpr std::uint64_t kFileTimeUnitsPerUs = 10;  // FILETIME counts 100 ns

std::uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// Split in whole seconds and the rest, so that the product never overflows
// whatever the counter's frequency.
std::uint64_t MonotonicMicros() {
  LARGE_INTEGER frequency, count;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&count)) return 0;
  const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  return ticks / perSecond * kUsPerSecond + ticks % perSecond * kUsPerSecond / perSecond;
}

std::uint64_t ThreadCpuMicros() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return (FileTimeValue(kernel) + FileTimeValue(user)) / kFileTimeUnitsPerUs;
}

Mutex* CreateMutex() {
  Mutex* mutex = new (std::nothrow) Mutex;
  if (mutex == nullptr) Die("platform: out of memory for a mutex\n");
  InitializeCriticalSection(&mutex->section);
  return mutex;
}

void DestroyMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  DeleteCriticalSection(&mutex->section);
  delete mutex;
}

void LockMutex(Mutex* mutex) { EnterCriticalSection(&mutex->section); }
void UnlockMutex(Mutex* mutex) { LeaveCriticalSection(&mutex->section); }

Signal* CreateSignal() {
  Signal* signal = new (std::nothrow) Signal;
  if (signal == nullptr) Die("platform: out of memory for a signal\n");
  signal->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (signal->event == nullptr) Die("platform: could not create a signal\n");
  return signal;
}

void DestroySignal(Signal* signal) {
  if (signal == nullptr) return;
  CloseHandle(signal->event);
  delete signal;
}

void SetSignal(Signal* signal) { SetEvent(signal->event); }
void ResetSignal(Signal* signal) { ResetEvent(signal->event); }

bool WaitSignal(Signal* signal, std::uint32_t milliseconds) {
  if (signal == nullptr) return false;
  return WaitForSingleObject(signal->event, milliseconds) == WAIT_OBJECT_0;
}

// --- Keyboard and input ----------------------------------------------------------

std::uint16_t AsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  static const auto hostKeyState = HostExport<decltype(&orv_host_async_key_state)>("orv_host_async_key_state");
  if (hostKeyState != nullptr) return hostKeyState(virtualKey);
  return static_cast<std::uint16_t>(::GetAsyncKeyState(virtualKey));
}

bool InputPending() {
  static const auto hostInputState = HostExport<decltype(&orv_host_input_state)>("orv_host_input_state");
  if (hostInputState != nullptr) return hostInputState() != 0;
  return ::GetInputState() != 0;
}

bool KeyboardLayoutName(char* out, std::size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  out[0] = '\0';
  if (capacity < kKeyboardLayoutNameSize) return false;
  static const auto hostLayoutName =
      HostExport<decltype(&orv_host_keyboard_layout_name)>("orv_host_keyboard_layout_name");
  if (hostLayoutName != nullptr) {
    if (hostLayoutName(out, capacity) != 0) return true;
    out[0] = '\0';
    return false;
  }
  if (!::GetKeyboardLayoutNameA(out)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// --- Modules -------------------------------------------------------------------

bool ModulePathOfAddress(const void* address, char* path, std::size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return false;
  const DWORD size = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  const DWORD length = GetModuleFileNameA(module, path, size);
  if (length == 0) return false;
  // Windows XP leaves a cut name without its terminator.
  path[length < size ? length : size - 1] = '\0';
  return true;
}

// A host program's image region when it has one, else the executable's module.
std::uintptr_t ExecutableImageBase() {
  static const auto hostImageBase = HostExport<decltype(&orv_host_image_base)>("orv_host_image_base");
  const std::uintptr_t hosted = hostImageBase != nullptr ? hostImageBase() : 0;
  return hosted != 0 ? hosted : reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}

// --- Diagnostics ---------------------------------------------------------------

void DebugOutput(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}

// --- Notices ---------------------------------------------------------------------

namespace {

struct Notice {
  std::string title, text;
};

// A message box from DllMain would run a window's message loop under the
// loader lock, where user32 may need to load modules or wait for threads
// that wait for the lock: the box goes up from a thread of its own, which
// the loader lets begin once it has let go.
DWORD WINAPI NoticeThread(LPVOID parameter) {
  std::unique_ptr<Notice> notice(static_cast<Notice*>(parameter));
  MessageBoxA(nullptr, notice->text.c_str(), notice->title.c_str(),
              MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
  return 0;
}

}  // namespace

bool ShowNotice(const char* title, const char* text) {
  static const auto hostNotice = HostExport<decltype(&orv_host_show_notice)>("orv_host_show_notice");
  if (title == nullptr || text == nullptr) return false;
  if (hostNotice != nullptr) return hostNotice(title, text) != 0;
  // The box's thread runs this module's code for as long as the player lets
  // it stand: pinned, the module is never unmapped under it (an unload
  // would otherwise free the code the thread is in).
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&NoticeThread), &self)) {
    return false;
  }
  Notice* notice = new (std::nothrow) Notice{title, text};
  if (notice == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, 0, &NoticeThread, notice, 0, nullptr);
  if (thread == nullptr) {
    delete notice;
    return false;
  }
  CloseHandle(thread);
  return true;
}

}  // namespace orv::platform
