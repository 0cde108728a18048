#include "server/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::server {
namespace {

ParsedOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvaned");
  return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(ServerOptions, AcceptsPortAndHelp) {
  const ParsedOptions none = Parse({});
  EXPECT_EQ(none.outcome, cli::Outcome::Run);
  EXPECT_EQ(none.settings.listenPort, 7777);
  EXPECT_EQ(none.settings.maxPlayers, 32);
  EXPECT_EQ(Parse({"--port", "7778"}).settings.listenPort, 7778);
  EXPECT_EQ(Parse({"--port=65535"}).settings.listenPort, 65535);
  EXPECT_EQ(Parse({"--port", "1", "--port", "2"}).settings.listenPort, 2);
  EXPECT_EQ(Parse({"--help"}).outcome, cli::Outcome::Help);
  EXPECT_EQ(Parse({"--port", "9", "-h"}).outcome, cli::Outcome::Help);
}

TEST(ServerOptions, ChatLimitIsBurstAndRateOrOff) {
  const ParsedOptions none = Parse({});
  EXPECT_EQ(none.settings.chatBurst, 10);
  EXPECT_EQ(none.settings.chatPerSecond, 2);
  const ParsedOptions set = Parse({"--chat-limit", "20/5"});
  ASSERT_EQ(set.outcome, cli::Outcome::Run) << set.error;
  EXPECT_EQ(set.settings.chatBurst, 20);
  EXPECT_EQ(set.settings.chatPerSecond, 5);
  EXPECT_EQ(Parse({"--chat-limit=3/1", "--port", "9"}).settings.chatBurst, 3);
  EXPECT_EQ(Parse({"--chat-limit", "off"}).settings.chatBurst, 0);
}

TEST(ServerOptions, OperatorOptions) {
  const struct {
    std::vector<const char*> args;
    std::uint32_t bindHost;
    int maxPlayers;
    bool timestamps;
    bool waitForPort;
  } rows[] = {
      {{}, 0, 32, false, false},
      {{"--bind", "127.0.0.1"}, 0x0100007f, 32, false, false},
      {{"--bind=10.1.2.3"}, 0x0302010a, 32, false, false},
      {{"--bind", "0.0.0.0"}, 0, 32, false, false},
      {{"--max-players", "1"}, 0, 1, false, false},
      {{"--max-players=32"}, 0, 32, false, false},
      {{"--max-players", "200"}, 0, 200, false, false},
      {{"--max-players", "8", "--timestamps"}, 0, 8, true, false},
      {{"--wait-for-port", "--port", "9000"}, 0, 32, false, true},
      {{"--timestamps", "--wait-for-port", "--bind", "192.168.0.1", "--max-players", "4"}, 0x0100a8c0, 4, true, true},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.args);
    SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.front());
    ASSERT_EQ(parsed.outcome, cli::Outcome::Run) << parsed.error;
    EXPECT_EQ(parsed.settings.bindHost, row.bindHost);
    EXPECT_EQ(parsed.settings.maxPlayers, row.maxPlayers);
    EXPECT_EQ(parsed.settings.timestamps, row.timestamps);
    EXPECT_EQ(parsed.settings.waitForPort, row.waitForPort);
  }
}

TEST(ServerOptions, NameAndStatusPage) {
  const ParsedOptions none = Parse({});
  EXPECT_EQ(none.settings.serverName, "ORVANE server");
  EXPECT_EQ(none.settings.statusPort, 0);
  EXPECT_EQ(none.settings.statusBind, "127.0.0.1");
  const ParsedOptions set = Parse({"--name", "Night drive", "--status-port", "8080", "--status-bind=0.0.0.0"});
  ASSERT_EQ(set.outcome, cli::Outcome::Run) << set.error;
  EXPECT_EQ(set.settings.serverName, "Night drive");
  EXPECT_EQ(set.settings.statusPort, 8080);
  EXPECT_EQ(set.settings.statusBind, "0.0.0.0");
}

TEST(ServerOptions, TheDistanceRelayIsOffUnlessAskedFor) {
  EXPECT_EQ(Parse({}).settings.nearDistance, 0.0f);
  EXPECT_EQ(Parse({"--near", "100"}).settings.nearDistance, 100.0f);
  EXPECT_EQ(Parse({"--near=62.5"}).settings.nearDistance, 62.5f);
}

TEST(ServerOptions, RejectsBadArgumentsWithAReason) {
  const std::vector<std::vector<const char*>> bad = {
      {"--port"}, {"--port", ""}, {"--port", "0"}, {"--port", "65536"}, {"--port", "-1"},
      {"--port", "77x"}, {"--port", " 7"}, {"--port="}, {"--portal=1"}, {"7777"}, {"--verbose"},
      {"--chat-limit"}, {"--chat-limit", "10"}, {"--chat-limit", "0/2"}, {"--chat-limit", "10/"},
      {"--chat-limit", "10/2x"}, {"--chat-limit", "-1/2"}, {"--chat-limit", "5/1001"}, {"--chat-limit", "on"},
      {"--max-players"}, {"--max-players", "0"}, {"--max-players", "201"}, {"--max-players", "-4"},
      {"--max-players", "4x"}, {"--bind"}, {"--bind", "localhost"}, {"--bind", "1.2.3"}, {"--bind", "256.0.0.1"},
      {"--timestamps=yes"}, {"--wait-for-port=1"},
      {"--name"}, {"--name", ""}, {"--status-port", "0"}, {"--status-port", "65536"}, {"--status-port", "http"},
      {"--status-bind", "localhost"}, {"--status-bind", "1.2.3"},
      {"--timestamps=yes"}, {"--wait-for-port=1"}, {"--near"}, {"--near", "0"}, {"--near", "-5"},
      {"--near", "nan"}, {"--near", "inf"}, {"--near", "10m"}, {"--near", "1e9"},
  };
  for (const auto& args : bad) {
    const ParsedOptions parsed = Parse(args);
    EXPECT_EQ(parsed.outcome, cli::Outcome::Error) << args.back();
    EXPECT_FALSE(parsed.error.empty());
  }
}

}  // namespace
}  // namespace orv::server
