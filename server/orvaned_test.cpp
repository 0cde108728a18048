// The orvaned program itself: its start-up lines, a hand-shake through it, its
// arguments, its operator console, and how it stops.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "net/transport.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;

// Every ReadLine, Receive and WaitExit in this file passes this limit, so a server that hangs
// fails the test after about ten seconds at each wait instead of blocking the run.
constexpr int kGuardMs = 10000;  // hang guard; the emulator may start programs slowly
// Each test starts this binary through ORV_TEST_EMULATOR, so the same tests run whether or not the
// build needs an emulator.
const std::string kServer = std::string(ORV_BUILD_DIR) + "/server/orvaned";

// A port that was free a moment ago: bound by a throw-away peer, then released.
std::uint16_t FreePort() {
  // Returns 0 when the probe cannot start, and every caller asserts against 0. The port is
  // released when `probe` is destroyed on return, so another process could take it before the
  // server binds.
  std::unique_ptr<orv::net::Peer> probe = orv::net::Peer::Create();
  if (!probe->Startup(1, 0)) return 0;
  return probe->GetLocalPort();
}

// The three lines every successful start prints, in this order. The default of 32 matches the runs
// that pass no --max-players, which TimestampsPrefixEveryLine also expects.
void ExpectStartupLines(ChildProcess& server, std::uint16_t port, int maxPlayers = 32) {
  EXPECT_EQ(server.ReadLine(kGuardMs), "ORVANE-MP v0.03");
  EXPECT_EQ(server.ReadLine(kGuardMs), "Server started at port " + std::to_string(port));
  EXPECT_EQ(server.ReadLine(kGuardMs), "Max players is " + std::to_string(maxPlayers));
}

// rfind with position 0 can only match at the start, so this is a prefix test. A nullopt line,
// where nothing came within the guard, counts as no match.
bool StartsWith(const std::optional<std::string>& line, const std::string& prefix) {
  return line.has_value() && line->rfind(prefix, 0) == 0;
}

// Receives until `text` arrives; false when the guard runs out first.
bool ReceiveUntil(orv::bot::BotClient& bot, const std::string& text) {
  // Every other text or event is skipped. Each Receive has its own guard, so a steady stream of
  // other messages keeps the loop going past a single guard.
  for (;;) {
    const std::optional<orv::bot::Incoming> in = bot.Receive(kGuardMs);
    if (!in) return false;
    if (orv::bot::Describe(*in) == text) return true;
  }
}

// Joins a bot and reads the server's three lines about it.
void JoinAndExpectLines(orv::bot::BotClient& bot, ChildProcess& server, std::uint16_t port, int id) {
  // ASSERT inside a void helper returns only from the helper, so the calling test goes on after a
  // failed join. `id` is the player number the server should give: 0 for the first bot to join, 1
  // for the second.
  ASSERT_EQ(bot.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
  EXPECT_EQ(server.ReadLine(kGuardMs), "New player connected");
  const std::optional<std::string> joined = server.ReadLine(kGuardMs);
  // The client's port is the system's choice, so only the part up to the colon is checked. The
  // streamed line shows what actually came when the check fails.
  EXPECT_TRUE(StartsWith(joined, "Player " + std::to_string(id) + " joins from 127.0.0.1:")) << joined.value_or("");
  EXPECT_EQ(server.ReadLine(kGuardMs), "New player name is " + bot.name());
}

TEST(Orvaned, StartsHandsShakesAndStopsCleanlyOnSigterm) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  ChildProcess server;
  // No input text and no keepInputOpen are passed, so the server's standard input is closed, which
  // is the case the comment before the signal describes.
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port)}));
  ExpectStartupLines(server, port);

  orv::bot::BotClient probe("probe");
  std::vector<orv::bot::Incoming> seen;
  // Join puts into `seen` what arrived while joining. The two further Receive calls take the rest,
  // and value() throws if either does not come in time, which fails the test. Together they must
  // form exactly this four-item sequence.
  ASSERT_EQ(probe.Join("127.0.0.1", port, kGuardMs, &seen), orv::bot::JoinResult::Joined);
  std::vector<std::string> lines;
  for (const auto& in : seen) lines.push_back(orv::bot::Describe(in));
  for (int k = 0; k < 2; ++k) lines.push_back(orv::bot::Describe(probe.Receive(kGuardMs).value()));
  EXPECT_EQ(lines, (std::vector<std::string>{"[connection accepted]", "accept", "ok", "Connected .. ok"}));
  EXPECT_EQ(server.ReadLine(kGuardMs), "New player connected");
  EXPECT_TRUE(StartsWith(server.ReadLine(kGuardMs), "Player 0 joins from 127.0.0.1:"));
  EXPECT_EQ(server.ReadLine(kGuardMs), "New player name is probe");

  // Its standard input is closed (as under a service manager): it runs on.
  server.Signal(SIGTERM);
  // Status 0 and "Server stopped" as the only remaining output show that SIGTERM took the normal
  // shutdown path, not a kill.
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  EXPECT_EQ(server.RestOfOutput(), "Server stopped\n");
}

// The first transport event `bot` sees, with every text before it; nullopt
// when the guard runs out first.
std::optional<std::uint8_t> FirstEvent(orv::bot::BotClient& bot, std::vector<std::string>* texts) {
  // Texts are kept in arrival order so the caller can check the last one before the event.
  for (;;) {
    const std::optional<orv::bot::Incoming> in = bot.Receive(kGuardMs);
    if (!in) return std::nullopt;
    if (in->isEvent) return in->eventId;
    texts->push_back(in->text);
  }
}

// A service manager stops with SIGTERM, a terminal with Ctrl+C: either must
// close the players' connections as "quit" does, so each client sees the
// leave at once instead of a time-out seconds later.
TEST(Orvaned, AStopSignalClosesEveryConnectionAsQuitDoes) {
  // Each signal gets a fresh server and port. SCOPED_TRACE tags failures with the signal's number.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    ChildProcess server;
    ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port)}));
    ExpectStartupLines(server, port);
    orv::bot::BotClient alice("alice");
    orv::bot::BotClient bob("bob");
    JoinAndExpectLines(alice, server, port, 0);
    JoinAndExpectLines(bob, server, port, 1);

    // One signal must reach both bots. Each must see the disconnection notification as its first
    // event, with the shutdown text as the last text before it.
    server.Signal(signal);
    for (orv::bot::BotClient* bot : {&alice, &bob}) {
      std::vector<std::string> texts;
      const std::optional<std::uint8_t> event = FirstEvent(*bot, &texts);
      ASSERT_TRUE(event.has_value()) << bot->name();
      // Comparing names on both sides makes a mismatch print readable event names rather than bare
      // numbers.
      EXPECT_EQ(orv::bot::EventName(*event), orv::bot::EventName(orv::net::ID_DISCONNECTION_NOTIFICATION))
          << bot->name();
      ASSERT_FALSE(texts.empty()) << bot->name();
      EXPECT_EQ(texts.back(), "Server: the server is shutting down") << bot->name();
    }
    EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  }
}

// The port is bound before anything claims the server started, and a failure
// names the system's own reason.
TEST(Orvaned, APortThatCannotBeBoundEndsTheServerWithTheSystemsReason) {
  // `holder` keeps the port bound for the whole test, so the first row fails with "in use".
  std::unique_ptr<orv::net::Peer> holder = orv::net::Peer::Create();
  ASSERT_TRUE(holder->Startup(1, 0));
  const std::string port = std::to_string(holder->GetLocalPort());
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{"--port", port}, "Port " + port + " could not be bound: Address already in use; exiting"},
      // An address this machine does not have (TEST-NET-3) is not "in use".
      {{"--port", port, "--bind", "203.0.113.9"},
       "Port " + port + " could not be bound on 203.0.113.9: Cannot assign requested address; exiting"},
  };
  // Each row runs its own server. The bind failure must be its very first line (no start-up lines
  // come before it), the exit status must be 1, and "Server stopped" must still follow.
  for (const auto& row : rows) {
    std::vector<std::string> args = {kServer};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess server;
    ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, args));
    EXPECT_EQ(server.ReadLine(kGuardMs), row.line);
    EXPECT_EQ(server.WaitExit(kGuardMs), 1);
    EXPECT_EQ(server.RestOfOutput(), "Server stopped\n");
  }
}

TEST(Orvaned, WaitForPortTakesThePortOnceItIsFreeAndSigintStopsIt) {
  std::unique_ptr<orv::net::Peer> holder = orv::net::Peer::Create();
  ASSERT_TRUE(holder->Startup(1, 0));
  const std::uint16_t port = holder->GetLocalPort();
  ChildProcess server;
  // --wait-for-port makes the server report the clash and keep trying instead of exiting.
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port), "--wait-for-port"}));
  EXPECT_EQ(server.ReadLine(kGuardMs), "Port " + std::to_string(port) +
                                           " could not be bound: Address already in use; waiting for it to be free");
  // Releasing the holder frees the port. Only after that may the normal start-up lines appear.
  holder.reset();
  ExpectStartupLines(server, port);
  orv::bot::BotClient probe("probe");
  JoinAndExpectLines(probe, server, port, 0);
  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  EXPECT_EQ(server.RestOfOutput(), "Server stopped\n");
}

TEST(Orvaned, ConsoleOnAPipeListsSaysKicksAndQuits) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  ChildProcess server;
  // keepInputOpen leaves a pipe to the server's standard input for console commands. --max-players
  // 3 shows up in the start-up lines and in "2 of 3 players".
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR,
                           {kServer, "--port", std::to_string(port), "--bind", "127.0.0.1", "--max-players", "3"}, "",
                           /*keepInputOpen=*/true));
  ExpectStartupLines(server, port, 3);
  orv::bot::BotClient alice("alice");
  orv::bot::BotClient bob("bob");
  JoinAndExpectLines(alice, server, port, 0);
  JoinAndExpectLines(bob, server, port, 1);

  ASSERT_TRUE(server.Write("players\n"));
  EXPECT_EQ(server.ReadLine(kGuardMs), "2 of 3 players");
  // The two rows may come in either order, hence [01] and (alice|bob). The client port, rtt and
  // time connected vary, so only their digits are checked.
  const std::regex row("  [01] (alice|bob) \\(127\\.0\\.0\\.1:[0-9]+\\)  rtt [0-9]+ ms  connected [0-9]+ s");
  for (int k = 0; k < 2; ++k) {
    const std::string line = server.ReadLine(kGuardMs).value_or("");
    EXPECT_TRUE(std::regex_match(line, row)) << line;
  }

  ASSERT_TRUE(server.Write("say Restart at noon\n"));
  EXPECT_EQ(server.ReadLine(kGuardMs), "Server: Restart at noon");
  // ReceiveUntil skips whatever each bot was sent before the broadcast.
  EXPECT_TRUE(ReceiveUntil(alice, "Server: Restart at noon"));
  EXPECT_TRUE(ReceiveUntil(bob, "Server: Restart at noon"));

  // An unknown console word prints the command list instead of failing.
  ASSERT_TRUE(server.Write("nonsense\n"));
  EXPECT_EQ(server.ReadLine(kGuardMs),
            "Commands: players | kick ID [REASON] | say TEXT | ban ID|ADDRESS [REASON] | unban ADDRESS | bans | reload | quit");

  ASSERT_TRUE(server.Write("kick 1\n"));
  EXPECT_TRUE(StartsWith(server.ReadLine(kGuardMs), "Player 1 bob (127.0.0.1:"));
  // The kicked bot gets a disconnect text and then the transport's disconnection notification. The
  // other bot gets a disconnect text carrying the kicked id, 1.
  EXPECT_TRUE(ReceiveUntil(bob, "disconnect 999"));
  EXPECT_TRUE(ReceiveUntil(bob, "[" + orv::bot::EventName(orv::net::ID_DISCONNECTION_NOTIFICATION) + "]"));
  EXPECT_TRUE(ReceiveUntil(alice, "disconnect 1"));

  alice.Leave();
  const std::optional<std::string> left = server.ReadLine(kGuardMs);
  // The line is checked by its start and by ") left" anywhere after it, because the address in
  // between varies.
  EXPECT_TRUE(StartsWith(left, "Player 0 alice (127.0.0.1:") && left->find(") left") != std::string::npos)
      << left.value_or("");

  ASSERT_TRUE(server.Write("quit\n"));
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  EXPECT_EQ(server.RestOfOutput(), "Server stopped\n");
}

TEST(Orvaned, TimestampsPrefixEveryLine) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  ChildProcess server;
  // "quit\n" is given as input at start, so the server stops right after starting. The whole
  // output is then matched at once, with a stamp of date, time and a space before each line.
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port), "--timestamps"}, "quit\n"));
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  const std::string expected = stamp + "ORVANE-MP v0\\.03\n" + stamp + "Server started at port " +
                               std::to_string(port) + "\n" + stamp + "Max players is 32\n" + stamp + "Server stopped\n";
  const std::string output = server.RestOfOutput();
  EXPECT_TRUE(std::regex_match(output, std::regex(expected))) << output;
}

// --help exits 0 with the usage text on standard output. Every other row exits 2 with an "orvaned:
// " message on standard error and nothing on standard output. In turn they are: port 0, --port
// with no value, an unknown option, a player count of 201, and a host name given to --bind.
TEST(Orvaned, HelpAndBadArguments) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } rows[] = {
      {{"--help"}, 0},
      {{"--port", "0"}, 2},
      {{"--port"}, 2},
      {{"--players", "4"}, 2},
      {{"--max-players", "201"}, 2},
      {{"--bind", "localhost"}, 2},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {kServer};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess server;
    ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, args));
    // args[0] tags which row failed.
    EXPECT_EQ(server.WaitExit(kGuardMs), row.exitCode) << row.args[0];
    if (row.exitCode == 0) {
      EXPECT_EQ(server.RestOfOutput().rfind("usage: orvaned", 0), 0u);
    } else {
      EXPECT_EQ(server.ErrorOutput().rfind("orvaned: ", 0), 0u);
      EXPECT_EQ(server.RestOfOutput(), "");
    }
  }
}

}  // namespace
