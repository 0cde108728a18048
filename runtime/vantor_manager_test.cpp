#include "vantor/vantor_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <cstdint>

#include "gamehost/game_places.h"
#include "runtime/thread_test_support.h"
#include "runtime/internal/shutdown.h"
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

  EXPECT_FALSE(controller.HookingPass());

  // The watch thread comes first; without it the pass hooks nothing else.
  EXPECT_EQ(log.Lines(), std::vector<std::string>(1, "ERROR No more free thread slots available!"));
  EXPECT_EQ(Entries(), entries);
  EXPECT_FALSE(controller.WatchThread()->IsHooked());
  EXPECT_FALSE(a.IsHooked());
}

// Passes that keep finding a full table: the same line at most five times a
// second, then how many were left out.
TEST_F(ControllerTest, RepeatedNoFreeEntryLinesAreLimited) {
  gamehost::HostOptions full = Options(true);
  full.tableSize = 4;
  full.runningGameThreads = 4;
  StartGame(full);
  VantorController controller;
  const std::string noSlot = "ERROR No more free thread slots available!";
  for (int pass = 0; pass < 20; ++pass) controller.HookingPass();  // within one frame: no time passes
  EXPECT_EQ(log.Count(noSlot), 5);
  for (int frame = 0; frame * 16 < 1000; ++frame) host->Frame();  // a second of game clock
  controller.HookingPass();
  EXPECT_EQ(log.Count("ERROR ... 15 more like this"), 1);
  EXPECT_EQ(log.Count(noSlot), 6);
}

// Records what the game could see of the thread while it was being started,
// and lets the game act at that moment.
class StartWatcher : public NativeThread {
 public:
  explicit StartWatcher(std::function<void()> duringStart = nullptr) : m_DuringStart(std::move(duringStart)) {
    SetName("Watcher");
  }
  std::uint32_t idAtStart = 0;
  GameTypes::GtaThread* entryAtStart = nullptr;
  void RunTick() override {}
  void Start() override {
    idAtStart = m_Context.ThreadId;
    entryAtStart = Game::GetInstance()->GetThreadTable()->m_pThreads[m_nThreadIndex];
    NativeThread::Start();
    if (m_DuringStart) m_DuringStart();
  }

 private:
  std::function<void()> m_DuringStart;
};

TEST_F(ControllerTest, StartComesOnceTheEntryIsTheThreadsWithItsId) {
  StartGame(Options(true));
  StartWatcher thread;
  VantorController::HookThread(&thread);
  EXPECT_EQ(thread.entryAtStart, &thread) << "told it started only once the entry is its own";
  EXPECT_NE(thread.idAtStart, 0u) << "the thread must never sit in the table looking free";
  EXPECT_EQ(thread.m_Context.ThreadId, thread.idAtStart);
  EXPECT_EQ(Entry(4), &thread);
  CallKill(&thread);
}

// The game starts scripts from the thread's Start, after the entry is taken:
// they land in other entries, and the layer's thread is never reset by the game.
TEST_F(ControllerTest, ScriptsTheGameStartsOnceAThreadIsHookedKeepTheirEntries) {
  StartGame(Options(true));  // 16 entries, 4 running
  StartWatcher thread([&] {
    for (int i = 0; i < 12; ++i) host->StartScript(0x5C0000 + i);
  });
  ASSERT_TRUE(VantorController::HookThread(&thread));
  host->Frame();
  EXPECT_EQ(host->LostScripts(), 0);
  EXPECT_EQ(host->IdClashes(), 0);
  EXPECT_EQ(IndexOf(&thread), 4);
  EXPECT_EQ(log.Count("INFO [Watcher] Thread reset"), 1) << "the game never reset the layer's thread";
  CallKill(&thread);
}

// A thread whose Start takes a while, as writing and flushing log lines can.
class SlowStartThread : public NativeThread {
 public:
  explicit SlowStartThread(const char* name) { SetName(name); }
  void RunTick() override {}
  void Start() override {
    NativeThread::Start();
    orv::platform::SleepMs(kStartMs);
  }
  static constexpr std::uint32_t kStartMs = 20;
};

// The game starts and ends scripts in every frame while the installer hooks,
// in every version: no script of the game's may be lost and no two live
// entries may share an id.
TEST_F(ControllerTest, HookingWhileTheGameStartsAndEndsScriptsEveryFrame) {
  for (const vantor::GameVersionRow& row : vantor::kGameVersionRows) {
    gamehost::HostOptions options = Options(true, 2);
    options.version = gamehost::VersionOf(row);
    options.churnLifeSteps = 3;
    StartGame(options);
    SlowStartThread a("A"), b("B");
    VantorController controller(kTestPollMs);
    controller.AddThread(&a);
    controller.AddThread(&b);
    ASSERT_TRUE(FramesUntil([&] {
      return controller.WatchThread()->IsHooked() && a.IsHooked() && b.IsHooked() && !controller.InstallerActive();
    }));
    for (int f = 0; f < 5; ++f) host->Frame();
    EXPECT_EQ(host->LostScripts(), 0) << row.name;
    EXPECT_EQ(host->IdClashes(), 0) << row.name;
    EXPECT_EQ(log.Count("INFO [A] Thread reset"), 1) << row.name;
    EXPECT_TRUE(a.IsHooked() && b.IsHooked()) << row.name;
    CallKill(&a);
    CallKill(&b);
  }
}

// The game starts a short script in every frame and ends all its scripts
// again and again, while the layer hooks its watch thread and three threads
// each time: 2,000 hookings per version, and not one script of the game may
// be lost (an entry the game took must never be taken by the layer too).
TEST_F(ControllerTest, TwoThousandHookingsWhileTheGameStartsAndEndsScriptsLoseNoScript) {
  constexpr int kThreads = 4;  // the watch thread and three
  constexpr int kCycles = 2000 / kThreads;
  for (const vantor::GameVersionRow& row : vantor::kGameVersionRows) {
    const gamehost::GameVersion version = gamehost::VersionOf(row);
    gamehost::HostOptions options = Options(true, 1);
    options.version = version;
    options.churnLifeSteps = 2;
    StartGame(options);
    PlainThread a("A"), b("B"), c("C");
    VantorController controller(1);
    for (PlainThread* t : {&a, &b, &c}) controller.AddThread(t);
    int hookings = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      ASSERT_TRUE(FramesUntil([&] {
        return controller.WatchThread()->IsHooked() && a.IsHooked() && b.IsHooked() && c.IsHooked() &&
               !controller.InstallerActive();
      })) << row.name << " cycle " << cycle;
      hookings += kThreads;
      host->Frame();
      host->EndAllScripts();
      host->StartScripts();
    }
    host->Frame();
    EXPECT_EQ(hookings, 2000);
    EXPECT_EQ(host->LostScripts(), 0) << row.name;
    EXPECT_EQ(host->IdClashes(), 0) << row.name;
  }
}

// A table of 8 entries, 4 running scripts and a churn of short ones keep the
// table nearly full while the layer hooks its watch thread and three more:
// no plug-in thread may ever hold an entry while the watch thread has none,
// and the watch thread finds its entry at the latest on the trigger after
// the one that found the table full.
TEST_F(ControllerTest, TheWatchThreadIsNeverLeftOutOfANearlyFullTable) {
  constexpr int kCycles = 100;
  for (const vantor::GameVersionRow& row : vantor::kGameVersionRows) {
    const gamehost::GameVersion version = gamehost::VersionOf(row);
    gamehost::HostOptions options = Options(true, 1);
    options.version = version;
    options.tableSize = 8;
    options.runningGameThreads = 4;
    options.churnLifeSteps = 3;
    StartGame(options);
    PlainThread a("A"), b("B"), c("C");
    VantorController controller(1);
    for (PlainThread* t : {&a, &b, &c}) controller.AddThread(t);
    NativeWatchThread* watch = controller.WatchThread();
    int pluginWithoutWatch = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      int watchLeftOut = 0;  // passes that found no room for the watch thread
      ASSERT_TRUE(FramesUntil([&] {
        for (PlainThread* t : {&a, &b, &c}) pluginWithoutWatch += t->IsHooked() && !watch->IsHooked();
        if (!watch->IsHooked()) watchLeftOut = log.Count("ERROR No more free thread slots available!");
        return watch->IsHooked() && !controller.InstallerActive();
      })) << row.name << " cycle " << cycle;
      EXPECT_LE(watchLeftOut, 1) << row.name << " cycle " << cycle;
      host->EndAllScripts();
      host->StartScripts();
      log.Clear();
    }
    EXPECT_EQ(pluginWithoutWatch, 0) << row.name;
    EXPECT_EQ(host->LostScripts(), 0) << row.name;
  }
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

TEST_F(ControllerTest, AWatchThreadThatFoundNoFreeEntryIsHookedOnceOneIsFree) {
  gamehost::HostOptions full = Options(true, 1);
  full.runningGameThreads = 14;  // with the two trigger scripts, all 16 entries
  StartGame(full);
  VantorController controller(kTestPollMs);
  NativeWatchThread* watch = controller.WatchThread();
  const std::string noSlot = "ERROR No more free thread slots available!";
  const std::string retry = "WARN [VantorWatchThread] Hooking again once a thread slot is free";
  ASSERT_TRUE(FramesUntil([&] { return log.Count(retry) == 1; }));
  EXPECT_FALSE(watch->IsHooked());
  EXPECT_TRUE(controller.InstallerActive()) << "the installer stays to try again";

  CallKill(host->OwnThread(3));  // the game ends one of its scripts
  ASSERT_TRUE(FramesUntil([&] { return watch->IsHooked() && !controller.InstallerActive(); }));
  EXPECT_EQ(IndexOf(watch), 3);
  EXPECT_EQ(log.Count(noSlot), 1) << "no new attempt while the table stays full";
  EXPECT_EQ(log.Count(retry), 1);
}

TEST_F(ControllerTest, ADestroyedThreadLeavesTheRegistry) {
  StartGame(Options(true));
  VantorController controller;
  std::optional<PlainThread> unhooked, hooked;  // a plug-in's globals
  unhooked.emplace("Unhooked");
  hooked.emplace("Hooked");
  PlainThread stays("Stays");
  controller.AddThread(&*unhooked);
  controller.AddThread(&*hooked);
  controller.AddThread(&stays);
  VantorController::HookThread(&*hooked);
  const int index = IndexOf(&*hooked);
  ASSERT_GE(index, 0);

  unhooked.reset();  // as a plug-in's threads go when it unloads
  hooked.reset();
  EXPECT_EQ(controller.Threads(), (std::vector<NativeThread*>{controller.WatchThread(), &stays}));
  EXPECT_EQ(Entry(index), host->OwnThread(index)) << "the game's object is back";

  controller.HookingPass();  // touches only what is still registered
  EXPECT_TRUE(stays.IsHooked());
  CallKill(&stays);
}

// Holds the end of the thread it is first used on, as the loader does on
// Windows with a thread that ends while a module's entry runs.
struct ExitHold {
  orv::platform::Signal* release = nullptr;
  std::atomic<bool> reached{false}, passed{false};
};
ExitHold g_ExitHold;
constexpr std::uint32_t kExitHoldBoundMs = 5000;

struct HeldExit {
  ~HeldExit() {
    g_ExitHold.reached = true;
    orv::platform::WaitSignal(g_ExitHold.release, kExitHoldBoundMs);
    g_ExitHold.passed = true;
  }
};

// The installer's line about a watch thread without room, logged on the
// installer thread, makes that thread's end wait.
class ExitHoldingLogger : public GenericLogger {
 public:
  void Warn(const char* message) override {
    if (std::string(message).find("Hooking again once a thread slot is free") != std::string::npos) {
      thread_local HeldExit held;
      (void)held;
    }
  }

 private:
  void Log(const char*, const char*) override {}  // the chain's next logger records the line
};

class ManagerTest : public vantor_test::GameTest {
 protected:
  void TearDown() override {
    if (VantorManager::IsInitialized()) VantorManager::Shutdown();
    GameTest::TearDown();
  }
  static std::string ThrownBy(void (*call)()) {
    try {
      call();
    } catch (char* text) {
      return text;
    }
    return "(nothing thrown)";
  }
};

// Neither the game's thread starting a new installer nor the module entry's
// shutdown may wait for an earlier installer to end.
TEST_F(ManagerTest, NoOneWaitsForAnInstallerToEnd) {
  struct Case {
    const char* what;
    void (*act)(gamehost::GameHost& host);
  } cases[] = {
      {"a watch kill starts a new installer", [](gamehost::GameHost& host) { host.EndAllScripts(); }},
      {"the module entry shuts the layer down", [](gamehost::GameHost&) { vantor::ShutdownFromModuleEntry(); }},
  };
  for (const Case& c : cases) {
    g_ExitHold.release = orv::platform::CreateSignal();
    g_ExitHold.reached = false;
    g_ExitHold.passed = false;
    gamehost::HostOptions full = Options(true, 1);
    full.runningGameThreads = 14;  // with the two trigger scripts, all 16 entries
    StartGame(full);
    ExitHoldingLogger holdingLogger;
    PlainThread holder("Holder");
    VantorManager::Initialize();
    VantorManager::RegisterThread(&holder);
    holdingLogger.SetNext(&log);
    Log::m_pLogger = &holdingLogger;
    ASSERT_TRUE(FramesUntil([&] {
      return log.Count("WARN [VantorWatchThread] Hooking again once a thread slot is free") == 1;
    })) << c.what;
    CallKill(host->OwnThread(3));  // room for both: the pass hooks, the installer ends, held
    CallKill(host->OwnThread(4));
    ASSERT_TRUE(FramesUntil([&] { return holder.IsHooked() && g_ExitHold.reached; })) << c.what;

    c.act(*host);
    EXPECT_FALSE(g_ExitHold.passed) << c.what << ": waited for the installer to end";

    orv::platform::SetSignal(g_ExitHold.release);
    EXPECT_TRUE(FramesUntil([&] { return g_ExitHold.passed.load(); })) << c.what;
    if (VantorManager::IsInitialized()) VantorManager::Shutdown();
    Log::m_pLogger = &log;
    orv::platform::DestroySignal(g_ExitHold.release);
  }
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
