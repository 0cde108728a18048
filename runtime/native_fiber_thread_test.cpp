#include "vantor/native_fiber_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>
#include <cstdint>
#include <cstddef>

#include "runtime/thread_test_support.h"
#include "runtime/vantor_controller.h"
#include "vantor/scripting_helpers.h"

namespace {

using vantor_test::CallDestroy;
using vantor_test::CallKill;
using vantor_test::CallReset;

constexpr std::uint32_t kFrameMs = gamehost::HostOptions().frameMs;
constexpr std::uint32_t kForever = 1000000;  // a wait no test outlives

std::uint32_t Now() { return orv::platform::TickCountMs(); }

class ScriptThread : public NativeFiberThread {
 public:
  explicit ScriptThread(const char* name, std::function<void(ScriptThread&)> body) : m_Body(std::move(body)) {
    SetName(name);
  }
  using NativeFiberThread::IsThreadAlive;
  using NativeFiberThread::TerminateThisScript;
  using NativeFiberThread::Wait;
  GameTypes::GtaThread* Replaced() const { return m_pReplacedThread; }
  // Waits until the thread is killed, as a body's main loop does.
  void Idle() {
    while (IsThreadAlive()) Wait(kForever);
  }

 protected:
  void ScriptBody() override { m_Body(*this); }

 private:
  std::function<void(ScriptThread&)> m_Body;
};

class FiberThreadTest : public vantor_test::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    StartGame();
  }
  // Frames until done() holds; a bound in frames, since the game clock is the test's.
  template <class Done>
  void StepUntil(Done done, int maxFrames = 100) {
    for (int i = 0; i < maxFrames && !done(); ++i) host->Frame();
    ASSERT_TRUE(done()) << "not reached within " << maxFrames << " frames";
  }
  // True when `expected` appear in this order among the lines (others may lie between).
  bool InOrder(const std::vector<std::string>& expected) const {
    std::size_t next = 0;
    for (const std::string& line : log.Lines()) {
      if (next < expected.size() && line == expected[next]) ++next;
    }
    return next == expected.size();
  }
};

TEST_F(FiberThreadTest, WaitResumesInTheFirstRunPastTheWakeUpTime) {
  struct Case {
    std::uint32_t waitMs;
    std::uint32_t delayMs;  // with one frame every kFrameMs
  } cases[] = {{0, kFrameMs}, {kFrameMs - 1, kFrameMs}, {kFrameMs, 2 * kFrameMs}, {100, 7 * kFrameMs}};
  std::uint32_t startedAt = 0;
  std::vector<std::uint32_t> delays;
  ScriptThread thread("Waiter", [&](ScriptThread& self) {
    startedAt = Now();
    for (const Case& c : cases) {
      const std::uint32_t before = Now();
      if (c.waitMs == 100) {
        ScriptingHelpers::Wait(c.waitMs);  // the same wait, found through the active thread
      } else {
        self.Wait(c.waitMs);
      }
      delays.push_back(Now() - before);
    }
    self.Idle();
  });
  VantorController::HookThread(&thread);
  host->Frame();
  EXPECT_EQ(startedAt, host->Now()) << "the body starts in the first Run";
  StepUntil([&] { return delays.size() == std::size(cases); });
  for (std::size_t i = 0; i < delays.size(); ++i) EXPECT_EQ(delays[i], cases[i].delayMs) << cases[i].waitMs;
  CallKill(&thread);
}

TEST_F(FiberThreadTest, WakeUpTimesAcrossTheClockWrap) {
  struct Case {
    std::uint32_t startMs;  // clock of the first Run
    std::uint32_t waitMs;
    std::uint32_t resumedAt;
  } cases[] = {
      {0xFFFFFFFFu - 39, 100, 72},  // wake-up 60 after the wrap: no early resume
      {0xFFFFFFFFu - 59, 50, 4},    // wake-up just below 2^32, the next frame lies past the wrap
  };
  for (const Case& c : cases) {
    std::uint32_t resumedAt = 0;
    bool resumed = false;
    ScriptThread thread("Wrapper", [&](ScriptThread& self) {
      self.Wait(c.waitMs);
      resumedAt = Now();
      resumed = true;
      self.Idle();
    });
    host->SetClock(c.startMs - kFrameMs);
    VantorController::HookThread(&thread);
    StepUntil([&] { return resumed; });
    EXPECT_EQ(resumedAt, c.resumedAt) << "start " << c.startMs;
    CallKill(&thread);
  }
}

TEST_F(FiberThreadTest, BodyEndingEndsTheThreadInTheSameRun) {
  struct Case {
    const char* how;
    std::function<void(ScriptThread&)> end;
    bool returnsToTheBody;
    std::vector<std::string> lines;  // between the start and the kill request
  } cases[] = {
      {"returns", [](ScriptThread&) {}, true, {}},
      {"terminates", [](ScriptThread& self) { self.TerminateThisScript(); }, false,
       {"INFO [Ender] TerminateThisScript() called"}},
      {"terminates through the helpers", [](ScriptThread&) { ScriptingHelpers::TerminateThisScript(); }, false,
       {"INFO [Ender] TerminateThisScript() called"}},
      {"throws", [](ScriptThread&) { throw std::runtime_error("lost"); }, false,
       {"ERROR [Ender] Script body ended by an exception"}},
  };
  for (Case& c : cases) {
    log.Clear();
    bool returned = false;
    ScriptThread thread("Ender", [&](ScriptThread& self) {
      c.end(self);
      returned = true;
    });
    VantorController::HookThread(&thread);
    const int index = IndexOf(&thread);
    ASSERT_GE(index, 0);
    GameTypes::GtaThread* gameObject = thread.Replaced();
    host->Frame();

    std::vector<std::string> expected = {"INFO [Ender] Script fiber started"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("INFO [Ender] Remote kill has been requested");
    expected.push_back("INFO [Ender] Thread killed");
    EXPECT_TRUE(InOrder(expected)) << c.how;
    EXPECT_EQ(returned, c.returnsToTheBody) << c.how;
    EXPECT_FALSE(thread.IsHooked()) << c.how;
    EXPECT_FALSE(thread.IsThreadAlive()) << c.how;
    EXPECT_EQ(Entry(index), gameObject) << c.how;
  }
}

TEST_F(FiberThreadTest, WaitAndTerminateAreRefusedOnThePrimaryFiber) {
  ScriptThread thread("Refuser", [](ScriptThread& self) { self.Idle(); });
  thread.Wait(5);  // before any fiber exists
  VantorController::HookThread(&thread);
  host->Frame();
  thread.Wait(5);  // the body waits on its own fiber; this is the game's
  thread.TerminateThisScript();

  EXPECT_EQ(log.Count("FATAL [Refuser] Wait() called from primary fiber"), 2);
  EXPECT_EQ(log.Count("FATAL [Refuser] TerminateThisScript() called from primary fiber"), 1);
  host->Frame();
  EXPECT_TRUE(thread.IsHooked());
  EXPECT_TRUE(thread.IsThreadAlive());
  CallKill(&thread);
}

TEST_F(FiberThreadTest, KillAndResetAreRefusedOnTheScriptFiber) {
  std::uint32_t resetResult = 99;
  bool aliveAfterRefusals = false;
  ScriptThread thread("Rebel", [&](ScriptThread& self) {
    self.Kill();
    resetResult = CallReset(&self, 0x5EED);
    aliveAfterRefusals = self.IsThreadAlive() && self.IsHooked();
    self.Idle();
  });
  VantorController::HookThread(&thread);
  const std::uint32_t hash = thread.m_Context.ScriptHash;
  host->Frame();

  EXPECT_EQ(log.Count("FATAL [Rebel] Kill() called from non-primary fiber"), 1);
  EXPECT_EQ(log.Count("FATAL [Rebel] Reset() called from non-primary fiber"), 1);
  EXPECT_EQ(resetResult, GameTypes::ThreadStateRunning) << "the unchanged state";
  EXPECT_TRUE(aliveAfterRefusals);
  EXPECT_EQ(thread.m_Context.ScriptHash, hash);
  EXPECT_EQ(log.Count("INFO [Rebel] Thread killed"), 0);
  CallKill(&thread);
}

TEST_F(FiberThreadTest, ANewHookingOrResetStartsTheBodyAfresh) {
  int starts = 0;
  ScriptThread thread("Phoenix", [&](ScriptThread& self) {
    ++starts;
    self.Idle();
  });
  VantorController::HookThread(&thread);
  host->Frame();
  ASSERT_EQ(starts, 1);

  CallKill(&thread);  // the game ends the thread while its body waits
  EXPECT_FALSE(thread.IsHooked());
  log.Clear();
  VantorController::HookThread(&thread);
  host->Frame();  // the old wait has not passed; the new body does not inherit it
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(InOrder({"INFO [Phoenix] Thread reset", "INFO [Phoenix] Thread started",
                       "INFO [Phoenix] Initializing fibers", "INFO [Phoenix] Thread is already a primary fiber",
                       "INFO [Phoenix] Script fiber started"}));

  EXPECT_EQ(CallReset(&thread, thread.m_Context.ScriptHash), GameTypes::ThreadStateRunning);  // on the primary fiber
  host->Frame();
  EXPECT_EQ(starts, 3);
  CallKill(&thread);
}

TEST_F(FiberThreadTest, DestroyingAWaitingThreadUnhooksItOnce) {
  ScriptThread* thread = new ScriptThread("Waiting", [](ScriptThread& self) { self.Idle(); });
  VantorController::HookThread(thread);
  const int index = IndexOf(thread);
  GameTypes::GtaThread* gameObject = thread->Replaced();
  host->Frame();
  CallDestroy(thread, 1);  // slot 0 while the body waits on its fiber
  EXPECT_EQ(Entry(index), gameObject);
  EXPECT_EQ(log.AtLevel("WARN"),
            std::vector<std::string>{"WARN [Waiting] Thread instance is being deleted while still hooked"});
  host->Frame();  // the game goes on without it
}

// A plain thread whose step asks the helpers to wait or end.
class HelperCaller : public NativeThread {
 public:
  GameTypes::scrThread* pretendActive = nullptr;
  int steps = 0;
  void RunTick() override {
    ++steps;
    if (pretendActive != nullptr) Game::GetInstance()->SetActiveThread(pretendActive);
    ScriptingHelpers::Wait(100);
    ScriptingHelpers::TerminateThisScript();
  }
};

TEST_F(FiberThreadTest, HelpersDoNothingOutsideAFiberThread) {
  // What the game's active-thread variable may name: an object whose virtual
  // table pointer leads nowhere, as a foreign object's type information would.
  std::uint32_t foreign[44] = {0x10};
  struct Case {
    const char* active;
    GameTypes::scrThread* pretend;
  } cases[] = {{"the plain thread itself", nullptr},
               {"a foreign object", reinterpret_cast<GameTypes::scrThread*>(foreign)},
               {"the game's own thread", Entry(0)}};
  for (const Case& c : cases) {
    HelperCaller thread;
    thread.pretendActive = c.pretend;
    VantorController::HookThread(&thread);
    log.Clear();
    host->Frame();
    EXPECT_EQ(thread.steps, 1) << c.active;
    EXPECT_TRUE(log.Lines().empty()) << c.active;
    EXPECT_TRUE(thread.IsHooked()) << c.active;
    CallKill(&thread);
  }
  ScriptingHelpers::Wait(5);  // between steps, on the game's thread
  ScriptingHelpers::TerminateThisScript();
  EXPECT_TRUE(log.AtLevel("FATAL").empty());
}

// A plug-in built by another compiler brings a virtual table without the
// layer's type information. The helpers must find it all the same, without
// reading that information: here the thread's table is a copy whose type word
// is null, which a run-time type test would follow.
TEST_F(FiberThreadTest, HelpersFindAFiberThreadWhoseTableCarriesNoTypeInformation) {
  constexpr int kHeaderWords = 2;  // offset to top, type information
  constexpr int kSlots = 8;        // NativeFiberThread's slots 0 to 7
  int resumed = 0;
  ScriptThread thread("Foreign", [&](ScriptThread&) {
    ScriptingHelpers::Wait(0);
    ++resumed;
    ScriptingHelpers::TerminateThisScript();
  });
  void** ownTable = *reinterpret_cast<void***>(&thread);
  void* foreignTable[kHeaderWords + kSlots] = {ownTable[-2], nullptr};
  for (int i = 0; i < kSlots; ++i) foreignTable[kHeaderWords + i] = ownTable[i];
  *reinterpret_cast<void***>(&thread) = foreignTable + kHeaderWords;

  VantorController::HookThread(&thread);
  StepUntil([&] { return !thread.IsThreadAlive(); });
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(InOrder({"INFO [Foreign] Script fiber started", "INFO [Foreign] TerminateThisScript() called",
                       "INFO [Foreign] Remote kill has been requested", "INFO [Foreign] Thread killed"}));
  EXPECT_TRUE(log.AtLevel("FATAL").empty());
}

TEST_F(FiberThreadTest, ModelHashIsTheGamesNameHash) {
  EXPECT_EQ(static_cast<std::uint32_t>(ScriptingHelpers::GetModelHash("M_Y_MULTIPLAYER")),
            gamehost::GameHost::Hash("M_Y_MULTIPLAYER"));
}

}  // namespace
