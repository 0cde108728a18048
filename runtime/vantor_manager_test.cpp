#include "vantor/vantor_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/thread_test_support.h"
#include "runtime/vantor_controller.h"

namespace {

using vantor_test::CallKill;

constexpr std::uint32_t kTestPollMs = 5;  // the installer's interval in tests that wait for it
constexpr int kNeverTrigger = -1;

class PlainThread : public NativeThread {
 public:
  explicit PlainThread(const char* name) { SetName(name); }
  void RunTick() override {}
};

std::vector<std::string> HookLines(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    lines.push_back("INFO [" + name + "] Thread reset");
    lines.push_back("INFO [" + name + "] Thread started");
  }
  return lines;
}

gamehost::HostOptions Options(bool gateAllows, int triggerAfterFrames = kNeverTrigger) {
  gamehost::HostOptions options;
  options.gate1 = !gateAllows;  // the first gate native alone decides here
  options.triggerAfterFrames = triggerAfterFrames;
  return options;
}

class ControllerTest : public vantor_test::GameTest {};

TEST_F(ControllerTest, RegistryKeepsTheWatchThreadFirstAndRegistrationOrder) {
  StartGame(Options(true));
  PlainThread a("A"), b("B");
  VantorController controller;
  ASSERT_NE(controller.WatchThread(), nullptr);
  EXPECT_STREQ(controller.WatchThread()->GetName(), "VantorWatchThread");
  EXPECT_EQ(controller.Threads(), std::vector<NativeThread*>{controller.WatchThread()});
  controller.AddThread(&a);
  controller.AddThread(nullptr);
  controller.AddThread(&b);
  EXPECT_EQ(controller.Threads(), (std::vector<NativeThread*>{controller.WatchThread(), &a, &b}));
  EXPECT_TRUE(log.Lines().empty()) << "registration never hooks";
}

TEST_F(ControllerTest, AllowedPassHooksEveryThreadIntoTheLowestFreeEntries) {
  StartGame(Options(true));
  host->OwnThread(5)->m_Context.ThreadId = 500;  // a running game thread between free entries
  PlainThread a("A"), b("B");
  VantorController controller;
  controller.AddThread(&a);
  controller.AddThread(&b);
  const std::uint32_t idsBefore = host->ThreadIdCounter();
  const std::uint32_t countBefore = host->SecondCounter();

  controller.HookingPass();

  NativeWatchThread* watch = controller.WatchThread();
  EXPECT_EQ(IndexOf(watch), 4);
  EXPECT_EQ(IndexOf(&a), 6);
  EXPECT_EQ(IndexOf(&b), 7);
  EXPECT_EQ(log.Lines(), HookLines({"VantorWatchThread", "A", "B"}));
  EXPECT_EQ(host->ThreadIdCounter(), idsBefore + 3);
  EXPECT_EQ(host->SecondCounter(), countBefore + 3);
  const std::uint32_t ids[] = {watch->m_Context.ThreadId, a.m_Context.ThreadId, b.m_Context.ThreadId};
  EXPECT_NE(ids[0], 0u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
  EXPECT_EQ(a.m_Context.ScriptHash, gamehost::GameHost::Hash("A"));

  // Threads still hooked are left where they are.
  log.Clear();
  const auto entries = Entries();
  controller.HookingPass();
  EXPECT_EQ(Entries(), entries);
  EXPECT_TRUE(log.Lines().empty());
  host->OwnThread(5)->m_Context.ThreadId = 0;
  CallKill(&a);
  CallKill(&b);
}

TEST_F(ControllerTest, RefusedPassHooksTheWatchThreadAloneUntilAllowed) {
  StartGame(Options(false));
  PlainThread a("A");
  VantorController controller;
  controller.AddThread(&a);

  controller.HookingPass();
  EXPECT_TRUE(controller.WatchThread()->IsHooked());
  EXPECT_FALSE(a.IsHooked());
  EXPECT_EQ(log.Lines(), HookLines({"VantorWatchThread"}));

  log.Clear();
  host->SetGateResults(false, false, 0);
  controller.HookingPass();
  EXPECT_TRUE(a.IsHooked());
  EXPECT_EQ(log.Lines(), HookLines({"A"}));
  CallKill(&a);
}

TEST_F(ControllerTest, GateDecisions) {
  struct Case {
    bool gate1, gate2;
    std::uint32_t gate3;
    bool allowed;
  } cases[] = {
      {false, false, 0, true}, {true, true, 0, true},    {true, false, 8, true},
      {true, false, 16, true}, {true, false, 0, false},  {true, false, 12, false},
      {true, false, 24, false},
  };
  StartGame(Options(true));
  for (const Case& c : cases) {
    host->SetGateResults(c.gate1, c.gate2, c.gate3);
    EXPECT_EQ(VantorController::CustomThreadsAllowed(), c.allowed) << c.gate1 << c.gate2 << " " << c.gate3;
  }
  gamehost::HostOptions unknownNatives = Options(false);
  unknownNatives.gateNativesPresent = false;
  StartGame(unknownNatives);
  EXPECT_TRUE(VantorController::CustomThreadsAllowed()) << "an unknown first gate native counts as false";
}

TEST_F(ControllerTest, NoFreeEntryLeavesEachThreadUnhookedWithAnError) {
  gamehost::HostOptions full = Options(true);
  full.tableSize = 4;
  full.runningGameThreads = 4;
  StartGame(full);
  PlainThread a("A"), b("B");
  VantorController controller;
  controller.AddThread(&a);
  controller.AddThread(&b);
  const auto entries = Entries();

  controller.HookingPass();

  EXPECT_EQ(log.Lines(), std::vector<std::string>(3, "ERROR No more free thread slots available!"));
  EXPECT_EQ(Entries(), entries);
  EXPECT_FALSE(controller.WatchThread()->IsHooked());
  EXPECT_FALSE(a.IsHooked());
}

// Records what the game could see of the thread while it was being started.
class StartWatcher : public NativeThread {
 public:
  std::uint32_t idAtStart = 1;
  bool inEntryAtStart = false;
  void RunTick() override {}
  void Start() override {
    idAtStart = m_Context.ThreadId;
    GameThreadTable* table = Game::GetInstance()->GetThreadTable();
    inEntryAtStart = table->m_pThreads[m_nThreadIndex] == this;
    NativeThread::Start();
  }
};

TEST_F(ControllerTest, TheThreadIdGoesLiveOnlyAfterResetAndStart) {
  StartGame(Options(true));
  StartWatcher thread;
  VantorController::HookThread(&thread);
  EXPECT_TRUE(thread.inEntryAtStart);
  EXPECT_EQ(thread.idAtStart, 0u) << "the game's scheduler must not run it yet";
  EXPECT_NE(thread.m_Context.ThreadId, 0u);
  CallKill(&thread);
}

TEST_F(ControllerTest, InstallerHooksOnceTheTriggerScriptsRunAndAgainAfterTheWatchThreadIsKilled) {
  StartGame(Options(true, 2));
  PlainThread a("A");
  VantorController controller(kTestPollMs);
  controller.AddThread(&a);
  NativeWatchThread* watch = controller.WatchThread();
  auto settled = [&] { return watch->IsHooked() && a.IsHooked() && !controller.InstallerActive(); };

  ASSERT_TRUE(FramesUntil(settled));
  EXPECT_LT(IndexOf(watch), IndexOf(&a));

  host->EndAllScripts();  // the game loads a new game: it kills every thread, the watch thread among them
  EXPECT_EQ(log.Count("INFO [VantorWatchThread] Thread killed"), 1);
  EXPECT_TRUE(controller.InstallerActive());
  EXPECT_FALSE(a.IsHooked());
  host->StartScripts();
  ASSERT_TRUE(FramesUntil(settled));
  EXPECT_EQ(log.Count("INFO [VantorWatchThread] Thread started"), 2);
  EXPECT_EQ(log.Count("INFO [A] Thread started"), 2);
  CallKill(&a);
}

// A registered thread whose hooking kills the watch thread: the kill reaches
// the installer after its pass has hooked the watch thread.
class WatchKiller : public NativeThread {
 public:
  explicit WatchKiller(VantorController* controller) : m_pController(controller) { SetName("Killer"); }
  void RunTick() override {}
  void Start() override {
    NativeThread::Start();
    if (!m_bDone) CallKill(m_pController->WatchThread());
    m_bDone = true;
  }

 private:
  VantorController* m_pController;
  bool m_bDone = false;
};

TEST_F(ControllerTest, AWatchKillDuringThePassGetsAnotherRound) {
  StartGame(Options(true, 2));
  VantorController controller(kTestPollMs);
  WatchKiller killer(&controller);
  controller.AddThread(&killer);
  NativeWatchThread* watch = controller.WatchThread();

  ASSERT_TRUE(FramesUntil([&] {
    return log.Count("INFO [VantorWatchThread] Thread started") == 2 && !controller.InstallerActive();
  }));
  EXPECT_TRUE(watch->IsHooked());
  EXPECT_EQ(log.Count("INFO [VantorWatchThread] Thread killed"), 1);
  EXPECT_EQ(log.Count("INFO [Killer] Thread started"), 1) << "still hooked, so skipped the second time";
  CallKill(&killer);
}

TEST_F(ControllerTest, DestructionEndsAWaitingInstaller) {
  StartGame(Options(true));
  auto controller = std::make_unique<VantorController>();  // the real interval
  EXPECT_TRUE(controller->InstallerActive());
  controller.reset();  // returns once the installer has seen the stop signal
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ControllerTest, DestructionUnhooksTheWatchThreadWithAWarning) {
  StartGame(Options(true));
  auto controller = std::make_unique<VantorController>();
  controller->HookingPass();
  NativeWatchThread* watch = controller->WatchThread();
  const int index = IndexOf(watch);
  ASSERT_GE(index, 0);
  GameTypes::GtaThread* gameObject = host->OwnThread(index);

  controller.reset();

  EXPECT_EQ(Entry(index), gameObject);
  EXPECT_EQ(log.AtLevel("WARN"), std::vector<std::string>{
                                     "WARN [VantorWatchThread] Thread instance is being deleted while still hooked"});
  host->EndAllScripts();  // nothing of the layer's is left in the table
}

class ManagerTest : public vantor_test::GameTest {
 protected:
  void TearDown() override {
    if (VantorManager::IsInitialized()) VantorManager::Shutdown();
    GameTest::TearDown();
  }
  static std::string ThrownBy(void (*call)()) {
    try {
      call();
    } catch (const char* text) {
      return text;
    }
    return "(nothing thrown)";
  }
};

TEST_F(ManagerTest, LifeOfTheLayer) {
  PlainThread early("Early"), late("Late");
  StartGame(Options(true, 2));
  VantorManager::RegisterThread(&early);  // not initialised: ignored
  ASSERT_FALSE(VantorManager::IsInitialized());

  VantorManager::Initialize();
  const std::string banner = "INFO Grand Theft Auto IV - Vantor 0.2.6 Initialized";
  EXPECT_EQ(log.Count(banner), 1);
  EXPECT_EQ(log.Count("INFO Using game version 1.0.4"), 1);
  EXPECT_EQ(ThrownBy(&VantorManager::Initialize),
            "VantorManager is already initialized. Please don't call VantorManager::Initialize().");
  EXPECT_EQ(log.Count(banner), 1);

  VantorManager::RegisterThread(&late);
  VantorManager::RegisterThread(nullptr);
  ASSERT_TRUE(FramesUntil([&] { return late.IsHooked(); }));
  EXPECT_FALSE(early.IsHooked());

  VantorManager::Shutdown();
  EXPECT_FALSE(VantorManager::IsInitialized());
  EXPECT_EQ(log.Count("INFO Vantor - Shutdown"), 1);
  EXPECT_EQ(log.Count("WARN [VantorWatchThread] Thread instance is being deleted while still hooked"), 1);
  EXPECT_EQ(ThrownBy(&VantorManager::Shutdown),
            "VantorManager is already shutdown. Please don't call VantorManager::Shutdown().");
  EXPECT_EQ(log.Count("INFO Vantor - Shutdown"), 1);
  VantorManager::RegisterThread(&early);  // shut down: ignored
  CallKill(&late);

  // A new start begins with an empty registry.
  VantorManager::Initialize();
  EXPECT_EQ(log.Count(banner), 2);
  ASSERT_TRUE(FramesUntil([&] { return log.Count("INFO [VantorWatchThread] Thread started") == 2; }));
  host->Frame();
  EXPECT_FALSE(early.IsHooked());
  EXPECT_FALSE(late.IsHooked());
  VantorManager::Shutdown();
}

TEST_F(ManagerTest, UnknownGameLeavesTheLayerUninitialised) {
  gamehost::HostOptions unknown;
  unknown.version = gamehost::GameVersion::Unknown;
  host = std::make_unique<gamehost::GameHost>(unknown);
  EXPECT_EQ(ThrownBy(&VantorManager::Initialize), "Initialization failed -- Unknown game version");
  EXPECT_FALSE(VantorManager::IsInitialized());
  EXPECT_EQ(log.Count("FATAL Failed to detect game version"), 1);
  PlainThread thread("Orphan");
  VantorManager::RegisterThread(&thread);  // ignored
}

}  // namespace
