// The game modes of gamemodes/ played end to end: a real orvaned with
// --scripts, and players that follow the protocol and know nothing of scripts
// (bot clients), playing through chat lines and positions alone. Each test
// copies the modes it needs into a folder of its own and shortens their
// settings there, so a round takes seconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "server/orvaned_modes_test.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;
using namespace orv::server::modes_test;

// Three checkpoints on a line, far enough apart that a player standing at one
// is in no other; the entry open for a second.
constexpr char kTestRoute[] = R"(return {
  name = "test strip",
  start = { x = 0, y = 0, z = 0 },
  radius = 5,
  checkpoints = {
    { x = 100, y = 0, z = 0 },
    { x = 200, y = 0, z = 0 },
    { x = 300, y = 0, z = 0 },
  },
})";
constexpr char kQuickRace[] = "return { entry_seconds = 1, time_limit_seconds = 60, bots = 0, bot_speed = 200 }";

TEST_F(OrvanedModes, ARaceOfThreeFinishesInOrderAndItsBestTimeOutlivesARestart) {
  const std::string race = CopyMode("race");
  WriteFile("modes/race/route.lua", kTestRoute);
  WriteFile("modes/race/settings.lua", kQuickRace);
  std::unique_ptr<ChildProcess> started = Start();
  ASSERT_TRUE(started);
  Player ann("ann"), bob("bob"), cat("cat");
  for (Player* p : {&ann, &bob, &cat}) ASSERT_TRUE(p->Join(port));
  for (Player* p : {&ann, &bob, &cat}) p->StandAt(0, 0, 0);

  ann.Type("/race");
  ASSERT_TRUE(bob.WaitFor("ann opens a race"));
  bob.Type("/join");
  cat.Type("/join");
  ASSERT_TRUE(ann.WaitFor("cat joins the race"));
  for (Player* p : {&ann, &bob, &cat}) ASSERT_TRUE(p->WaitFor("Race starts in 3"));
  for (Player* p : {&ann, &bob, &cat}) ASSERT_TRUE(p->WaitFor("GO!"));

  // cat cuts to the last checkpoint first: only the next one counts.
  cat.StandAt(300, 0, 0);
  cat.StandAt(100, 0, 0);
  ASSERT_TRUE(cat.WaitFor("checkpoint 1/3"));
  for (Player* p : {&ann, &bob, &cat}) {
    p->StandAt(100, 0, 0);
    p->StandAt(200, 0, 0);
    ASSERT_TRUE(p->WaitFor("checkpoint 2/3")) << "split to each racer";
    p->StandAt(300, 0, 0);
    ASSERT_TRUE(p->WaitFor("your best time"));
  }
  EXPECT_FALSE(ann.Saw("checkpoint 3/3")) << "the finish is no split";
  const std::optional<std::string> second = bob.WaitFor("finished 3rd");
  ASSERT_TRUE(second);
  EXPECT_TRUE(bob.Saw("ann finished 1st")) << "the finish order is told to all";
  EXPECT_TRUE(bob.Saw("bob finished 2nd"));
  ASSERT_TRUE(cat.WaitFor("Race over: everyone finished"));
  ASSERT_TRUE(cat.WaitFor("3rd cat"));
  Quit(*started);

  // A new process, the same data folder: ann's time is still the best.
  std::unique_ptr<ChildProcess> again = Start();
  ASSERT_TRUE(again);
  Player dee("dee");
  ASSERT_TRUE(dee.Join(port));
  dee.Type("/top");
  const std::optional<std::string> first = dee.WaitFor("1. ");
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("ann"), std::string::npos) << *first;
  ASSERT_TRUE(dee.WaitFor("3. cat"));
  Quit(*again);
}

// What the race puts on the screen of a racer whose client took the screen:
// the bodies after "ok ext screen ".
constexpr char kScreen[] = "ok ext screen ";
const std::vector<std::string> kLinedUpToGo = {
    "pos 0.00 0.00 0.00 270",  // on the start line, facing the first checkpoint
    "freeze 1",       "announce 900 3", "announce 900 2",          "announce 900 1",
    "announce 900 GO", "freeze 0",      "mark 1 100.00 0.00 0.00", "hud 1 Lap 1/1",
    "hud 2 0:00.0",    "hud 3 Place 1/2"};
const std::vector<std::string> kLetGo = {"hud 1", "hud 2", "hud 3", "unmark 1", "freeze 0"};

// `lines` holds each of `parts` in order, one a line, and nothing else.
void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
  ASSERT_EQ(lines.size(), parts.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_NE(lines[i].find(parts[i]), std::string::npos) << "line " << i << ": " << lines[i];
  }
}

TEST_F(OrvanedModes, ARacerWhoseClientTookTheScreenSeesTheRaceThereAndABaseClientOnlyItsChat) {
  CopyMode("race");
  WriteFile("modes/race/route.lua", kTestRoute);
  WriteFile("modes/race/settings.lua", kQuickRace);
  std::unique_ptr<ChildProcess> started = Start();
  ASSERT_TRUE(started);
  Player ann("ann"), bob("bob");
  ASSERT_TRUE(ann.Join(port));
  ASSERT_TRUE(ann.TakeExtension());
  ASSERT_TRUE(bob.Join(port));
  for (Player* p : {&ann, &bob}) p->StandAt(0, 0, 0);

  ann.Type("/race");  // after the take, on the same ordered channel
  ASSERT_TRUE(bob.WaitFor("ann opens a race"));
  bob.Type("/join");
  ASSERT_TRUE(ann.WaitFor(std::string(kScreen) + kLinedUpToGo.back())) << ann.Transcript();
  EXPECT_EQ(ann.LinesAfter(kScreen), kLinedUpToGo);
  EXPECT_TRUE(ann.Saw("Server: GO!")) << "a racer who can still reads the chat";

  ann.StandAt(100, 0, 0);
  ASSERT_TRUE(ann.WaitFor(std::string(kScreen) + "mark 1 200.00 0.00 0.00"));
  ann.StandAt(200, 0, 0);
  ASSERT_TRUE(ann.WaitFor(std::string(kScreen) + "mark 1 300.00 0.00 0.00"));
  ann.StandAt(300, 0, 0);
  ASSERT_TRUE(ann.WaitFor(std::string(kScreen) + "unmark 1"));
  for (const float x : {100.0f, 200.0f, 300.0f}) bob.StandAt(x, 0, 0);
  ASSERT_TRUE(ann.WaitFor("Race over: everyone finished"));
  // Let go before the results: nothing of the race stays on the screen.
  const std::vector<std::string> screen = ann.LinesAfter(kScreen);
  ASSERT_GE(screen.size(), kLetGo.size());
  EXPECT_EQ(std::vector<std::string>(screen.end() - static_cast<std::ptrdiff_t>(kLetGo.size()), screen.end()), kLetGo);

  ASSERT_TRUE(bob.WaitFor("2nd bob"));
  ExpectLinesInOrder(bob.LinesAfter("Server: "),
                     {"ann opens a race on test strip", "start near 0, 0; 3 checkpoints", "bob joins the race",
                      "Race starts in 3...", "Race starts in 2...", "Race starts in 1...", "GO!", "ann finished 1st in",
                      "checkpoint 1/3", "checkpoint 2/3", "bob finished 2nd in", "your best time",
                      "Race over: everyone finished", "1st ann", "2nd bob"});
  EXPECT_EQ(bob.LinesAfter("ok "), std::vector<std::string>{"ext 1 car screen"})
      << "a base client gets the offer it drops, and no byte of the screen\n"
      << bob.Transcript();
  Quit(*started);
}

// The id in a "connect ID NAME" line about `name`; -1 when the line is another.
int ConnectedId(const std::string& line, const std::string& name) {
  int id = -1;
  char got[64] = {};
  if (std::sscanf(line.c_str(), "connect %d %63s", &id, got) != 2 || name != got) return -1;
  return id;
}

// True when `line` is a relayed move of player `id`: "move X Y Z ON_FOOT ID".
bool IsMoveOf(const std::string& line, int id) {
  const std::string tail = " " + std::to_string(id);
  return line.rfind("move ", 0) == 0 && line.size() > tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(OrvanedModes, ServerDrivenRivalsJoinDriveFinishAndLeaveAsPlayersWould) {
  CopyMode("race");
  WriteFile("modes/race/route.lua", kTestRoute);
  WriteFile("modes/race/settings.lua", kQuickRace);
  std::unique_ptr<ChildProcess> started = Start();
  ASSERT_TRUE(started);
  Player ann("ann");
  ASSERT_TRUE(ann.Join(port));
  ann.StandAt(0, 0, 0);
  ann.Type("/race bots 2");

  // The bots come in at the countdown, each as any player does.
  int bots[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    const std::string name = "RaceBot" + std::to_string(k + 1);
    const std::optional<std::string> connect =
        ann.WaitUntil([&name](const std::string& line) { return ConnectedId(line, name) >= 0; });
    ASSERT_TRUE(connect) << name;
    bots[k] = ConnectedId(*connect, name);
    ASSERT_TRUE(ann.WaitFor("Connected player with name " + name));
  }
  ASSERT_TRUE(ann.WaitFor("GO!"));
  for (int id : bots) {
    EXPECT_TRUE(ann.WaitUntil([id](const std::string& line) { return IsMoveOf(line, id); })) << "no move of " << id;
  }
  ASSERT_TRUE(ann.WaitForAll({"RaceBot1 finished", "RaceBot2 finished"})) << ann.Transcript();

  // ann drives the route after them and comes in third.
  ann.StandAt(100, 0, 0);
  ann.StandAt(200, 0, 0);
  ann.StandAt(300, 0, 0);
  ASSERT_TRUE(ann.WaitFor("ann finished 3rd"));
  ASSERT_TRUE(ann.WaitFor("Race over: everyone finished"));
  ASSERT_TRUE(ann.WaitFor("1st RaceBot"));
  ASSERT_TRUE(ann.WaitFor("2nd RaceBot"));
  ASSERT_TRUE(ann.WaitFor("3rd ann"));
  // Removed after the race: every client hears them leave.
  ASSERT_TRUE(ann.WaitForAll({"disconnect " + std::to_string(bots[0]), "disconnect " + std::to_string(bots[1])}));
  Quit(*started);
}

TEST_F(OrvanedModes, CommandsAreNeverRelayedAndAnUnknownOneIsToldOnlyToItsSender) {
  CopyMode("freeroam");
  std::unique_ptr<ChildProcess> started = Start();
  ASSERT_TRUE(started);
  Player ann("ann"), bob("bob"), cat("cat");
  for (Player* p : {&ann, &bob, &cat}) ASSERT_TRUE(p->Join(port));
  ASSERT_TRUE(cat.WaitFor("Welcome to freeroam"));

  ann.Type("/pm bob meet at the docks");
  ASSERT_TRUE(bob.WaitFor("meet at the docks"));
  ann.Type("/nosuchthing at all");
  ASSERT_TRUE(ann.WaitFor("Unknown command /nosuchthing"));
  ann.Type("plain words");
  for (Player* p : {&ann, &bob, &cat}) ASSERT_TRUE(p->WaitFor("ann: plain words"));
  EXPECT_FALSE(cat.Saw("docks")) << "a private message reached a third player";
  EXPECT_FALSE(cat.Saw("/pm")) << "a command was relayed as chat";
  EXPECT_FALSE(bob.Saw("nosuchthing")) << "an unknown command was told to another player";
  Quit(*started);
  EXPECT_FALSE(ConsoleHas("docks")) << "a private message's text is on the console";
}

TEST_F(OrvanedModes, AccountsRefuseAWrongPasswordAndNoPasswordIsEverWrittenOrShown) {
  CopyMode("freeroam");
  WriteFile("modes/freeroam/settings.lua", "return { admins = { \"ann\" } }");
  constexpr char kSecret[] = "hunter2-sesame";
  std::unique_ptr<ChildProcess> started = Start();
  ASSERT_TRUE(started);
  Player ann("ann"), bob("bob");
  ASSERT_TRUE(ann.Join(port));
  ASSERT_TRUE(bob.Join(port));
  ann.Type(std::string("/register ") + kSecret);
  ASSERT_TRUE(ann.WaitFor("register"));
  ann.Type("/kick bob rude");
  ASSERT_TRUE(bob.WaitFor("rude"));
  Quit(*started);

  std::unique_ptr<ChildProcess> again = Start();
  ASSERT_TRUE(again);
  Player impostor("ann");
  ASSERT_TRUE(impostor.Join(port));
  ASSERT_TRUE(impostor.WaitFor("/login")) << "a name with an account is told to log in";
  impostor.Type("/login not-the-password");
  ASSERT_TRUE(impostor.WaitFor("wrong password"));
  impostor.Type("/kick ann");
  ASSERT_TRUE(impostor.WaitFor("log in first"));
  impostor.Type(std::string("/login ") + kSecret);
  ASSERT_TRUE(impostor.WaitFor("logged in"));
  Quit(*again);

  EXPECT_FALSE(ConsoleHas(kSecret)) << "a password is on the console";
  EXPECT_FALSE(ConsoleHas("not-the-password"));
  EXPECT_EQ(Read(dir + "/moderation.log").find(kSecret), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/data")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(Read(entry.path()).find(kSecret), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(impostor.Saw(kSecret));
}

constexpr char kQuickTag[] =
    "return { tag_distance = 4, immunity_seconds = 1, round_seconds = 3, points_per_second = 1,"
    " arena = { x = 0, y = 0, z = 0, radius = 25 } }";

TEST_F(OrvanedModes, ATagRoundPassesItOnByDistanceAndStoresTheScores) {
  CopyMode("tag");
  WriteFile("modes/tag/settings.lua", kQuickTag);
  std::unique_ptr<ChildProcess> started = Start();
  ASSERT_TRUE(started);
  Player ann("ann"), bob("bob");
  ASSERT_TRUE(ann.Join(port));
  ASSERT_TRUE(bob.Join(port));
  ann.StandAt(0, 0, 0);
  bob.StandAt(50, 0, 0);
  ann.Type("/tag");
  const std::optional<std::string> it = ann.WaitFor(" is it!");
  ASSERT_TRUE(it);
  const bool annIsIt = it->find("ann is it") != std::string::npos;
  Player& chaser = annIsIt ? ann : bob;
  Player& runner = annIsIt ? bob : ann;
  (void)chaser;
  // The runner walks up to "it": the area around "it" takes the tag across.
  runner.StandAt(annIsIt ? 2 : 48, 0, 0);
  ASSERT_TRUE(runner.WaitFor(std::string(annIsIt ? "ann tagged bob" : "bob tagged ann")));
  ASSERT_TRUE(ann.WaitFor("Tag round over"));
  Quit(*started);

  std::unique_ptr<ChildProcess> again = Start();
  ASSERT_TRUE(again);
  Player cat("cat");
  ASSERT_TRUE(cat.Join(port));
  cat.Type("/score");
  ASSERT_TRUE(cat.WaitFor("tag, all time"));
  ASSERT_TRUE(cat.WaitFor("1. "));
  Quit(*again);
}

}  // namespace
