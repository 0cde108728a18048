// orvaned's operators' panel as an operator runs it: the tokens from the
// configuration file, actions through the console's own paths into the
// moderation log "by panel", and the tokens never shown anywhere.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_client.h"
#include "server/orvaned_process_test.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;
using namespace orv::server::process_test;

// A read-only token and an admin token, distinct and long enough that finding either one in
// console output, the log or a page shows it was printed.
constexpr char kLook[] = "LookToken-8f3a9c2e51b7d4";
constexpr char kAdmin[] = "AdminToken-4be1f07a93c6d2";

class OrvanedPanel : public OrvanedFolderTest {
 protected:
  // The base setup runs first, since `dir` and `port` come from it and the configuration below
  // uses `dir`.
  void SetUp() override {
    OrvanedFolderTest::SetUp();
    // A zero port fails the test before any configuration is written.
    statusPort = orv::testing::FreeTcpPort();
    ASSERT_NE(statusPort, 0);
    // WriteFile returns the file's path, kept in `config` for --config; with statusPort 40123 the
    // first line reads "status-port = 40123", and the log goes into the test's own folder.
    config = WriteFile("orvaned.toml", "status-port = " + std::to_string(statusPort) + "\npanel-token = \"" + kLook +
                                       "\"\npanel-admin-token = \"" + kAdmin + "\"\nlog = \"" + dir + "/moderation.log\"\n");
  }

  // Starts orvaned with the test's configuration, its console open, and
  // waits for the status page's line; null when it did not start.
  std::unique_ptr<ChildProcess> Start() {
    auto server = std::make_unique<ChildProcess>();
    // The console input stays open so the test can send "quit" later.
    if (!server->Start(ORV_TEST_EMULATOR, {kServer, "--config", config, "--port", std::to_string(port)}, "",
                       /*keepInputOpen=*/true)) {
      return nullptr;
    }
    // Each start-up line is appended to `output`, so the final token checks cover start-up too;
    // rfind at position 0 is a starts-with test, and running out of lines before "Status page at"
    // returns null.
    for (std::optional<std::string> line; (line = server->ReadLine(kGuardMs));) {
      output += *line + "\n";
      if (line->rfind("Status page at", 0) == 0) return server;
    }
    return nullptr;
  }

  // A new client per call; a null `body` makes a GET and any body a JSON POST, with the token sent
  // as a Bearer header, which is just "Bearer " when the token is empty.
  httplib::Result Call(const std::string& path, const std::string& token, const std::string* body = nullptr) {
    httplib::Client client("127.0.0.1", statusPort);
    client.set_read_timeout(std::chrono::milliseconds(kGuardMs));
    const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    if (body == nullptr) return client.Get(path.c_str(), headers);
    return client.Post(path.c_str(), headers, *body, "application/json");
  }

  // Polls the state until `players` are in it; false when the guard runs out.
  bool WaitForPlayers(std::size_t players) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const httplib::Result state = Call("/api/state", kLook);
      // A failed request or a non-200 answer counts as not yet, so the loop keeps polling until
      // the deadline.
      if (state && state->status == 200 && nlohmann::json::parse(state->body)["players"].size() == players) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the snapshot's own pace
    }
    return false;
  }

  // Expects an answer that arrived with a JSON body holding a "lines" array.
  static nlohmann::json Lines(const httplib::Result& answer) { return nlohmann::json::parse(answer->body)["lines"]; }

  std::uint16_t statusPort = 0;
  std::string config;
  std::string output;
};

TEST_F(OrvanedPanel, ActsThroughTheConsolesPathsAndKeepsTheTokensUnshown) {
  std::unique_ptr<ChildProcess> server = Start();
  ASSERT_TRUE(server);
  orv::bot::BotClient alice("alice");
  ASSERT_EQ(alice.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
  ASSERT_TRUE(WaitForPlayers(1));

  const std::string say = R"({"text": "hello from the panel"})";
  const httplib::Result said = Call("/api/say", kAdmin, &say);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->status, 200) << said->body;
  EXPECT_EQ(Lines(said), nlohmann::json::array({"Server: hello from the panel"}));

  const std::string lookKick = R"({"id": 0, "reason": "cheating"})";
  // The read-only token may read but not act: a kick with it gets 403 and leaves alice in.
  EXPECT_EQ(Call("/api/kick", kLook, &lookKick)->status, 403);
  const httplib::Result players = Call("/api/players", kLook);
  ASSERT_EQ(players->status, 200);
  // Reading the player list is allowed with the read-only token.
  EXPECT_EQ(Lines(players)[0], "1 of 32 players");

  const httplib::Result kicked = Call("/api/kick", kAdmin, &lookKick);
  ASSERT_EQ(kicked->status, 200) << kicked->body;
  EXPECT_NE(Lines(kicked)[0].get<std::string>().find("alice"), std::string::npos) << kicked->body;
  EXPECT_NE(Lines(kicked)[0].get<std::string>().find("(by panel)"), std::string::npos) << kicked->body;
  // alice was id 0 and is gone, so the same kick a second time finds nobody and gets 404.
  EXPECT_EQ(Call("/api/kick", kAdmin, &lookKick)->status, 404);
  // The state is a polled snapshot, so the kick shows there only after a short wait.
  ASSERT_TRUE(WaitForPlayers(0));

  // Fetched with no token, so its body joins the places checked below for tokens.
  const httplib::Result status = Call("/status", "");
  ASSERT_TRUE(status);
  server->Write("quit\n");
  ASSERT_EQ(server->WaitExit(kGuardMs), 0);
  // Standard output and error are both gathered, so every token check covers all the process
  // printed.
  output += server->RestOfOutput() + server->ErrorOutput();
  EXPECT_NE(output.find("(by panel)"), std::string::npos) << output;
  const std::string log = Read(dir + "/moderation.log");
  EXPECT_NE(log.find("say (by panel) hello from the panel"), std::string::npos) << log;
  EXPECT_NE(log.find("kick 0 alice"), std::string::npos) << log;
  EXPECT_NE(log.find("(by panel): cheating"), std::string::npos) << log;
  // Neither token may appear in the console, the moderation log or the status page.
  for (const std::string& shown : {output, log, status->body}) {
    EXPECT_EQ(shown.find(kLook), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kAdmin), std::string::npos) << shown;
  }
}

// Neither a check of good settings nor the error for a bad token quotes a
// token, from the file or from the command line.
TEST_F(OrvanedPanel, ChecksNeverQuoteAToken) {
  // A token with a control byte inside, which the check must refuse (exit 2) without quoting it.
  const std::string badFile = WriteFile("bad.toml", "panel-admin-token = \"Secret\x01Value-123456789\"\n");
  // An unquoted value, refused by the check like the one above.
  const std::string unquoted = WriteFile("unquoted.toml", "panel-token = SecretUnquoted123456789\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* secret;
  };
  // Each case: extra arguments, the exit status expected from --check-config, and a string that
  // must not be in its output; the good configuration passes with 0.
  const Case cases[] = {
      {{"--config", config, "--check-config"}, 0, kAdmin},
      {{"--config", badFile, "--check-config"}, 2, "Secret"},
      {{"--config", unquoted, "--check-config"}, 2, "SecretUnquoted"},
      {{"--panel-token", "SecretShort", "--check-config"}, 2, "SecretShort"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kServer, "--port", std::to_string(port)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess checker;
    ASSERT_TRUE(checker.Start(ORV_TEST_EMULATOR, args));
    EXPECT_EQ(checker.WaitExit(kGuardMs), c.status) << c.args[1];
    const std::string said = checker.RestOfOutput() + checker.ErrorOutput();
    // The read-only token is checked in every case too, even where it is not in the file used.
    EXPECT_EQ(said.find(c.secret), std::string::npos) << said;
    EXPECT_EQ(said.find(kLook), std::string::npos) << said;
  }
}

}  // namespace
