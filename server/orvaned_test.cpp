// The orvaned program itself: its start-up lines, a hand-shake through it, its
// arguments, and how it stops.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "net/transport.h"
#include "server/test_process.h"

namespace {

using orv::testing::ChildProcess;

constexpr int kGuardMs = 10000;  // hang guard; the emulator may start programs slowly
const std::string kServer = std::string(ORV_BUILD_DIR) + "/server/orvaned";

// A port that was free a moment ago: bound by a throw-away peer, then released.
std::uint16_t FreePort() {
  std::unique_ptr<orv::net::Peer> probe = orv::net::Peer::Create();
  if (!probe->Startup(1, 0)) return 0;
  return probe->GetLocalPort();
}

void ExpectStartupLines(ChildProcess& server, std::uint16_t port) {
  EXPECT_EQ(server.ReadLine(kGuardMs), "ORVANE-MP v0.03");
  EXPECT_EQ(server.ReadLine(kGuardMs), "Server started at port " + std::to_string(port));
  EXPECT_EQ(server.ReadLine(kGuardMs), "Max players is 32");
}

TEST(Orvaned, StartsHandsShakesAndStopsCleanlyOnSigterm) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  ChildProcess server;
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port)}));
  ExpectStartupLines(server, port);

  orv::bot::BotClient probe("probe");
  std::vector<orv::bot::Incoming> seen;
  ASSERT_EQ(probe.Join("127.0.0.1", port, kGuardMs, &seen), orv::bot::JoinResult::Joined);
  std::vector<std::string> lines;
  for (const auto& in : seen) lines.push_back(orv::bot::Describe(in));
  for (int k = 0; k < 2; ++k) lines.push_back(orv::bot::Describe(probe.Receive(kGuardMs).value()));
  EXPECT_EQ(lines, (std::vector<std::string>{"[connection accepted]", "accept", "ok", "Connected .. ok"}));
  EXPECT_EQ(server.ReadLine(kGuardMs), "New player connected");
  EXPECT_EQ(server.ReadLine(kGuardMs), "New player name is probe");

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  EXPECT_EQ(server.RestOfOutput(), "Server stopped\n");
}

TEST(Orvaned, PortInUseIsReportedAfterTheStartupLinesAndSigintStopsIt) {
  std::unique_ptr<orv::net::Peer> holder = orv::net::Peer::Create();
  ASSERT_TRUE(holder->Startup(1, 0));
  const std::uint16_t port = holder->GetLocalPort();
  ChildProcess server;
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port)}));
  ExpectStartupLines(server, port);
  const std::optional<std::string> line = server.ReadLine(kGuardMs);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("could not be bound"), std::string::npos) << *line;
  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  EXPECT_EQ(server.RestOfOutput(), "Server stopped\n");
}

TEST(Orvaned, HelpAndBadArguments) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } rows[] = {
      {{"--help"}, 0},
      {{"--port", "0"}, 2},
      {{"--port"}, 2},
      {{"--players", "4"}, 2},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {kServer};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess server;
    ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, args));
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
