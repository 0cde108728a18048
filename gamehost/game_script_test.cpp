// The input script: what each line means, which lines are refused and why,
// typing under the two layouts, and a script played into a running game.
#include "gamehost/game_script.h"

#include <gtest/gtest.h>

#include <map>

#include "gamehost/game_host.h"
#include "gamehost/game_session.h"
#include "gamehost/world_test_support.h"
#include "platform/host_exports.h"

namespace gamehost {
namespace {

using Kind = ScriptAction::Kind;
// The Shift key code expected in front of a shifted character's key.
constexpr int kShift = 0x10;

// A parse error fails the test but does not end it; the script returned may then be empty or
// partial.
GameScript Parse(const std::string& text) {
  GameScript script;
  std::string error;
  EXPECT_TRUE(ParseGameScript(text, &script, &error)) << error;
  return script;
}

TEST(GameScript, ReadsEveryAction) {
  struct Good {
    const char* line;
    Kind kind;
    std::vector<int> keys;
  } goods[] = {
      {"3 key F1", Kind::Keys, {0x70}},
      {"3 key RETURN BACK OEM_3 q 7 0x6A F12", Kind::Keys, {0x0D, 0x08, 0xC0, 'Q', '7', 0x6A, 0x7B}},
      {"  3   input  ", Kind::Input, {}},
      {"3 layout 00000419", Kind::Layout, {}},
      {"3 walk 893.944 -573.338 13.3952", Kind::Walk, {}},
      {"3 enter-vehicle", Kind::EnterVehicle, {}},
      {"3 exit-vehicle 2", Kind::ExitVehicle, {}},
      {"3 enter-car admiral 1 2 3", Kind::EnterCar, {}},
      {"3 leave-car", Kind::LeaveCar, {}},
      {"3 turn 135.5", Kind::Turn, {}},
      {"3 duck", Kind::Duck, {}},
      {"3 jump", Kind::Jump, {}},
      {"3 end-scripts", Kind::EndScripts, {}},
      {"3 start-scripts\r", Kind::StartScripts, {}},
      {"3 await arrival", Kind::AwaitArrival, {}},
      {"3 await text Race starts", Kind::AwaitText, {}},
      {"3 await control", Kind::AwaitControl, {}},
      {"3 await no-control", Kind::AwaitNoControl, {}},
  };
  for (const Good& g : goods) {
    // Each good line stands alone in its script and must yield exactly one action.
    const GameScript s = Parse(std::string("# a comment\n\n") + g.line + "\n");
    ASSERT_EQ(s.actions.size(), 1u) << g.line;
    const ScriptAction& a = s.actions[0];
    EXPECT_EQ(a.frame, 3) << g.line;
    EXPECT_EQ(a.line, 3) << g.line;
    EXPECT_EQ(a.kind, g.kind) << g.line;
    EXPECT_EQ(a.keys, g.keys) << g.line;
  }
  // Upper-case names hash like lower-case ones, and a hex model is taken as it is written.
  const GameScript cars = Parse("1 enter-car ADMIRAL 1 2 3\n2 enter-car 0xF0000001 4 5 6\n");
  EXPECT_EQ(cars.actions[0].model, GameHost::Hash("admiral")) << "a name, hashed whatever its case";
  EXPECT_EQ(cars.actions[0].point.y, 2.0f);
  EXPECT_EQ(cars.actions[1].model, 0xF0000001u);
  EXPECT_EQ(cars.actions[1].point.z, 6.0f);
  // "3e1" reads as 30, and the end line sets endFrame without adding an action, so the layout is
  // the third action.
  const GameScript s = Parse("5 walk 1.5 -2 3e1\n7 exit-vehicle 2\n9 layout 0000040c\n200 end\n");
  EXPECT_EQ(s.actions[0].point.x, 1.5f);
  EXPECT_EQ(s.actions[0].point.y, -2.0f);
  EXPECT_EQ(s.actions[0].point.z, 30.0f);
  EXPECT_EQ(s.actions[1].handle, 2);
  EXPECT_EQ(s.actions[2].layout, "0000040c");
  EXPECT_EQ(s.endFrame, 200);
  // The trailing space survives, because the part is the raw rest of the line.
  EXPECT_EQ(Parse("1 await text Server: \"GO!\" ").actions[0].text, "Server: \"GO!\" ") << "the rest of the line";
}

// Each bad script must fail with this exact message; in two-line scripts the number counts the
// earlier line.
TEST(GameScript, RefusesBadLinesNamingTheLineAndTheFault) {
  struct Bad {
    const char* text;
    const char* error;
  } bads[] = {
      {"jump", "line 1: bad frame 'jump'"},
      {"-1 jump", "line 1: bad frame '-1'"},
      {"1x jump", "line 1: bad frame '1x'"},
      {"# fine\n4", "line 2: no action"},
      {"1 jmup", "line 1: unknown action 'jmup'"},
      {"1 jump high", "line 1: 'jump' takes no arguments"},
      {"1 key", "line 1: 'key' needs at least one key"},
      {"1 key F1 F99", "line 1: unknown key 'F99'"},
      {"1 key 0x100", "line 1: unknown key '0x100'"},
      {"1 layout 419", "line 1: 'layout' needs eight hexadecimal digits"},
      {"1 walk 1 2", "line 1: 'walk' needs three numbers X Y Z"},
      {"1 walk 1 2 z", "line 1: 'walk' needs three numbers X Y Z"},
      {"1 walk 1 2 nan", "line 1: 'walk' needs three numbers X Y Z"},
      {"1 enter-vehicle 0", "line 1: 'enter-vehicle' takes at most one character handle"},
      {"1 exit-vehicle 2 3", "line 1: 'exit-vehicle' takes at most one character handle"},
      {"1 type", "line 1: 'type' needs a text"},
      {"1 enter-car admiral 1 2", "line 1: 'enter-car' needs a model and three numbers X Y Z"},
      {"1 enter-car 0x 1 2 3", "line 1: 'enter-car' needs a model and three numbers X Y Z"},
      {"1 enter-car 0x123456789 1 2 3", "line 1: 'enter-car' needs a model and three numbers X Y Z"},
      {"1 enter-car 0xZZ 1 2 3", "line 1: 'enter-car' needs a model and three numbers X Y Z"},
      {"1 leave-car now", "line 1: 'leave-car' takes no arguments"},
      {"1 turn", "line 1: 'turn' needs one number DEGREES"},
      {"1 turn 1 2", "line 1: 'turn' needs one number DEGREES"},
      {"1 turn west", "line 1: 'turn' needs one number DEGREES"},
      {"1 end now", "line 1: 'end' takes no arguments"},
      {"1 await", "line 1: 'await' needs 'text PART', 'arrival', 'control' or 'no-control'"},
      {"1 await text", "line 1: 'await' needs 'text PART', 'arrival', 'control' or 'no-control'"},
      {"1 await arrival now", "line 1: 'await' needs 'text PART', 'arrival', 'control' or 'no-control'"},
      {"1 await GO", "line 1: 'await' needs 'text PART', 'arrival', 'control' or 'no-control'"},
      {"1 await text é", "line 1: the game's text has no character for the part at column 1"},
      {"1 type é", "line 1: the game's text has no character for the text at column 1"},
      {"\n1 type Да", "line 2: no key types character 196 under layout 00000409"},
      {"0 layout 00000419\n1 type abc", "line 2: no key types character 97 under layout 00000419"},
  };
  // A fresh script and error for each case, so one failing case leaves nothing behind for the
  // next.
  for (const Bad& b : bads) {
    GameScript script;
    std::string error;
    EXPECT_FALSE(ParseGameScript(b.text, &script, &error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
  }
}

// Checks that every action is a Keys action and that the frames run on one at a time from `from`,
// then returns each frame's keys.
std::vector<std::vector<int>> KeysByFrame(const GameScript& s, int from) {
  std::vector<std::vector<int>> keys;
  for (const ScriptAction& a : s.actions) {
    EXPECT_EQ(a.kind, Kind::Keys);
    EXPECT_EQ(a.frame, from + static_cast<int>(keys.size())) << "one key per frame";
    keys.push_back(a.keys);
  }
  return keys;
}

TEST(GameScript, TypingTakesOneKeyPerFrameWithShiftUnderTheLayoutOfItsFrame) {
  const std::vector<std::vector<int>> us = {{kShift, 'H'}, {'I'}, {0x20}, {kShift, '2'}, {kShift, 0xDE}};
  EXPECT_EQ(KeysByFrame(Parse("10 type Hi @\""), 10), us);

  // The layout is switched in the same frame, on an earlier line.
  GameScript ru = Parse("40 layout 00000419\n40 type Ёж\"№\n");
  ASSERT_EQ(ru.actions[0].kind, Kind::Layout);
  ru.actions.erase(ru.actions.begin());
  const std::vector<std::vector<int>> russian = {{kShift, 0xC0}, {0xBA}, {kShift, '2'}, {kShift, '3'}};
  EXPECT_EQ(KeysByFrame(ru, 40), russian);
}

// Play parses the text, builds a session around it and runs the given number of frames; tests then
// step frames one by one through m_Session.
class PlayedScriptTest : public ::testing::Test {
 protected:
  void Play(const std::string& text, int frames) {
    m_Script = Parse(text);
    m_Session.reset(new GameSession(m_Host, kFrameMs, WorldOptions{}, m_Script));
    for (int i = 0; i < frames; ++i) m_Session->RunFrame();
  }
  Character& Me() { return *m_Session->world().FindCharacter(m_Session->world().LocalCharacter()); }

  static constexpr std::uint32_t kFrameMs = 16;
  static constexpr int kLocal = 1;
  GameHost m_Host{HostOptions{}};
  GameScript m_Script;
  std::unique_ptr<GameSession> m_Session;
};

TEST_F(PlayedScriptTest, WalkMovesTheLocalCharacterWithInputPendingUntilItArrives) {
  const Vec3 start = kDefaultStart;
  // After the first frame the walk at frame 2 has not started, but the layout at frame 0 already
  // applies.
  Play("0 layout 00000419\n2 walk 881 -590 14\n", 1);
  EXPECT_EQ(Me().pos.x, start.x);
  EXPECT_EQ(orv_host_input_state(), 0);
  char layout[9];
  ASSERT_NE(orv_host_keyboard_layout_name(layout, sizeof layout), 0);
  EXPECT_STREQ(layout, "00000419") << "frame 0 acts before the first frame";
  // One unit at 4 units/s is 250 ms: 16 frames of 16 ms.
  for (int frame = 2; frame <= 16; ++frame) {
    m_Session->RunFrame();
    EXPECT_NE(orv_host_input_state(), 0) << frame;
    EXPECT_LT(Me().pos.x, 881.0f) << frame;
  }
  // Frame 17 reaches the point and still counts as input; frame 18 has no input.
  m_Session->RunFrame();
  EXPECT_EQ(Me().pos.x, 881.0f);
  EXPECT_NE(orv_host_input_state(), 0) << "the frame it arrives still moved it";
  m_Session->RunFrame();
  EXPECT_EQ(orv_host_input_state(), 0);
}

TEST_F(PlayedScriptTest, PlayerActionsAndTheVehicleOfAnotherCharacter) {
  // One action per frame: the duck toggles on, the jump leaves the character in the air, entering
  // a vehicle ends the ducking, a handle with no character changes nothing, and Q is pressed.
  Play("1 duck\n2 jump\n3 enter-vehicle\n4 enter-vehicle 7\n5 key Q\n", 1);
  EXPECT_TRUE(Me().ducking);
  EXPECT_NE(orv_host_input_state(), 0);
  m_Session->RunFrame();
  EXPECT_TRUE(Me().InAir());
  m_Session->RunFrame();
  EXPECT_NE(Me().vehicle, 0);
  EXPECT_FALSE(Me().ducking);
  m_Session->RunFrame();
  EXPECT_EQ(m_Session->world().Vehicles().size(), 1u) << "no character 7: nothing happens";
  m_Session->RunFrame();
  EXPECT_EQ(orv_host_async_key_state('Q'), 0x8001);
}

// The player takes a car at a place, drives a route and gets out: the game's
// answers about the local character follow, and the drive is input.
TEST_F(PlayedScriptTest, PlayerDrivesACarOfAModelAlongARouteAndLeavesIt) {
  Play("2 enter-car admiral 900 -590 14\n3 walk 900 -580 14\n", 1);
  GameHost& host = m_Host;
  // Asks the game about the local character's handle and reads the answer's low byte as a boolean.
  const auto ask = [&host](const char* question) {
    return (CallNative(host, question, {static_cast<std::uint32_t>(kLocal)}) & 0xFF) != 0;
  };
  EXPECT_TRUE(ask("IS_CHAR_ON_FOOT"));
  m_Session->RunFrame();
  EXPECT_TRUE(ask("IS_CHAR_IN_ANY_CAR"));
  EXPECT_FALSE(ask("IS_CHAR_ON_FOOT"));
  EXPECT_EQ(Me().pos.x, 900.0f);
  const Vehicle& car = m_Session->world().Vehicles().at(Me().vehicle);
  EXPECT_EQ(car.model, GameHost::Hash("admiral"));
  // Ten units north at 16 units/s: 625 ms, 40 frames of 16 ms.
  for (int frame = 3; frame <= 41; ++frame) {
    m_Session->RunFrame();
    EXPECT_NE(orv_host_input_state(), 0) << frame;
  }
  EXPECT_LT(Me().pos.y, -580.0f);
  m_Session->RunFrame();
  EXPECT_EQ(Me().pos.y, -580.0f);
  EXPECT_EQ(car.pos.y, -580.0f) << "the car came along";
  EXPECT_EQ(car.heading, 0.0f) << "facing north";
  // A second session tests leave-car: after two frames the character is on foot and the car stays
  // in the world.
  m_Session.reset();
  Play("1 enter-car admiral 900 -590 14\n2 leave-car\n", 2);
  EXPECT_TRUE(ask("IS_CHAR_ON_FOOT"));
  EXPECT_EQ(m_Session->world().Vehicles().size(), 1u) << "the car stays";
  // The run's last frame reports no fault for the player's own car.
  m_Session->RunFrame(true);
  EXPECT_TRUE(m_Session->world().Faults().empty()) << "the player's own car is no caller's leftover";
}

// A car a plug-in made and never deleted is a fault in the frame where the
// game ends its scripts (nothing can delete it after), not while they run.
TEST_F(PlayedScriptTest, TheFrameWhereTheScriptsEndNamesTheCarsAPlugInLeft) {
  // end-scripts falls on the third frame after the model has loaded: one frame runs after the car
  // is made, the next is the last-frame check, and the third ends the scripts.
  const int endFrame = kModelLoadSteps + 3;
  Play(std::to_string(endFrame) + " end-scripts\n", 0);
  CallNative(m_Host, "REQUEST_MODEL", {kDefaultCarModel});
  for (int i = 0; i < kModelLoadSteps; ++i) m_Session->RunFrame();
  std::int32_t car = 0;
  CallNative(m_Host, "CREATE_CAR", {kDefaultCarModel, F(0), F(0), F(0), P(&car), 1});
  ASSERT_NE(car, 0);
  m_Session->RunFrame();
  m_Session->RunFrame(true);
  EXPECT_TRUE(m_Session->world().Faults().empty()) << "a run may end while the scripts run";
  m_Session->RunFrame();
  EXPECT_EQ(m_Session->world().Faults(),
            std::vector<std::string>{"car " + std::to_string(car) + " left in the world when the scripts ended"});
}

TEST_F(PlayedScriptTest, TurnFacesTheLocalCharacterAndItsCarAndIsInput) {
  // A turn of -90 comes out as heading 270, and the car the character sits in turns with it.
  Play("1 turn 135\n2 enter-car admiral 900 -590 14\n3 turn -90\n", 1);
  EXPECT_EQ(Me().heading, 135.0f);
  EXPECT_NE(orv_host_input_state(), 0);
  m_Session->RunFrame();
  m_Session->RunFrame();
  EXPECT_EQ(Me().heading, 270.0f);
  EXPECT_EQ(m_Session->world().Vehicles().at(Me().vehicle).heading, 270.0f);
}

// A script held by an await goes on in the frame after the one that showed
// what it awaited, its later actions moved along by as long as it waited:
// here a text, the end of a walk, and the player's control taken away.
TEST(HeldScript, GoesOnTheFrameAfterItsWaitShowsWithItsLaterActionsMovedAlong) {
  // Drives ScriptPlayer directly, in the order a session uses: begin the frame, play, step the
  // world, draw, then Saw.
  GameHost host{HostOptions{}};
  World world(host, WorldOptions{});
  Input input;
  const Vec3 start = kDefaultStart;
  // The await at 1 is released at frame 10, so Q lands on frame 13 and the walk and the arrival
  // await on frame 14. Arriving at frame A releases that await, so W lands on A + 1 and the
  // no-control await on A + 2. Control goes at frame 60, so the delay becomes 56 and E lands on
  // frame 62.
  const GameScript script = Parse("1 await text opens a race\n3 key Q\n4 walk " + std::to_string(start.x + 1) + " " +
                                  std::to_string(start.y) + " " + std::to_string(start.z) +
                                  "\n4 await arrival\n4 key W\n5 await no-control\n6 key E\n");
  ScriptPlayer player(script);
  std::map<int, std::vector<int>> pressedAt;  // by key
  int arrivedAt = 0;
  for (int frame = 1; frame <= 80; ++frame) {
    // As a session runs a frame, with the plug-in's doings in its middle.
    world.BeginFrame();
    input.BeginFrame();
    player.Play(frame, host, world, input);
    world.Step(16);
    // The partial text at frame 9 does not contain "opens a race", so the script is still held
    // then.
    if (frame == 9) world.DrawText(0.02f, 0.1f, "Server: bob opens a rac");
    if (frame == 10) world.DrawText(0.02f, 0.1f, "Server: bob opens a race on the strip");
    if (frame == 60) world.SetPlayerControl(false);
    player.Saw(frame, world);
    // Records the first frame after the walk has begun in which the world is no longer steering.
    if (frame > 14 && arrivedAt == 0 && !world.Steering()) arrivedAt = frame;
    for (int key : {'Q', 'W', 'E'}) {
      if (input.QueryKey(key) & 0x8000) pressedAt[key].push_back(frame);
    }
    if (frame == 9 || frame == 59) {
      EXPECT_TRUE(player.Held()) << frame;
    }
  }
  EXPECT_EQ(pressedAt['Q'], std::vector<int>{13}) << "two frames after the await, which went on at frame 11";
  ASSERT_GT(arrivedAt, 14) << "a unit's walk takes frames";
  ASSERT_LT(arrivedAt, 50);
  EXPECT_NEAR(world.FindCharacter(world.LocalCharacter())->pos.x, start.x + 1, 1e-3);
  EXPECT_EQ(pressedAt['W'], std::vector<int>{arrivedAt + 1});
  EXPECT_EQ(pressedAt['E'], std::vector<int>{62});
  EXPECT_FALSE(player.Held());
}

// end-scripts at frame 5: after four frames the game's scripts still run, and the fifth frame ends
// them.
TEST_F(PlayedScriptTest, EndScriptsEndsEveryThreadOfTheGame) {
  Play("5 end-scripts\n", 4);
  EXPECT_TRUE(m_Host.TriggerScriptsRunning());
  m_Session->RunFrame();
  EXPECT_FALSE(m_Host.TriggerScriptsRunning());
}

}  // namespace
}  // namespace gamehost
