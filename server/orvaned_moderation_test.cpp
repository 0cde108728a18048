// orvaned as an operator runs it: a configuration file, bans that outlive the
// process (also one killed while it writes them), the moderation log across a
// rotation, and what players are told when they are renamed or the server
// stops. Files live in a folder of each test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_client.h"
#include "net/transport.h"
#include "server/ban_list.h"
#include "server/orvaned_process_test.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;
using namespace orv::server::process_test;


class OrvanedModeration : public OrvanedFolderTest {
 protected:
  // Starts orvaned on the test's port with its console open and reads the
  // start-up lines; null when it did not start. A port that another program
  // took since it was found free is given up for another one.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    constexpr int kPortTries = 3;
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
      auto server = std::make_unique<ChildProcess>();
      std::vector<std::string> line = {kServer, "--port", std::to_string(port)};
      line.insert(line.end(), args.begin(), args.end());
      if (!server->Start(ORV_TEST_EMULATOR, line, "", /*keepInputOpen=*/true)) return nullptr;
      const std::optional<std::string> first = server->ReadLine(kGuardMs);
      if (first && first->find("could not be bound") != std::string::npos) {
        server->WaitExit(kGuardMs);
        port = orv::testing::FreeUdpPort();
        continue;
      }
      const bool started = first == "ORVANE-MP v0.03" &&
                           server->ReadLine(kGuardMs) == "Server started at port " + std::to_string(port) &&
                           server->ReadLine(kGuardMs).has_value();  // "Max players is N"
      return started ? std::move(server) : nullptr;
    }
    return nullptr;
  }
  // Reads console lines until one starts with `prefix`.
  static bool ReadUntil(ChildProcess& server, const std::string& prefix) {
    for (;;) {
      const std::optional<std::string> line = server.ReadLine(kGuardMs);
      if (!line) return false;
      if (line->rfind(prefix, 0) == 0) return true;
    }
  }
  // Receives until `text` arrives; false when the guard runs out first.
  static bool ReceiveUntil(orv::bot::BotClient& bot, const std::string& text) {
    for (;;) {
      const std::optional<orv::bot::Incoming> in = bot.Receive(kGuardMs);
      if (!in) return false;
      if (orv::bot::Describe(*in) == text) return true;
    }
  }
  static std::string Disconnected() {
    return "[" + orv::bot::EventName(orv::net::ID_DISCONNECTION_NOTIFICATION) + "]";
  }

};

TEST_F(OrvanedModeration, AConfigurationFileSetsEveryOptionTheCommandLineWinsAndABadOneStopsBeforeBinding) {
  const std::string good = WriteFile("good.toml",
                                     "# the sample's keys\n"
                                     "port = " + std::to_string(port) + "\n"
                                     "max-players = 5\n"
                                     "name = \"Friday night\"\n"
                                     "chat-limit = \"off\"\n");
  const struct {
    std::vector<std::string> args;
    std::string maxPlayersLine;
  } runs[] = {
      {{"--config", good}, "Max players is 5"},
      {{"--max-players", "3", "--config", good}, "Max players is 3"},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {kServer};
    args.insert(args.end(), run.args.begin(), run.args.end());
    ChildProcess server;
    ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, args, "quit\n"));
    EXPECT_EQ(server.ReadLine(kGuardMs), "ORVANE-MP v0.03");
    EXPECT_EQ(server.ReadLine(kGuardMs), "Server started at port " + std::to_string(port));
    EXPECT_EQ(server.ReadLine(kGuardMs), run.maxPlayersLine);
    EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  }

  const struct {
    const char* text;
    const char* error;  // after "orvaned: FILE:"
  } bad[] = {
      {"port = 7800\ncolour = \"red\"\n", "2: colour: unknown key"},
      {"max-players = \"8\"\n", "1: max-players: expected a number"},
      {"\nmax-players = 999\n", "2: max-players: expected a number of players from 1 to 200"},
      {"port = 7800\n[server]\n", "2: server: unknown key"},
      {"port = \n", "1: "},
  };
  for (const auto& row : bad) {
    const std::string path = WriteFile("bad.toml", row.text);
    ChildProcess server;
    ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--config", path}));
    EXPECT_EQ(server.WaitExit(kGuardMs), 2) << row.text;
    EXPECT_EQ(server.RestOfOutput(), "") << "nothing is bound, nothing claims a start";
    const std::string error = server.ErrorOutput();
    EXPECT_EQ(error.rfind("orvaned: " + path + ":" + row.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "one line: " << error;
  }
  ChildProcess unreadable;
  ASSERT_TRUE(unreadable.Start(ORV_TEST_EMULATOR, {kServer, "--config", dir + "/none.toml"}));
  EXPECT_EQ(unreadable.WaitExit(kGuardMs), 2);
  EXPECT_EQ(unreadable.ErrorOutput(), "orvaned: " + dir + "/none.toml: cannot be read (No such file or directory)\n");

  ChildProcess check;
  ASSERT_TRUE(check.Start(ORV_TEST_EMULATOR, {kServer, "--config", good, "--check-config"}));
  EXPECT_EQ(check.WaitExit(kGuardMs), 0);
  EXPECT_EQ(check.RestOfOutput(), "orvaned: the settings are good (" + good + ")\n");
}

TEST_F(OrvanedModeration, ABanOutlivesTheServerAndABannedAddressIsToldAndClosed) {
  const std::string banFile = dir + "/bans";
  {
    std::unique_ptr<ChildProcess> started = Start({"--ban-file", banFile});
    ASSERT_TRUE(started);
    ChildProcess& server = *started;
    orv::bot::BotClient mallory("mallory");
    ASSERT_EQ(mallory.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
    ASSERT_TRUE(ReadUntil(server, "New player name is mallory"));
    ASSERT_TRUE(server.Write("ban 0 griefing\n"));
    EXPECT_TRUE(ReadUntil(server, "Banned 127.0.0.1: griefing"));
    EXPECT_TRUE(ReceiveUntil(mallory, "Server: you are banned from this server: griefing"));
    EXPECT_TRUE(ReceiveUntil(mallory, "disconnect 999"));
    EXPECT_TRUE(ReceiveUntil(mallory, Disconnected()));
    ASSERT_TRUE(server.Write("quit\n"));
    EXPECT_EQ(server.WaitExit(kGuardMs), 0);
  }
  std::unique_ptr<ChildProcess> restarted = Start({"--ban-file", banFile});
  ASSERT_TRUE(restarted);
  ChildProcess& server = *restarted;
  ASSERT_EQ(server.ReadLine(kGuardMs), "Bans: 1 in force (" + banFile + ")");
  orv::bot::BotClient again("mallory");
  ASSERT_TRUE(again.Connect("127.0.0.1", port));
  std::vector<std::string> lines;
  while (lines.empty() || lines.back() != Disconnected()) {
    const std::optional<orv::bot::Incoming> in = again.Receive(kGuardMs);
    if (!in) break;
    lines.push_back(orv::bot::Describe(*in));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[connection accepted]", "Server: you are banned from this server: griefing",
                                             Disconnected()}));
  EXPECT_TRUE(ReadUntil(server, "Refused 127.0.0.1:"));
  ASSERT_TRUE(server.Write("unban 127.0.0.1\n"));
  EXPECT_TRUE(ReadUntil(server, "Unbanned 127.0.0.1"));
  orv::bot::BotClient forgiven("mallory");
  EXPECT_EQ(forgiven.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
}

// The ban cannot be written (its new file's name is taken by a folder, which
// stops root as a folder without write permission stops anyone else): the
// SIGHUP that logrotate sends keeps it, and the banned address stays out.
TEST_F(OrvanedModeration, ABanThatCouldNotBeSavedHoldsThroughSighup) {
  const std::string banFile = dir + "/bans";
  std::filesystem::create_directory(banFile + ".new");
  std::unique_ptr<ChildProcess> started = Start({"--ban-file", banFile});
  ASSERT_TRUE(started);
  ChildProcess& server = *started;
  ASSERT_TRUE(server.Write("ban 127.0.0.1 griefing\n"));
  ASSERT_TRUE(ReadUntil(server, "The ban holds until the server stops: cannot create " + banFile + ".new"));
  server.Signal(SIGHUP);
  ASSERT_TRUE(ReadUntil(server, "Bans: "));
  orv::bot::BotClient mallory("mallory");
  EXPECT_EQ(mallory.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Refused);
  EXPECT_TRUE(ReadUntil(server, "Refused 127.0.0.1:"));
  ASSERT_TRUE(server.Write("quit\n"));
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
}

// A FIFO would hold the start up until something writes to it; it is refused
// at once, as any file but a regular one is, in one line.
TEST_F(OrvanedModeration, ABanFileThatIsNotARegularFileStopsTheStartAtOnce) {
  const std::string fifo = dir + "/bans";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ChildProcess server;
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", std::to_string(port), "--ban-file", fifo}));
  EXPECT_EQ(server.WaitExit(kGuardMs), 2);
  EXPECT_EQ(server.RestOfOutput(), "");
  EXPECT_EQ(server.ErrorOutput(), "orvaned: " + fifo + ": not a regular file (a FIFO)\n");
}

// Killed at any moment while it rewrites a large ban file, the server leaves
// the old file or the new one, whole.
TEST_F(OrvanedModeration, AKillWhileTheBanFileIsWrittenLeavesItWhole) {
  constexpr int kPrefilled = 10000;  // about half a megabyte: each rewrite takes a while
  constexpr int kBansPerRun = 50;
  constexpr int kRuns = 3;
  std::ostringstream prefill;
  for (int k = 0; k < kPrefilled; ++k) {
    prefill << "10." << (k >> 16) << "." << ((k >> 8) & 255) << "." << (k & 255)
            << "  2026-12-17T11:40:05Z  filler ban number " << k << "\n";
  }
  const std::string banFile = WriteFile("bans", prefill.str());
  std::mt19937 random(12345);
  int caughtWriting = 0;  // kills that left a new file behind: the rename had not happened
  for (int run = 0; run < kRuns; ++run) {
    std::unique_ptr<ChildProcess> started = Start({"--ban-file", banFile});
    ASSERT_TRUE(started);
    ChildProcess& server = *started;
    std::string commands;
    for (int k = 0; k < kBansPerRun; ++k) {
      commands += "ban 192.168." + std::to_string(run) + "." + std::to_string(k) + " run " + std::to_string(run) + "\n";
    }
    ASSERT_TRUE(server.Write(commands));
    ASSERT_TRUE(ReadUntil(server, "Banned 192.168." + std::to_string(run) + ".0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
    server.Signal(SIGKILL);
    EXPECT_EQ(server.WaitExit(kGuardMs), 128 + SIGKILL);
    if (std::filesystem::exists(banFile + ".new")) ++caughtWriting;

    orv::server::BanList reread(banFile);
    std::vector<std::string> problems;
    ASSERT_TRUE(reread.Load(&problems));
    EXPECT_TRUE(problems.empty()) << problems.front();
    const std::size_t count = reread.bans().size();
    EXPECT_GE(count, static_cast<std::size_t>(kPrefilled + run * kBansPerRun + 1)) << "run " << run;
    EXPECT_LE(count, static_cast<std::size_t>(kPrefilled + (run + 1) * kBansPerRun)) << "run " << run;
    // Whatever the kill interrupted: every line ends, the last one too.
    const std::string text = Read(banFile);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The next run starts from where this one stopped; finish its bans so
    // the counts above stay exact.
    std::unique_ptr<ChildProcess> finishing = Start({"--ban-file", banFile});
    ASSERT_TRUE(finishing);
    ChildProcess& finish = *finishing;
    std::string rest;
    for (int k = 0; k < kBansPerRun; ++k) {
      rest += "ban 192.168." + std::to_string(run) + "." + std::to_string(k) + " run " + std::to_string(run) + "\n";
    }
    rest += "quit\n";
    ASSERT_TRUE(finish.Write(rest));
    EXPECT_EQ(finish.WaitExit(4 * kGuardMs), 0);
  }
  std::cout << "kills while a new file was being written: " << caughtWriting << " of " << kRuns << "\n";
}

TEST_F(OrvanedModeration, TheLogIsAppendedAndReopenedAfterARenameAndSighup) {
  const std::string logFile = dir + "/moderation.log";
  std::unique_ptr<ChildProcess> started = Start({"--log", logFile, "--ban-file", dir + "/bans"});
  ASSERT_TRUE(started);
  ChildProcess& server = *started;
  orv::bot::BotClient alice("alice");
  ASSERT_EQ(alice.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
  ASSERT_TRUE(alice.Send(orv::protocol::MakeChat("before \x1b[2J the rotation")));
  ASSERT_TRUE(ReadUntil(server, "Chat 0 alice: before"));

  std::filesystem::rename(logFile, logFile + ".1");
  server.Signal(SIGHUP);
  // The reload says what it read of the ban file, then reopens the log.
  ASSERT_TRUE(ReadUntil(server, "Bans: "));
  ASSERT_TRUE(alice.Send(orv::protocol::MakeChat("after")));
  ASSERT_TRUE(ReadUntil(server, "Chat 0 alice: after"));
  ASSERT_TRUE(std::filesystem::exists(logFile)) << "reopened after SIGHUP";
  ASSERT_TRUE(server.Write("quit\n"));
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);

  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ";
  const std::string before = Read(logFile + ".1");
  EXPECT_TRUE(std::regex_match(before, std::regex(stamp + "join 0 alice \\(127\\.0\\.0\\.1:[0-9]+\\)\n" + stamp +
                                                  "chat 0 alice: before \\?\\[2J the rotation\n")))
      << before;
  EXPECT_TRUE(std::regex_match(Read(logFile), std::regex(stamp + "chat 0 alice: after\n"))) << Read(logFile);
}

TEST_F(OrvanedModeration, PlayersAreToldTheirStoredNameAndThatTheServerShutsDown) {
  std::unique_ptr<ChildProcess> started = Start({"--ban-file", dir + "/bans"});
  ASSERT_TRUE(started);
  ChildProcess& server = *started;
  orv::bot::BotClient first("alice");
  orv::bot::BotClient second("alice");
  ASSERT_EQ(first.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
  ASSERT_TRUE(ReceiveUntil(first, "Connected .. ok"));  // its name is stored
  ASSERT_EQ(second.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined);
  EXPECT_TRUE(ReceiveUntil(second, "Server: your name here is alice(2)"));

  ASSERT_TRUE(server.Write("quit\n"));
  // Told of the close, not left to find the connection lost.
  for (orv::bot::BotClient* bot : {&first, &second}) {
    EXPECT_TRUE(ReceiveUntil(*bot, "Server: the server is shutting down"));
    EXPECT_TRUE(ReceiveUntil(*bot, Disconnected()));
  }
  EXPECT_EQ(server.WaitExit(kGuardMs), 0);
}

}  // namespace
