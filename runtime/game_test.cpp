#include "vantor/game.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gamehost/game_host.h"
#include "runtime/game_versions.h"
#include "vantor/log.h"

namespace {

using gamehost::GameHost;
using gamehost::GameVersion;
using Line = std::pair<std::string, std::string>;  // level, message

constexpr std::uint32_t kSignaturePlaceA = 0x0048AB80;
constexpr std::uint32_t kSignaturePlaceB = 0x0048A790;
// A value that no row carries as its signature, written at place A so that nothing matches there.
constexpr std::uint32_t kPlainWord = 0xCCCCCCCC;

// Keeps every (level, message) pair in arrival order, so a test can compare the full log of one
// Initialize call.
class RecordingLogger : public GenericLogger {
 public:
  std::vector<Line> lines;

 private:
  void Log(const char* level, const char* message) override { lines.emplace_back(level, message); }
};

// Each test binds afresh to a stand-in of its own; Game's statics outlive tests.
class GameTest : public ::testing::Test {
 protected:
  // The previous logger is saved here and put back in TearDown, so for the length of the test all
  // Log output goes only to log_.
  void SetUp() override {
    savedHead_ = Log::m_pLogger;
    Log::m_pLogger = &log_;
  }
  void TearDown() override {
    Log::m_pLogger = savedHead_;
    host_.reset();
  }

  // The old host is destroyed before the new one is built, so no more than one host exists at a
  // time. A displacement of 0x10000 puts the process base at 0x410000, as the logged base lines
  // show.
  GameHost& StartHost(GameVersion version, std::uint32_t displacement = 0) {
    host_.reset();
    gamehost::HostOptions options;
    options.version = version;
    options.displacement = displacement;
    host_ = std::make_unique<GameHost>(options);
    return *host_;
  }
  // Needs a running host: host_ is dereferenced without a check.
  std::uint32_t& Word(std::uint32_t gameAddress) { return *static_cast<std::uint32_t*>(host_->At(gameAddress)); }
  // Initializes as the layer does, with the statics cleared first.
  void Bind(Game::eVersion version) {
    // Both statics are reset so that Initialize starts with no version and no binding left over
    // from an earlier case or test.
    Game::m_Version = Game::VersionAutoDetect;
    Game::m_pInstance = nullptr;
    // Clearing here means the expected lines hold only what this Initialize logs.
    log_.lines.clear();
    Game::Initialize(version);
  }
  // Initialize's failure text; empty when it did not throw.
  std::string BindFailure(Game::eVersion version) {
    // Initialize reports failure by throwing a char*, so only that type is caught; any other
    // exception passes through to the test.
    try {
      Bind(version);
    } catch (char* text) {
      return text;
    }
    return "";
  }

  RecordingLogger log_;
  GenericLogger* savedHead_ = nullptr;
  std::unique_ptr<GameHost> host_;
};

TEST_F(GameTest, DetectsEveryVersionBySignature) {
  const struct {
    GameVersion host;
    Game::eVersion expected;
  } cases[] = {{GameVersion::V101, Game::Version101},
               {GameVersion::V102, Game::Version102},
               {GameVersion::V103, Game::Version103},
               {GameVersion::V104, Game::Version104}};
  for (const auto& c : cases) {
    StartHost(c.host);
    Bind(Game::VersionAutoDetect);
    EXPECT_EQ(Game::GetVersion(), c.expected);
    EXPECT_EQ(Game::GetInstance(), vantor::BindingOf(c.expected));
    EXPECT_EQ(Game::GetBase(), 0u);
    // The version text comes from the enum's numeric value, so Version103 must equal 3 for the
    // line to read "1.0.3".
    const std::vector<Line> expectedLines = {
        {"INFO", "Process base address: 0x400000"},
        {"INFO", "Auto detecting game version"},
        {"INFO", "Using game version 1.0." + std::to_string(c.expected)}};
    EXPECT_EQ(log_.lines, expectedLines);
  }
}

// A version is one row: the stand-in lays it out from the row, the layer
// recognises it and binds an object of its own that reaches the row's places.
TEST_F(GameTest, EveryVersionRowIsRecognisedAndBoundToItsPlaces) {
  // Collects each row's instance so that two rows bound to one object would be caught.
  std::vector<IGame*> bindings;
  for (const vantor::GameVersionRow& row : vantor::kGameVersionRows) {
    // The cast relies on GameVersion and Game::eVersion sharing their numeric values.
    GameHost& host = StartHost(static_cast<GameVersion>(row.version), 0x10000);
    Bind(Game::VersionAutoDetect);
    EXPECT_EQ(Game::GetVersion(), row.version) << row.name;
    ASSERT_NE(Game::GetInstance(), nullptr) << row.name;
    EXPECT_EQ(log_.lines.back(), Line("INFO", std::string("Using game version ") + row.name));
    // Matching the host's table shows that the row's threadTable place, moved by the displacement,
    // reaches the host's record.
    EXPECT_EQ(Game::GetInstance()->GetThreadTable(), host.ThreadTable()) << row.name;
    EXPECT_TRUE(Game::GetInstance()->CheckVersion()) << row.name;
    for (IGame* other : bindings) EXPECT_NE(other, Game::GetInstance()) << row.name;
    bindings.push_back(Game::GetInstance());
  }
}

TEST_F(GameTest, FirstPlaceWinsAndSecondPlaceIsReadOnlyWithoutIt) {
  // 1.0.1's word at the first place beats a 1.0.4 word at the second.
  StartHost(GameVersion::V101);
  // Place A still holds 1.0.1's word. Rows are tried in order and 1.0.1 comes first, so the 1.0.4
  // value at place B is never reached.
  Word(kSignaturePlaceB) = 0x908B018B;
  Bind(Game::VersionAutoDetect);
  EXPECT_EQ(Game::GetVersion(), Game::Version101);

  // The same word at the second place, nothing at the first: 1.0.2.
  StartHost(GameVersion::V104);
  Word(kSignaturePlaceA) = kPlainWord;
  // With place A cleared, 1.0.1 fails. 1.0.2 is the next row and owns this value at place B, so
  // detection stops there before 1.0.3 or 1.0.4.
  Word(kSignaturePlaceB) = 0x5334EC83;
  Bind(Game::VersionAutoDetect);
  EXPECT_EQ(Game::GetVersion(), Game::Version102);
}

TEST_F(GameTest, DisplacedImageMovesEveryPlace) {
  GameHost& host = StartHost(GameVersion::V103, 0x10000);
  Bind(Game::VersionAutoDetect);
  // GetBase returns the displacement only; the log line shows the absolute base, 0x400000 +
  // 0x10000.
  EXPECT_EQ(Game::GetBase(), 0x10000u);
  ASSERT_FALSE(log_.lines.empty());
  EXPECT_EQ(log_.lines[0], Line("INFO", "Process base address: 0x410000"));
  EXPECT_EQ(Game::GetVersion(), Game::Version103);
  IGame* game = Game::GetInstance();
  EXPECT_EQ(game->GetThreadTable(), host.ThreadTable());
  EXPECT_EQ(Game::GetGlobalAddress(0), host.GlobalsBlock());
  EXPECT_EQ(game->HashString("displaced"), GameHost::Hash("displaced"));
}

TEST_F(GameTest, UnknownGameLogsOneFatalLineAndThrows) {
  StartHost(GameVersion::Unknown, 0x20000);
  EXPECT_EQ(BindFailure(Game::VersionAutoDetect), "Initialization failed -- Unknown game version");
  EXPECT_EQ(Game::GetInstance(), nullptr);
  EXPECT_EQ(Game::GetVersion(), Game::VersionAutoDetect);
  // The base is recorded before detection runs, so it stays set even after detection fails.
  EXPECT_EQ(Game::GetBase(), 0x20000u);
  const std::vector<Line> expectedLines = {{"INFO", "Process base address: 0x420000"},
                                           {"INFO", "Auto detecting game version"},
                                           {"FATAL", "Failed to detect game version"}};
  EXPECT_EQ(log_.lines, expectedLines);
}

// Without a stand-in the process's own program is the "game": its image does
// not hold a signature (and may not reach the places at all) - an unknown
// version, never a fault.
TEST_F(GameTest, ProgramWithoutGameImageIsAnUnknownVersion) {
  // With no host, detection reads the test program's own memory at the signature places.
  host_.reset();
  EXPECT_EQ(BindFailure(Game::VersionAutoDetect), "Initialization failed -- Unknown game version");
  EXPECT_EQ(Game::GetInstance(), nullptr);
}

// An image that does not reach the signature places: here the page holding
// both is taken away.
TEST_F(GameTest, UnreadableSignaturePlacesAreAnUnknownVersion) {
  StartHost(GameVersion::V104);
  const std::uintptr_t pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds place B down to the start of its page; the next assertion checks that place A lies on
  // that same page, so one mprotect covers both.
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(host_->At(kSignaturePlaceB)) & ~(pageSize - 1));
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(host_->At(kSignaturePlaceA)) & ~(pageSize - 1),
            reinterpret_cast<std::uintptr_t>(page));
  ASSERT_EQ(mprotect(page, pageSize, PROT_NONE), 0);
  const std::string failure = BindFailure(Game::VersionAutoDetect);
  // Protection is restored right after the call and before any check that could end the test, so
  // the host is torn down with its page accessible.
  ASSERT_EQ(mprotect(page, pageSize, PROT_READ | PROT_WRITE), 0);
  EXPECT_EQ(failure, "Initialization failed -- Unknown game version");
  EXPECT_EQ(Game::GetInstance(), nullptr);
}

TEST_F(GameTest, GivenVersionSkipsDetection) {
  StartHost(GameVersion::V104);
  // A 1.0.4 image bound as 1.0.3 succeeds: a given version skips the signature check, and no "Auto
  // detecting" line is logged.
  Bind(Game::Version103);
  EXPECT_EQ(Game::GetVersion(), Game::Version103);
  EXPECT_EQ(Game::GetInstance(), vantor::BindingOf(Game::Version103));
  const std::vector<Line> expectedLines = {{"INFO", "Process base address: 0x400000"},
                                           {"INFO", "Using game version 1.0.3"}};
  EXPECT_EQ(log_.lines, expectedLines);
}

TEST_F(GameTest, VersionOutsideTheEnumerationIsRefusedLoudly) {
  StartHost(GameVersion::V104);
  Bind(Game::Version104);
  IGame* bound = Game::GetInstance();
  log_.lines.clear();
  try {
    Game::Initialize(static_cast<Game::eVersion>(7));
    FAIL() << "no exception";
  } catch (char* text) {
    EXPECT_STREQ(text, "Initialization failed -- Invalid game version");
  }
  EXPECT_EQ(Game::GetInstance(), bound);
  EXPECT_EQ(Game::GetVersion(), Game::Version104);
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[1], Line("FATAL", "Invalid game version 7"));
}

TEST_F(GameTest, NewThreadIdAnswersPerVersion) {
  const struct {
    GameVersion host;
    Game::eVersion version;
    unsigned expectedId;
  } cases[] = {{GameVersion::V101, Game::Version101, 42},
               {GameVersion::V102, Game::Version102, 41},
               {GameVersion::V103, Game::Version103, 41},
               {GameVersion::V104, Game::Version104, 41}};
  for (const auto& c : cases) {
    GameHost& host = StartHost(c.host);
    Bind(c.version);
    // Starting from 41, each version leaves the counter at 42. 1.0.1's row answers with the new
    // value (42), and the other rows with the old value (41).
    host.SetThreadIdCounter(41);
    const std::uint32_t second = host.SecondCounter();
    EXPECT_EQ(Game::GetInstance()->NewThreadId(), c.expectedId) << c.version;
    EXPECT_EQ(host.ThreadIdCounter(), 42u) << c.version;
    // NewThreadId must not touch the second counter, which sits 8 bytes below the id counter.
    EXPECT_EQ(host.SecondCounter(), second) << c.version;
  }
}

TEST_F(GameTest, IncrementThreadCountTouchesOnlyTheSecondCounter) {
  GameHost& host = StartHost(GameVersion::V102);
  Bind(Game::VersionAutoDetect);
  host.SetThreadIdCounter(7);
  const std::uint32_t second = host.SecondCounter();
  Game::GetInstance()->IncrementThreadCount();
  Game::GetInstance()->IncrementThreadCount();
  // Two calls raise the second counter by exactly 2 and leave the id counter at 7.
  EXPECT_EQ(host.SecondCounter(), second + 2);
  EXPECT_EQ(host.ThreadIdCounter(), 7u);
}

TEST_F(GameTest, GlobalsFollowThePointerOnEveryCall) {
  GameHost& host = StartHost(GameVersion::V104);
  Bind(Game::VersionAutoDetect);
  auto* block = static_cast<unsigned char*>(host.GlobalsBlock());
  EXPECT_EQ(Game::GetGlobalAddress(0), block);
  // Globals are 4-byte slots, so index 10 lies 40 bytes past the start of the block.
  EXPECT_EQ(Game::GetGlobalAddress(10), block + 40);
  // The game may move its globals block: nothing is cached.
  const std::uint32_t pointerPlace = vantor::RowOf(Game::Version104)->globalsPointer;
  Word(pointerPlace) += 0x100;
  // The address is read through the pointer on every call, so moving the pointer by 0x100 moves
  // the result by 0x100.
  EXPECT_EQ(Game::GetGlobalAddress(10), block + 0x100 + 40);
}

// An empty native; only its address is used, as the value that lookup must return.
void NativeForTest(NativeCallContext*) {}

TEST_F(GameTest, NativesByNameAndTheNameHash) {
  GameHost& host = StartHost(GameVersion::V101);
  Bind(Game::VersionAutoDetect);
  host.RegisterNative("VANTOR_TEST_NATIVE", &NativeForTest);
  EXPECT_EQ(Game::GetNativeAddress("VANTOR_TEST_NATIVE"), reinterpret_cast<void*>(&NativeForTest));
  // A name that is not registered resolves to null rather than failing.
  EXPECT_EQ(Game::GetNativeAddress("NO_SUCH_NATIVE_ANYWHERE"), nullptr);
  // The empty string is included: the game's routine and GameHost::Hash must agree on it as well.
  for (const char* text : {"", "ORVANE-MP", "SET_PLAYER_CONTROL", "main"}) {
    EXPECT_EQ(Game::GetInstance()->HashString(text), GameHost::Hash(text)) << text;
  }
}

// Records what the game's tick routine hands to slot 2.
class StepThread : public GameTypes::GtaThread {
 public:
  // Clears m_Context so the state field starts out as running, which the tick routine checks
  // before calling Run.
  StepThread() { m_Context = GameTypes::scrThreadContext(); }  // the game part is not cleared by its constructor
  ~StepThread() = default;
  GameTypes::eThreadState VANTOR_THISCALL Reset(std::uint32_t, void*, std::uint32_t) override {
    return GameTypes::ThreadStateRunning;
  }
  // Returns Killed so the value TickThread returns can be traced back to this Run call.
  GameTypes::eThreadState VANTOR_THISCALL Run(std::uint32_t value) override {
    runSelf = this;
    runValue = value;
    return GameTypes::ThreadStateKilled;
  }
  GameTypes::eThreadState VANTOR_THISCALL Tick(std::uint32_t) override { return GameTypes::ThreadStateRunning; }
  void VANTOR_THISCALL Kill() override {}

  void* runSelf = nullptr;
  std::uint32_t runValue = 0;
};

TEST_F(GameTest, ThreadRoutinesGetTheThreadAndValue) {
  GameHost& host = StartHost(GameVersion::V103, 0x30000);
  Bind(Game::VersionAutoDetect);
  IGame* game = Game::GetInstance();
  StepThread thread;
  // The game's routine, entered as thiscall, calls Run with the same thread and value and returns
  // what Run returns.
  EXPECT_EQ(game->TickThread(&thread, 0xA5A5F00Du), static_cast<unsigned>(GameTypes::ThreadStateKilled));
  EXPECT_EQ(thread.runSelf, &thread);
  EXPECT_EQ(thread.runValue, 0xA5A5F00Du);
  // The game's routine runs only a thread whose state is "running".
  thread.runSelf = nullptr;
  thread.m_Context.State = GameTypes::ThreadStateKilled;
  // With the state set to killed, Run is not called and the routine still answers killed.
  EXPECT_EQ(game->TickThread(&thread, 1), static_cast<unsigned>(GameTypes::ThreadStateKilled));
  EXPECT_EQ(thread.runSelf, nullptr);

  const int callsBefore = host.ThreadMethodCalls();
  game->InvokeThreadMethod(&thread);
  // Checks only that the game's thread method ran once; its return value is ignored.
  EXPECT_EQ(host.ThreadMethodCalls(), callsBefore + 1);
}

TEST_F(GameTest, ActiveThreadAndTableAreTheGamesOwn) {
  GameHost& host = StartHost(GameVersion::V102);
  Bind(Game::VersionAutoDetect);
  IGame* game = Game::GetInstance();
  EXPECT_EQ(game->GetThreadTable(), host.ThreadTable());
  StepThread thread;
  GameTypes::scrThread* before = game->GetActiveThread();
  game->SetActiveThread(&thread);
  EXPECT_EQ(host.ActiveThread(), &thread);
  EXPECT_EQ(game->GetActiveThread(), &thread);
  // Restores the game's original active thread so later code sees the host as it was.
  game->SetActiveThread(before);
  EXPECT_EQ(host.ActiveThread(), before);
}

TEST_F(GameTest, CheckVersionMatchesOnlyItsOwnSignature) {
  StartHost(GameVersion::V103);
  Bind(Game::VersionAutoDetect);
  for (const vantor::GameVersionRow& row : vantor::kGameVersionRows) {
    // On a 1.0.3 image, each binding reads its own row's place and value, so only the 1.0.3
    // binding matches.
    EXPECT_EQ(vantor::BindingOf(row.version)->CheckVersion(), row.version == Game::Version103) << row.name;
  }
}

}  // namespace
