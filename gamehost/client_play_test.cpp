// The client plug-in played for real: a real orvaned on the loopback and two
// or three orvgame processes with orvclient loaded, running in real time and
// played from scripts; each player's record is followed while it grows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "gamehost/client_game.h"
#include "net/transport.h"

namespace gamehost::play {
namespace {

// Guards against a hung run only; each point is reached within seconds.
constexpr int kGuardMs = 30000;
// The transport notices a silent peer after 4 s; the server then tells the others.
constexpr int kLostGuardMs = 60000;
constexpr double kSpawnX = 893.944, kSpawnY = -573.338, kSpawnZ = 13.3952;
constexpr double kWalkPerFrame = 4.0 * 16 / 1000, kDrivePerFrame = 16.0 * 16 / 1000;
constexpr double kSlack = 1e-3;

// The game's bytes of a record text (each byte one character U+0000..U+00FF).
std::string GameBytes(const nlohmann::json& text) {
  const std::string utf8 = text.get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 >= utf8.size()) bytes += static_cast<char>(c);
    else bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
  }
  return bytes;
}

std::vector<std::string> ChatLines(const Frame& f) {
  std::vector<std::string> lines;
  for (const auto& t : f["texts"]) {
    if (std::abs(t["x"].get<double>() - kChatX) < 1e-4) lines.push_back(GameBytes(t["text"]));
  }
  return lines;
}

FrameTest ChatShows(const std::string& line) {
  return [line](const Frame& f) {
    const auto lines = ChatLines(f);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
}

std::vector<std::string> OnScreen(const Frame& f) { return TextsAt(f, kListX); }

FrameTest OnScreenIs(std::vector<std::string> names) {
  return [names](const Frame& f) { return OnScreen(f) == names; };
}

FrameTest CharAtX(int handle, double x) {
  return [handle, x](const Frame& f) {
    const auto* c = Char(f, handle);
    return c != nullptr && (*c)["x"] == x;
  };
}

FrameTest CharIs(int handle, const char* flag) {
  return [handle, flag](const Frame& f) {
    const auto* c = Char(f, handle);
    return c != nullptr && (*c)[flag] == true;
  };
}

class ClientPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    m_nPort = FreeUdpPort();
    ASSERT_NE(m_nPort, 0);
    StartServer();
  }

  void StartServer(const std::vector<std::string>& more = {}) {
    m_Server = std::make_unique<orv::testing::ChildProcess>();
    std::vector<std::string> args = {ORV_ORVANED_PATH, "--port", std::to_string(m_nPort)};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_TRUE(m_Server->Start(ORV_TEST_EMULATOR, args));
    ASSERT_TRUE(m_Server->WaitForLine("Server started at port", kGuardMs))
        << "orvaned did not start:\n" << m_Server->RestOfOutput() << m_Server->ErrorOutput();
  }

  // The server of the test again on its port, with these options.
  void RestartServer(const std::vector<std::string>& more) {
    m_Server->Signal(SIGKILL);
    ASSERT_TRUE(m_Server->WaitExit(kGuardMs));
    StartServer(more);
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (auto& [name, game] : m_Games) std::printf("--- %s: %s\n%s", name.c_str(), game->Dir().c_str(), game->Log().c_str());
  }

  GameProcess& Play(const std::string& name, const std::string& script) { return PlayAt(m_nPort, name, script); }

  // mpIni "": the game has no mp.ini.
  GameProcess& PlayAt(std::uint16_t port, const std::string& name, const std::string& script,
                      std::vector<std::string> more = {}, bool withMpIni = true) {
    return PlayWithIni(name, withMpIni ? MpIni(port, name) : "", script, std::move(more));
  }

  GameProcess& PlayWithIni(const std::string& name, const std::string& mpIni, const std::string& script,
                           std::vector<std::string> more = {}) {
    GameSetup setup = ClientGame(mpIni, script);
    setup.options.insert(setup.options.end(), more.begin(), more.end());
    m_Games.emplace_back(name, std::make_unique<GameProcess>());
    EXPECT_TRUE(m_Games.back().second->Start(setup));
    return *m_Games.back().second;
  }

  std::uint16_t m_nPort = 0;
  std::unique_ptr<orv::testing::ChildProcess> m_Server;
  std::vector<std::pair<std::string, std::unique_ptr<GameProcess>>> m_Games;
};

// Frame-to-frame steps of a character in a record, from frame index `from`.
std::vector<double> StepsOf(const std::vector<Frame>& frames, int handle, std::size_t from) {
  std::vector<double> steps;
  for (std::size_t i = from + 1; i < frames.size(); ++i) {
    const auto *a = Char(frames[i - 1], handle), *b = Char(frames[i], handle);
    if (a != nullptr && b != nullptr)
      steps.push_back(std::hypot((*b)["x"].get<double>() - (*a)["x"].get<double>(),
                                 (*b)["y"].get<double>() - (*a)["y"].get<double>()));
  }
  return steps;
}

// The two games' frames drift apart under load, so what one player does to
// the other's character (Bob seats Alice's in a car at 400) lies 200 frames
// from her walk (200) and her drive (600).
TEST_F(ClientPlay, TwoPlayersJoinSeeEachOtherWalkDriveDuckJumpAndChatInTwoLayouts) {
  GameProcess& alice = Play("alice",
                            "10 key F1\n"
                            "200 walk 897 -573.338 13.3952\n"
                            "600 enter-vehicle\n"
                            "610 walk 903 -573.338 13.3952\n"
                            "700 key OEM_3\n"
                            "710 type Hi bob!\n"
                            "725 key RETURN\n");
  GameProcess& bob = Play("bob",
                          "30 key F1\n"
                          "400 enter-vehicle 2\n"
                          "450 duck\n"
                          "470 jump\n"
                          "500 layout 00000419\n"
                          "510 key OEM_3\n"
                          "520 type Привет, \"мир\"\n"
                          "540 key RETURN\n");
  // Joined: each sees the other at the spawn point, on screen and listed.
  for (GameProcess* game : {&alice, &bob}) {
    const auto joined = game->Record().WaitFor([](const Frame& f) { return Char(f, 2) != nullptr; }, kGuardMs);
    ASSERT_TRUE(joined);
    EXPECT_EQ((*Char(*joined, 2))["x"], kSpawnX);
    EXPECT_EQ((*Char(*joined, 2))["y"], kSpawnY);
    EXPECT_EQ((*Char(*joined, 2))["z"], kSpawnZ);
    EXPECT_NE((*Char(*joined, 2))["blip"], 0);
    EXPECT_TRUE(game->Record().WaitFor(ChatShows("Connected .. ok"), kGuardMs));
  }
  EXPECT_TRUE(alice.Record().WaitFor(OnScreenIs({"bob"}), kGuardMs));
  EXPECT_TRUE(bob.Record().WaitFor(OnScreenIs({"alice"}), kGuardMs));

  // Alice walks three units: in Bob's game her character walks after her.
  const std::size_t beforeWalk = bob.Record().Frames().size();
  ASSERT_TRUE(bob.Record().WaitFor(CharAtX(2, 897.0), kGuardMs, beforeWalk));
  for (double step : StepsOf(bob.Record().Frames(), 2, beforeWalk)) EXPECT_LE(step, kWalkPerFrame + kSlack);

  // She drives on; her character in Bob's game sits in a car and drives faster than anyone walks.
  const std::size_t beforeDrive = bob.Record().Frames().size();
  ASSERT_TRUE(bob.Record().WaitFor(CharAtX(2, 903.0), kGuardMs, beforeDrive));
  const auto steps = StepsOf(bob.Record().Frames(), 2, beforeDrive);
  EXPECT_GT(*std::max_element(steps.begin(), steps.end()), kWalkPerFrame + kSlack);
  for (double step : steps) EXPECT_LE(step, kDrivePerFrame + kSlack);
  EXPECT_EQ((*Char(bob.Record().Frames().back(), 2))["inVehicle"], true);

  // Bob ducks and jumps: so does his character in Alice's game.
  EXPECT_TRUE(alice.Record().WaitFor(CharIs(2, "ducking"), kGuardMs));
  EXPECT_TRUE(alice.Record().WaitFor(CharIs(2, "inAir"), kGuardMs));

  // Chat typed under the US and the Russian layout reaches every chat box, the sender's too.
  const std::string russian = "bob: \xCF\xF0\xE8\xE2\xE5\xF2, \"\xEC\xE8\xF0\"";
  for (GameProcess* game : {&alice, &bob}) {
    EXPECT_TRUE(game->Record().WaitFor(ChatShows("alice: Hi bob!"), kGuardMs));
    EXPECT_TRUE(game->Record().WaitFor(ChatShows(russian), kGuardMs));
  }
}

FrameTest Sees(std::size_t characters, std::vector<std::string> listed) {
  return [characters, listed](const Frame& f) { return f["chars"].size() == characters && OnScreen(f) == listed; };
}

TEST_F(ClientPlay, PlayerWhoseGameIsKilledLeavesTheOthersWorldsOnceTheTransportNotices) {
  GameProcess& alice = Play("alice", "10 key F1\n");
  GameProcess& bob = Play("bob", "20 key F1\n");
  GameProcess& carol = Play("carol", "30 key F1\n");
  ASSERT_TRUE(alice.Record().WaitFor(Sees(3, {"bob", "carol"}), kGuardMs));
  ASSERT_TRUE(bob.Record().WaitFor(Sees(3, {"alice", "carol"}), kGuardMs));
  ASSERT_TRUE(carol.Record().WaitFor(Sees(3, {"alice", "bob"}), kGuardMs));

  carol.Process().Signal(SIGKILL);
  ASSERT_TRUE(carol.Process().WaitExit(kGuardMs));
  const std::size_t aliceFrom = alice.Record().Frames().size(), bobFrom = bob.Record().Frames().size();
  EXPECT_TRUE(alice.Record().WaitFor(Sees(2, {"bob"}), kLostGuardMs, aliceFrom));
  EXPECT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kLostGuardMs, bobFrom));
}

// A player quits: the game ends its scripts, the client's thread is killed
// and says goodbye as it goes, and the others drop the player at once, long
// before any lost-peer check (the quitter's game keeps running).
TEST_F(ClientPlay, PlayerWhoQuitsLeavesTheOthersWorlds) {
  GameProcess& alice = Play("alice", "10 key F1\n");
  GameProcess& bob = Play("bob", "20 key F1\n400 end-scripts\n");
  ASSERT_TRUE(alice.Record().WaitFor(Sees(2, {"bob"}), kGuardMs));
  ASSERT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kGuardMs));
  const std::size_t from = alice.Record().Frames().size();
  const auto gone = alice.Record().WaitFor(Sees(1, {}), kGuardMs, from);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(bob.Record().WaitFor([](const Frame& f) { return f["frame"] > 400; }, kGuardMs));
  bob.Process().Signal(SIGKILL);
}

// The server's line about a player going ("Player ID NAME (ADDRESS) left" or
// "... was lost (no answer)"), or nothing within the guard.
std::optional<std::string> DepartureLine(orv::testing::ChildProcess& server, int guardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto line = server.ReadLine(static_cast<int>(left.count()));
    if (!line) return std::nullopt;
    if (line->rfind("Player ", 0) == 0 && (line->find(" left") != std::string::npos ||
                                           line->find(" was lost") != std::string::npos)) {
      return line;
    }
  }
}

// A game that ends while its player is in (its window closed: the run ends,
// and the process unloads the plug-in, or exits with it still loaded) says
// goodbye on its way out: the server hears "disconnect" and the close at
// once, and does not find the player lost seconds later.
class GameEnd : public ClientPlay, public ::testing::WithParamInterface<bool> {};

TEST_P(GameEnd, AGameThatEndsTellsTheServerThePlayerLeft) {
  const bool exitWithPlugin = GetParam();
  GameProcess& alice = Play("alice", "10 key F1\n");
  GameProcess& bob = PlayAt(m_nPort, "bob", "20 key F1\n",
                            exitWithPlugin ? std::vector<std::string>{"--exit-with-plugin"} : std::vector<std::string>{});
  ASSERT_TRUE(alice.Record().WaitFor(Sees(2, {"bob"}), kGuardMs));
  ASSERT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kGuardMs));

  bob.Process().Signal(SIGTERM);
  EXPECT_EQ(bob.Process().WaitExit(kGuardMs), 0);
  const auto departure = DepartureLine(*m_Server, kLostGuardMs);
  ASSERT_TRUE(departure);
  EXPECT_NE(departure->find(" bob ("), std::string::npos) << *departure;
  EXPECT_NE(departure->find(" left"), std::string::npos) << *departure;
  EXPECT_TRUE(alice.Record().WaitFor(Sees(1, {}), kGuardMs));
}

INSTANTIATE_TEST_SUITE_P(UnloadedOrExiting, GameEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ExitsWithThePlugInLoaded" : "UnloadsThePlugIn";
                         });

FrameTest Prints(const std::string& text) {
  return [text](const Frame& f) {
    for (const auto& p : f["prints"]) {
      if (p["text"] == text) return true;
    }
    return false;
  };
}

bool DrawsChatBox(const Frame& f) {
  const auto titles = TextsAt(f, kChatTitleX);
  return std::find(titles.begin(), titles.end(), "ORVANE MULTIPLAYER CHAT") != titles.end();
}

// F1 about once a second from frame 10 on: a player who keeps trying to join.
std::string KeepPressingF1() {
  std::string script;
  for (int frame = 10; frame < 6000; frame += 60) script += std::to_string(frame) + " key F1\n";
  return script;
}

constexpr char kLost[] = "Connection to the server lost: F1 joins again";
constexpr char kClosed[] = "The server closed the connection: F1 joins again";

// The server goes without a word: each client notices the lost connection,
// deletes the other's character, hides the chat box and says so; once a
// server is back on the same port, F1 joins again and both meet anew.
TEST_F(ClientPlay, ServerThatVanishesEndsTheModeAndF1JoinsAgainOnceItIsBack) {
  GameProcess& alice = Play("alice", KeepPressingF1());
  GameProcess& bob = Play("bob", KeepPressingF1());
  ASSERT_TRUE(alice.Record().WaitFor(Sees(2, {"bob"}), kGuardMs));
  ASSERT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kGuardMs));

  m_Server->Signal(SIGKILL);
  ASSERT_TRUE(m_Server->WaitExit(kGuardMs));
  for (GameProcess* game : {&alice, &bob}) {
    const auto ended = game->Record().WaitFor(Prints(kLost), kLostGuardMs);
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["chars"].size(), 1u);
    EXPECT_FALSE(DrawsChatBox(*ended));
    EXPECT_NE(game->Log().find("[WARN] " + std::string(kLost)), std::string::npos);
  }

  StartServer();
  const std::size_t aliceFrom = alice.Record().Frames().size(), bobFrom = bob.Record().Frames().size();
  EXPECT_TRUE(alice.Record().WaitFor(Sees(2, {"bob"}), kLostGuardMs, aliceFrom));
  EXPECT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kLostGuardMs, bobFrom));
}

// --- a remote player who drives ------------------------------------------------

// Alice's route: a car at the spawn point, then three legs, each long done
// (10 units take 40 frames at driving speed) before the next one starts.
constexpr double kRouteZ = 13.3952;
struct Point {
  double x, y;
};
constexpr Point kCarAt = {893.944, -573.338};
constexpr Point kRoute[] = {{903, -573.338}, {903, -563}, {893, -563}};
constexpr Point kOnFootTo = {890, -563};
// A car counts as at a point of the route within this (units).
constexpr double kNearRoute = 0.5;
// B's world reads Alice's character, its first remote one, as handle 2.
constexpr int kAliceInBob = 2;
constexpr int kDefaultCarModel = 0x4B5C5320;

std::string At(int frame, const std::string& action, Point p) {
  char line[128];
  std::snprintf(line, sizeof line, "%d %s %.3f %.3f %.4f\n", frame, action.c_str(), p.x, p.y, kRouteZ);
  return line;
}

// The car a character sits in at the wheel, if any.
const nlohmann::json* CarDrivenBy(const Frame& f, int handle) {
  for (const auto& car : f["cars"]) {
    if (car["driver"] == handle) return &car;
  }
  return nullptr;
}

FrameTest DrivesNear(int handle, Point p) {
  return [handle, p](const Frame& f) {
    const auto* car = CarDrivenBy(f, handle);
    return car != nullptr &&
           std::hypot((*car)["x"].get<double>() - p.x, (*car)["y"].get<double>() - p.y) <= kNearRoute;
  };
}

// Where a frame the follower returned lies in its record.
std::size_t IndexOf(RecordFollower& record, const Frame& frame) {
  const auto& frames = record.Frames();
  return static_cast<std::size_t>(std::find(frames.begin(), frames.end(), frame) - frames.begin());
}

FrameTest Drives(int handle) {
  return [handle](const Frame& f) { return CarDrivenBy(f, handle) != nullptr; };
}

// The player's character is gone and so is every car.
FrameTest AloneWithoutCars() {
  return [](const Frame& f) { return f["chars"].size() == 1u && f["cars"].empty(); };
}


// Alice gets into a car, drives three legs and gets out: in Bob's game her
// character sits at the wheel of one car that passes each corner in turn,
// then walks on with the car gone.
TEST_F(ClientPlay, ADriverIsShownInACarAlongTheRouteAndOnFootAgainWithTheCarGone) {
  GameProcess& alice = Play("alice", "10 key F1\n" + At(400, "enter-car admiral", kCarAt) +
                                         At(420, "walk", kRoute[0]) + At(500, "walk", kRoute[1]) +
                                         At(580, "walk", kRoute[2]) + "660 leave-car\n" +
                                         At(680, "walk", kOnFootTo));
  GameProcess& bob = Play("bob", "20 key F1\n");
  ASSERT_TRUE(alice.Record().WaitFor(Sees(2, {"bob"}), kGuardMs));
  ASSERT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kGuardMs));

  const auto inCar = bob.Record().WaitFor(Drives(kAliceInBob), kGuardMs);
  ASSERT_TRUE(inCar);
  const nlohmann::json car = *CarDrivenBy(*inCar, kAliceInBob);
  EXPECT_EQ(car["model"], kDefaultCarModel);
  EXPECT_EQ((*Char(*inCar, kAliceInBob))["inVehicle"], true);

  std::size_t from = 0;
  for (const Point& corner : kRoute) {
    const auto there = bob.Record().WaitFor(DrivesNear(kAliceInBob, corner), kGuardMs, from);
    ASSERT_TRUE(there) << "corner " << corner.x << " " << corner.y;
    from = IndexOf(bob.Record(), *there);
  }
  // Her character on foot at the end of her walk, and no car of hers left.
  const auto walked = bob.Record().WaitFor(CharAtX(kAliceInBob, kOnFootTo.x), kGuardMs, from);
  ASSERT_TRUE(walked);
  EXPECT_EQ((*Char(*walked, kAliceInBob))["inVehicle"], false);
  EXPECT_TRUE((*walked)["cars"].empty()) << (*walked)["cars"];

  // One car all along, never one beside it, and nobody's fault.
  for (const Frame& f : bob.Record().Frames()) {
    EXPECT_LE(f["cars"].size(), 1u) << "frame " << f["frame"];
    for (const auto& c : f["cars"]) EXPECT_EQ(c["handle"], car["handle"]) << "frame " << f["frame"];
  }
  ExpectNoFaults(bob.Record().Frames());
  ExpectNoFaults(alice.Record().Frames());
}

// With our server and client on both sides, the "car" feature shows Alice in
// Bob's game in a car of the model she drives, facing her heading, and on
// foot again facing the way she turned. Her turn on foot comes past the
// poses' rate limit, so it goes with its own input.
TEST_F(ClientPlay, ADriverIsShownInACarOfHerModelFacingHerHeadingAndOnFootFacingHerTurn) {
  constexpr int kSportsModel = 0x2B26F456;  // not the default: Bob can show it only from her pose
  constexpr double kParkedHeading = 135, kOnFootHeading = 200;
  GameProcess& alice = Play("alice", "10 key F1\n380 turn 135\n" + At(400, "enter-car 0x2B26F456", kCarAt) +
                                         "500 leave-car\n560 turn 200\n");
  GameProcess& bob = Play("bob", "20 key F1\n");
  ASSERT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kGuardMs));

  const auto inHerCar = bob.Record().WaitFor(
      [](const Frame& f) {
        const auto* car = CarDrivenBy(f, kAliceInBob);
        return car != nullptr && (*car)["model"] == kSportsModel;
      },
      kGuardMs);
  ASSERT_TRUE(inHerCar);
  EXPECT_EQ((*CarDrivenBy(*inHerCar, kAliceInBob))["heading"], kParkedHeading);
  const std::size_t from = IndexOf(bob.Record(), *inHerCar);

  const auto turned = bob.Record().WaitFor(
      [](const Frame& f) {
        const auto* c = Char(f, kAliceInBob);
        return c != nullptr && (*c)["inVehicle"] == false && (*c)["heading"] == kOnFootHeading;
      },
      kGuardMs, from);
  ASSERT_TRUE(turned);
  EXPECT_TRUE((*turned)["cars"].empty()) << (*turned)["cars"];
  // One car at a time, and not a word of the poses in anyone's chat.
  for (const Frame& f : bob.Record().Frames()) {
    EXPECT_LE(f["cars"].size(), 1u) << "frame " << f["frame"];
    for (const std::string& line : ChatLines(f)) EXPECT_EQ(line.find("ext car"), std::string::npos) << line;
  }
  for (const Frame& f : alice.Record().Frames()) {
    for (const std::string& line : ChatLines(f)) EXPECT_EQ(line.find("ext car"), std::string::npos) << line;
  }
  ExpectNoFaults(bob.Record().Frames());
  ExpectNoFaults(alice.Record().Frames());
}

// Each way a driving player's character leaves Bob's world takes its car
// along: she quits (the game ends its scripts), closes the game, the game is
// killed (the transport notices), or the server vanishes (Bob's mode ends).
enum class DriverGoes { Quits, ClosesTheGame, IsKilled, ServerVanishes };

class DriverEnds : public ClientPlay, public ::testing::WithParamInterface<DriverGoes> {};

TEST_P(DriverEnds, NoCarOfHersIsLeftInTheOthersWorld) {
  const DriverGoes how = GetParam();
  // A drive long enough (100 units, 6 s) to be under way when she goes.
  const Point far = {993.944, -573.338};
  std::string script = "10 key F1\n" + At(400, "enter-car admiral", kCarAt) + At(420, "walk", far);
  if (how == DriverGoes::Quits) script += "520 end-scripts\n";
  GameProcess& alice = Play("alice", script);
  GameProcess& bob = Play("bob", "20 key F1\n");
  ASSERT_TRUE(bob.Record().WaitFor(Sees(2, {"alice"}), kGuardMs));
  ASSERT_TRUE(bob.Record().WaitFor(Drives(kAliceInBob), kGuardMs));

  const std::size_t from = bob.Record().Frames().size();
  switch (how) {
    case DriverGoes::Quits: break;
    case DriverGoes::ClosesTheGame:
      alice.Process().Signal(SIGTERM);
      EXPECT_EQ(alice.Process().WaitExit(kGuardMs), 0);
      break;
    case DriverGoes::IsKilled:
      alice.Process().Signal(SIGKILL);
      ASSERT_TRUE(alice.Process().WaitExit(kGuardMs));
      break;
    case DriverGoes::ServerVanishes:
      m_Server->Signal(SIGKILL);
      ASSERT_TRUE(m_Server->WaitExit(kGuardMs));
      ASSERT_TRUE(bob.Record().WaitFor(Prints(kLost), kLostGuardMs, from));
      break;
  }
  const auto alone = bob.Record().WaitFor(AloneWithoutCars(), kLostGuardMs, from);
  ASSERT_TRUE(alone);
  // And none comes back while Bob's game runs on.
  const int goneAt = (*alone)["frame"].get<int>();
  ASSERT_TRUE(bob.Record().WaitFor([goneAt](const Frame& f) { return f["frame"] > goneAt + 60; }, kGuardMs));
  for (std::size_t i = from; i < bob.Record().Frames().size(); ++i) {
    const Frame& f = bob.Record().Frames()[i];
    if (f["frame"] >= goneAt) {
      EXPECT_TRUE(f["cars"].empty()) << "frame " << f["frame"] << ": " << f["cars"];
    }
  }
  ExpectNoFaults(bob.Record().Frames());
}

std::string WayName(const ::testing::TestParamInfo<DriverGoes>& info) {
  static const char* const kNames[] = {"Quits", "ClosesTheGame", "IsKilled", "ServerVanishes"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryWay, DriverEnds,
                         ::testing::Values(DriverGoes::Quits, DriverGoes::ClosesTheGame, DriverGoes::IsKilled,
                                           DriverGoes::ServerVanishes),
                         WayName);

// The game lacks a native the mode cannot do without: F1 says so on screen
// and in one ERROR line instead of starting a mode that would loop.
TEST_F(ClientPlay, AGameWithoutANativeTheModeNeedsRefusesToStart) {
  const char* natives[] = {"DOES_CHAR_EXIST", "HAS_MODEL_LOADED", "IS_CHAR_ON_SCREEN"};
  std::vector<GameProcess*> games;
  for (const char* native : natives) {
    games.push_back(&PlayAt(m_nPort, "p", "10 key F1\n200 key F1\n", {"--without-native", native}));
  }
  for (std::size_t i = 0; i < games.size(); ++i) {
    const std::string text = std::string("Can't start multiplayer: the game lacks ") + natives[i];
    const auto refused = games[i]->Record().WaitFor(Prints(text), kGuardMs);
    ASSERT_TRUE(refused) << natives[i];
    EXPECT_TRUE(games[i]->Record().WaitFor([](const Frame& f) { return f["frame"] > 300; }, kGuardMs));
    const std::string log = games[i]->Log();
    EXPECT_NE(log.find("[ERROR] " + text), std::string::npos) << natives[i];
    // The check names every native: the one the mode needs and those found.
    EXPECT_NE(log.find(std::string("[WARN] native ") + natives[i] + ": lacking; multiplayer mode needs it"),
              std::string::npos) << natives[i];
    EXPECT_NE(log.find("[INFO] native ADD_BLIP_FOR_COORD: found"), std::string::npos) << natives[i];
    EXPECT_NE(log.find("[INFO] native CREATE_CAR: found"), std::string::npos) << natives[i];
    EXPECT_NE(log.find("[INFO] native GET_PLAYER_ID: found"), std::string::npos) << natives[i];
    EXPECT_EQ(log.find("MultiPlayer starting"), std::string::npos) << natives[i];
    for (const Frame& f : games[i]->Record().Frames()) EXPECT_FALSE(DrawsChatBox(f)) << natives[i];
  }
}

// A join that fails is said on the screen, not only in the log: no server at
// the address, or no mp.ini at all.
TEST_F(ClientPlay, AFailedJoinIsShownOnScreen) {
  GameProcess& nobody = PlayAt(FreeUdpPort(), "alice", "10 key F1\n");
  GameProcess& noIni = PlayAt(m_nPort, "bob", "10 key F1\n", {}, false);
  EXPECT_TRUE(nobody.Record().WaitFor(Prints("Can't connect to server"), kLostGuardMs));
  EXPECT_TRUE(noIni.Record().WaitFor(Prints("Can't read mp.ini: multiplayer needs it in the game's folder"), kGuardMs));
}

// A refused player learns why from the server's own line, shown with the
// end of the mode and written to its log: first on a full server, then from
// a banned address.
TEST_F(ClientPlay, ARefusedPlayerIsToldTheServersReason) {
  RestartServer({"--max-players", "1"});
  GameProcess& alice = Play("alice", "10 key F1\n");
  ASSERT_TRUE(alice.Record().WaitFor(DrawsChatBox, kGuardMs));
  GameProcess& bob = Play("bob", "10 key F1\n");
  const std::string full = std::string("Server: the server is full (1/1 players); try again later - ") + kClosed;
  const auto refused = bob.Record().WaitFor(Prints(full), kGuardMs);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(DrawsChatBox(*refused));
  EXPECT_NE(bob.Log().find("[WARN] " + full), std::string::npos);

  char bans[] = "/tmp/orv-client-play-bans-XXXXXX";
  const int fd = mkstemp(bans);
  ASSERT_GE(fd, 0);
  const std::string ban = "127.0.0.1  2026-12-17T11:40:05Z  griefing\n";
  ASSERT_EQ(write(fd, ban.data(), ban.size()), static_cast<ssize_t>(ban.size()));
  close(fd);
  RestartServer({"--ban-file", bans});
  GameProcess& carol = Play("carol", "10 key F1\n");
  const std::string banned = std::string("Server: you are banned from this server: griefing - ") + kClosed;
  EXPECT_TRUE(carol.Record().WaitFor(Prints(banned), kGuardMs));
  EXPECT_NE(carol.Log().find("[WARN] " + banned), std::string::npos);
  unlink(bans);
}

// mp.ini as a player may write it on Windows joins; a wrong line is named
// at the start, and F1 names it again instead of starting.
TEST_F(ClientPlay, AnMpIniAsPlayersWriteItJoinsAndAWrongLineIsNamed) {
  const std::string port = std::to_string(m_nPort);
  GameProcess& alice = PlayWithIni(
      "alice", "\xEF\xBB\xBF; written on Windows\r\n\r\nPlayerName = alice\r\nServerIP = 127.0.0.1\r\nPort = " + port + "\r\n",
      "10 key F1\n");
  GameProcess& bob = PlayWithIni("bob", "Port=" + port + "\nServer IP=127.0.0.1\nPlayerName=bob\n", "10 key F1\n200 end\n");
  EXPECT_TRUE(alice.Record().WaitFor(DrawsChatBox, kGuardMs));
  const std::string wrong = "mp.ini line 2: unknown key \"Server IP\" (the keys: Port, ServerIP, PlayerName)";
  ASSERT_TRUE(bob.Record().WaitFor([](const Frame& f) { return f["frame"] >= 199; }, kGuardMs));
  int said = 0;
  for (const Frame& f : bob.Record().Frames()) said += Prints(wrong)(f);
  EXPECT_EQ(said, 2);  // at the start, and at F1
  const std::string log = bob.Log();
  EXPECT_NE(log.find("[WARN] \"mp.ini\" line 2: unknown key"), std::string::npos);
  EXPECT_EQ(log.find("MultiPlayer starting"), std::string::npos);
}

// A server of the test's own: takes one client through the hand-shake, then
// sends it whatever the test says, as a hostile or an unusual server might.
class OwnServer {
 public:
  bool Start() {
    m_Peer = orv::net::Peer::Create();
    if (!m_Peer->Startup(4, 0)) return false;
    m_Peer->SetMaximumIncomingConnections(4);
    return true;
  }
  std::uint16_t Port() const { return m_Peer->GetLocalPort(); }

  // Answers "connect" with "accept" until the client's "name" has come.
  bool AwaitJoin(int guardMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (std::chrono::steady_clock::now() < end) {
      m_Peer->WaitForPacket(kPollMs);
      while (orv::net::Packet* packet = m_Peer->Receive()) {
        const std::string text(reinterpret_cast<const char*>(packet->data.data()), packet->length());
        if (text == std::string("connect", 8)) SendTo("accept", packet->systemAddress);
        const bool named = text.rfind("name ", 0) == 0;
        if (named) m_Client = packet->systemAddress;
        m_Peer->DeallocatePacket(packet);
        if (named) return true;
      }
    }
    return false;
  }
  void Send(const std::string& text) { SendTo(text, m_Client); }
  void Close() { m_Peer->CloseConnection(m_Client); }

 private:
  static constexpr int kPollMs = 10;
  void SendTo(const std::string& text, const orv::net::Address& to) {
    m_Peer->Send(text.c_str(), text.size() + 1, orv::net::MEDIUM_PRIORITY, orv::net::RELIABLE_SEQUENCED, 0, to, false);
  }
  std::unique_ptr<orv::net::Peer> m_Peer;
  orv::net::Address m_Client;
};

bool AnyTextHas(const Frame& f, char c) {
  for (const auto& t : f["texts"]) {
    if (t["text"].get<std::string>().find(c) != std::string::npos) return true;
  }
  return false;
}

// What a hostile server sends cannot paint the screen with the game's text
// codes or control bytes, nor put a character outside the world.
TEST_F(ClientPlay, AHostileServerCannotPaintTheScreenOrThrowCharactersOutOfTheWorld) {
  OwnServer server;
  ASSERT_TRUE(server.Start());
  GameProcess& alice = PlayAt(server.Port(), "alice", "10 key F1\n");
  ASSERT_TRUE(server.AwaitJoin(kGuardMs));
  server.Send("connect 1 ev~r~il\x01!");
  server.Send("~n~~r~red\x07" "bell");
  const auto shown = alice.Record().WaitFor(
      [](const Frame& f) { return OnScreen(f) == std::vector<std::string>{"ev-r-il?!"} && ChatShows("-n--r-red?bell")(f); },
      kGuardMs);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(AnyTextHas(*shown, '~'));

  server.Send("pos nan 0.0 0.0 1");
  server.Send("move 1e30 -3.4e38 inf 1 1");
  server.Send("move 1e30 -3.4e38 5.0 1 1");
  const auto far = alice.Record().WaitFor([](const Frame& f) { return Char(f, 2) != nullptr && (*Char(f, 2))["x"] == 5000.0; },
                                          kGuardMs);
  ASSERT_TRUE(far);
  EXPECT_EQ((*Char(*far, 2))["y"], -5000.0);
  EXPECT_EQ((*Char(*far, 2))["z"], 5.0);

  server.Close();
  const auto closed = alice.Record().WaitFor(Prints(kClosed), kLostGuardMs);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["chars"].size(), 1u);
}

// 199 others join at once: every one gets a character, the game's frames go on
// with the chat box drawn in each, and the list ends with "+N more" on screen.
TEST_F(ClientPlay, NineteenNineOthersJoiningAtOnceKeepTheFramesFlowingAndTheListOnScreen) {
  OwnServer server;
  ASSERT_TRUE(server.Start());
  GameProcess& alice = PlayAt(server.Port(), "alice", "10 key F1\n");
  ASSERT_TRUE(server.AwaitJoin(kGuardMs));
  ASSERT_TRUE(alice.Record().WaitFor(DrawsChatBox, kGuardMs));
  for (int id = 1; id <= 199; ++id) server.Send("connect " + std::to_string(id) + " p" + std::to_string(id));
  const auto all = alice.Record().WaitFor([](const Frame& f) { return f["chars"].size() == 200; }, kLostGuardMs);
  ASSERT_TRUE(all);
  std::size_t first = 0;
  const auto& frames = alice.Record().Frames();
  while (frames[first]["chars"].size() < 2) ++first;
  int joinFrames = 0;
  for (std::size_t i = first; i < frames.size() && frames[i]["chars"].size() < 200; ++i, ++joinFrames) {
    EXPECT_TRUE(DrawsChatBox(frames[i])) << "frame " << frames[i]["frame"];
  }
  std::printf("199 joins made over %d frames\n", joinFrames + 1);

  const auto listed = OnScreen(*all);
  ASSERT_GT(listed.size(), 10u);
  ASSERT_LT(listed.size(), 199u);
  EXPECT_EQ(listed.front(), "p1");
  EXPECT_EQ(listed.back(), "+" + std::to_string(199 - (listed.size() - 1)) + " more");
  for (const auto& t : (*all)["texts"]) EXPECT_LT(t["y"].get<double>(), 1.0);
}

}  // namespace
}  // namespace gamehost::play
