#include "gamehost/game_host.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "gamehost/game_places.h"
#include "gamehost/host_thread.h"
#include "platform/host_exports.h"

namespace gamehost {
namespace {

// Copies the word out instead of dereferencing a cast pointer, which avoids alignment and aliasing
// trouble; the place must lie inside the region, since At answers null outside it.
std::uint32_t WordAt(const GameHost& host, std::uint32_t place) {
  std::uint32_t w;
  std::memcpy(&w, host.At(place), sizeof w);
  return w;
}

// Views an own object as a HostThread, the type the tests assume the host's own objects have, to
// read its step count and last Tick argument.
HostThread* Own(const GameHost& host, int index) { return reinterpret_cast<HostThread*>(host.OwnThread(index)); }

// One row per version: the displacement to lay out at and the words expected at the two signature
// places.
struct LayoutCase {
  GameVersion version;
  std::uint32_t displacement;
  std::uint32_t wordAtPlaceA;  // 0x0048AB80
  std::uint32_t wordAtPlaceB;  // 0x0048A790
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// With displacement 0x10000, a table at game address T lies at 0x410000 + T - 0x400000; 0x3FFFFC
// lies just below the image, so At must answer null.
TEST_P(LayoutTest, PlacesOfTheVersionAreWhereTheLayerLooks) {
  const LayoutCase& c = GetParam();
  HostOptions o;
  o.version = c.version;
  o.displacement = c.displacement;
  o.tableSize = 10;
  GameHost host(o);
  const VersionPlaces& p = PlacesOf(c.version);

  EXPECT_EQ(host.ImageBase(), 0x400000u + c.displacement);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.At(0x400000)), host.ImageBase());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.At(p.row->threadTable)), host.ImageBase() + p.row->threadTable - 0x400000);
  EXPECT_EQ(orv_host_image_base(), host.ImageBase());
  EXPECT_EQ(WordAt(host, kSignaturePlaceA), c.wordAtPlaceA);
  EXPECT_EQ(WordAt(host, kSignaturePlaceB), c.wordAtPlaceB);

  EXPECT_EQ(host.ThreadTable(), host.At(p.row->threadTable));
  EXPECT_EQ(host.ThreadTable()->m_nCount, 10);
  EXPECT_EQ(host.ThreadTable()->m_pThreads[3], host.OwnThread(3));
  // No frame has run yet, so the active-thread variable still holds zero.
  EXPECT_EQ(WordAt(host, p.row->activeThread), 0u);
  EXPECT_EQ(WordAt(host, p.row->globalsPointer), reinterpret_cast<std::uintptr_t>(host.GlobalsBlock()));
  // The counter lives in the region, so the write must show at the version's place, and the second
  // counter sits where the layer reads it.
  host.SetThreadIdCounter(41);
  EXPECT_EQ(WordAt(host, p.row->threadIdCounter), 41u);
  EXPECT_EQ(WordAt(host, p.row->threadCount), host.SecondCounter());
  EXPECT_EQ(host.At(0x3FFFFC), nullptr);
}

// Displacements 0 and 0x10000 are spread across the versions, so each layout is checked at a
// shifted base as well.
INSTANTIATE_TEST_SUITE_P(
    Versions, LayoutTest,
    ::testing::Values(LayoutCase{GameVersion::V101, 0, kSignature101, kSignature103},
                      LayoutCase{GameVersion::V102, 0x10000, kPlainCodeWord, kSignature102},
                      LayoutCase{GameVersion::V103, 0, kPlainCodeWord, kSignature103},
                      LayoutCase{GameVersion::V104, 0x10000, kPlainCodeWord, kSignature104},
                      LayoutCase{GameVersion::Unknown, 0, kPlainCodeWord, kPlainCodeWord}));

// The exports read whichever host is current; once the scope ends they fall back to null and zero.
TEST(GameHost, ExportsFollowTheCurrentHost) {
  {
    HostOptions o;
    o.clockStartMs = 5000;
    o.frameMs = 20;
    GameHost host(o);
    EXPECT_EQ(GameHost::Current(), &host);
    EXPECT_EQ(orv_host_tick_count(), 5000u);
    host.Frame();
    EXPECT_EQ(orv_host_tick_count(), 5020u);
    // 0xFFFFFFF0 + 20 = 0x100000004, which keeps only its low 32 bits, 0x4.
    host.SetClock(0xFFFFFFF0u);
    host.Frame();
    EXPECT_EQ(host.Now(), 0x4u);  // the clock wraps at 2^32 as the tick count does
  }
  EXPECT_EQ(GameHost::Current(), nullptr);
  EXPECT_EQ(orv_host_image_base(), 0u);
}

// 1.0.1 hands out the counter's new value, the later versions its old one;
// either way the ids run 1, 2, 3.
TEST(GameHost, StartsItsThreadsWithFreshIdsAsEachVersionCountsAndLeavesTheRestFree) {
  // Three starts: 1.0.1 hands out new values from 0, so the counter ends at 3; the later versions
  // hand out old values from 1, so it ends at 4.
  struct Case {
    GameVersion version;
    std::uint32_t counterAfter;
  } cases[] = {{GameVersion::V101, 3}, {GameVersion::V102, 4}, {GameVersion::V103, 4}, {GameVersion::V104, 4}};
  for (const Case& v : cases) {
    HostOptions o;
    o.version = v.version;
    o.tableSize = 8;
    o.runningGameThreads = 3;
    o.triggerAfterFrames = -1;
    GameHost host(o);
    // Only the lowest runningGameThreads entries start; the rest keep id 0, so they look free.
    for (int i = 0; i < 8; ++i) {
      const GameTypes::scrThreadContext& c = host.OwnThread(i)->m_Context;
      if (i < 3) {
        EXPECT_EQ(c.ThreadId, static_cast<std::uint32_t>(i + 1)) << i;
        EXPECT_EQ(c.State, GameTypes::ThreadStateRunning);
      } else {
        EXPECT_EQ(c.ThreadId, 0u) << i;
      }
    }
    EXPECT_EQ(host.ThreadIdCounter(), v.counterAfter) << static_cast<int>(v.version);
    EXPECT_EQ(host.SecondCounter(), 3u);
  }
}

// The game resets whatever object a free-looking entry holds through slot 1,
// and gives that object the id.
TEST(GameHost, AScriptStartsInWhateverObjectAFreeLookingEntryHolds) {
  HostOptions o;
  o.tableSize = 4;
  o.runningGameThreads = 1;
  o.triggerAfterFrames = -1;
  GameHost host(o);
  // Entry 0 runs, so entry 1 is the lowest that looks free, and the stranger placed there is the
  // object that takes the start.
  HostThread* stranger = new HostThread;
  host.ThreadTable()->m_pThreads[1] = reinterpret_cast<GameTypes::GtaThread*>(stranger);

  ASSERT_TRUE(host.StartScript(0xABCD));
  EXPECT_EQ(stranger->m_Context.ScriptHash, 0xABCDu);
  EXPECT_EQ(stranger->m_bResetFlag, 1);
  EXPECT_NE(stranger->m_Context.ThreadId, 0u);
  EXPECT_EQ(host.OwnThread(1)->m_Context.ThreadId, 0u) << "the object out of the table is left alone";
  host.Frame();
  EXPECT_EQ(stranger->Steps(), 1u);
  EXPECT_EQ(host.LostScripts(), 0);

  // The own object goes back before the stranger is freed, so later frames and the destructor
  // never touch freed memory.
  host.ThreadTable()->m_pThreads[1] = host.OwnThread(1);
  stranger->Destroy(1);
}

TEST(GameHost, AScriptWithALifeEndsItselfAndTheSchedulerFreesItsEntry) {
  HostOptions o;
  o.tableSize = 4;
  o.runningGameThreads = 1;
  o.triggerAfterFrames = -1;
  GameHost host(o);
  // Entry 0 runs, so the script goes into entry 1. It steps in the first frame, ends on the second
  // step, and is then killed, which clears its id.
  ASSERT_TRUE(host.StartScript(0x5151, 2));
  host.Frame();
  EXPECT_NE(host.OwnThread(1)->m_Context.ThreadId, 0u);
  host.Frame();  // the second step ends it: Tick answers "killed", the scheduler kills it
  EXPECT_EQ(host.OwnThread(1)->m_Context.ThreadId, 0u);
  EXPECT_STREQ(host.OwnThread(1)->m_pszExitMessage, "Script ended");
  host.Frame();
  // The third frame skips the entry because its id is 0, so the step count stays at 2.
  EXPECT_EQ(Own(host, 1)->Steps(), 2u);
  EXPECT_EQ(host.LostScripts(), 0) << "a script that ended is not lost";
}

// A new script every frame living three steps: at most three at a time, so
// each start finds one of the three free entries.
TEST(GameHost, ChurnStartsAScriptEveryFrameIntoTheEntriesThatEnded) {
  // Thirty frames give thirty starts on top of the one long-running thread, hence 31 on the second
  // counter.
  HostOptions o;
  o.tableSize = 4;
  o.runningGameThreads = 1;
  o.triggerAfterFrames = -1;
  o.churnLifeSteps = 3;
  GameHost host(o);
  constexpr int kFrames = 30;
  for (int f = 0; f < kFrames; ++f) host.Frame();
  EXPECT_EQ(host.SecondCounter(), 1u + kFrames);
  EXPECT_EQ(host.LostScripts(), 0);
  EXPECT_EQ(host.IdClashes(), 0);
  EXPECT_EQ(Own(host, 0)->Steps(), static_cast<std::uint32_t>(kFrames)) << "the long-running script goes on";
}

// The tick routine runs a thread only while its state is "running"; any other
// state than "killed" leaves it listed.
TEST(GameHost, TheTickRoutineHonoursTheThreadsState) {
  HostOptions o;
  o.tableSize = 3;
  o.runningGameThreads = 1;
  o.triggerAfterFrames = -1;
  GameHost host(o);
  // A state other than running: Tick must not step the thread, and the thread must not be killed
  // either.
  constexpr auto kOtherState = static_cast<GameTypes::eThreadState>(1);
  Own(host, 0)->m_Context.State = kOtherState;
  host.Frame();
  EXPECT_EQ(Own(host, 0)->Steps(), 0u);
  EXPECT_NE(Own(host, 0)->m_Context.ThreadId, 0u);
  Own(host, 0)->m_Context.State = GameTypes::ThreadStateRunning;
  host.Frame();
  EXPECT_EQ(Own(host, 0)->Steps(), 1u);
}

// Each case spoils the table after one frame, then runs two more frames. A lost script counts
// once, however many frames see it; clashes count per frame, so only whether any occurred is
// compared.
TEST(GameHost, CountsLostScriptsAndSharedIds) {
  struct Case {
    const char* what;
    void (*spoil)(GameHost& host, HostThread* other);
    int lost, clashes;
  } cases[] = {
      {"id overwritten", [](GameHost& h, HostThread*) { Own(h, 0)->m_Context.ThreadId = 77; }, 1, 0},
      {"hash overwritten", [](GameHost& h, HostThread*) { Own(h, 0)->m_Context.ScriptHash = 77; }, 1, 0},
      {"entry taken by another object",
       [](GameHost& h, HostThread* other) {
         // Entry 0 keeps a live id but holds another object, so the started script is gone from
         // its entry.
         other->m_Context.ThreadId = 1000;
         h.ThreadTable()->m_pThreads[0] = reinterpret_cast<GameTypes::GtaThread*>(other);
       },
       1, 0},
      {"a second entry with the same id",
       [](GameHost& h, HostThread* other) {
         // Entry 3 was free; copying entry 1's id there makes two live entries share it.
         other->m_Context.ThreadId = Own(h, 1)->m_Context.ThreadId;
         h.ThreadTable()->m_pThreads[3] = reinterpret_cast<GameTypes::GtaThread*>(other);
       },
       0, 1},
  };
  for (const Case& c : cases) {
    HostOptions o;
    o.tableSize = 4;
    o.runningGameThreads = 2;
    o.triggerAfterFrames = -1;
    GameHost host(o);
    HostThread* other = new HostThread;
    host.Frame();
    c.spoil(host, other);
    host.Frame();
    host.Frame();
    EXPECT_EQ(host.LostScripts(), c.lost) << c.what;
    EXPECT_EQ(host.IdClashes() > 0 ? 1 : 0, c.clashes) << c.what;
    // Every entry gets its own object back before the foreign one is destroyed.
    for (int i = 0; i < 4; ++i) host.ThreadTable()->m_pThreads[i] = host.OwnThread(i);
    other->Destroy(1);
  }
}

// Entries 0 and 1 run, and entry 2 is free and never ticked. The active-thread variable is left on
// entry 1, the last own thread run.
TEST(GameHost, SchedulerTicksRunningThreadsAndNamesTheLastOwnOneActive) {
  HostOptions o;
  o.tableSize = 6;
  o.runningGameThreads = 2;
  o.triggerAfterFrames = -1;
  GameHost host(o);
  EXPECT_EQ(host.ActiveThread(), nullptr);
  host.Frame();
  host.Frame();
  EXPECT_EQ(Own(host, 0)->Steps(), 2u);
  EXPECT_EQ(Own(host, 1)->Steps(), 2u);
  EXPECT_EQ(Own(host, 1)->LastTickValue(), kSchedulerTickValue);
  EXPECT_EQ(Own(host, 2)->Steps(), 0u);
  EXPECT_EQ(reinterpret_cast<void*>(host.ActiveThread()), host.OwnThread(1));
  EXPECT_EQ(host.FrameCount(), 2);
}

TEST(GameHost, AnObjectSwappedIntoAFreeEntryIsTickedButNeverNamedActive) {
  HostOptions o;
  o.tableSize = 4;
  o.runningGameThreads = 1;
  o.triggerAfterFrames = -1;
  GameHost host(o);
  // Id 99 makes the stranger live, so it is ticked. Entry 0 stays named active because only own
  // threads are named.
  HostThread* stranger = new HostThread;
  stranger->Reset(0x1234, nullptr, 0);
  stranger->m_Context.ThreadId = 99;
  host.ThreadTable()->m_pThreads[3] = reinterpret_cast<GameTypes::GtaThread*>(stranger);
  EXPECT_EQ(host.ForeignThreadCount(), 1);
  host.Frame();
  EXPECT_EQ(stranger->Steps(), 1u);
  EXPECT_EQ(reinterpret_cast<void*>(host.ActiveThread()), host.OwnThread(0));
  host.ThreadTable()->m_pThreads[3] = host.OwnThread(3);
  stranger->Destroy(1);
  EXPECT_EQ(host.ForeignThreadCount(), 0);
}

// Entries 0 and 1 run, so the trigger scripts take entries 2 and 3 in the third frame, and entry 4
// stays free.
TEST(GameHost, TriggerScriptsStartAfterTheirFramesInTheLowestFreeEntries) {
  HostOptions o;
  o.tableSize = 8;
  o.runningGameThreads = 2;
  o.triggerAfterFrames = 3;
  GameHost host(o);
  host.Frame();
  host.Frame();
  EXPECT_FALSE(host.TriggerScriptsRunning());
  host.Frame();
  EXPECT_TRUE(host.TriggerScriptsRunning());
  EXPECT_EQ(host.OwnThread(2)->m_Context.ScriptHash, kTriggerScriptHashA);
  EXPECT_EQ(host.OwnThread(3)->m_Context.ScriptHash, kTriggerScriptHashB);
  EXPECT_NE(host.OwnThread(3)->m_Context.ThreadId, 0u);
  EXPECT_EQ(host.OwnThread(4)->m_Context.ThreadId, 0u);
  EXPECT_EQ(Own(host, 3)->Steps(), 1u);  // run in the frame that started it
}

TEST(GameHost, EndingAllScriptsKillsEveryListedThreadAndStartingAgainRestartsTheCycle) {
  HostOptions o;
  o.tableSize = 6;
  o.runningGameThreads = 2;
  o.triggerAfterFrames = 1;
  GameHost host(o);
  host.Frame();
  ASSERT_TRUE(host.TriggerScriptsRunning());
  // The default version is 1.0.4, which hands out the counter's old value, so the first restarted
  // script gets exactly this id.
  const std::uint32_t counterBefore = host.ThreadIdCounter();

  host.EndAllScripts();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(host.OwnThread(i)->m_Context.ThreadId, 0u) << i;
  EXPECT_EQ(host.OwnThread(0)->m_Context.State, GameTypes::ThreadStateKilled);
  host.Frame();
  host.Frame();
  EXPECT_FALSE(host.TriggerScriptsRunning());  // nothing starts until the game starts its scripts
  // Entry 0 stepped only in the first frame; once killed it has id 0 and is skipped.
  EXPECT_EQ(Own(host, 0)->Steps(), 1u);

  host.StartScripts();
  EXPECT_EQ(host.OwnThread(0)->m_Context.ThreadId, counterBefore);  // 1.0.4: the counter's old value
  EXPECT_FALSE(host.TriggerScriptsRunning());
  host.Frame();
  EXPECT_TRUE(host.TriggerScriptsRunning());
}

// With a count of zero the scheduler walks no entry, so the running entry 0 is never ticked or
// named active.
TEST(GameHost, ATableCountOfZeroRunsNothing) {
  HostOptions o;
  o.tableSize = 3;
  o.runningGameThreads = 1;
  o.triggerAfterFrames = -1;
  GameHost host(o);
  host.ThreadTable()->m_nCount = 0;
  host.Frame();
  EXPECT_EQ(Own(host, 0)->Steps(), 0u);
  EXPECT_EQ(host.ActiveThread(), nullptr);
}

// Letters are lower-cased before hashing, so case never changes a hash, while different names must
// still differ.
TEST(GameHost, HashIsOneAtATimeOverLowerCasedText) {
  EXPECT_EQ(GameHost::Hash(""), 0u);
  EXPECT_EQ(GameHost::Hash("a"), 0xCA2E9442u);
  EXPECT_EQ(GameHost::Hash("GET_PLAYER_ID"), GameHost::Hash("get_player_id"));
  EXPECT_NE(GameHost::Hash("CREATE_CHAR"), GameHost::Hash("DELETE_CHAR"));
}

// Each block runs in a child process. The first maps a page at 0x420000, where displacement
// 0x20000 puts the image, so construction aborts; the second makes two hosts at once.
TEST(GameHostDeathTest, RefusesATakenRegionAndASecondHost) {
  EXPECT_DEATH(
      {
        void* squatter = mmap(reinterpret_cast<void*>(0x400000 + 0x20000), 4096, PROT_READ,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        (void)squatter;
        HostOptions o;
        o.displacement = 0x20000;
        GameHost host(o);
      },
      "image region .* is taken");
  EXPECT_DEATH(
      {
        GameHost first{HostOptions{}};
        GameHost second{HostOptions{}};
      },
      "one GameHost");
}

}  // namespace
}  // namespace gamehost
