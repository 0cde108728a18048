/*
 * Checks the screen feature two ways: ScreenEffects stepped directly against a TestWorld, and the
 * same effects reached through a ClientLoop. Effects go in as "screen" bodies through
 * ScreenRequests::TakeBody, as the receive side would post them. Each fixture pass clears the
 * world's record, moves a fake clock, then calls Apply before Draw, so the recorded native calls
 * (ops) and drawn texts belong to that one pass only. Teardowns call End and require the world's
 * EndCheck to report nothing, so any test that leaves something shown fails there.
 */
#include "client/screen_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "client/chat.h"
#include "client/client_loop.h"
#include "client/hud.h"
#include "client/native_table.h"
#include "client/receive.h"
#include "client/test_world.h"

namespace orv::client {
namespace {

using testing::DrawnText;
using testing::TestWorld;
using Lines = std::vector<std::string>;

// A default pass moves the clock by one loop wait; passes given kScreenApplyIntervalUs instead are
// sure to reach the next allowed look, since Apply sets nextApplyUs_ to the look's time plus that
// interval.
constexpr std::uint64_t kPassUs = kLoopWaitMs * 1000;

// Every feature the screen uses.
void GiveAllFeatures(TestWorld& world) { world.features = {kMapMarkers, kCentredTexts, kHeadings}; }

// Only the big text is drawn with centring on (Draw turns it off again right after), so the
// centred draws of a pass are its big texts.
std::vector<DrawnText> Centred(const TestWorld& world) {
  std::vector<DrawnText> centred;
  for (const DrawnText& t : world.drawn) {
    if (t.centre) centred.push_back(t);
  }
  return centred;
}

// HUD lines are told apart by their left edge: every HUD line starts at HudLineX, while the big
// text sits at 0.5. The 1e-6 tolerance keeps the float comparison from depending on exact bits.
Lines HudTexts(const TestWorld& world) {
  Lines texts;
  for (const DrawnText& t : world.drawn) {
    if (std::abs(t.x - HudLineX()) < 1e-6f) texts.push_back(t.text);
  }
  return texts;
}

// The screen effects alone, stepped pass by pass against the test world.
class ScreenEffectsTest : public ::testing::Test {
 protected:
  // All features are given before Begin, because Begin reads them once; a feature missing then
  // stays off until the next Begin.
  ScreenEffectsTest() {
    GiveAllFeatures(world_);
    effects_.Begin(world_);
  }
  // End runs after every test, even one that already ended, so End must also be harmless when
  // nothing is shown.
  void TearDown() override {
    effects_.End(world_);
    EXPECT_EQ(world_.EndCheck(), "");
  }
  // One pass: what changed is carried out, the texts drawn; the record shows
  // that pass alone.
  void Pass(std::uint64_t us = kPassUs) {
    // The record is cleared first so ops and drawn hold this pass alone; Apply runs before Draw,
    // so a change taken in this pass is drawn in this same pass.
    world_.ClearRecord();
    now_ += us;
    effects_.Apply(world_, now_);
    effects_.Draw(world_, now_);
  }
  void Take(const std::string& body) { EXPECT_TRUE(requests_.TakeBody(body)) << body; }

  TestWorld world_;
  ScreenRequests requests_;
  ScreenEffects effects_{requests_};
  std::uint64_t now_ = 1000000;
};

// All five bodies are taken before a single pass, so one look carries them all out. The expected
// ops follow Apply's order (place, heading, marker added, colour); freezing gives no op here,
// since ScreenEffects only records it and the loop acts on Frozen().
TEST_F(ScreenEffectsTest, EachEffectReachesTheGame) {
  Take("pos 10.50 -20.00 30.00 90");
  Take("freeze 1");
  Take("announce 3000 Round 1");
  Take("hud 2 Score 5");
  Take("mark 3 100.00 200.00 10.00");
  Pass();
  EXPECT_EQ(world_.ops, Lines({"PlaceCharacter 7 10.5 -20 30", "SetCharacterHeading 7 90", "AddPlaceMarker 500 100 200 10",
                               "SetMarkerColour 500 5"}));
  EXPECT_TRUE(effects_.Frozen());
  EXPECT_EQ(HudTexts(world_), Lines({"Score 5"}));
  const auto centred = Centred(world_);
  ASSERT_EQ(centred.size(), 1u);
  EXPECT_EQ(centred[0].text, "Round 1");
  EXPECT_FLOAT_EQ(centred[0].x, 0.5f);

  // Nothing new: no order to the game, the texts drawn again.
  Pass(kScreenApplyIntervalUs);
  EXPECT_TRUE(world_.ops.empty());
  EXPECT_EQ(HudTexts(world_), Lines({"Score 5"}));
  EXPECT_EQ(Centred(world_).size(), 1u);

  // Moved, then removed; the line cleared; control given back.
  Take("mark 3 101.00 200.00 10.00");
  Take("hud 2");
  Take("freeze 0");
  Pass(kScreenApplyIntervalUs);
  EXPECT_EQ(world_.ops, Lines({"RemoveMarker 500", "AddPlaceMarker 501 101 200 10", "SetMarkerColour 501 5"}));
  EXPECT_TRUE(HudTexts(world_).empty());
  EXPECT_FALSE(effects_.Frozen());
  // Unmarking only removes: Mark skips the add when the id is no longer marked.
  Take("unmark 3");
  Pass(kScreenApplyIntervalUs);
  EXPECT_EQ(world_.ops, Lines({"RemoveMarker 501"}));
  EXPECT_TRUE(world_.markers.empty());
}

// The same place ordered twice still counts twice: positionSerial goes 1 then 2, so the second
// look places again. The third pass takes no new order and places nothing.
TEST_F(ScreenEffectsTest, TheSamePositionOrderedAgainIsCarriedOutAgain) {
  Take("pos 1.00 2.00 3.00 0");
  Pass();
  Take("pos 1.00 2.00 3.00 0");
  Pass(kScreenApplyIntervalUs);
  EXPECT_EQ(world_.Count("PlaceCharacter"), 1u);
  Pass(kScreenApplyIntervalUs);
  EXPECT_EQ(world_.Count("PlaceCharacter"), 0u);
}

// "announce 1000" sets announceEndUs_ to the take's time plus 1000 * 1000 us. Every pass that
// stays short of that end draws the text; once the clock reaches it, Draw clears the text rather
// than drawing it.
TEST_F(ScreenEffectsTest, ABigTextShowsForItsTimeOnly) {
  Take("announce 1000 Go");
  Pass();
  const std::uint64_t shownAt = now_;
  while (now_ + kPassUs < shownAt + 1000 * 1000) {
    Pass();
    ASSERT_EQ(Centred(world_).size(), 1u) << "at " << now_ - shownAt << " us";
  }
  Pass();
  Pass();
  EXPECT_TRUE(Centred(world_).empty());
}

// Each case tries a position and a marker at the same place, and both are taken or both refused.
// The limits are inclusive, so a place exactly on kWorldLimitXY, kWorldLowZ or kWorldHighZ is
// taken and one unit past it is not. NaN and infinity fail the isfinite checks, and 1e30 is finite
// but above kWorldHighZ.
TEST(ScreenRequests, PlacesOutsideTheWorldBoxAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y, z;
    bool taken;
  };
  const Case cases[] = {
      {0, 0, 0, true},
      {kWorldLimitXY, -kWorldLimitXY, kWorldHighZ, true},
      {-kWorldLimitXY, kWorldLimitXY, kWorldLowZ, true},
      {kWorldLimitXY + 1, 0, 0, false},
      {0, -kWorldLimitXY - 1, 0, false},
      {0, 0, kWorldLowZ - 1, false},
      {0, 0, kWorldHighZ + 1, false},
      {nan, 0, 0, false},
      {0, inf, 0, false},
      {0, 0, 1e30f, false},
  };
  for (const Case& c : cases) {
    // A fresh ScreenRequests for each case keeps the serial at exactly 1 when taken and 0 when
    // refused.
    ScreenRequests requests;
    protocol::ScreenEffect pos;
    pos.verb = protocol::ScreenVerb::kPosition;
    pos.x = c.x;
    pos.y = c.y;
    pos.z = c.z;
    protocol::ScreenEffect mark = pos;
    mark.verb = protocol::ScreenVerb::kMark;
    mark.id = 1;
    EXPECT_EQ(requests.Take(pos), c.taken) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(requests.Take(mark), c.taken) << c.x << " " << c.y << " " << c.z;
    // Version 0 never equals the requests' starting version 1, so the copy happens even when both
    // effects were refused and the state can be inspected.
    std::uint64_t version = 0;
    ScreenState state;
    ASSERT_TRUE(requests.CopyIfChanged(&version, &state));
    EXPECT_EQ(state.positionSerial, c.taken ? 1u : 0u);
    EXPECT_EQ(state.marked[0], c.taken);
  }
}

// Each body is refused, either by the reader or by TakeInto's range checks. Because a refused
// effect leaves version_ as it was, the second CopyIfChanged finds nothing to copy.
TEST(ScreenRequests, BodiesOffTheFormatChangeNothing) {
  ScreenRequests requests;
  std::uint64_t version = 0;
  ScreenState state;
  ASSERT_TRUE(requests.CopyIfChanged(&version, &state));
  for (const char* body : {"", "hud", "hud 5 x", "mark 9 1.00 2.00 3.00", "unmark 0", "freeze 2", "announce 0 x",
                           "pos 1 2", "teleport 1 2 3"}) {
    EXPECT_FALSE(requests.TakeBody(body)) << body;
  }
  EXPECT_FALSE(requests.CopyIfChanged(&version, &state));
}

// A flood between two looks reaches the game as its newest state, with a
// bounded number of orders however long it lasts.
TEST_F(ScreenEffectsTest, AFloodReachesTheGameAsItsNewestStateAFewTimesASecond) {
  // orders counts every native call over all passes; looks counts placements, and each look that
  // finds a new position order places exactly once.
  std::size_t orders = 0, looks = 0;
  const std::uint64_t start = now_;
  for (int second = 0; second < 2; ++second) {
    for (int pass = 0; pass < 100; ++pass) {
      for (int n = 0; n < 10; ++n) {
        // i runs from 0 to 1999, and i % 1000 keeps x inside the world box. The newest values are
        // therefore "Count 1999" and a marker at x 999.
        const int i = (second * 100 + pass) * 10 + n;
        Take("hud 1 Count " + std::to_string(i));
        Take("mark 1 " + std::to_string(i % 1000) + ".00 0.00 0.00");
        Take("pos " + std::to_string(i % 1000) + ".00 1.00 2.00 0");
      }
      Pass();
      orders += world_.ops.size();
      looks += world_.Count("PlaceCharacter");
      EXPECT_EQ(HudTexts(world_).size(), 1u);
    }
  }
  // 2000 updates of each over 2 s of passes: a look at most every interval.
  const std::uint64_t maxLooks = (now_ - start) / kScreenApplyIntervalUs + 1;
  EXPECT_LE(looks, maxLooks);
  // A look orders at most five calls: place and heading, then, for the single marker, remove, add
  // and colour.
  EXPECT_LE(orders, looks * 5);  // place, heading, remove, add, colour
  // Effects taken after the last look are carried out by one more pass a full interval later, so
  // the game ends on the newest state.
  Pass(kScreenApplyIntervalUs);
  EXPECT_EQ(HudTexts(world_), Lines({"Count 1999"}));
  ASSERT_EQ(world_.markers.size(), 1u);
  EXPECT_FLOAT_EQ(world_.markers.begin()->second.at.x, 999.0f);
}

// Texts are cleaned the same way as chat lines. The expected text comes from ShownText itself, and
// the literal check pins the result: each '~' shows as '-' and the high bytes pass through. The
// control byte has to go in through Take directly, and BEL shows as '?'.
TEST_F(ScreenEffectsTest, TextsAreCleanedAsChatLinesAre) {
  // The feature message refuses control bytes; a text with one is cleaned
  // all the same.
  const std::string hostile = "~r~red~n~line \xCF\xF0 end";
  Take("hud 1 " + hostile);
  Take("announce 500 " + hostile);
  protocol::ScreenEffect control;
  control.line = 2;
  control.text = "bell\x07";
  ASSERT_TRUE(requests_.Take(control));
  Pass();
  char expected[kScreenTextSize];
  ShownText(hostile.c_str(), expected, sizeof expected);
  EXPECT_EQ(HudTexts(world_), Lines({expected, "bell?"}));
  ASSERT_EQ(Centred(world_).size(), 1u);
  EXPECT_EQ(Centred(world_)[0].text, expected);
  EXPECT_EQ(std::string(expected), "-r-red-n-line \xCF\xF0 end");

  const std::string longLine(300, 'x');
  Take("hud 1 " + longLine);
  Take("hud 2");
  Pass(kScreenApplyIntervalUs);
  EXPECT_EQ(HudTexts(world_), Lines({std::string(kScreenTextSize - 1, 'x')}));
}

// Every HUD line is filled, then each non-centred draw must lie below the chat box, above the
// screen's bottom edge (1.0) and left of the player list.
TEST_F(ScreenEffectsTest, HudLinesKeepOutOfTheChatBoxAndThePlayerList) {
  for (int line = 1; line <= protocol::kHudLines; ++line) Take("hud " + std::to_string(line) + " Line");
  Pass();
  ASSERT_EQ(HudTexts(world_).size(), static_cast<std::size_t>(protocol::kHudLines));
  for (const DrawnText& t : world_.drawn) {
    if (t.centre) continue;
    EXPECT_GT(t.y, ChatBoxBottom());
    EXPECT_LT(t.y, 1.0f);
    EXPECT_LT(t.x, PlayerListLeft());
    EXPECT_FLOAT_EQ(t.xScale, 0.2f);  // the chat lines' scale, whose whole lines end left of the list
  }
  // Line numbers run down the screen: each line is kHudRowStep lower than the one before.
  EXPECT_GT(HudLineY(2), HudLineY(1));
}

// A game without an effect's natives shows the others.
TEST(ScreenEffectsMissing, AMissingNativeTurnsOnlyItsEffectOff) {
  struct Case {
    const char* lacking;
    Lines orders;
    std::size_t centred;
  };
  const Case cases[] = {
      {kMapMarkers, {"PlaceCharacter 7 1 2 3", "SetCharacterHeading 7 45"}, 1},
      {kCentredTexts, {"PlaceCharacter 7 1 2 3", "SetCharacterHeading 7 45", "AddPlaceMarker 500 4 5 6",
                       "SetMarkerColour 500 5"}, 0},
      {kHeadings, {"PlaceCharacter 7 1 2 3", "AddPlaceMarker 500 4 5 6", "SetMarkerColour 500 5"}, 1},
  };
  for (const Case& c : cases) {
    TestWorld world;
    GiveAllFeatures(world);
    world.features.erase(c.lacking);
    ScreenRequests requests;
    ScreenEffects effects(requests);
    effects.Begin(world);
    for (const char* body : {"pos 1.00 2.00 3.00 45", "mark 1 4.00 5.00 6.00", "announce 900 Hi", "hud 1 Line",
                             "freeze 1"}) {
      ASSERT_TRUE(requests.TakeBody(body));
    }
    // A clock of 1 us is enough for the first look, since nextApplyUs_ starts at 0.
    effects.Apply(world, 1);
    effects.Draw(world, 1);
    EXPECT_EQ(world.ops, c.orders) << c.lacking;
    EXPECT_EQ(Centred(world).size(), c.centred) << c.lacking;
    EXPECT_EQ(HudTexts(world), Lines({"Line"})) << c.lacking;
    EXPECT_TRUE(effects.Frozen()) << c.lacking;
    effects.End(world);
    EXPECT_EQ(world.EndCheck(), "") << c.lacking;
  }
}

// --- through the script loop -----------------------------------------------------

class NoNetwork final : public NetworkControl {
 public:
  void Start(GameWorld&) override { started = true; }
  bool Started() const override { return started; }
  void StartSendPass() override {}
  void Finish() override {}
  bool started = false;
};

class ScreenInTheLoop : public ::testing::Test {
 protected:
  // loop_ is declared last, so every member it takes by reference is built before it.
  ScreenInTheLoop() : loop_(state_, events_, players_, chat_, network_, world_) { GiveAllFeatures(world_); }
  void TearDown() override { EXPECT_EQ(world_.EndCheck(), ""); }

  // Each Run presses the given keys, clears the record and moves the clock by a full interval, so
  // every step may look at the wanted state.
  void Run(std::initializer_list<int> keys = {}) {
    for (int vk : keys) input_.keys.Press(vk);
    world_.ClearRecord();
    now_ += kScreenApplyIntervalUs;
    loop_.Step(now_, input_);
  }
  // F1, accepted, and every effect shown.
  void StartAndShowAll() {
    Run({kVkF1});
    state_.accepted = 1;
    for (const char* body : {"pos 1.00 2.00 3.00 45", "mark 1 4.00 5.00 6.00", "mark 2 7.00 8.00 9.00",
                             "announce 9000 Hi", "hud 1 Line", "freeze 1"}) {
      ASSERT_TRUE(state_.screen.TakeBody(body));
    }
    Run();
    ASSERT_EQ(world_.markers.size(), 2u);
    ASSERT_EQ(HudTexts(world_), Lines({"Line"}));
    ASSERT_EQ(Centred(world_).size(), 1u);
    ASSERT_EQ(world_.Ops("SetLocalControl"), Lines({"SetLocalControl 0"}));
  }
  // Nothing of the screen is left: no marker, no text of it, control back.
  void ExpectUndone() {
    EXPECT_TRUE(world_.markers.empty());
    EXPECT_EQ(world_.Count("RemoveMarker"), 2u);
    state_.accepted = 1;  // even a mode on again shows nothing of the old one
    Run();
    EXPECT_TRUE(HudTexts(world_).empty());
    EXPECT_TRUE(Centred(world_).empty());
    EXPECT_EQ(world_.Ops("SetLocalControl"), Lines({"SetLocalControl 1"}));
    EXPECT_EQ(world_.Count("AddPlaceMarker"), 0u);
    EXPECT_EQ(world_.Count("PlaceCharacter"), 0u);
  }

  TestWorld world_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
  NoNetwork network_;
  LoopInput input_;
  std::uint64_t now_ = 0;
  ClientLoop loop_;
};

// While frozen, the loop orders control off in every step, not only once; "freeze 0" gives it back
// in the next step.
TEST_F(ScreenInTheLoop, AFrozenPlayerGetsNoControlUntilThawed) {
  StartAndShowAll();
  if (HasFatalFailure()) return;
  Run();
  EXPECT_EQ(world_.Ops("SetLocalControl"), Lines({"SetLocalControl 0"}));
  ASSERT_TRUE(state_.screen.TakeBody("freeze 0"));
  Run();
  EXPECT_EQ(world_.Ops("SetLocalControl"), Lines({"SetLocalControl 1"}));
  loop_.End();
}

// Each way the network can end the mode must undo the screen. accepted is reset after each round
// so the next StartAndShowAll starts again from F1.
TEST_F(ScreenInTheLoop, EveryEndOfTheNetworkUndoesTheScreen) {
  for (ModeEnd why : {ModeEnd::EndedByServer, ModeEnd::ClosedByServer, ModeEnd::ConnectionLost}) {
    SCOPED_TRACE(static_cast<int>(why));
    StartAndShowAll();
    if (HasFatalFailure()) return;
    state_.accepted = 0;
    state_.modeEnd = static_cast<int>(why);
    Run();
    ExpectUndone();
    state_.accepted = 0;
  }
}

// F1 pressed again while the earlier start was never answered must first undo that start's screen.
TEST_F(ScreenInTheLoop, F1AgainUndoesTheScreenOfTheEarlierStart) {
  StartAndShowAll();
  if (HasFatalFailure()) return;
  state_.accepted = 0;  // the earlier start never heard back again
  Run({kVkF1});
  ExpectUndone();
  loop_.End();
}

// The loop's own End undoes the screen directly, without a further step: markers removed, control
// given back.
TEST_F(ScreenInTheLoop, TheScriptsEndUndoesTheScreen) {
  StartAndShowAll();
  if (HasFatalFailure()) return;
  world_.ClearRecord();
  loop_.End();
  EXPECT_TRUE(world_.markers.empty());
  EXPECT_EQ(world_.Ops("SetLocalControl"), Lines({"SetLocalControl 1"}));
}

}  // namespace
}  // namespace orv::client
