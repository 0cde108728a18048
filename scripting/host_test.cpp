/*
 * Drives the script host against the fake server through Lua modes written into a temporary
 * folder. Each test writes one or more main.lua files, starts the host with a CPU clock the test
 * steps by hand and an in-memory account service, then feeds it joins, moves, chat, commands and
 * clock advances. It checks what the modes printed, said, kicked or stored. Start must follow the
 * Write calls, since the host loads the modes it finds when it starts. With Start(false), a test
 * can read the load lines from `early` before Attach runs the modes' start handlers.
 */
#include "scripting/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scripting/host_internal.h"
#include "scripting/fake_server.h"
#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

using server::LeaveReason;
using fake::FakeServer;

// Accounts as the host uses them, in memory: the password "right" opens every
// account.
class FakeAccounts : public AccountService {
 public:
  // The account names that exist; Register appends to it, and Exists and Login look in it.
  std::vector<std::string> names;
  // Each Register and Login dereferences this without a check, so the fixture must point it at its
  // own list before any account call.
  std::vector<std::string>* passwordsSeen = nullptr;

  // The password comes by non-const reference and is overwritten with NULs once recorded, so no
  // copy of it is left in the host's buffer.
  AccountReply Register(const std::string& name, std::string& password, std::uint32_t, std::int64_t) override {
    passwordsSeen->push_back(password);
    password.assign(password.size(), '\0');
    if (Exists(name)) return Reply(false, "that name has an account already");
    names.push_back(name);
    return Reply(true, "registered; you are logged in");
  }
  // `right` is worked out before the existence check, but an unknown name still answers "no
  // account" whatever the password.
  AccountReply Login(const std::string& name, std::string& password, std::uint32_t, std::int64_t) override {
    passwordsSeen->push_back(password);
    const bool right = password == "right";
    password.assign(password.size(), '\0');
    if (!Exists(name)) return Reply(false, "no account");
    return right ? Reply(true, "logged in") : Reply(false, "wrong password");
  }
  bool Exists(const std::string& name) override {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // The 60 s a player has to prove a held name; it matches the "within 60 s" in the prompt that
  // AccountsProveNamesAndTheLineNeverShows expects.
  std::int64_t NameHoldMs() const override { return 60000; }

 private:
  // Builds the reply the host shows to the player: only whether it was accepted and the message.
  static AccountReply Reply(bool accepted, const std::string& message) {
    AccountReply reply;
    reply.accepted = accepted;
    reply.message = message;
    return reply;
  }
};

// Each test sets `cpuStep`, `memoryLimit` or `accountNames` before Start, because Start reads them
// when it builds the host.
class HostTest : public ::testing::Test {
 protected:
  // Every mode is a folder under modes/ holding a main.lua; writing again and reloading replaces
  // it.
  void Write(const std::string& mode, const std::string& main) { folder.write("modes/" + mode + "/main.lua", main); }

  // Starts the host on the modes written so far and attaches the fake server.
  void Start(bool attach = true) {
    HostSettings settings;
    settings.modesFolder = (folder.path() / "modes").string();
    settings.dataFolder = (folder.path() / "data").string();
    settings.console = &early;
    if (memoryLimit > 0) settings.sandbox.memoryLimitBytes = memoryLimit;
    // The sandbox reads this clock to time handlers, and each reading moves it on by `cpuStep`.
    // With the default step of 0, no handler ever runs out of time. With 10 µs, a loop that never
    // ends hits the 50 ms limit after about 5000 readings.
    settings.sandbox.clock = [this] {
      cpu += cpuStep;
      return cpu;
    };
    // The host calls this factory to get its accounts. Each call builds a fresh FakeAccounts with
    // a copy of `accountNames`, but every copy records into the one `passwordsSeen`.
    host = StartScriptHostWith(settings, [this](const std::string&, std::string&) {
      auto accounts = std::make_unique<FakeAccounts>();
      accounts->names = accountNames;
      accounts->passwordsSeen = &passwordsSeen;
      return std::unique_ptr<AccountService>(std::move(accounts));
    });
    server.modes = host.get();
    // With attach false, a test can read the load lines in `early` before any start handler runs.
    if (attach) host->Attach(&server);
  }

  // The console lines of mode `mode`, without their tag.
  std::vector<std::string> Printed(const std::string& mode = "game") const {
    std::vector<std::string> lines;
    const std::string tag = "[" + mode + "] ";
    for (const std::string& line : server.console) {
      if (line.compare(0, tag.size(), tag) == 0) lines.push_back(line.substr(tag.size()));
    }
    return lines;
  }
  // Fails the test if the host does not claim the command as its own; the host's answer is
  // returned as text.
  std::string Console(const std::string& command) {
    std::ostringstream out;
    EXPECT_TRUE(host->RunConsoleCommand(command, out)) << command;
    return out.str();
  }

  TestFolder folder;
  FakeServer server;
  std::ostringstream early;
  std::chrono::nanoseconds cpu{0};
  std::chrono::nanoseconds cpuStep{0};
  std::size_t memoryLimit = 0;
  std::vector<std::string> accountNames;
  std::vector<std::string> passwordsSeen;
  std::unique_ptr<server::GameModes> host;
};

using Lines = std::vector<std::string>;

// Early connects and is named before the host exists, so the host hears of Early at Attach:
// "start" counts 1 player, then Early's join comes. Ann's connect shows an empty name because it
// fires before Name. Early leaves with reason "shutdown" before "stop". Floats print with a
// decimal point, so 2 shows as "2.0".
TEST_F(HostTest, EventsArriveInOrderWithTheirArguments) {
  Write("game", R"(
    local function show(p) return p.name .. "#" .. p.id end
    on("start", function() print("start", #players()) end)
    on("stop", function() print("stop") end)
    on("connect", function(p) print("connect", p.id, p.name, p.address, tostring(p.bot)) end)
    on("join", function(p) p.data.joins = (p.data.joins or 0) + 1; print("join", show(p), p.data.joins) end)
    on("rename", function(p, old) print("rename", old, show(p)) end)
    on("chat", function(p, text) print("chat", show(p), text) end)
    on("move", function(p, x, y, z, on_foot) print("move", show(p), x, y, z, tostring(on_foot), p.x, tostring(p.has_position)) end)
    on("pos", function(p, x, y, z) print("pos", show(p), x, y, z, p.position.x, p.position.z) end)
    on("duck", function(p, ducking) print("duck", show(p), tostring(ducking), tostring(p.ducking)) end)
    on("jump", function(p) print("jump", show(p), p.data.joins) end)
    on("leave", function(p, reason) print("leave", show(p), reason) end)
  )");
  const int early = server.Connect();  // before the host: heard of at Attach
  server.Name(early, "Early");
  Start();
  const int ann = server.Connect("10.0.0.9:7000");
  server.Name(ann, "Ann");
  server.Name(ann, "Anna");
  EXPECT_TRUE(host->Chat(ann, "hello").relay);
  server.Move(ann, 1.5f, 2, 3, false);
  server.Pos(ann, 4, 5, 6);
  server.slots[ann].ducking = true;
  host->Ducked(ann, true);
  host->Jumped(ann);
  server.Leave(ann, LeaveReason::kLost);
  host->ShuttingDown();
  EXPECT_EQ(Printed(), (Lines{"start\t1", "join\tEarly#0\t1", "connect\t1\t\t10.0.0.9:7000\tfalse",
                              "join\tAnn#1\t1", "rename\tAnn\tAnna#1", "chat\tAnna#1\thello",
                              "move\tAnna#1\t1.5\t2.0\t3.0\tfalse\t1.5\ttrue", "pos\tAnna#1\t4.0\t5.0\t6.0\t4.0\t6.0",
                              "duck\tAnna#1\ttrue\ttrue", "jump\tAnna#1\t1", "leave\tAnna#1\tlost",
                              "leave\tEarly#0\tshutdown", "stop"}));
}


// Each handler sees the text the one before it left. false drops the line and stops the chain, a
// string replaces the text, and nil or true keeps it. A handler that raises is logged and the text
// passes on unchanged, as "boom" shows.
TEST_F(HostTest, ChatVerdictsChainAcrossHandlersAndModes) {
  // Modes run in folder order: "a" then "b"; each handler sees what the one before left.
  Write("a", R"(
    on("chat", function(p, text) if text == "secret" then return false end end)
    on("chat", function(p, text) return text:gsub("darn", "****") end)
    on("chat", function(p, text) if text == "boom" then error("boom") end return nil end)
  )");
  Write("b", R"(
    on("chat", function(p, text) if text:find("^upper ") then return text:upper() end return true end)
    on("chat", function(p, text) if text == "HUSH" then return false end print("saw", text) end)
  )");
  Start();
  const int ann = server.Join("Ann");
  struct Case {
    std::string said;
    bool relay;
    std::string relayed;
  };
  // "secret" is dropped by mode a's first handler, so b never prints "saw secret". For "upper
  // darn", a first masks it and b then upper-cases the masked text.
  const std::vector<Case> cases = {
      {"hello", true, "hello"},          {"oh darn it", true, "oh **** it"}, {"secret", false, ""},
      {"upper darn", true, "UPPER ****"}, {"upper hush", true, "UPPER HUSH"}, {"boom", true, "boom"},
  };
  for (const Case& c : cases) {
    const server::ChatVerdict verdict = host->Chat(ann, c.said);
    EXPECT_EQ(verdict.relay, c.relay) << c.said;
    if (c.relay) {
      EXPECT_EQ(verdict.text, c.relayed) << c.said;
    }
  }
  // Lower-case "hush" does not match b's "^upper " pattern, so its first handler returns true, and
  // its second compares against "HUSH" only; the line is relayed and printed.
  const server::ChatVerdict hushed = host->Chat(ann, "hush");  // "b"'s first handler never upper-cases it
  EXPECT_TRUE(hushed.relay);
  EXPECT_EQ(Printed("b"), (Lines{"saw\thello", "saw\toh **** it", "saw\tUPPER ****", "saw\tUPPER HUSH", "saw\tboom",
                                 "saw\thush"}));
  ASSERT_EQ(Printed("a").size(), 1u);
  // main.lua:4 is the third handler, because the raw string opens with a newline.
  EXPECT_NE(Printed("a")[0].find("boom (in handler \"chat\" (main.lua:4)"), std::string::npos) << Printed("a")[0];
}

// Command names match whatever their case: "/SAY" reaches "Say", and commands() lists it as "say".
// The rest loses its leading spaces but keeps its inner and trailing ones. Both modes' "say" run.
// An empty help shows as a trailing space.
TEST_F(HostTest, CommandsGetWordsAndRestAndUnknownOnesAnswerTheSender) {
  Write("a", R"(
    command("Say", function(p, args, rest) print("say", p.name, #args, table.concat(args, "|"), "[" .. rest .. "]") end, "say it")
    command("kick-me", function(p) p:kick("asked") end)
  )");
  Write("b", R"(
    command("say", function(p, args, rest) print("b say", rest) end)
    command("list", function(p)
      for _, c in ipairs(commands()) do p:send(c.mode .. " /" .. c.name .. " " .. c.help) end
    end)
  )");
  Start();
  const int ann = server.Join("Ann");
  host->Command(ann, "/SAY  hello   big world ");
  host->Command(ann, "/say");
  host->Command(ann, "/nope x y");
  host->Command(ann, "/");
  host->Command(ann, "/list");
  EXPECT_EQ(Printed("a"), (Lines{"say\tAnn\t3\thello|big|world\t[hello   big world ]", "say\tAnn\t0\t\t[]"}));
  EXPECT_EQ(Printed("b"), (Lines{"b say\thello   big world ", "b say\t"}));
  EXPECT_EQ(server.ChatTo(ann), (Lines{"Unknown command /nope", "Unknown command /", "a /kick-me ", "a /say say it",
                                       "b /list ", "b /say "}));
  // A kick from a mode reaches the server's kick path with the reason and the mode's name.
  host->Command(ann, "/kick-me");
  EXPECT_EQ(server.kicks, (Lines{"kick Ann (asked) by mode a"}));

  // With a /help somewhere, the answer points at it.
  Write("c", "command('help', function(p) end)\n");
  Console("reload c");
  server.chat.clear();
  const int bob = server.Join("Bob");
  host->Command(bob, "/what");
  EXPECT_EQ(server.ChatTo(bob), (Lines{"Unknown command /what; /help lists the commands"}));
}

// Forty moves each at 50 ms steps make two seconds, so the handler capped at 2 a second runs 4
// times per player, while the uncapped one sees all 80. At i == 25, Ann's move into the box still
// fires "enter", though the capped handler skips it.
TEST_F(HostTest, PerSecondLimitsAHandlerPerPlayerAndAreasStillSeeEveryMove) {
  Write("game", R"(
    counts = {}
    on("move", function(p) counts[p.name] = (counts[p.name] or 0) + 1 end, {per_second = 2})
    local all = 0
    on("move", function(p) all = all + 1 end)
    local zone = area.box(10, -1, -1, 11, 1, 1)
    on("enter", function(p, a) print("enter", p.name, a.kind) end)
    command("counts", function() print("counts", counts.Ann, counts.Bob, all) end)
  )");
  Start();
  const int ann = server.Join("Ann");
  const int bob = server.Join("Bob");
  // Two seconds of moves at 20 a second each; Ann steps into the box once.
  for (int i = 0; i < 40; ++i) {
    server.Move(ann, i == 25 ? 10.5f : 0.0f, 0, 0);
    server.Move(bob, 0, 0, 0);
    server.now += 50;
  }
  host->Command(ann, "/counts");
  EXPECT_EQ(Printed(), (Lines{"enter\tAnn\tbox", "counts\t4\t4\t80"}));
}

TEST_F(HostTest, AreasTellEnterAndExitForSpheresBoxesAndPlayersAround) {
  Write("game", R"(
    local ring = area.sphere(0, 0, 0, 10)
    local box = area.box(100, 100, 0, 90, 90, 10)
    on("enter", function(p, a) print("enter", p.name, a.kind, a.id) end)
    on("exit", function(p, a) print("exit", p.name, a.kind, a.id) end)
    on("leave", function(p) print("leave", p.name) end)
    command("around", function(p) print("around", area.around(p, 5).id) end)
    command("drop", function() print("dropped", tostring(box:remove()), tostring(box:remove())) end)
    command("here", function(p) area.sphere(p.x, p.y, p.z, 0.5) end)
    command("who", function(p)
      local names = {}
      for _, q in ipairs(ring:players()) do names[#names + 1] = q.name end
      print("who", table.concat(names, ","), tostring(ring:contains(p)), tostring(box:contains(p)))
    end)
  )");
  Start();
  // The panel's view of them: the mode, the id, the shape.
  const std::vector<server::AreaState> shown = host->Areas();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].mode, "game");
  EXPECT_EQ(shown[0].name, "1");
  EXPECT_EQ(shown[0].kind, "sphere");
  EXPECT_EQ(shown[0].radius, 10.0F);
  EXPECT_EQ(shown[1].kind, "box");
  EXPECT_EQ(shown[1].x, 95.0F);
  EXPECT_EQ(shown[1].lowX, 90.0F);
  EXPECT_EQ(shown[1].highZ, 10.0F);
  const int ann = server.Join("Ann");
  const int bob = server.Join("Bob");
  server.Move(ann, 5, 0, 0);
  server.Move(ann, 95, 95, 5);
  server.Pos(bob, 0, 0, 0);
  host->Command(bob, "/who");
  host->Command(ann, "/around");
  // Bob, placed at the origin by Pos, leaves the ring. Ann's 5-unit area is 2 units away from him,
  // so he enters it as well.
  server.Move(bob, 93, 95, 5);   // out of the ring, into the box and around Ann
  server.Move(ann, 50, 50, 5);   // Ann leaves the box and takes her area away from Bob
  server.Move(ann, 94, 95, 5);
  // Removing the box fires exits for both players inside it. The first remove returns true and the
  // second false.
  host->Command(ann, "/drop");
  // The new sphere gets id 4, and Bob is only found inside it on the next pass, which Advance(1)
  // triggers.
  host->Command(bob, "/here");   // Bob stands inside the new area: he enters at the next pass
  server.Advance(1);
  // Ann's own area goes with her, so Bob's "exit around 3" is printed before Ann's "leave".
  server.Leave(ann);             // her area goes with her
  EXPECT_EQ(Printed(), (Lines{"enter\tAnn\tsphere\t1",
                              "exit\tAnn\tsphere\t1",
                              "enter\tAnn\tbox\t2",
                              "enter\tBob\tsphere\t1",
                              "who\tBob\ttrue\tfalse",
                              "around\t3",
                              "exit\tBob\tsphere\t1",
                              "enter\tBob\tbox\t2",
                              "enter\tBob\taround\t3",
                              "exit\tAnn\tbox\t2",
                              "exit\tBob\taround\t3",
                              "enter\tAnn\tbox\t2",
                              "enter\tBob\taround\t3",
                              "exit\tAnn\tbox\t2",
                              "exit\tBob\tbox\t2",
                              "dropped\ttrue\tfalse",
                              "enter\tBob\tsphere\t4",
                              "exit\tBob\taround\t3",
                              "leave\tAnn"}));
}

// The bot walks at 20 units a second, and its moves come 100 ms apart: 2 units a step, from 5100
// to 5500 to reach (10,0,0). At 5500 it enters the radius-1 sphere there. One step later, at
// (10,2,0), it is 2 units off, so it exits at 5600. A point may be given by position or as x/y/z
// fields.
TEST_F(HostTest, BotsWalkTheirPathOnTheClockAndEnterAreas) {
  Write("game", R"(
    on("start", function()
      bot = add_bot("Runner")
      print("bot", bot.name, tostring(bot.bot), bot.address, tostring(bot:arrived()))
      area.sphere(10, 0, 0, 1)
    end)
    on("join", function(p) print("join", p.name) end)
    on("enter", function(p) print("enter", p.name, now()) end)
    on("exit", function(p) print("exit", p.name, now()) end)
    on("move", function(p) print("move", p.name) end)
    on("duck", function(p) print("duck", p.name) end)
    command("go", function()
      bot:follow({{10, 0, 0}, {x = 10, y = 10, z = 0}}, 20)
      bot:duck(true)
      print("walking", tostring(bot:arrived()))
    end)
    command("check", function(p)
      print("arrived", tostring(bot:arrived()), bot.x, bot.y, tostring(player(bot.id).ducking))
      print(p:teleport(1, 2, 3))
      print(pcall(p.move_to, p, 1, 2, 3))
      print(pcall(bot.follow, bot, {}, 1))
      print(pcall(bot.follow, bot, {{1, 2}}, 1))
      print(pcall(bot.follow, bot, {{1, 2, 3}}, 0))
    end)
    command("place", function() bot:move_to(10, 0, 0.5) end)
  )");
  Start();
  const int ann = server.Join("Ann");
  // The bot is added in the start handler, which runs at Attach, before Ann joins; so "join
  // Runner" comes first.
  host->Command(ann, "/go");
  server.Advance(1000);
  host->Command(ann, "/check");
  host->Command(ann, "/place");
  const Lines printed = Printed();
  const Lines expected = {"join\tRunner",
                          "bot\tRunner\ttrue\tbot\ttrue",
                          "join\tAnn",
                          "walking\tfalse",
                          "enter\tRunner\t5500",
                          "exit\tRunner\t5600",
                          "arrived\ttrue\t10.0\t10.0\ttrue",
                          "nil\ta client that follows the protocol cannot be told to move its own character"};
  // Four more lines follow the expected ones: the move_to error, the three refused paths, and,
  // last, the enter fired by /place.
  ASSERT_GE(printed.size(), expected.size() + 4) << ::testing::PrintToString(printed);
  EXPECT_EQ(Lines(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_NE(printed[8].find("false\tmove_to: Ann is not a bot"), std::string::npos) << printed[8];
  EXPECT_NE(printed[9].find("a path has 1 to"), std::string::npos) << printed[9];
  EXPECT_NE(printed[10].find("point 1 has no number z"), std::string::npos) << printed[10];
  EXPECT_NE(printed[11].find("the speed must be a number above 0"), std::string::npos) << printed[11];
  EXPECT_EQ(printed.back(), "enter\tRunner\t6000");
  // The last move keeps the clock at 6000 because move_to places the bot at once, inside the
  // sphere at (10,0,0): hence the final "enter Runner 6000".
  EXPECT_EQ(server.botMoves, (Lines{"5100 2 0 0", "5200 4 0 0", "5300 6 0 0", "5400 8 0 0", "5500 10 0 0",
                                    "5600 10 2 0", "5700 10 4 0", "5800 10 6 0", "5900 10 8 0", "6000 10 10 0",
                                    "6000 10 0 0.5"}));
  EXPECT_EQ(host->NextDue(), -1) << "nothing walks any more";
}

// At 400 units a second, one 100 ms step covers 40 units, which passes both points. The bot is
// still placed at 10 and then at 20, and each placing fires its enter. bot:stop() in the second
// enter leaves the bot at 20, so no move to 40 is made.
TEST_F(HostTest, AFastBotIsPlacedAtEachPointItWalksThroughAndAHandlerThereCanStopIt) {
  Write("game", R"(
    on("start", function()
      bot = add_bot("Racer")
      first = area.sphere(10, 0, 0, 1)
      second = area.sphere(20, 0, 0, 1)
    end)
    on("enter", function(p, a)
      print("enter", a.id == first.id and "first" or "second")
      if a.id == second.id then bot:stop() end
    end)
    command("go", function() bot:follow({{10, 0, 0}, {20, 0, 0}, {50, 0, 0}}, 400) end)
  )");
  Start();
  const int ann = server.Join("Ann");
  host->Command(ann, "/go");
  server.Advance(1000);
  // One step of 40 units goes through both points; the stop at the second
  // keeps the bot there rather than where the step would have ended.
  EXPECT_EQ(Printed(), (Lines{"enter\tfirst", "enter\tsecond"}));
  ASSERT_EQ(server.botMoves.size(), 2u) << ::testing::PrintToString(server.botMoves);
  EXPECT_NE(server.botMoves[0].find(" 10 0 0"), std::string::npos) << server.botMoves[0];
  EXPECT_NE(server.botMoves[1].find(" 20 0 0"), std::string::npos) << server.botMoves[1];
  EXPECT_EQ(host->NextDue(), -1) << "the stopped bot walks on";
}

// The server's clock reads 5000 when the host starts, and timers made while main.lua loads count
// from then too. NextDue 5000 is the after(0) queued in start. A timer that raises is logged, but
// an `every` keeps going: tick 3 still runs at 5300. The second cancel of one timer returns false.
TEST_F(HostTest, TimersRunOnTheServersClock) {
  Write("game", R"(
    after(100, function() print("from main", now()) end)
    on("start", function()
      print("start", now())
      after(250, function() print("after", now()) end)
      local n = 0
      ticker = every(100, function()
        n = n + 1
        print("every", now(), n)
        if n == 2 then error("tick fails") end
      end)
      local doomed = after(150, function() print("never") end)
      print("cancel", tostring(cancel(doomed)), tostring(cancel(doomed)))
      after(0, function() print("soon", now()) end)
    end)
    command("stop", function() print("cancel ticker", tostring(cancel(ticker))) end)
    command("bad", function()
      print(pcall(every, 0, function() end)) print(pcall(after, -1, function() end))
      -- The clock plus these would overflow.
      print(pcall(every, math.maxinteger, function() end)) print(pcall(after, math.maxinteger, function() end))
    end)
  )");
  Start();
  // The after(0) from start is due at once; it has not run yet, because nothing has advanced the
  // clock.
  EXPECT_EQ(host->NextDue(), 5000);
  // Runs everything due up to 5350: the first tick, the after(100) from main.lua, the error on
  // tick 2, "after" at 5250 and tick 3.
  server.Advance(350);
  const int ann = server.Join("Ann");
  host->Command(ann, "/stop");
  server.Advance(1000);
  host->Command(ann, "/bad");
  const Lines printed = Printed();
  ASSERT_EQ(printed.size(), 14u) << ::testing::PrintToString(printed);
  EXPECT_EQ(Lines(printed.begin(), printed.begin() + 6),
            (Lines{"start\t5000", "cancel\ttrue\tfalse", "soon\t5000", "from main\t5100", "every\t5100\t1",
                   "every\t5200\t2"}));
  EXPECT_EQ(printed[6].rfind("main.lua:10: tick fails (in timer ", 0), 0u) << printed[6];
  EXPECT_EQ(Lines(printed.begin() + 7, printed.begin() + 10), (Lines{"after\t5250", "every\t5300\t3", "cancel ticker\ttrue"}));
  // math.maxinteger would overflow once added to the clock, so it gets the same range error as 0
  // and -1.
  EXPECT_NE(printed[10].find("every: the interval must be 1 to 31536000000 ms"), std::string::npos) << printed[10];
  EXPECT_NE(printed[11].find("after: the delay must be 0 to 31536000000 ms"), std::string::npos) << printed[11];
  EXPECT_EQ(printed[12], printed[10]);
  EXPECT_EQ(printed[13], printed[11]);
  EXPECT_EQ(host->NextDue(), -1);
}

// Hostile text goes in as bound parameters and comes back as stored. The second value is the
// text's length: 25 and 12 characters. Rows are ordered by it, so the shorter text comes first,
// and true is stored as 1. After "reload game", p.data starts empty again (seen is nil), but the
// rows remain. db:first answers nil when no row matches.
TEST_F(HostTest, DatabaseKeepsHostileTextAsDataAndStaysOpenAcrossReloads) {
  Write("game", R"lua(
    db:exec("CREATE TABLE IF NOT EXISTS scores(name TEXT, score INTEGER, ratio REAL, flag)")
    on("start", function() print("start") end)
    on("stop", function() print("stop") end)
    on("join", function(p) print("join", p.name, tostring(p.data.seen)) p.data.seen = true end)
    command("add", function(p, args, rest)
      print("changed", db:exec("INSERT INTO scores VALUES (?, ?, ?, ?)", rest, #rest, 0.5, true))
    end)
    command("top", function()
      for _, r in ipairs(db:rows("SELECT name, score, ratio, flag FROM scores ORDER BY score")) do
        print(r.name, r.score, r.ratio, r.flag)
      end
      print("first", db:first("SELECT count(*) AS n FROM scores WHERE name = ?", "nobody").n,
            tostring(db:first("SELECT * FROM scores WHERE 0")))
    end)
    command("bad", function()
      print(pcall(db.exec, db, "DROP TABLE scores; SELECT 1"))
      print(pcall(db.exec, db, "INSERT INTO scores VALUES (?, 1, 1, 1)", {}))
      print(pcall(db.rows, db, "SELECT * FROM nowhere"))
    end)
  )lua");
  Start();
  const int ann = server.Join("Ann");
  host->Command(ann, "/add '); DROP TABLE scores; --");
  host->Command(ann, "/add x' OR '1'='1");
  host->Command(ann, "/bad");
  EXPECT_EQ(Console("reload game"), "game: loaded\n");
  host->Command(ann, "/top");
  const Lines printed = Printed();
  // 13 lines: 4 before /bad, 3 errors, stop and start from the reload, Ann's join, 2 rows and the
  // "first" line.
  ASSERT_EQ(printed.size(), 13u) << ::testing::PrintToString(printed);
  EXPECT_EQ(Lines(printed.begin(), printed.begin() + 4), (Lines{"start", "join\tAnn\tnil", "changed\t1", "changed\t1"}));
  EXPECT_NE(printed[4].find("false\t"), std::string::npos);
  EXPECT_NE(printed[4].find("more than one SQL statement"), std::string::npos) << printed[4];
  EXPECT_NE(printed[5].find("only nil, booleans, numbers and strings can be stored"), std::string::npos) << printed[5];
  EXPECT_NE(printed[6].find("no such table: nowhere"), std::string::npos) << printed[6];
  EXPECT_NE(printed[6].find("'game'"), std::string::npos) << "the store's line names the mode: " << printed[6];
  EXPECT_EQ(Lines(printed.begin() + 7, printed.end()),
            (Lines{"stop", "start", "join\tAnn\tnil", "x' OR '1'='1\t12\t0.5\t1", "'); DROP TABLE scores; --\t25\t0.5\t1",
                   "first\t0\tnil"}));
}

// Each load failure is one line, and the other modes still load. a has a syntax error and d raises
// while loading. b has no main.lua and e's settings are not a table, so both are skipped. c reads
// its settings.lua through the `settings` global.
TEST_F(HostTest, AModeThatFailsToLoadIsOneLineAndTheOthersRun) {
  Write("a", "on('chat', function()\n  return 1 +\nend)\n");
  folder.write("modes/b/readme.txt", "not a mode");
  Write("c", "print('c loaded', settings.greeting, settings.admins[2])\non('start', function() print('c start') end)\n");
  folder.write("modes/c/settings.lua", "return { greeting = 'hi', admins = {'Boss', 'Chief'} }\n");
  Write("d", "local x = nil\nx.field = 1\n");
  Write("e", "print('e loaded')\n");
  folder.write("modes/e/settings.lua", "return 42\n");
  // Without Attach, the load lines land in `early`, and no start handler has run yet.
  Start(false);
  const std::string modes = (folder.path() / "modes").string();
  std::istringstream lines(early.str());
  Lines before;
  for (std::string line; std::getline(lines, line);) before.push_back(line);
  ASSERT_EQ(before.size(), 5u) << early.str();
  EXPECT_EQ(before[0].rfind("[a] main.lua:3: unexpected symbol near 'end'", 0), 0u) << before[0];
  EXPECT_EQ(before[1], "[b] no main.lua in " + modes + "/b; skipped");
  EXPECT_EQ(before[2], "[c] c loaded\thi\tChief");
  EXPECT_EQ(before[3].rfind("[d] main.lua:2: attempt to index a nil value", 0), 0u) << before[3];
  EXPECT_EQ(before[4], "[e] settings.lua must return a table; skipped");
  // Only c runs "start": a, d and e did not load, and b is no mode.
  host->Attach(&server);
  EXPECT_EQ(Printed("c"), (Lines{"c start"}));
  const std::string scripts = Console("scripts");
  EXPECT_NE(scripts.find("a: not loaded: a: main.lua:3: unexpected symbol"), std::string::npos) << scripts;
  EXPECT_NE(scripts.find("c: running; handlers: start 1; commands: none; memory "), std::string::npos) << scripts;
  EXPECT_EQ(scripts.find("b:"), std::string::npos) << scripts;
  // The panel's view: each mode with its newest fault.
  std::map<std::string, std::string> states;
  for (const server::ModeState& state : host->States()) states[state.name] = state.error;
  EXPECT_EQ(states["a"].rfind("a: main.lua:3: unexpected symbol", 0), 0u) << states["a"];
  ASSERT_EQ(states.count("c"), 1u);
  EXPECT_EQ(states["c"], "");
  // Rewriting d and reloading it by name brings it up and runs its start handler.
  Write("d", "on('start', function() print('d fixed') end)\n");
  EXPECT_EQ(Console("reload d"), "d: loaded\n");
  EXPECT_EQ(Printed("d"), (Lines{"d fixed"}));
  // A database that cannot open is one line; the mode runs and its db calls raise that line.
  Write("no db", "on('start', function() print(pcall(db.rows, db, 'SELECT 1')) end)\n");
  EXPECT_EQ(Console("reload no db"), "no db: loaded\n");
  const Lines noDb = Printed("no db");
  ASSERT_EQ(noDb.size(), 2u) << ::testing::PrintToString(noDb);
  EXPECT_NE(noDb[0].find("'no db'"), std::string::npos) << noDb[0];
  EXPECT_EQ(noDb[1].rfind("false\t", 0), 0u) << noDb[1];
  EXPECT_NE(noDb[1].find(noDb[0]), std::string::npos) << noDb[1];
  EXPECT_EQ(Console("reload zz"), "no game mode zz (a folder with a main.lua in " + modes + ")\n");
  std::ostringstream ignored;
  // A reload with no mode name is left to the server, so the host returns false for it.
  EXPECT_FALSE(host->RunConsoleCommand("reload", ignored)) << "a bare reload is the server's own";
}

// Each reading of the clock moves it 10 µs, so the endless loop reaches the 50 ms time limit. The
// table-filling loop reaches the 4 MB memory limit first. Eight failing lines print five errors at
// once; the other three are summed up in one line after a second has passed.
TEST_F(HostTest, HandlerErrorsAreLimitedAndRunawayHandlersAreStopped) {
  Write("game", R"(
    on("chat", function(p, text)
      if text == "spin" then while true do end end
      if text == "grow" then local t = {} for i = 1, 1e9 do t[i] = ("x"):rep(64) .. i end end
      if text == "fail" then error("failed on " .. text) end
      return "fine " .. text
    end)
  )");
  cpuStep = std::chrono::microseconds(10);
  // 4 << 20 bytes is 4 MB, the size the error message names.
  memoryLimit = 4 << 20;
  Start();
  const int ann = server.Join("Ann");
  for (int i = 0; i < 8; ++i) host->Chat(ann, "fail");
  EXPECT_EQ(Printed().size(), 5u);
  server.Advance(1000);
  Lines printed = Printed();
  ASSERT_EQ(printed.size(), 6u);
  EXPECT_EQ(printed[5], "3 more error lines held back");

  EXPECT_EQ(host->Chat(ann, "spin").text, "spin") << "a failed handler passes the line";
  EXPECT_EQ(host->Chat(ann, "grow").text, "grow");
  EXPECT_EQ(host->Chat(ann, "ok").text, "fine ok") << "the mode runs on after both";
  printed = Printed();
  ASSERT_EQ(printed.size(), 8u);
  EXPECT_NE(printed[6].find("handler \"chat\" (main.lua:2) stopped: time limit of 50 ms exceeded"), std::string::npos)
      << printed[6];
  EXPECT_NE(printed[7].find("memory limit of 4 MB reached"), std::string::npos) << printed[7];
  const std::string scripts = Console("scripts");
  // Ten errors: the eight "fail" lines plus the stopped spin and grow.
  EXPECT_NE(scripts.find("errors 10 (last: game: "), std::string::npos) << scripts;
  EXPECT_NE(scripts.find("; cpu "), std::string::npos) << scripts;
}

// ReloadAll stops and restarts every mode in folder order. The old Helper leaves with reason
// "left", which mode "other" hears. The restarted mode makes a new Helper and hears Ann join
// again. The server is left with two slots: Ann and the new Helper.
TEST_F(HostTest, ReloadAllRestartsEveryModeAndRemovesTheirBots) {
  Write("game", R"(
    on("start", function() print("start") helper = add_bot("Helper") end)
    on("stop", function() print("stop") end)
    on("join", function(p) print("join", p.name) end)
    on("leave", function(p, why) print("leave", p.name, why) end)
  )");
  Write("other", "on('leave', function(p, why) print('leave', p.name, why) end)\n");
  Start();
  server.Join("Ann");
  std::ostringstream out;
  host->ReloadAll(out);
  EXPECT_EQ(out.str(), "game: loaded\nother: loaded\n");
  EXPECT_EQ(Printed(), (Lines{"start", "join\tHelper", "join\tAnn", "stop", "start", "join\tHelper", "join\tAnn"}));
  EXPECT_EQ(Printed("other"), (Lines{"leave\tHelper\tleft"}));
  EXPECT_EQ(server.slots.size(), 2u) << "the old Helper went, the new one came";
}

// After accounts.use(), the host answers /register and /login itself, matching the names whatever
// their case. The mode's own /login never runs. A name that has an account must be proven within
// 60 s of joining; a player who logs in keeps it even after that time.
TEST_F(HostTest, AccountsProveNamesAndTheLineNeverShows) {
  Write("game", R"(
    accounts.use()
    on("login", function(p, account) print("login", p.name, account, p.account) end)
    on("join", function(p) print("join", p.name, tostring(p.account)) end)
    command("has", function(p, args) print("exists", args[1], tostring(accounts.exists(args[1]))) end)
    command("login", function() print("a mode's /login must not see the line") end)
  )");
  accountNames = {"Boss"};
  Start();
  const int ann = server.Join("Ann");
  // The whole rest of the line is the password, spaces and all, as passwordsSeen shows.
  host->Command(ann, "/register hunter2 and more");
  host->Command(ann, "/has Ann");
  const int boss = server.Join("Boss");
  host->Command(boss, "/login wrong-pass");
  host->Command(boss, "/LOGIN right");
  // 61000 ms passes the 60000 ms hold, yet Boss keeps the name because the login came in time.
  server.Advance(61000);
  EXPECT_EQ(server.slots.at(boss).name, "Boss") << "a name proven in time stays";
  EXPECT_EQ(server.ChatTo(ann), (Lines{"registered; you are logged in"}));
  EXPECT_EQ(server.ChatTo(boss), (Lines{"The name Boss has an account: log in with /login PASSWORD within 60 s, or you "
                                        "will be renamed",
                                        "wrong password", "logged in"}));
  const auto said = server.chat;
  server.Leave(boss);
  server.chat.clear();
  // The unproven Boss keeps the name at 59999 ms and is renamed to Guest when the 60000th ms
  // passes.
  const int fake = server.Join("Boss");
  server.Advance(59999);
  EXPECT_EQ(server.slots.at(fake).name, "Boss");
  server.Advance(1);
  EXPECT_EQ(server.slots.at(fake).name, "Guest");
  EXPECT_EQ(Printed(), (Lines{"join\tAnn\tnil", "login\tAnn\tAnn\tAnn", "exists\tAnn\ttrue", "join\tBoss\tnil",
                              "login\tBoss\tBoss\tBoss", "join\tBoss\tnil"}));
  EXPECT_EQ(server.ChatTo(fake), (Lines{"The name Boss has an account: log in with /login PASSWORD within 60 s, or you "
                                        "will be renamed",
                                        "You did not log in as Boss in time; you are now Guest"}));
  EXPECT_EQ(passwordsSeen, (Lines{"hunter2 and more", "wrong-pass", "right"}));
  // Puts back the chat cleared after Boss left, so the check covers every line said during the
  // test.
  server.chat.insert(server.chat.end(), said.begin(), said.end());
  for (const auto& line : server.chat) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("wrong-pass"), std::string::npos) << line.text;
  }
  for (const auto& line : server.console) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// find_player takes an exact name first, whatever its case, then a prefix that matches only one
// player. So "ann" finds Ann although Anna also starts with it. "an" matches both and finds
// nothing. "b" finds Bob. The connection that was never named is left out of players().
TEST_F(HostTest, FindingPlayersAndSendingToThem) {
  Write("game", R"(
    command("find", function(p, args)
      local found = find_player(args[1])
      print(args[1], found and found.name or "nil")
    end)
    command("list", function()
      local names = {}
      for _, q in ipairs(players()) do names[#names + 1] = q.name .. "#" .. q.id end
      print(table.concat(names, ","), max_players(), tostring(player(99)), player(0).name)
    end)
    command("tell", function(p)
      broadcast("to all", "Race")
      send_to({player(0), player(2)}, "to two")
      local here = area.sphere(0, 0, 0, 5)
      after(0, function() here:send("to the area", "Zone") end)
      print(pcall(send_to, {"Ann"}, "text"))
    end)
  )");
  Start();
  const int ann = server.Join("Ann");
  server.Join("Anna");
  server.Join("Bob");
  server.Connect();  // not named: not among players() and never found
  // Each /find prints one line.
  for (const char* text : {"ann", "ANNA", "an", "b", "Bob", "x"}) host->Command(ann, std::string("/find ") + text);
  host->Command(ann, "/list");
  // Bob (id 2) moves inside the 5-unit sphere made in /tell, so the area's send in after(0)
  // reaches him once the clock moves.
  server.Move(2, 1, 1, 1);
  host->Command(ann, "/tell");
  server.Advance(1);
  const Lines printed = Printed();
  ASSERT_EQ(printed.size(), 8u) << ::testing::PrintToString(printed);
  EXPECT_EQ(Lines(printed.begin(), printed.begin() + 7),
            (Lines{"ann\tAnn", "ANNA\tAnna", "an\tnil", "b\tBob", "Bob\tBob", "x\tnil", "Ann#0,Anna#1,Bob#2\t8\tnil\tAnn"}));
  EXPECT_NE(printed[7].find("send_to: item 1 is not a player"), std::string::npos) << printed[7];
  std::vector<std::string> sent;
  for (const auto& line : server.chat) sent.push_back(std::to_string(line.to) + " " + line.from + ": " + line.text);
  // A broadcast goes to -1. The sender name given to broadcast or to an area's send is shown;
  // send_to's is empty.
  EXPECT_EQ(sent, (Lines{"-1 Race: to all", "0 : to two", "2 : to two", "2 Zone: to the area"}));
}

// Renaming to a taken name gives a numbered variant, and p:rename returns the name actually given.
// A ban reaches the server's kick list with its reason and mode, the player leaves with reason
// "banned", and log() lands in the server's records under the mode's name.
TEST_F(HostTest, RenamesBansAndLogGoThroughTheServersPaths) {
  Write("game", R"(
    on("rename", function(p, old) print("rename", old, p.name) end)
    on("leave", function(p, why) print("leave", p.name, why) end)
    command("call", function(p, args) print("given", p:rename(args[1])) end)
    command("ban", function(p, args) local q = find_player(args[1]) log("banning " .. q.name) q:ban("cheating") end)
  )");
  Start();
  const int ann = server.Join("Ann");
  server.Join("Bob");
  host->Command(ann, "/call Bob");
  host->Command(ann, "/ban bob");
  EXPECT_EQ(Printed(), (Lines{"rename\tAnn\tBob(2)", "given\tBob(2)", "banning Bob", "leave\tBob\tbanned"}));
  EXPECT_EQ(server.kicks, (Lines{"ban Bob (cheating) by mode game"}));
  EXPECT_EQ(server.records, (Lines{"mode game: banning Bob"}));
}

}  // namespace
}  // namespace orv::scripting
