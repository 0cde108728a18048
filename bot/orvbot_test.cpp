// The orvbot program against an orvaned, both started as child processes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "testing/child_process.h"

namespace {

using orv::bot::BotClient;
using orv::testing::ChildProcess;

constexpr int kGuardMs = 10000;  // hang guard only
const std::string kBot = std::string(ORV_BUILD_DIR) + "/bot/orvbot";
const std::string kServer = std::string(ORV_BUILD_DIR) + "/server/orvaned";

// orvaned on a free loopback port, once it says it listens.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& options = {}) {
    port_ = orv::testing::FreeUdpPort();
    std::vector<std::string> args = {kServer, "--port", std::to_string(port_)};
    args.insert(args.end(), options.begin(), options.end());
    started_ = port_ != 0 && process_.Start(ORV_TEST_EMULATOR, args) &&
               process_.WaitForLine("Server started at port", kGuardMs).has_value();
  }

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }

 private:
  ChildProcess process_;
  std::uint16_t port_ = 0;
  bool started_ = false;
};

// True when `seen` holds some of `sent`, in their order, and its last.
bool InOrderEndingWithTheLast(const std::vector<std::string>& seen, const std::vector<std::string>& sent) {
  if (seen.empty() || seen.back() != sent.back()) return false;
  std::size_t next = 0;
  for (const std::string& line : seen) {
    while (next < sent.size() && sent[next] != line) ++next;
    if (next++ == sent.size()) return false;
  }
  return true;
}

// The extension's offer after each join: orvbot shows it as it shows every
// text (it answers nothing, as a client of the base protocol).
constexpr char kOffer[] = "ok ext 1 car screen";

std::string Repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t k = 0; k < times; ++k) all += text;
  return all;
}

std::string NextLine(BotClient& bot) {
  const std::optional<orv::bot::Incoming> in = bot.Receive(kGuardMs);
  return in ? orv::bot::Describe(*in) : "<nothing>";
}

TEST(Orvbot, JoinsWalksChatsPrintsAndLeaves) {
  ServerProcess host;
  ASSERT_TRUE(host.started());
  BotClient watcher("watcher");
  ASSERT_EQ(watcher.Join("127.0.0.1", host.port()), orv::bot::JoinResult::Joined);
  for (const char* expected : {"ok", "Connected .. ok", kOffer}) ASSERT_EQ(NextLine(watcher), expected);

  ChildProcess bot;
  ASSERT_TRUE(bot.Start(ORV_TEST_EMULATOR,
                        {kBot, "--port", std::to_string(host.port()), "--name", "probe",
                         "--moves", "3", "--rate", "200", "--from", "0,0,0", "--to", "10,-2,4",
                         "--linger", "1000"},
                        "hello there\n\nred \x1b[31malert\n"));
  // Moves travel on their own channel, so they are checked apart from the
  // events, whose order is exact; the last position may come twice (the
  // server sends it again, reliably, once the player has stopped). A server
  // that falls behind keeps only the newest of the moves waiting for it, so
  // an earlier move may be merged away (and its "ok" with it), never the last.
  const std::vector<std::string> expectedEvents = {
      "connect 1 probe",
      "Connected player with name probe",
      "probe: hello there",
      "probe: red ?[31malert",  // control characters are shown as '?'
      "disconnect 1",
  };
  const std::vector<std::string> expectedMoves = {
      "move 0.000000 0.000000 0.000000 1 1",
      "move 5.000000 -1.000000 2.000000 1 1",
      "move 10.000000 -2.000000 4.000000 1 1",
  };
  std::vector<std::string> events;
  std::vector<std::string> moves;
  while (events.empty() || (events.back() != "disconnect 1" && events.back() != "<nothing>")) {
    const std::string line = NextLine(watcher);
    if (line.rfind("move ", 0) != 0) {
      events.push_back(line);
    } else if (moves.empty() || moves.back() != line) {
      moves.push_back(line);
    }
  }
  EXPECT_EQ(events, expectedEvents);
  EXPECT_TRUE(InOrderEndingWithTheLast(moves, expectedMoves)) << ::testing::PrintToString(moves);
  EXPECT_EQ(bot.WaitExit(kGuardMs), 0) << bot.ErrorOutput();
  const std::string output = bot.RestOfOutput();
  const std::size_t mergedMoves = expectedMoves.size() - moves.size();
  EXPECT_EQ(output, "[connection accepted]\naccept\nok\nConnected .. ok\n" + std::string(kOffer) +
                        "\nconnect 0 watcher\n" +
                        Repeated("ok\n", 4 - mergedMoves) + "probe: hello there\nok\nprobe: red ?[31malert\n");
}

TEST(Orvbot, InterruptEndsTheWalkAndLeaves) {
  ServerProcess host;
  ASSERT_TRUE(host.started());
  BotClient watcher("watcher");
  ASSERT_EQ(watcher.Join("127.0.0.1", host.port()), orv::bot::JoinResult::Joined);
  ChildProcess bot;
  ASSERT_TRUE(bot.Start(ORV_TEST_EMULATOR, {kBot, "--port", std::to_string(host.port()),
                                            "--moves", "1000000", "--rate", "50"}));
  std::string line;
  while ((line = NextLine(watcher)).rfind("move ", 0) != 0) ASSERT_NE(line, "<nothing>");
  bot.Signal(SIGINT);
  EXPECT_EQ(bot.WaitExit(kGuardMs), 0) << bot.ErrorOutput();
  while ((line = NextLine(watcher)).rfind("move ", 0) == 0) {
  }
  EXPECT_EQ(line, "disconnect 1");
}

TEST(Orvbot, ReportsAServerThatDoesNotAnswer) {
  const std::uint16_t port = orv::testing::FreeUdpPort();  // nobody listens there
  ASSERT_NE(port, 0);
  ChildProcess bot;
  ASSERT_TRUE(bot.Start(ORV_TEST_EMULATOR, {kBot, "--port", std::to_string(port)}));
  EXPECT_EQ(bot.WaitExit(kGuardMs), 1);
  EXPECT_NE(bot.ErrorOutput().find("can't connect to server at 127.0.0.1:"), std::string::npos);
}

// A full server says so in a line and closes: orvbot passes the reason on at
// once instead of waiting out its join time for an "accept" that never comes.
TEST(Orvbot, RefusedByAFullServerSaysSo) {
  ServerProcess host({"--max-players", "1"});
  ASSERT_TRUE(host.started());
  BotClient first("first");
  ASSERT_EQ(first.Join("127.0.0.1", host.port()), orv::bot::JoinResult::Joined);

  BotClient second("second");
  EXPECT_EQ(second.Join("127.0.0.1", host.port(), kGuardMs), orv::bot::JoinResult::Refused);

  ChildProcess bot;
  ASSERT_TRUE(bot.Start(ORV_TEST_EMULATOR, {kBot, "--port", std::to_string(host.port())}));
  EXPECT_EQ(bot.WaitExit(kGuardMs), 1);
  const std::string said = bot.ErrorOutput();
  EXPECT_NE(said.find("refused us: the server is full (1/1 players)"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not accept us"), std::string::npos) << said;
}

TEST(Orvbot, PrintsTheNameTheServerGaveIt) {
  ServerProcess host;
  ASSERT_TRUE(host.started());
  BotClient twin("twin");
  ASSERT_EQ(twin.Join("127.0.0.1", host.port()), orv::bot::JoinResult::Joined);
  for (const char* expected : {"ok", "Connected .. ok", kOffer}) ASSERT_EQ(NextLine(twin), expected);
  ChildProcess bot;
  ASSERT_TRUE(bot.Start(ORV_TEST_EMULATOR, {kBot, "--port", std::to_string(host.port()), "--name", "TWIN",
                                            "--linger", "500"}));
  EXPECT_EQ(bot.WaitExit(kGuardMs), 0);
  EXPECT_NE(bot.RestOfOutput().find("\nServer: your name here is TWIN(2)\n"), std::string::npos);
  EXPECT_NE(bot.ErrorOutput().find("orvbot: the server knows us as TWIN(2)\n"), std::string::npos);
}

TEST(Orvbot, BadArgumentsExitWithTwo) {
  ChildProcess bot;
  ASSERT_TRUE(bot.Start(ORV_TEST_EMULATOR, {kBot, "--rate", "-3"}));
  EXPECT_EQ(bot.WaitExit(kGuardMs), 2);
  EXPECT_EQ(bot.ErrorOutput().rfind("orvbot: --rate", 0), 0u);
}

}  // namespace
