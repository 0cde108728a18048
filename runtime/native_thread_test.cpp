#include "vantor/native_thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <cstdint>
#include <cstddef>

#include "runtime/thread_test_support.h"
#include "runtime/vantor_controller.h"

namespace {

using vantor_test::CallDestroy;
using vantor_test::CallKill;
using vantor_test::CallReset;
using vantor_test::CallRun;
using vantor_test::CallTick;

// Counts RunTick calls and records which thread the game reported as active during the last one.
class StepCounter : public NativeThread {
 public:
  int steps = 0;
  GameTypes::scrThread* activeDuringStep = nullptr;

  GameTypes::GtaThread* Replaced() const { return m_pReplacedThread; }
  int Index() const { return m_nThreadIndex; }
  void RunTick() override {
    ++steps;
    activeDuringStep = Game::GetInstance()->GetActiveThread();
  }
};

// The stand-in runs its own threads in the entries below this one.
constexpr int kFirstFreeEntry = gamehost::HostOptions().runningGameThreads;

class NativeThreadTest : public vantor_test::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    StartGame();
  }
};

TEST_F(NativeThreadTest, FreshThreadIsClearedAndUnhooked) {
  alignas(StepCounter) unsigned char storage[sizeof(StepCounter)];
  // The 0xAB fill makes any byte the constructor skipped stand out; the check runs from just past
  // the table pointer to the end of the game part.
  std::memset(storage, 0xAB, sizeof storage);
  StepCounter* thread = new (storage) StepCounter;
  for (std::size_t i = sizeof(void*); i < sizeof(GameTypes::GtaThread); ++i) {
    ASSERT_EQ(storage[i], 0) << "game part byte " << i;
  }
  EXPECT_STREQ(thread->GetName(), "NativeThread");
  EXPECT_EQ(thread->Index(), -1);
  EXPECT_EQ(thread->Replaced(), nullptr);
  EXPECT_FALSE(thread->IsHooked());
  // The object lives in local storage from placement new, so only its destructor is run.
  thread->~StepCounter();
}

TEST_F(NativeThreadTest, ResetThroughSlot1) {
  StepCounter thread;
  // Filling the context with 0xFF shows which words Reset clears (now 0) and which it leaves
  // (still 0xFF).
  std::memset(&thread.m_Context, 0xFF, sizeof thread.m_Context);
  thread.m_Context.ThreadId = 77;
  thread.m_pszExitMessage = nullptr;
  thread.m_bResetFlag = 0;

  EXPECT_EQ(CallReset(&thread, 0x1234ABCD), GameTypes::ThreadStateRunning);

  const GameTypes::scrThreadContext& c = thread.m_Context;
  EXPECT_EQ(c.ThreadId, 77u);
  EXPECT_EQ(c.ScriptHash, 0x1234ABCDu);
  EXPECT_EQ(c.State, GameTypes::ThreadStateRunning);
  for (std::uint32_t word : c.m_Words0C) EXPECT_EQ(word, 0u);
  for (std::uint32_t word : c.m_Words44) EXPECT_EQ(word, 0u);
  for (std::uint32_t word : c.m_Words24) EXPECT_EQ(word, 0xFFFFFFFFu) << "not the layer's to clear";
  EXPECT_STREQ(thread.m_pszExitMessage, "Normal exit");
  EXPECT_EQ(thread.m_bResetFlag, 1);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"INFO [NativeThread] Thread reset"});
  thread.m_Context.ThreadId = 0;
}

TEST_F(NativeThreadTest, RunMakesTheThreadActiveOnlyWhileAlive) {
  GameTypes::scrThread* gameThread = Entry(0);
  Game::GetInstance()->SetActiveThread(gameThread);
  StepCounter thread;

  EXPECT_EQ(CallRun(&thread), GameTypes::ThreadStateRunning);
  EXPECT_EQ(thread.steps, 1);
  // During the step the thread itself is active; afterwards the game's thread is active again.
  EXPECT_EQ(thread.activeDuringStep, &thread);
  EXPECT_EQ(host->ActiveThread(), gameThread);

  thread.m_Context.State = GameTypes::ThreadStateKilled;
  EXPECT_EQ(CallRun(&thread), GameTypes::ThreadStateKilled);
  // The killed thread is not stepped, and the active thread is still restored.
  EXPECT_EQ(thread.steps, 1);
  EXPECT_EQ(host->ActiveThread(), gameThread);
}

TEST_F(NativeThreadTest, TickGoesThroughTheGamesTickRoutine) {
  StepCounter thread;
  VantorController::HookThread(&thread);
  ASSERT_TRUE(thread.IsHooked());

  host->Frame();  // the game's scheduler: slot 3, its tick routine, then slot 2
  EXPECT_EQ(thread.steps, 1);
  EXPECT_EQ(thread.activeDuringStep, &thread);
  EXPECT_NE(host->ActiveThread(), &thread);

  EXPECT_EQ(CallTick(&thread), GameTypes::ThreadStateRunning);
  EXPECT_EQ(thread.steps, 2);
  // Killing the thread hands its entry back before the local goes away.
  CallKill(&thread);
}

TEST_F(NativeThreadTest, KillPutsTheGamesObjectBack) {
  StepCounter thread;
  const int index = kFirstFreeEntry;
  GameTypes::GtaThread* gameObject = Entry(index);
  // This entry is the lowest one with ThreadId 0, so hooking must pick it.
  ASSERT_EQ(gameObject->m_Context.ThreadId, 0u);
  VantorController::HookThread(&thread);
  ASSERT_EQ(IndexOf(&thread), index);
  EXPECT_EQ(thread.Index(), index);
  EXPECT_EQ(thread.Replaced(), gameObject);
  EXPECT_NE(thread.m_Context.ThreadId, 0u);

  CallKill(&thread);
  EXPECT_EQ(Entry(index), gameObject);
  EXPECT_EQ(thread.m_Context.State, GameTypes::ThreadStateKilled);
  EXPECT_EQ(thread.m_Context.ThreadId, 0u);
  EXPECT_EQ(thread.Index(), -1);
  EXPECT_EQ(thread.Replaced(), nullptr);

  const auto entries = Entries();
  // A second Kill changes no entry yet logs again, hence the count of 2.
  CallKill(&thread);
  EXPECT_EQ(Entries(), entries);
  EXPECT_EQ(thread.m_Context.State, GameTypes::ThreadStateKilled);
  EXPECT_EQ(log.Count("INFO [NativeThread] Thread killed"), 2);
}

TEST_F(NativeThreadTest, DestroyingAHookedThreadWarnsOnceAndUnhooks) {
  StepCounter* thread = new StepCounter;
  thread->SetName("Doomed");
  VantorController::HookThread(thread);
  const int index = IndexOf(thread);
  ASSERT_GE(index, 0);
  GameTypes::GtaThread* gameObject = thread->Replaced();

  // The freeing flag both destroys and frees the object, so it is not deleted again here.
  CallDestroy(thread, 1);  // the game's deleting destructor, slot 0

  // The destructor's unhook put the game's object back and produced exactly one warning.
  EXPECT_EQ(Entry(index), gameObject);
  EXPECT_EQ(log.AtLevel("WARN"),
            std::vector<std::string>{"WARN [Doomed] Thread instance is being deleted while still hooked"});
}

TEST_F(NativeThreadTest, NamesLongerThan23CharactersAreCut) {
  const std::string name23 = "ABCDEFGHIJKLMNOPQRSTUVW";
  const std::string name30 = name23 + "XYZ1234";
  struct Case {
    const char* given;
    std::string stored;
  } cases[] = {{name23.c_str(), name23}, {name30.c_str(), name23}, {"", ""}, {nullptr, ""}};
  StepCounter thread;
  for (const Case& c : cases) {
    thread.SetName(c.given);
    EXPECT_EQ(thread.GetName(), c.stored) << (c.given ? c.given : "(null)");
  }
}

TEST_F(NativeThreadTest, CopiesNeverClaimTheOriginalsEntry) {
  StepCounter original, target;
  original.SetName("Original");
  VantorController::HookThread(&original);
  VantorController::HookThread(&target);
  const int targetIndex = target.Index();
  const std::uint32_t targetId = target.m_Context.ThreadId;
  {
    // The copy shares the name and hash but is unhooked with id 0, so leaving this scope gives no
    // warning.
    StepCounter copy(original);
    EXPECT_STREQ(copy.GetName(), "Original");
    EXPECT_EQ(copy.m_Context.ScriptHash, original.m_Context.ScriptHash);
    EXPECT_FALSE(copy.IsHooked());
    EXPECT_EQ(copy.m_Context.ThreadId, 0u);
  }
  // Assignment copies the name but leaves the target in its own entry with its own id.
  target = original;
  EXPECT_STREQ(target.GetName(), "Original");
  EXPECT_EQ(target.Index(), targetIndex);
  EXPECT_EQ(target.m_Context.ThreadId, targetId);
  EXPECT_EQ(Entry(targetIndex), &target);
  EXPECT_TRUE(log.AtLevel("WARN").empty());
  // Both threads are killed so their entries hold the game's objects again.
  CallKill(&target);
  CallKill(&original);
}

}  // namespace
