// The player methods of the screen feature against the fake server: which
// players get which bodies, the chat a client without the feature gets
// instead, the arguments refused; and the race mode's use of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/extension.h"
#include "protocol/messages.h"
#include "scripting/fake_server.h"
#include "scripting/host.h"
#include "scripting/host_internal.h"
#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

using Lines = std::vector<std::string>;

// Starts the host on a temporary folder and attaches the fake server. Its helpers pick out the
// "game" mode's console lines and the screen bodies sent to one player.
class HostScreenTest : public ::testing::Test {
 protected:
  // Call only after writing the mode files, since the host loads what it finds when it starts.
  // `server.modes` is set before Attach so the fake server can reach the host.
  void Start() {
    HostSettings settings;
    settings.modesFolder = (folder.path() / "modes").string();
    settings.dataFolder = (folder.path() / "data").string();
    settings.console = &early;
    host = StartScriptHost(settings);
    server.modes = host.get();
    host->Attach(&server);
    // Any load error would appear in `early`, so this stops a test whose Lua did not load before
    // its expectations run.
    ASSERT_EQ(early.str(), "");
  }
  // A player whose client took the extension's features, as ours does.
  int JoinWithScreen(const std::string& name) {
    // Only "screen" matters to the screen methods. A player joined without it gets false from each
    // of them, and chat instead for big text and HUD lines.
    const int id = server.Join(name);
    server.slots[id].features = {"car", "screen"};
    return id;
  }
  Lines Printed() const {
    Lines lines;
    for (const std::string& line : server.console) {
      // A prefix test: keeps lines tagged "[game] " and drops the 7-character tag.
      if (line.rfind("[game] ", 0) == 0) lines.push_back(line.substr(7));
    }
    return lines;
  }
  Lines ExtensionsTo(int id) const {
    Lines bodies;
    // The fake server records each extension as "<id> <feature> <body>". The trailing space keeps
    // id 1 from also matching id 10.
    const std::string prefix = std::to_string(id) + " screen ";
    for (const std::string& sent : server.extensions) {
      if (sent.rfind(prefix, 0) == 0) bodies.push_back(sent.substr(prefix.size()));
    }
    return bodies;
  }

  TestFolder folder;
  fake::FakeServer server;
  std::ostringstream early;
  std::unique_ptr<server::GameModes> host;
};

// The second printed value is p.screen. Ann gets eight bodies and true from each call. Bob and the
// bot get false from each, with chat only for the big text and the HUD line.
TEST_F(HostScreenTest, AClientThatTookTheScreenGetsEachEffectAndAnyOtherGetsChatForTextOnly) {
  folder.write("modes/game/main.lua", R"(
    command("show", function(p)
      print(p.name, tostring(p.screen),
        p:set_position(1.5, -2, 3.25, -90), p:freeze(true), p:announce("3", 1000), p:hud(1, "Lap 1/2"),
        p:hud(1, nil), p:mark(2, 10, 20, 30), p:unmark(2), p:freeze(false))
    end)
  )");
  Start();
  const int ann = JoinWithScreen("Ann");
  const int bob = server.Join("Bob");
  const int bot = server.AddBot("Robo");
  for (const int id : {ann, bob, bot}) host->Command(id, "/show");
  EXPECT_EQ(Printed(), (Lines{"Ann\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue",
                              "Bob\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse",
                              "Robo\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse\tfalse"}));
  // A heading of -90 is folded with fmod to -90, then turned into the whole heading 270. hud(1,
  // nil) sends "hud 1" with no text, which clears the line.
  EXPECT_EQ(ExtensionsTo(ann), (Lines{"pos 1.50 -2.00 3.25 270", "freeze 1", "announce 1000 3", "hud 1 Lap 1/2",
                                      "hud 1", "mark 2 10.00 20.00 30.00", "unmark 2", "freeze 0"}));
  EXPECT_EQ(server.extensions.size(), 8u) << "only the taker gets a body";
  EXPECT_EQ(server.ChatTo(ann), Lines{}) << "a taker gets no chat in its place";
  // hud(1, nil) stores an empty line and says nothing. Position, freeze and marks have no chat
  // fallback.
  EXPECT_EQ(server.ChatTo(bob), (Lines{"3", "Lap 1/2"})) << "big text and a HUD line fall back to chat";
  for (const auto& line : server.chat) EXPECT_EQ(line.from, "") << "the server's own name";
}

TEST_F(HostScreenTest, AHudLineFallsBackToChatOnlyWhenItsTextChanged) {
  folder.write("modes/game/main.lua", R"(
    command("hud", function(p, args, rest)
      local line, text = rest:match("^(%d) ?(.*)$")
      p:hud(tonumber(line), text)
    end)
  )");
  Start();
  const int bob = server.Join("Bob");
  for (const char* line : {"/hud 1 Lap 1/3", "/hud 1 Lap 1/3", "/hud 2 Lap 1/3", "/hud 1 Lap 2/3", "/hud 1 Lap 2/3",
                           "/hud 1", "/hud 1", "/hud 1 Lap 2/3"}) {
    host->Command(bob, line);
  }
  // A clear says nothing, but the same text after it is said again.
  EXPECT_EQ(server.ChatTo(bob), (Lines{"Lap 1/3", "Lap 1/3", "Lap 2/3", "Lap 2/3"}));

  // A player's lines are its own, and start afresh when it joins again.
  const int cat = server.Join("Cat");
  // Cat's lines are kept apart from Bob's, so this first "Lap 2/3" is said to her.
  host->Command(cat, "/hud 1 Lap 2/3");
  server.Leave(bob);
  const int again = server.Join("Bob");
  host->Command(again, "/hud 1 Lap 2/3");
  EXPECT_EQ(server.ChatTo(cat), Lines{"Lap 2/3"});
  // Five lines means the rejoined Bob has Bob's old id, so the four earlier lines count too. The
  // fifth shows that his last text was forgotten when he left.
  EXPECT_EQ(server.ChatTo(again).size(), 5u);
}

// Headings are folded into 0..359: 725 gives 5, -1 gives 359, and -719.6, 359.6 and 3600.4 all
// round to 0. Times are rounded and then clamped to 1..10000, so 0 and -5 give 1, 2.6 gives 3 and
// 99999 gives 10000. Control characters become '?' and the outer spaces go. Each Cyrillic letter
// becomes one byte, and a text of only spaces becomes an empty HUD line.
TEST_F(HostScreenTest, NumbersAreNormalisedAndTextIsCleanedAndCutToOneMessage) {
  folder.write("modes/game/main.lua", R"(
    command("go", function(p)
      for _, h in ipairs({360, 725, -1, -719.6, 359.6, 3600.4}) do p:set_position(0, 0, 0, h) end
      p:set_position(0, 0, 0)
      for _, ms in ipairs({0, -5, 2.6, 99999}) do p:announce("t", ms) end
      p:announce("default time")
      p:announce("  spaced\tand\1controlled  ", 1)
      p:hud(4, "Привет")
      p:hud(3, "   ")
      p:announce(string.rep("x", 400), 1)
      p:hud(2, string.rep("y", 400))
    end)
  )");
  Start();
  const int ann = JoinWithScreen("Ann");
  host->Command(ann, "/go");
  const Lines sent = ExtensionsTo(ann);
  // 17 bodies: 7 positions, 6 announces, then 2 HUD lines and 2 long texts.
  ASSERT_EQ(sent.size(), 17u) << ::testing::PrintToString(sent);
  EXPECT_EQ(Lines(sent.begin(), sent.begin() + 15),
            (Lines{"pos 0.00 0.00 0.00 0", "pos 0.00 0.00 0.00 5", "pos 0.00 0.00 0.00 359", "pos 0.00 0.00 0.00 0",
                   "pos 0.00 0.00 0.00 0", "pos 0.00 0.00 0.00 0", "pos 0.00 0.00 0.00 0", "announce 1 t",
                   "announce 1 t", "announce 3 t", "announce 10000 t", "announce 3000 default time",
                   "announce 1 spaced?and?controlled", "hud 4 \xCF\xF0\xE8\xE2\xE5\xF2", "hud 3"}));
  // Cut to what one message holds: the whole "ok ext screen ..." is at most
  // kMaxMessageChars, and the server takes it as it is.
  for (std::size_t i = 15; i < sent.size(); ++i) {
    // The last two bodies carry 400-character texts. ScreenText measures the room left after the
    // verb and number, so each body fills the message exactly to kMaxMessageChars, and the text is
    // cut there.
    protocol::Message message;
    EXPECT_TRUE(protocol::MakeFeatureMessage(protocol::Feature::kScreen, sent[i], &message)) << sent[i];
    EXPECT_EQ(message.length, protocol::kMaxMessageChars) << sent[i];
  }
  EXPECT_EQ(sent[15].rfind("announce 1 xxx", 0), 0u);
  EXPECT_EQ(sent[16].rfind("hud 2 yyy", 0), 0u);
}

// Each bad call is wrapped in a closure and run under pcall, and select(2, ...) prints just the
// error. Both Ann and Bob get the same errors, because the arguments are checked before the screen
// feature is. 1e300 is a finite double but overflows a float, so z is refused.
TEST_F(HostScreenTest, BadArgumentsRaiseAnErrorNamingTheCallAndSendNothing) {
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"p:set_position(0/0, 0, 0)", "set_position: x must be a finite number"},
      {"p:set_position(0, math.huge, 0)", "set_position: y must be a finite number"},
      {"p:set_position(0, 0, 1e300)", "set_position: z must be a finite number"},
      {"p:set_position(0, 0, 0, -math.huge)", "set_position: the heading must be a finite number"},
      {"p:announce('')", "announce: the text is empty"},
      {"p:announce('   ')", "announce: the text is empty"},
      {"p:announce('hi', 0/0)", "announce: the time must be a finite number of ms"},
      {"p:hud(0, 'x')", "hud: the line must be a whole number from 1 to 4"},
      {"p:hud(5, 'x')", "hud: the line must be a whole number from 1 to 4"},
      {"p:hud(1.5, 'x')", "hud: the line must be a whole number from 1 to 4"},
      {"p:mark(9, 0, 0, 0)", "mark: the id must be a whole number from 1 to 8"},
      {"p:mark(1, 0, 0/0, 0)", "mark: y must be a finite number"},
      {"p:unmark(0)", "unmark: the id must be a whole number from 1 to 8"},
      {"p.freeze({}, true)", "not a player"},
  };
  std::string main = "local calls = {\n";
  // One closure per case, in the order of `cases`, so printed line i belongs to case i.
  for (const auto& c : cases) main += std::string("  function(p) return ") + c.call + " end,\n";
  main += "}\ncommand('try', function(p) for _, f in ipairs(calls) do print(select(2, pcall(f, p))) end end)\n";
  folder.write("modes/game/main.lua", main);
  Start();
  const int ann = JoinWithScreen("Ann");
  const int bob = server.Join("Bob");
  for (const int id : {ann, bob}) {
    host->Command(id, "/try");
    const Lines printed = Printed();
    // Each pcall prints exactly one line, so a count mismatch means some call printed extra or
    // nothing.
    ASSERT_EQ(printed.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_NE(printed[i].find(cases[i].error), std::string::npos) << cases[i].call << " -> " << printed[i];
    }
    // Clearing lets Bob's run be counted from zero by the same checks.
    server.console.clear();
  }
  // No body and no chat, not even a fallback: each error is raised before anything is sent.
  EXPECT_EQ(server.extensions, Lines{});
  EXPECT_EQ(server.chat.size(), 0u);
}

// The race mode as it comes with the server, on a short straight route of its
// own and two laps: one racer whose client took the screen, one whose client
// follows the protocol only.
class RaceScreenTest : public HostScreenTest {
 protected:
  // Copies the shipped race mode, then overrides its route and settings. The route starts at the
  // origin, with checkpoints at x = 100 and x = 200 and a radius of 5. Entry is open for 1 s, and
  // the race has 2 laps. Both players stand at the start, Ann opens the race and Bob joins it.
  void SetUp() override {
    const std::filesystem::path race = folder.path() / "modes" / "race";
    std::filesystem::create_directories(race);
    std::filesystem::copy(std::string(ORV_GAMEMODES_DIR) + "/race", race, std::filesystem::copy_options::recursive);
    folder.write("modes/race/route.lua", R"(return {
      start = { x = 0, y = 0, z = 0 }, radius = 5,
      checkpoints = { { x = 100, y = 0, z = 0 }, { x = 200, y = 0, z = 0 } },
    })");
    folder.write("modes/race/settings.lua", "return { entry_seconds = 1, time_limit_seconds = 60, laps = 2 }");
    Start();
    ann = JoinWithScreen("ann");
    bob = server.Join("bob");
    for (const int id : {ann, bob}) server.Move(id, 0, 0, 0);
    host->Command(ann, "/race");
    host->Command(bob, "/join");
  }
  // Entry closes, then the countdown's three seconds: GO.
  void CountDown() { server.Advance(4000); }
  void Drive(int id, std::initializer_list<float> xs) {
    // Each x is one move along the x axis, sent with on_foot false.
    for (const float x : xs) server.Move(id, x, 0, 0, false);
  }

  int ann = -1;
  int bob = -1;
};

TEST_F(RaceScreenTest, ARacerWhoCanIsLinedUpHeldCountedDownMarkedAndShownItsRace) {
  CountDown();
  // Lined up facing the first checkpoint (east: heading 270), held until GO.
  EXPECT_EQ(ExtensionsTo(ann), (Lines{"pos 0.00 0.00 0.00 270", "freeze 1", "announce 900 3", "announce 900 2",
                                      "announce 900 1", "announce 900 GO", "freeze 0", "mark 1 100.00 0.00 0.00",
                                      "hud 1 Lap 1/2", "hud 2 0:00.0", "hud 3 Place 1/2"}));
  server.extensions.clear();
  // Lap and place are unchanged, so only the clock line is resent.
  server.Advance(600);  // two HUD ticks: only the clock changed
  EXPECT_EQ(ExtensionsTo(ann), (Lines{"hud 2 0:00.2", "hud 2 0:00.5"}));
  server.extensions.clear();

  Drive(bob, {100});
  server.Advance(250);
  Drive(ann, {100, 200});  // round to the start of lap 2
  server.Advance(250);
  Drive(ann, {100});
  // Bob reaches checkpoint 1 first, so Ann drops to place 2. Her pass of x = 100 moves the mark to
  // 200. Her pass of x = 200 starts lap 2 and moves the mark back to 100. The next tick shows lap
  // 2 and place 1, and her next pass moves the mark to 200.
  EXPECT_EQ(ExtensionsTo(ann), (Lines{"hud 2 0:00.7", "hud 3 Place 2/2", "mark 1 200.00 0.00 0.00",
                                      "mark 1 100.00 0.00 0.00", "hud 1 Lap 2/2", "hud 2 0:01.0", "hud 3 Place 1/2",
                                      "mark 1 200.00 0.00 0.00"}));
  server.extensions.clear();
  Drive(ann, {200});  // the finish: no checkpoint left to mark, the clock stops
  server.Advance(500);
  // The finish unmarks her last checkpoint and shows the final time once; no ticks come after it.
  EXPECT_EQ(ExtensionsTo(ann), (Lines{"unmark 1", "hud 2 0:01.1"})) << "the finish time, then no more ticks";
  server.extensions.clear();

  // bob leaves: the race ends, and ann's screen is cleared.
  server.Leave(bob);
  // The race ends when Bob leaves. Ann's three HUD lines are cleared, her mark is removed and she
  // is unfrozen: five bodies, all of them hers.
  EXPECT_EQ(ExtensionsTo(ann), (Lines{"hud 1", "hud 2", "hud 3", "unmark 1", "freeze 0"}));
  EXPECT_EQ(server.extensions.size(), 5u);
  server.extensions.clear();
  server.Advance(1000);
  EXPECT_EQ(server.extensions, Lines{}) << "no HUD after the race";
}

TEST_F(RaceScreenTest, ARacerWhoCannotReadsTheRaceInChatAsBeforeAndGetsNoBodies) {
  CountDown();
  server.Advance(1000);
  Drive(bob, {100, 200, 100, 200});
  Drive(ann, {100, 200, 100, 200});
  EXPECT_EQ(server.ChatTo(bob), (Lines{"checkpoint 1/2: 0:01.000", "lap 2/2: 0:01.000", "checkpoint 1/2: 0:01.000",
                                       "your best time: 0:01.000"}));
  // Each body goes to Ann; Bob, without the screen, gets none.
  for (const std::string& sent : server.extensions) EXPECT_EQ(sent.rfind(std::to_string(ann) + " ", 0), 0u) << sent;
  Lines toAll;
  for (const auto& line : server.chat) {
    // A `to` of -1 is a broadcast to everyone.
    if (line.to == -1) toAll.push_back(line.text);
  }
  EXPECT_EQ(toAll, (Lines{"ann opens a race on the route: type /join within 1 s", "start near 0, 0; 2 checkpoints",
                          "bob joins the race", "Race starts in 3...", "Race starts in 2...", "Race starts in 1...",
                          "GO!", "bob finished 1st in 0:01.000", "ann finished 2nd in 0:01.000",
                          "Race over: everyone finished", "1st bob  0:01.000", "2nd ann  0:01.000"}));
}

// At 1500 ms, entry has closed and the first count is showing.
TEST_F(RaceScreenTest, LeavingDuringTheCountdownOrARaceCalledOffLetsGoOfTheScreen) {
  server.Advance(1500);  // lined up and held
  server.Leave(ann);
  const Lines held = {"pos 0.00 0.00 0.00 270", "freeze 1", "announce 900 3"};
  // The fake server still takes a leaving player's effects; orvaned drops them.
  Lines released = held;
  // A leaving racer is let go with the same five bodies as at the end of a race.
  released.insert(released.end(), {"hud 1", "hud 2", "hud 3", "unmark 1", "freeze 0"});
  EXPECT_EQ(ExtensionsTo(ann), released);
  server.Advance(3000);  // GO for bob alone
  EXPECT_EQ(ExtensionsTo(ann), released) << "nothing after the player left";
  EXPECT_EQ(server.ChatTo(bob), Lines{}) << "clearing a HUD says nothing in chat";
  server.Leave(bob);

  // A reload ends a race in its countdown: the racers are let go.
  ann = JoinWithScreen("ann");
  server.Move(ann, 0, 0, 0);
  server.extensions.clear();
  host->Command(ann, "/race");
  server.Advance(1500);
  std::ostringstream out;
  // Reloading the race mode during its countdown ends the race, and its last five bodies let Ann
  // go.
  ASSERT_TRUE(host->RunConsoleCommand("reload race", out));
  const Lines after = ExtensionsTo(ann);
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(Lines(after.end() - 5, after.end()), (Lines{"hud 1", "hud 2", "hud 3", "unmark 1", "freeze 0"}));
}

}  // namespace
}  // namespace orv::scripting
