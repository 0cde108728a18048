// The race mode of gamemodes/ played end to end on the players' screens: a
// real orvaned runs it with --scripts; two orvgame processes with orvclient
// loaded enter the race and walk its checkpoints from scripts that wait for
// what the race shows them; a bot client that follows only the base protocol
// enters too and races through chat lines and positions alone. Each game's
// record shows what the race put on its player's screen, and that all of it
// was taken back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gamehost/client_game.h"
#include "server/orvaned_modes_test.h"

namespace gamehost::play {
namespace {

using orv::server::modes_test::OrvanedModes;
using orv::server::modes_test::Player;

// Guards against a hung run only; each point is reached within seconds.
constexpr int kGuardMs = 30000;
constexpr double kWalkStep = 0.1;  // more than a walk moves in a frame (4 units/s, 16 ms)

// The route along +x, in reach of the game's spawn point: the racers line up
// behind the start, 4 units apart (the mode's grid), facing the checkpoints
// (heading 270, east), each a few units' walk from the last.
constexpr double kZ = 13.3952;
struct Spot {
  double x, y;
};
constexpr Spot kStart = {905, -565};
constexpr double kGridSpacing = 4;
constexpr Spot kCheckpoints[] = {{909, -565}, {913, -565}, {917, -565}};
constexpr double kRadius = 1.5;
constexpr double kHeadingEast = 270;

// "{ x = X, y = Y, z = Z }" of a spot on the route, for route.lua.
std::string LuaPoint(Spot s) {
  char text[96];
  std::snprintf(text, sizeof text, "{ x = %g, y = %g, z = %g }", s.x, s.y, kZ);
  return text;
}

// The route as route.lua of the race mode has it.
std::string Route() {
  std::string route = "return { name = \"test strip\", start = " + LuaPoint(kStart) +
                      ", radius = " + std::to_string(kRadius) + ",\n  checkpoints = {";
  for (const Spot& cp : kCheckpoints) route += " " + LuaPoint(cp) + ",";
  return route + " } }\n";
}
// The entry stays open long enough for a game to see the race open and type
// "/join"; the countdown is the mode's own 3 seconds.
constexpr char kQuickRace[] = "return { entry_seconds = 3, time_limit_seconds = 60, bots = 0 }";

// A player's script: join; once the race opens, type "/join"; once the
// countdown holds the player, walk each checkpoint in turn (the walk waits
// for GO by itself, as a player without control stands still).
std::string RacerScript() {
  std::string script =
      "10 key F1\n"
      "20 await text opens a race\n"
      "21 key OEM_3\n"
      "24 type /join\n"
      "32 key RETURN\n"
      "33 await text Race starts in 3\n"
      "34 await no-control\n";
  int frame = 35;
  for (const Spot& cp : kCheckpoints) {
    char line[128];
    std::snprintf(line, sizeof line, "%d walk %g %g %g\n%d await arrival\n", frame, cp.x, cp.y, kZ, frame);
    script += line;
    ++frame;
  }
  return script;
}

// Where the map markers at places stand.
std::vector<Spot> Markers(const Frame& f) {
  std::vector<Spot> at;
  for (const auto& b : PlaceMarkers(f)) at.push_back({b["x"].get<double>(), b["y"].get<double>()});
  return at;
}

bool ChatHas(const Frame& f, const std::string& part) {
  for (const std::string& line : TextsAt(f, kChatX)) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

double DistanceTo(const nlohmann::json& c, Spot s) {
  return std::hypot(c["x"].get<double>() - s.x, c["y"].get<double>() - s.y);
}

// `values` with each run of equal neighbours kept once.
template <typename T, typename Same>
std::vector<T> Changes(const std::vector<T>& values, Same same) {
  std::vector<T> changes;
  for (const T& v : values) {
    if (changes.empty() || !same(changes.back(), v)) changes.push_back(v);
  }
  return changes;
}

class ClientRace : public OrvanedModes {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& game : m_Games) std::printf("--- %s\n%s", game->Dir().c_str(), game->Log().c_str());
      std::printf("--- orvaned\n%s", ConsoleTranscript().c_str());
    }
    OrvanedModes::TearDown();
  }

  GameProcess& Play(const std::string& name, const std::string& script) {
    m_Games.push_back(std::make_unique<GameProcess>());
    EXPECT_TRUE(m_Games.back()->Start(ClientGame(MpIni(port, name), script)));
    return *m_Games.back();
  }

  std::vector<std::unique_ptr<GameProcess>> m_Games;
};

// Where on the grid a racer's character was put: the index of its spot, or
// -1 when it stands on none.
int GridSpotOf(const nlohmann::json& c) {
  for (int k = 0; k < 3; ++k) {
    if (c["x"] == kStart.x - kGridSpacing * k && c["y"] == kStart.y) return k;
  }
  return -1;
}

// What one player saw of the race, from the whole record of its game, which
// ended after the race; the grid spot its character was put on.
int ExpectTheRaceOnScreen(const std::vector<Frame>& frames, const std::string& name) {
  SCOPED_TRACE(name);
  // Put on the start line: the character jumps there, facing the route.
  std::size_t placed = 0;
  while (placed < frames.size() && (Local(frames[placed]) == nullptr || GridSpotOf(*Local(frames[placed])) < 0)) ++placed;
  EXPECT_LT(placed, frames.size()) << "never on the grid";
  EXPECT_GT(placed, 0u);
  if (placed == 0 || placed >= frames.size()) return -1;
  const nlohmann::json& there = *Local(frames[placed]);
  const int spot = GridSpotOf(there);
  const Spot grid = {kStart.x - kGridSpacing * spot, kStart.y};
  EXPECT_EQ(there["heading"], kHeadingEast);
  EXPECT_GT(DistanceTo(*Local(frames[placed - 1]), grid), kWalkStep) << "a jump, not a walk";

  // The countdown, big and centred, with the player held on the grid until
  // GO; at GO the control comes back.
  std::vector<std::string> shown;
  bool goWithControl = false;
  std::size_t firstGo = frames.size();
  for (std::size_t i = placed; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const std::vector<std::string> centred = Centred(f);
    EXPECT_LE(centred.size(), 1u) << "frame " << f["frame"];
    if (centred.empty()) continue;
    shown.push_back(centred[0]);
    if (centred[0] == "GO") {
      firstGo = std::min(firstGo, i);
      goWithControl = goWithControl || f["player"]["control"] == true;
    } else {
      EXPECT_EQ(f["player"]["control"], false) << "frame " << f["frame"] << " shows " << centred[0];
    }
  }
  const auto same = [](const std::string& a, const std::string& b) { return a == b; };
  EXPECT_EQ(Changes(shown, same), (std::vector<std::string>{"3", "2", "1", "GO"}));
  EXPECT_TRUE(goWithControl);
  for (std::size_t i = placed; i < firstGo && i < frames.size(); ++i) {
    EXPECT_EQ(DistanceTo(*Local(frames[i]), grid), 0) << "held on the grid, frame " << frames[i]["frame"];
  }

  // The next checkpoint marked on the map, moved on as each is reached, gone
  // after the finish; one marker at a time.
  std::vector<Spot> marked;
  for (std::size_t i = placed; i < frames.size(); ++i) {
    const std::vector<Spot> markers = Markers(frames[i]);
    EXPECT_LE(markers.size(), 1u) << "frame " << frames[i]["frame"];
    if (markers.empty()) continue;
    const bool moved = marked.empty() || marked.back().x != markers[0].x || marked.back().y != markers[0].y;
    if (!moved) continue;
    marked.push_back(markers[0]);
    if (marked.size() > 1) {
      const double reachedX = marked[marked.size() - 2].x - kRadius;
      EXPECT_GE((*Local(frames[i]))["x"].get<double>(), reachedX)
          << "the marker moved on before the checkpoint was reached, frame " << frames[i]["frame"];
    }
  }
  EXPECT_EQ(marked.size(), std::size(kCheckpoints));
  for (std::size_t k = 0; k < marked.size() && k < std::size(kCheckpoints); ++k) {
    EXPECT_EQ(marked[k].x, kCheckpoints[k].x) << k;
    EXPECT_EQ(marked[k].y, kCheckpoints[k].y) << k;
  }
  for (const Frame& f : frames) {
    for (const auto& b : PlaceMarkers(f)) EXPECT_NE(b["colour"], 0) << "frame " << f["frame"];
  }

  // The HUD: the lap, the race's clock and the place among three.
  const std::regex clock(R"(\d:\d\d\.\d)"), place(R"(Place [123]/3)");
  int hudFrames = 0;
  for (const Frame& f : frames) {
    const std::vector<std::string> hud = TextsAt(f, kHudX);
    if (hud.empty()) continue;
    ++hudFrames;
    const bool right = hud.size() == 3u && hud[0] == "Lap 1/1" && std::regex_match(hud[1], clock) &&
                       std::regex_match(hud[2], place);
    if (!right) {
      ADD_FAILURE() << "frame " << f["frame"] << " shows the HUD " << ::testing::PrintToString(hud);
      break;  // one frame tells it
    }
  }
  EXPECT_GT(hudFrames, 0);

  // The end: nothing of the race is left, and the game found no fault.
  EXPECT_TRUE(NothingOfTheScreenStays(frames.back())) << frames.back().dump();
  ExpectNoFaults(frames);
  return spot;
}

TEST_F(ClientRace, TwoGamesAndABaseBotRaceAndTheGamesShowTheRaceOnScreenAndTakeItAllBack) {
  CopyMode("race");
  WriteFile("modes/race/route.lua", Route());
  WriteFile("modes/race/settings.lua", kQuickRace);
  std::unique_ptr<orv::testing::ChildProcess> server = Start();
  ASSERT_TRUE(server);
  Player carl("carl");
  ASSERT_TRUE(carl.Join(port));
  carl.StandAt(static_cast<float>(kStart.x), static_cast<float>(kStart.y), static_cast<float>(kZ));
  GameProcess& alice = Play("alice", RacerScript());
  GameProcess& bob = Play("bob", RacerScript());

  // Both games are in: carl opens the race, and they enter it.
  std::set<std::string> arrived;
  while (arrived.size() < 2) {
    const auto line = carl.WaitUntil([](const std::string& l) { return l.rfind("connect ", 0) == 0; });
    ASSERT_TRUE(line) << carl.Transcript();
    arrived.insert(line->substr(line->rfind(' ') + 1));
  }
  EXPECT_EQ(arrived, (std::set<std::string>{"alice", "bob"}));
  carl.Type("/race");
  ASSERT_TRUE(carl.WaitForAll({"alice joins the race", "bob joins the race"})) << carl.Transcript();

  // carl races by chat: the countdown, GO, then the checkpoints in turn.
  for (const char* count : {"Race starts in 3...", "Race starts in 2...", "Race starts in 1...", "GO!"}) {
    ASSERT_TRUE(carl.WaitFor(count)) << carl.Transcript();
  }
  for (const Spot& cp : kCheckpoints) carl.StandAt(static_cast<float>(cp.x), static_cast<float>(cp.y), static_cast<float>(kZ));
  ASSERT_TRUE(carl.WaitFor("carl finished 1st")) << carl.Transcript();

  // The games walk the route and finish second and third.
  ASSERT_TRUE(carl.WaitFor("Race over: everyone finished")) << carl.Transcript();
  ASSERT_TRUE(carl.WaitFor("3rd ")) << carl.Transcript();
  EXPECT_TRUE(carl.Saw("1st carl"));
  for (GameProcess* game : {&alice, &bob}) {
    const auto over = game->Record().WaitFor([](const Frame& f) { return ChatHas(f, "Race over: everyone finished"); },
                                             kGuardMs);
    ASSERT_TRUE(over);
    EXPECT_TRUE(game->Record().WaitFor([](const Frame& f) { return ChatHas(f, "1st carl"); }, kGuardMs));
    const std::size_t from = game->Record().Frames().size() - 1;
    EXPECT_TRUE(game->Record().WaitFor(NothingOfTheScreenStays, kGuardMs, from));
  }

  // The games end: their last frame checks what the client left in the world.
  for (GameProcess* game : {&alice, &bob}) game->Process().Signal(SIGTERM);
  for (GameProcess* game : {&alice, &bob}) {
    EXPECT_EQ(game->Process().WaitExit(kGuardMs), 0);
    game->Record().Poll();
  }
  const int aliceSpot = ExpectTheRaceOnScreen(alice.Record().Frames(), "alice");
  const int bobSpot = ExpectTheRaceOnScreen(bob.Record().Frames(), "bob");
  EXPECT_NE(aliceSpot, bobSpot) << "each racer has a place of its own on the grid";

  // The base bot was offered the extension and got not a byte more of it.
  EXPECT_EQ(carl.LinesAfter("ok "), std::vector<std::string>{"ext 1 car screen"}) << carl.Transcript();
  Quit(*server);
}

}  // namespace
}  // namespace gamehost::play
