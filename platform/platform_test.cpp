// The POSIX backend in a program that exports no host functions, so the clock
// and the image base come from the operating system.
#include <dlfcn.h>
#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace orv::platform {
namespace {

// A thread's fiber state lasts as long as the thread, so each fiber test
// starts from a thread that has never been converted.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// --- Fibers ------------------------------------------------------------------

TEST(Fibers, ConversionGivesTheThreadOneFiber) {
  OnFreshThread([] {
    // On POSIX a thread that has never been converted reports a null current fiber, so null is the
    // starting point that the conversion below must change.
    EXPECT_EQ(GetCurrentFiber(), nullptr);
    // The readability test a caller uses to decide whether to convert.
    EXPECT_FALSE(IsReadableMemory(GetCurrentFiber(), 4));
    int data = 0;
    Fiber primary = ConvertThreadToFiber(&data);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(GetCurrentFiber(), primary);
    EXPECT_TRUE(IsReadableMemory(GetCurrentFiber(), 4));
    // Converting a thread that is already a fiber returns its existing fiber rather than making a
    // second one, and the new fiber data is not applied.
    EXPECT_EQ(ConvertThreadToFiber(nullptr), primary);
  });
}

// State shared by the primary fiber and the body. sawItselfCurrent starts true and is ANDed each
// round, so a single round that saw another fiber as current keeps it false.
struct PingPong {
  Fiber primary = nullptr;
  Fiber self = nullptr;
  int rounds = 0;
  bool sawItselfCurrent = true;
};

// The body never returns, because a fiber must not leave its routine; each round ends by handing
// control back to the primary fiber.
void ORV_FIBER_CALL PingPongBody(void* raw) {
  auto* state = static_cast<PingPong*>(raw);
  for (;;) {
    state->sawItselfCurrent = state->sawItselfCurrent && GetCurrentFiber() == state->self;
    ++state->rounds;
    SwitchToFiber(state->primary);
  }
}

TEST(Fibers, SwitchBackAndForthManyTimes) {
  OnFreshThread([] {
    PingPong state;
    state.primary = ConvertThreadToFiber(nullptr);
    state.self = CreateFiber(0, PingPongBody, &state);
    ASSERT_NE(state.self, nullptr);
    EXPECT_EQ(state.rounds, 0) << "a created fiber runs only when switched to";
    constexpr int kRounds = 10000;
    // Each switch runs exactly one round of the body, so after the i-th switch rounds equals i.
    // Control is back on the primary fiber only once the body has switched to it.
    for (int i = 1; i <= kRounds; ++i) {
      SwitchToFiber(state.self);
      ASSERT_EQ(state.rounds, i);
      ASSERT_EQ(GetCurrentFiber(), state.primary);
    }
    EXPECT_TRUE(state.sawItselfCurrent);
    DeleteFiber(state.self);  // abandoned mid-body, as a killed script is
  });
}

struct Relay {
  Fiber primary = nullptr;
  Fiber first = nullptr;
  Fiber second = nullptr;
  std::vector<std::string> trail;
};

// The first fiber hands control to the second, not to the primary, so control reaches the primary
// only through RelaySecond. The second switch to it resumes just after the switch to the second
// fiber.
void ORV_FIBER_CALL RelayFirst(void* raw) {
  auto* relay = static_cast<Relay*>(raw);
  relay->trail.push_back("first");
  SwitchToFiber(relay->second);
  relay->trail.push_back("first again");
  SwitchToFiber(relay->primary);
  // This loop and the one in RelaySecond keep each routine from returning if it is switched to
  // again.
  for (;;) SwitchToFiber(relay->primary);
}

void ORV_FIBER_CALL RelaySecond(void* raw) {
  auto* relay = static_cast<Relay*>(raw);
  relay->trail.push_back("second");
  SwitchToFiber(relay->primary);
  for (;;) SwitchToFiber(relay->primary);
}

TEST(Fibers, TwoFibersHandControlBetweenThemselves) {
  OnFreshThread([] {
    Relay relay;
    relay.primary = ConvertThreadToFiber(nullptr);
    relay.first = CreateFiber(0, RelayFirst, &relay);
    relay.second = CreateFiber(0, RelaySecond, &relay);
    ASSERT_NE(relay.first, nullptr);
    ASSERT_NE(relay.second, nullptr);
    // Two creations must give two distinct fibers, or the relay could not tell them apart.
    ASSERT_NE(relay.first, relay.second);
    SwitchToFiber(relay.first);  // first -> second -> here
    EXPECT_EQ(relay.trail, (std::vector<std::string>{"first", "second"}));
    SwitchToFiber(relay.first);  // resumes first where it switched to second
    EXPECT_EQ(relay.trail, (std::vector<std::string>{"first", "second", "first again"}));
    DeleteFiber(relay.first);
    DeleteFiber(relay.second);
  });
}

struct StackUse {
  Fiber primary = nullptr;
  Fiber self = nullptr;
  std::uint32_t sum = 0;
};

void ORV_FIBER_CALL DeepBody(void* raw) {
  auto* use = static_cast<StackUse*>(raw);
  // The running fiber cannot delete itself; the refusal leaves it running.
  DeleteFiber(use->self);
  // A 192 KiB local frame checks that the default stack size holds more than that. volatile keeps
  // the writes and reads from being optimised away.
  volatile unsigned char block[192 * 1024];
  for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i);
  // i runs over 0, 4096, …, 192 KiB − 4096, which is 48 steps. Each reads block[i + 1] = (i + 1) &
  // 0xFF = 1, because 4096 is a multiple of 256.
  for (std::size_t i = 0; i < sizeof block; i += 4096) use->sum += block[i + 1];
  SwitchToFiber(use->primary);
  for (;;) SwitchToFiber(use->primary);
}

TEST(Fibers, DefaultStackHoldsLargeFramesAndRunningFiberIsNotDeleted) {
  OnFreshThread([] {
    StackUse use;
    use.primary = ConvertThreadToFiber(nullptr);
    use.self = CreateFiber(0, DeepBody, &use);
    ASSERT_NE(use.self, nullptr);
    SwitchToFiber(use.self);
    EXPECT_EQ(use.sum, 48u);  // one byte of value 1 from each 4 KiB of the block
    EXPECT_EQ(GetCurrentFiber(), use.primary);
    DeleteFiber(use.self);
  });
}

TEST(Fibers, MisuseIsRefused) {
  OnFreshThread([] {
    // A null routine is refused with a null fiber instead of a fiber that would crash when
    // switched to.
    EXPECT_EQ(CreateFiber(0, nullptr, nullptr), nullptr);
    SwitchToFiber(nullptr);  // neither converted nor a target: nothing happens
    EXPECT_EQ(GetCurrentFiber(), nullptr);
    Fiber primary = ConvertThreadToFiber(nullptr);
    SwitchToFiber(primary);  // to itself: nothing happens
    EXPECT_EQ(GetCurrentFiber(), primary);
    // Deleting a null fiber must simply return.
    DeleteFiber(nullptr);
  });
}

// Returns at once, breaking the rule that a fiber routine never returns.
void ORV_FIBER_CALL ReturningBody(void*) {}

// EXPECT_DEATH runs the statement in a child process that must die, and its standard error must
// match the given text.
TEST(FibersDeathTest, ReturningFromTheFiberRoutineAborts) {
  EXPECT_DEATH(OnFreshThread([] {
                 ConvertThreadToFiber(nullptr);
                 SwitchToFiber(CreateFiber(0, ReturningBody, nullptr));
               }),
               "fiber routine returned");
}

// --- Readable memory -------------------------------------------------------------

// Three adjacent pages: readable, PROT_NONE, unmapped.
class ReadableMemory : public ::testing::Test {
 protected:
  // Maps three pages read-write, then takes access away from the middle one and unmaps the third.
  // Address order is therefore readable, no access, unmapped.
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    base_ = static_cast<char*>(mapping);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    // After this only the first two pages stay mapped, which is why TearDown unmaps 2 * page_.
    ASSERT_EQ(munmap(base_ + 2 * page_, page_), 0);
  }
  void TearDown() override { munmap(base_, 2 * page_); }

  std::size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_F(ReadableMemory, Cases) {
  const int onStack = 7;
  static const char kReadOnly[] = "read-only data";
  struct Case {
    const char* what;
    const void* p;
    std::size_t n;
    bool readable;
  };
  // A range is readable only when every byte is. So base_ with 2 * page_ bytes fails on the
  // PROT_NONE page, although its first byte is fine. A zero-length range is readable even at null,
  // because no byte is touched. UINTPTR_MAX − 1 plus 4 bytes wraps past the top and is refused.
  const Case cases[] = {
      {"stack", &onStack, sizeof onStack, true},
      {"read-only data", kReadOnly, sizeof kReadOnly, true},
      {"whole readable page", base_, page_, true},
      {"last bytes of the readable page", base_ + page_ - 4, 4, true},
      {"PROT_NONE page", base_ + page_, 4, false},
      {"unmapped page", base_ + 2 * page_, 4, false},
      {"range running into the PROT_NONE page", base_ + page_ - 2, 4, false},
      {"range ending on the PROT_NONE page's last byte", base_, 2 * page_, false},
      {"null", nullptr, 4, false},
      {"nothing at null", nullptr, 0, true},
      {"range wrapping past the top", reinterpret_cast<const void*>(UINTPTR_MAX - 1), 4, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsReadableMemory(c.p, c.n), c.readable) << c.what;
}

// --- Threads, locks, signals, time ------------------------------------------------

TEST(Threads, MutexKeepsConcurrentIncrementsExact) {
  // The mutex is created when shared is constructed and destroyed after all workers are joined.
  struct Shared {
    Mutex* mutex = CreateMutex();
    long counter = 0;
  } shared;
  constexpr int kThreads = 4;
  constexpr long kIncrements = 20000;
  auto worker = [](void* raw) {
    auto* s = static_cast<Shared*>(raw);
    for (long i = 0; i < kIncrements; ++i) {
      LockMutex(s->mutex);
      long seen = s->counter;
      std::this_thread::yield();  // widen the window a lost update needs
      s->counter = seen + 1;
      UnlockMutex(s->mutex);
    }
  };
  Thread threads[kThreads];
  for (Thread& t : threads) {
    t = StartThread(worker, &shared);
    ASSERT_NE(t, nullptr);
  }
  // Every worker is joined before the counter is read, so all 4 × 20000 = 80000 increments have
  // finished.
  for (Thread t : threads) JoinThread(t);
  EXPECT_EQ(shared.counter, kThreads * kIncrements);
  DestroyMutex(shared.mutex);
}

TEST(Threads, SignalTimesOutUnsetAndStaysSetOnceSet) {
  Signal* signal = CreateSignal();
  // A zero timeout only polls, so an unset signal returns false without waiting.
  EXPECT_FALSE(WaitSignal(signal, 0));
  EXPECT_FALSE(WaitSignal(signal, 30));

  // Set from a detached thread while this one waits far longer than needed.
  Thread setter = StartThread([](void* raw) { SetSignal(static_cast<Signal*>(raw)); }, signal);
  ASSERT_NE(setter, nullptr);
  DetachThread(setter);
  // The 60 s limit only guards against a hang; the wait returns as soon as the setter runs.
  EXPECT_TRUE(WaitSignal(signal, 60 * 1000));
  // Manual reset: every later wait returns at once.
  EXPECT_TRUE(WaitSignal(signal, 0));
  EXPECT_TRUE(WaitSignal(signal, 0));
  // Until it is reset; then a new set wakes again.
  ResetSignal(signal);
  EXPECT_FALSE(WaitSignal(signal, 0));
  SetSignal(signal);
  EXPECT_TRUE(WaitSignal(signal, 0));
  DestroySignal(signal);
}

TEST(Time, TickCountIsMonotoneAndFollowsSleep) {
  std::uint32_t previous = TickCountMs();
  for (int i = 0; i < 100000; ++i) {
    const std::uint32_t now = TickCountMs();
    // The unsigned difference stays small across the 2^32 wrap: previous 0xFFFFFFFF and now 0 give
    // 1. A step backwards shows up as 2^31 or more.
    ASSERT_LT(static_cast<std::uint32_t>(now - previous), 0x80000000u) << "went backwards";
    previous = now;
  }
  constexpr std::uint32_t kSleepMs = 20;
  const std::uint32_t before = TickCountMs();
  SleepMs(kSleepMs);
  // Both readings are cut to whole milliseconds, so one may be lost.
  EXPECT_GE(static_cast<std::uint32_t>(TickCountMs() - before), kSleepMs - 1);
}

TEST(Time, MonotonicMicrosFollowsSleep) {
  constexpr std::uint64_t kSleepUs = 20000;
  const std::uint64_t before = MonotonicMicros();
  // 20000 µs / 1000 gives a 20 ms sleep.
  SleepMs(kSleepUs / 1000);
  const std::uint64_t after = MonotonicMicros();
  EXPECT_GE(after - before, kSleepUs);
  // A reading far above 60 s for a 20 ms sleep would mean the unit is not microseconds.
  EXPECT_LT(after - before, 60 * 1000 * 1000u) << "not microseconds";
}

// Spins until the calling thread has used `cpuUs` of CPU, or the wall-clock
// guard runs out; true when it got there.
bool SpinFor(std::uint64_t cpuUs) {
  constexpr std::uint64_t kGuardUs = 60 * 1000 * 1000;
  const std::uint64_t start = ThreadCpuMicros();
  const std::uint64_t deadline = MonotonicMicros() + kGuardUs;
  volatile std::uint64_t sink = 0;
  // ThreadCpuMicros returns 0 when the system cannot tell. Then the difference stays 0 and only
  // the wall-clock deadline ends the loop, with false.
  while (ThreadCpuMicros() - start < cpuUs) {
    if (MonotonicMicros() > deadline) return false;
    // Writing to a volatile sink keeps the compiler from removing the busy loop.
    for (int i = 0; i < 1000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  }
  return true;
}

// Only the calling thread's own work counts: not its sleep, not another
// thread's spinning, which it waits for.
TEST(Time, ThreadCpuMicrosCountsOnlyTheCallingThreadsWork) {
  constexpr std::uint64_t kWorkUs = 50000;
  // If the thread's CPU time did not grow at all, the "less than" checks below would pass for
  // nothing, so growth is checked first.
  ASSERT_TRUE(SpinFor(kWorkUs)) << "the thread's CPU time does not grow";

  const std::uint64_t beforeSleep = ThreadCpuMicros();
  SleepMs(50);
  // The limit is half the work, 25000 µs. Sleeping 50 ms must add far less than that.
  EXPECT_LT(ThreadCpuMicros() - beforeSleep, kWorkUs / 2) << "sleep counted as work";

  bool spun = false;
  const std::uint64_t beforeOther = ThreadCpuMicros();
  // The other thread spins for 100 ms of its own CPU while this thread is blocked in join. Only
  // this thread's own use may show in its reading.
  std::thread other([&spun] { spun = SpinFor(2 * kWorkUs); });
  other.join();
  EXPECT_TRUE(spun);
  EXPECT_LT(ThreadCpuMicros() - beforeOther, kWorkUs / 2) << "another thread's work counted";
}

// --- Modules, diagnostics -----------------------------------------------------------

std::string ProgramPath() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL and returns the byte count, or −1 on failure. The count
  // builds the string, and a failure gives an empty one.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

TEST(Modules, PathOfAddressInProgramAndLibrary) {
  char path[PATH_MAX];
  // The address of a function in the test program itself, so its module is the program.
  const void* inProgram = reinterpret_cast<const void*>(&ProgramPath);
  ASSERT_TRUE(ModulePathOfAddress(inProgram, path, sizeof path));
  EXPECT_EQ(std::string(path), ProgramPath());

  // dlsym with RTLD_DEFAULT finds fputs in the C library. Its module path must be absolute and
  // contain "libc".
  ASSERT_TRUE(ModulePathOfAddress(dlsym(RTLD_DEFAULT, "fputs"), path, sizeof path));
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(std::string(path).find("libc"), std::string::npos) << path;

  // A capacity of 5 leaves room for 4 characters and the NUL, matching substr(0, 4).
  char cut[5];
  ASSERT_TRUE(ModulePathOfAddress(inProgram, cut, sizeof cut));
  EXPECT_EQ(std::string(cut), ProgramPath().substr(0, 4));
}

TEST(Modules, PathOfAddressOutsideEveryModuleFails) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // An anonymous mapping belongs to no file, so no module holds it.
  void* anonymous = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  char path[PATH_MAX] = "untouched";
  EXPECT_FALSE(ModulePathOfAddress(anonymous, path, sizeof path));
  // A capacity of 0 has no room even for the NUL, so the call fails for an address inside the
  // program.
  EXPECT_FALSE(ModulePathOfAddress(reinterpret_cast<const void*>(&ProgramPath), path, 0));
  munmap(anonymous, page);
}

TEST(Modules, ImageBaseWithoutHostIsTheProgramsElfHeader) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&ProgramPath), &info), 0);
  const std::uintptr_t base = ExecutableImageBase();
  // dladdr's dli_fbase is the load address of the object holding ProgramPath, which is the program
  // itself.
  EXPECT_EQ(base, reinterpret_cast<std::uintptr_t>(info.dli_fbase));
  ASSERT_TRUE(IsReadableMemory(reinterpret_cast<const void*>(base), 4));
  // An ELF image starts with 0x7f followed by "ELF". The literal is split because a hex escape
  // would otherwise also consume the E, which is a hex digit.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(base), "\x7f" "ELF", 4), 0);
}

TEST(Diagnostics, DebugOutputWritesTheTextAsIs) {
  ::testing::internal::CaptureStderr();
  DebugOutput("INFO: one line\n");
  // A null text writes nothing, so the captured output is exactly the one line.
  DebugOutput(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "INFO: one line\n");
}

}  // namespace
}  // namespace orv::platform
