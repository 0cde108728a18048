// POSIX backend: fibers on ucontext, pthreads, the monotonic clock, and the
// dynamic loader's view of the process's modules. Used on 32-bit Linux, also
// under qemu-user, so nothing here may rely on catching faults.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/host_exports.h"
#include "platform/platform.h"

namespace orv::platform {

struct Mutex {
  pthread_mutex_t lock;
};

struct Signal {
  pthread_mutex_t lock;
  pthread_cond_t changed;  // waits on CLOCK_MONOTONIC, so wall-clock steps don't stretch them
  bool set;
};

namespace {

// Stack pages are only committed when touched, so a generous reserve costs
// nothing; it matches what a Windows program reserves for a fiber by default.
constexpr std::size_t kDefaultFiberStackBytes = 1024 * 1024;
// Below this a fiber could not even log a line.
constexpr std::size_t kMinFiberStackBytes = 64 * 1024;
constexpr long kNsPerMs = 1000 * 1000;
constexpr long kNsPerSecond = 1000 * kNsPerMs;
constexpr std::uint64_t kMsPerSecond = 1000;
constexpr int kMaxVirtualKey = 255;

struct FiberRecord {
  ucontext_t context;        // where the fiber resumes while it is suspended
  void* mapping;             // guard page + stack; null for a converted thread
  std::size_t mappingBytes;  // length of mapping
  FiberProc proc;            // entry of a created fiber
  void* parameter;           // its argument
  void* data;                // the fiber data given at conversion
};

// The running fiber of this thread (the role of the fiber word in a Windows
// thread block). Each module that links this backend has its own copy, so
// fibers must be created, switched and queried through one module.
thread_local FiberRecord* t_currentFiber = nullptr;

[[noreturn]] void Die(const char* text) {
  DebugOutput(text);
  abort();
}

std::size_t PageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// makecontext passes int arguments only, so the record's address travels in
// two 32-bit halves (the high half is zero on 32-bit x86).
void FiberEntry(unsigned high, unsigned low) {
  const std::uint64_t bits = (static_cast<std::uint64_t>(high) << 32) | low;
  FiberRecord* self = reinterpret_cast<FiberRecord*>(static_cast<std::uintptr_t>(bits));
  self->proc(self->parameter);
  // With no successor context the thread would end here and glibc would end
  // the process with status 0, hiding the fault: fail loudly instead.
  Die("platform: a fiber routine returned; it must switch to another fiber instead\n");
}

// Maps a stack with a PROT_NONE page below it, so an overflow faults at once
// instead of running into a neighbouring mapping.
bool MapFiberStack(std::size_t stackSize, FiberRecord* fiber) {
  const std::size_t page = PageBytes();
  std::size_t bytes = stackSize == 0 ? kDefaultFiberStackBytes : stackSize;
  if (bytes < kMinFiberStackBytes) bytes = kMinFiberStackBytes;
  if (bytes > SIZE_MAX - 2 * page) return false;
  bytes = (bytes + page - 1) / page * page;
  void* mapping = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, bytes + page);
    return false;
  }
  fiber->mapping = mapping;
  fiber->mappingBytes = bytes + page;
  fiber->context.uc_stack.ss_sp = static_cast<char*>(mapping) + page;
  fiber->context.uc_stack.ss_size = bytes;
  return true;
}

void FreeFiber(FiberRecord* fiber) {
  if (fiber->mapping != nullptr) munmap(fiber->mapping, fiber->mappingBytes);
  delete fiber;
}

// The kernel reports EFAULT instead of delivering a fault when a system call
// is handed memory it cannot read, and qemu-user checks its guest page flags
// the same way; a one-byte write into a pipe is that probe.
bool ProbeByte(const int fds[2], std::uintptr_t address) {
  ssize_t written;
  do {
    written = write(fds[1], reinterpret_cast<const void*>(address), 1);
  } while (written < 0 && errno == EINTR);
  if (written != 1) return false;
  char sink;
  while (read(fds[0], &sink, 1) < 0 && errno == EINTR) {
  }
  return true;
}

struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

struct ThreadRecord {
  pthread_t id;
};

void* ThreadEntry(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.proc(start.parameter);
  return nullptr;
}

timespec MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Looked up in the whole process, so a host program (linked with exported
// symbols) is found from inside any loaded module.
template <typename Fn>
Fn HostExport(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Where the main program's ELF header lies: its first loadable segment's
// address less that segment's file offset. The loader lists the main program
// first.
std::uintptr_t MainProgramBase() {
  std::uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) -> int {
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          *static_cast<std::uintptr_t*>(out) = info->dlpi_addr + segment.p_vaddr - segment.p_offset;
          break;
        }
        return 1;
      },
      &base);
  return base;
}

bool CopyCut(const char* text, char* out, std::size_t capacity) {
  const std::size_t length = strnlen(text, capacity - 1);
  memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

}  // namespace

// --- Fibers ------------------------------------------------------------------

Fiber ConvertThreadToFiber(void* fiberData) {
  if (t_currentFiber != nullptr) return t_currentFiber;
  FiberRecord* fiber = new (std::nothrow) FiberRecord{};
  if (fiber == nullptr) return nullptr;
  fiber->data = fiberData;
  t_currentFiber = fiber;
  return fiber;
}

Fiber CreateFiber(std::size_t stackSize, FiberProc proc, void* parameter) {
  if (proc == nullptr) return nullptr;
  FiberRecord* fiber = new (std::nothrow) FiberRecord{};
  if (fiber == nullptr) return nullptr;
  fiber->proc = proc;
  fiber->parameter = parameter;
  if (getcontext(&fiber->context) != 0 || !MapFiberStack(stackSize, fiber)) {
    FreeFiber(fiber);
    return nullptr;
  }
  fiber->context.uc_link = nullptr;
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(fiber));
  makecontext(&fiber->context, reinterpret_cast<void (*)()>(FiberEntry), 2,
              static_cast<unsigned>(bits >> 32), static_cast<unsigned>(bits));
  return fiber;
}

void SwitchToFiber(Fiber fiber) {
  FiberRecord* from = t_currentFiber;
  FiberRecord* to = static_cast<FiberRecord*>(fiber);
  if (from == nullptr || to == nullptr) {
    DebugOutput("platform: SwitchToFiber needs a fiber to switch to, from a converted thread\n");
    return;
  }
  if (from == to) return;
  t_currentFiber = to;
  // Returns when some fiber of this thread switches back to `from`, and that
  // switch has set t_currentFiber to it.
  if (swapcontext(&from->context, &to->context) != 0) t_currentFiber = from;
}

void DeleteFiber(Fiber fiber) {
  FiberRecord* record = static_cast<FiberRecord*>(fiber);
  if (record == nullptr) return;
  if (record == t_currentFiber) {
    DebugOutput("platform: DeleteFiber refused to delete the running fiber\n");
    return;
  }
  FreeFiber(record);
}

Fiber GetCurrentFiber() { return t_currentFiber; }

bool IsReadableMemory(const void* p, std::size_t n) {
  if (n == 0) return true;
  const auto first = reinterpret_cast<std::uintptr_t>(p);
  if (n - 1 > UINTPTR_MAX - first) return false;  // the range wraps past the top
  const std::uintptr_t last = first + (n - 1);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const std::uintptr_t page = PageBytes();
  bool readable = true;
  // Readability is per page: one byte from every page in the range.
  for (std::uintptr_t at = first;;) {
    if (!ProbeByte(fds, at)) {
      readable = false;
      break;
    }
    const std::uintptr_t nextPage = (at & ~(page - 1)) + page;
    if (nextPage == 0 || nextPage > last) break;
    at = nextPage;
  }
  close(fds[0]);
  close(fds[1]);
  return readable;
}

// --- Threads, time -------------------------------------------------------------

Thread StartThread(ThreadProc proc, void* parameter) {
  if (proc == nullptr) return nullptr;
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, parameter};
  ThreadRecord* record = new (std::nothrow) ThreadRecord{};
  if (start == nullptr || record == nullptr || pthread_create(&record->id, nullptr, ThreadEntry, start) != 0) {
    delete start;
    delete record;
    return nullptr;
  }
  return record;
}

void JoinThread(Thread thread) {
  ThreadRecord* record = static_cast<ThreadRecord*>(thread);
  if (record == nullptr) return;
  if (pthread_join(record->id, nullptr) != 0) {
    DebugOutput("platform: JoinThread could not wait for the thread (joined from itself?); detaching it\n");
    pthread_detach(record->id);
  }
  delete record;
}

void DetachThread(Thread thread) {
  ThreadRecord* record = static_cast<ThreadRecord*>(thread);
  if (record == nullptr) return;
  pthread_detach(record->id);
  delete record;
}

void SleepMs(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / kMsPerSecond),
                static_cast<long>(milliseconds % kMsPerSecond) * kNsPerMs};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::uint32_t TickCountMs() {
  static const auto hostTickCount = HostExport<decltype(&orv_host_tick_count)>("orv_host_tick_count");
  if (hostTickCount != nullptr) return hostTickCount();
  const timespec now = MonotonicNow();
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * kMsPerSecond +
                           static_cast<std::uint64_t>(now.tv_nsec / kNsPerMs);
  return static_cast<std::uint32_t>(ms);  // wraps at 2^32 like the Windows tick count
}

namespace {

constexpr std::uint64_t kUsPerSecond = 1000000;
constexpr std::uint64_t kNsPerUs = 1000;

std::uint64_t Micros(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * kUsPerSecond + static_cast<std::uint64_t>(t.tv_nsec) / kNsPerUs;
}

}  // namespace

std::uint64_t MonotonicMicros() { return Micros(MonotonicNow()); }

std::uint64_t ThreadCpuMicros() {
  timespec used{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0) return 0;
  return Micros(used);
}

Mutex* CreateMutex() {
  Mutex* mutex = new (std::nothrow) Mutex;
  if (mutex == nullptr || pthread_mutex_init(&mutex->lock, nullptr) != 0) Die("platform: out of memory for a mutex\n");
  return mutex;
}

void DestroyMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  pthread_mutex_destroy(&mutex->lock);
  delete mutex;
}

void LockMutex(Mutex* mutex) { pthread_mutex_lock(&mutex->lock); }
void UnlockMutex(Mutex* mutex) { pthread_mutex_unlock(&mutex->lock); }

Signal* CreateSignal() {
  Signal* signal = new (std::nothrow) Signal;
  if (signal == nullptr) Die("platform: out of memory for a signal\n");
  signal->set = false;
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (pthread_mutex_init(&signal->lock, nullptr) != 0 || pthread_cond_init(&signal->changed, &attributes) != 0)
    Die("platform: could not create a signal\n");
  pthread_condattr_destroy(&attributes);
  return signal;
}

void DestroySignal(Signal* signal) {
  if (signal == nullptr) return;
  pthread_cond_destroy(&signal->changed);
  pthread_mutex_destroy(&signal->lock);
  delete signal;
}

void SetSignal(Signal* signal) {
  pthread_mutex_lock(&signal->lock);
  signal->set = true;
  pthread_cond_broadcast(&signal->changed);
  pthread_mutex_unlock(&signal->lock);
}

void ResetSignal(Signal* signal) {
  pthread_mutex_lock(&signal->lock);
  signal->set = false;
  pthread_mutex_unlock(&signal->lock);
}

bool WaitSignal(Signal* signal, std::uint32_t milliseconds) {
  if (signal == nullptr) return false;
  timespec deadline = MonotonicNow();
  deadline.tv_sec += static_cast<time_t>(milliseconds / kMsPerSecond);
  deadline.tv_nsec += static_cast<long>(milliseconds % kMsPerSecond) * kNsPerMs;
  if (deadline.tv_nsec >= kNsPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNsPerSecond;
  }
  pthread_mutex_lock(&signal->lock);
  while (!signal->set) {
    if (pthread_cond_timedwait(&signal->changed, &signal->lock, &deadline) == ETIMEDOUT) break;
  }
  const bool set = signal->set;
  pthread_mutex_unlock(&signal->lock);
  return set;
}

// --- Keyboard and input ----------------------------------------------------------

std::uint16_t AsyncKeyState(int virtualKey) {
  static const auto hostKeyState = HostExport<decltype(&orv_host_async_key_state)>("orv_host_async_key_state");
  if (virtualKey < 0 || virtualKey > kMaxVirtualKey || hostKeyState == nullptr) return 0;
  return hostKeyState(virtualKey);
}

bool InputPending() {
  static const auto hostInputState = HostExport<decltype(&orv_host_input_state)>("orv_host_input_state");
  return hostInputState != nullptr && hostInputState() != 0;
}

bool KeyboardLayoutName(char* out, std::size_t capacity) {
  static const auto hostLayoutName =
      HostExport<decltype(&orv_host_keyboard_layout_name)>("orv_host_keyboard_layout_name");
  if (out == nullptr || capacity == 0) return false;
  out[0] = '\0';
  if (capacity < kKeyboardLayoutNameSize || hostLayoutName == nullptr) return false;
  if (hostLayoutName(out, capacity) == 0) {
    out[0] = '\0';
    return false;
  }
  out[capacity - 1] = '\0';
  return true;
}

// --- Modules -------------------------------------------------------------------

bool ModulePathOfAddress(const void* address, char* path, std::size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  Dl_info info{};
  link_map* module = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr)
    return false;
  char full[PATH_MAX];
  // The loader names the main program as it was started (argv[0], maybe a
  // relative path); the kernel knows its full path.
  if (module != nullptr && module->l_prev == nullptr) {
    const ssize_t length = readlink("/proc/self/exe", full, sizeof full - 1);
    if (length > 0) {
      full[length] = '\0';
      return CopyCut(full, path, capacity);
    }
  }
  // A library opened by a relative path keeps that name; resolve it against
  // the working directory, which is right unless it changed since the load.
  if (info.dli_fname[0] != '/' && realpath(info.dli_fname, full) != nullptr) return CopyCut(full, path, capacity);
  return CopyCut(info.dli_fname, path, capacity);
}

std::uintptr_t ExecutableImageBase() {
  static const auto hostImageBase = HostExport<decltype(&orv_host_image_base)>("orv_host_image_base");
  if (hostImageBase != nullptr) {
    if (const std::uintptr_t base = hostImageBase(); base != 0) return base;
  }
  return MainProgramBase();
}

// --- Diagnostics ---------------------------------------------------------------

void DebugOutput(const char* text) {
  if (text != nullptr) fputs(text, stderr);
}

// --- Notices ---------------------------------------------------------------------

bool ShowNotice(const char* title, const char* text) {
  static const auto hostNotice = HostExport<decltype(&orv_host_show_notice)>("orv_host_show_notice");
  if (hostNotice == nullptr || title == nullptr || text == nullptr) return false;
  return hostNotice(title, text) != 0;
}

}  // namespace orv::platform
