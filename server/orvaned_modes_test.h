// What the end-to-end tests of game modes share: a player at a client that
// follows the protocol and knows nothing of scripts (a bot client read as a
// screen of text lines), and a fixture that runs a real orvaned over a modes
// folder and a data folder of the test's own, with its console open.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "protocol/extension.h"
#include "protocol/messages.h"
#include "server/orvaned_process_test.h"
#include "testing/child_process.h"

namespace orv::server::modes_test {

using process_test::kGuardMs;

// The modes that come with the server, read from the source tree.
inline const std::string kModesSource = std::string(ORV_SOURCE_DIR) + "/gamemodes";

// A player as a person at a client would be: it types lines and walks, and
// reads what its screen shows (every message received, as text).
class Player {
 public:
  explicit Player(const std::string& name) : bot_(name) {}

  // Joins and waits for the server's answer to the name: from then on the
  // game modes count the player in (what others type later reaches it).
  bool Join(std::uint16_t port) {
    return bot_.Join("127.0.0.1", port, kGuardMs) == bot::JoinResult::Joined && WaitFor("Connected .. ok");
  }
  void Type(const std::string& line) { bot_.Send(protocol::MakeChat(line.c_str())); }
  // Answers the server's offer of the extension as our own client does,
  // taking every feature this code knows ("ext 1 car screen"). Call right
  // after Join; false when no offer came.
  bool TakeExtension() {
    if (!WaitFor("ok ext 1 ")) return false;
    return bot_.Send(protocol::MakeTake(protocol::FeatureSet::All()));
  }
  // A "pos" goes reliably, so the server takes every one in order.
  void StandAt(float x, float y, float z) { bot_.Send(protocol::MakePos(x, y, z)); }
  void Leave() { bot_.Leave(); }
  // True while the transport connection holds.
  bool Connected() const { return bot_.connected(); }

  // Reads until a line containing `part` arrives; that line, or nothing when
  // the guard ran out. Every line read on the way is kept in seen().
  std::optional<std::string> WaitFor(const std::string& part) {
    return WaitUntil([&part](const std::string& line) { return line.find(part) != std::string::npos; });
  }
  // The same for the first line that `wanted(line)` accepts.
  template <typename Wanted>
  std::optional<std::string> WaitUntil(Wanted&& wanted) {
    for (;;) {
      const std::optional<std::string> line = Next();
      if (!line) return std::nullopt;
      if (wanted(*line)) return line;
    }
  }
  // Reads until every one of `parts` has been in some line read since the
  // call began, in any order; false when the guard ran out first.
  bool WaitForAll(const std::vector<std::string>& parts) {
    std::set<std::string> missing(parts.begin(), parts.end());
    while (!missing.empty()) {
      const std::optional<std::string> line = Next();
      if (!line) return false;
      for (auto it = missing.begin(); it != missing.end();) {
        it = line->find(*it) != std::string::npos ? missing.erase(it) : std::next(it);
      }
    }
    return true;
  }
  // Every line read so far, one a line: for a failing check's message.
  std::string Transcript() const {
    std::string all;
    for (const std::string& line : seen_) all += line + "\n";
    return all;
  }
  // Every line read so far that begins with `prefix`, without it, in order.
  std::vector<std::string> LinesAfter(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : seen_) {
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  }
  // True when some line read so far contains `part`.
  bool Saw(const std::string& part) const {
    for (const std::string& line : seen_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::optional<std::string> Next() {
    const std::optional<bot::Incoming> in = bot_.Receive(kGuardMs);
    if (!in) return std::nullopt;
    seen_.push_back(bot::Describe(*in));
    return seen_.back();
  }

  bot::BotClient bot_;
  std::vector<std::string> seen_;
};

class OrvanedModes : public process_test::OrvanedFolderTest {
 protected:
  // Copies gamemodes/NAME into the test's modes folder; its path.
  std::string CopyMode(const std::string& name) {
    const std::string to = dir + "/modes/" + name;
    std::filesystem::create_directories(to);
    std::filesystem::copy(kModesSource + "/" + name, to, std::filesystem::copy_options::recursive);
    return to;
  }
  // Writes a mode of the test's own: modes/NAME/main.lua.
  void WriteMode(const std::string& name, const std::string& mainLua) {
    std::filesystem::create_directories(dir + "/modes/" + name);
    WriteFile("modes/" + name + "/main.lua", mainLua);
  }
  // Starts orvaned with the test's modes and data folders and its console
  // open; reads its start-up lines up to the line that says the modes loaded.
  // The port was free when the test chose it, but another program (test
  // programs run side by side) may have bound it since: then on a new one.
  std::unique_ptr<testing::ChildProcess> Start(const std::vector<std::string>& extra = {}) {
    constexpr int kAttempts = 3;
    constexpr char kPortTaken[] = "could not be bound";
    for (int attempt = 1;; ++attempt) {
      const std::size_t before = console_.size();
      std::unique_ptr<testing::ChildProcess> server = StartOnce(extra);
      const bool taken = std::any_of(console_.begin() + static_cast<std::ptrdiff_t>(before), console_.end(),
                                     [&](const std::string& line) { return line.find(kPortTaken) != std::string::npos; });
      if (server || !taken || attempt == kAttempts) return server;
      port = orv::testing::FreeUdpPort();
    }
  }
  // One start on `port`; nothing when the server did not come up.
  std::unique_ptr<testing::ChildProcess> StartOnce(const std::vector<std::string>& extra) {
    auto server = std::make_unique<testing::ChildProcess>();
    std::vector<std::string> line = {process_test::kServer, "--port", std::to_string(port), "--scripts",
                                     dir + "/modes", "--data", dir + "/data", "--log", dir + "/moderation.log"};
    line.insert(line.end(), extra.begin(), extra.end());
    if (!server->Start(ORV_TEST_EMULATOR, line, "", /*keepInputOpen=*/true)) return nullptr;
    if (!ReadUntil(*server, "Max players is")) return nullptr;
    return server;
  }
  // Reads console lines until one contains `part`; every line read is kept.
  bool ReadUntil(testing::ChildProcess& server, const std::string& part) {
    return ConsoleLineWith(server, part).has_value();
  }
  // The first console line containing `part`, among those read so far or
  // else read on until it comes; nothing when the guard ran out.
  std::optional<std::string> ConsoleLineWith(testing::ChildProcess& server, const std::string& part) {
    for (const std::string& line : console_) {
      if (line.find(part) != std::string::npos) return line;
    }
    for (;;) {
      const std::optional<std::string> line = server.ReadLine(kGuardMs);
      if (!line) return std::nullopt;
      console_.push_back(*line);
      if (line->find(part) != std::string::npos) return line;
    }
  }
  // Ends the server with "quit" and reads the rest of its console.
  void Quit(testing::ChildProcess& server) {
    ASSERT_TRUE(server.Write("quit\n"));
    while (const std::optional<std::string> line = server.ReadLine(kGuardMs)) console_.push_back(*line);
    EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  }
  // Every console line read so far, one a line: for a failing check's message.
  std::string ConsoleTranscript() const {
    std::string all;
    for (const std::string& line : console_) all += line + "\n";
    return all;
  }
  bool ConsoleHas(const std::string& part) const {
    for (const std::string& line : console_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> console_;
};

}  // namespace orv::server::modes_test
