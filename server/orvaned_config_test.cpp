// orvaned's settings as the process judges them: --check-config and the start
// agree on every file and folder the settings name, and no configuration
// file, however hostile, ends otherwise than in status 2 and one line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/orvaned_process_test.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;
using namespace orv::server::process_test;

constexpr int kBadSettings = 2;

class OrvanedConfig : public OrvanedFolderTest {
 protected:
  // Runs orvaned with `args` on the test's port; a server that does start
  // is told "quit". Its status (empty when the guard ran out), output and
  // errors.
  struct Run {
    std::optional<int> status;
    std::string output;
    std::string errors;
  };
  Run RunServer(std::vector<std::string> args) const {
    args.insert(args.begin(), {kServer, "--port", std::to_string(port)});
    ChildProcess server;
    if (!server.Start(ORV_TEST_EMULATOR, args, "quit\n")) return {};
    Run run;
    run.status = server.WaitExit(kGuardMs);
    if (!run.status) server.Stop(0);
    run.output = server.RestOfOutput();
    run.errors = server.ErrorOutput();
    return run;
  }

};

std::string Repeat(const std::string& part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST_F(OrvanedConfig, CheckConfigJudgesEveryNamedFileAsTheStartDoes) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir + "/missing";
  const struct {
    std::vector<std::string> args;
    std::string error;  // the one line on standard error
  } rows[] = {
      {{"--config", dir}, dir + ": is a directory, not a configuration file"},
      {{"--log", missing + "/moderation.log"},
       "cannot open the log " + missing + "/moderation.log (No such file or directory)"},
      {{"--log", dir}, "cannot open the log " + dir + " (Is a directory)"},
      {{"--log", fifo}, "cannot open the log " + fifo + " (not a regular file)"},
      {{"--ban-file", missing + "/bans"},
       "the ban file's folder " + missing + " does not exist (ban file " + missing + "/bans)"},
      {{"--ban-file", dir}, dir + ": not a regular file (a folder)"},
      {{"--ban-file", fifo}, fifo + ": not a regular file (a FIFO)"},
      {{"--scripts", missing}, "the scripts folder " + missing + " does not exist"},
      {{"--scripts", fifo}, "the scripts folder " + fifo + " is not a folder"},
      {{"--scripts", dir, "--data", fifo}, "the data folder " + fifo + " is not a folder"},
  };
  for (const auto& row : rows) {
    for (const bool checkOnly : {true, false}) {
      std::vector<std::string> args = row.args;
      if (checkOnly) args.push_back("--check-config");
      const Run run = RunServer(args);
      EXPECT_EQ(run.status, kBadSettings) << row.error << (checkOnly ? " (check)" : " (start)");
      EXPECT_EQ(run.errors, "orvaned: " + row.error + "\n");
      EXPECT_EQ(run.output, "") << "nothing claims good, nothing is bound";
    }
  }

  // Good files pass, and the check leaves no log behind.
  const std::string log = dir + "/moderation.log";
  const std::string config = WriteFile("good.toml", "log = \"" + log + "\"\n");
  const Run good = RunServer({"--config", config, "--check-config"});
  EXPECT_EQ(good.status, 0) << good.errors;
  EXPECT_EQ(good.output, "orvaned: the settings are good (" + config + ")\n");
  EXPECT_FALSE(std::filesystem::exists(log));
  const Run started = RunServer({"--config", config});
  EXPECT_EQ(started.status, 0) << started.errors;
  EXPECT_TRUE(std::filesystem::exists(log));
}

// The files that crashed the TOML parser (a key of 330,000 parts, as a key, a
// table header or inside an inline table; 50,000 nested inline tables or
// arrays), the same within the size bound, a huge line and a huge file.
TEST_F(OrvanedConfig, AHostileConfigurationEndsInStatusTwoAndOneLine) {
  const std::string longKey = Repeat("b.", 330000) + "c";
  const std::string keyInBound = Repeat("b.", 30000) + "c";
  const struct {
    const char* what;
    std::string text;
    std::string error;  // after "orvaned: FILE"
  } rows[] = {
      {"key of 330,000 parts", longKey + " = 1\n", ": over 65536 bytes, not a configuration"},
      {"header of 330,000 parts", "[" + longKey + "]\n", ": over 65536 bytes, not a configuration"},
      {"inline key of 330,000 parts", "x = {" + longKey + " = 1}\n", ": over 65536 bytes, not a configuration"},
      {"key of 30,000 parts", keyInBound + " = 1\n", ":1: a dotted key of more than 8 parts"},
      {"header of 30,000 parts", "port = 7800\n[" + keyInBound + "]\n", ":2: a dotted key of more than 8 parts"},
      {"inline key of 30,000 parts", "x = {" + keyInBound + " = 1}\n", ":1: a dotted key of more than 8 parts"},
      {"50,000 nested inline tables", "x = " + Repeat("{a = ", 50000) + "1" + Repeat("}", 50000) + "\n",
       ": over 65536 bytes, not a configuration"},
      {"10,000 nested inline tables", "x = " + Repeat("{a = ", 10000) + "1" + Repeat("}", 10000) + "\n",
       ":1: arrays or inline tables nested more than 8 deep"},
      {"50,000 nested arrays", "x = " + Repeat("[", 50000) + Repeat("]", 50000) + "\n",
       ": over 65536 bytes, not a configuration"},
      {"30,000 nested arrays", "x = " + Repeat("[", 30000) + Repeat("]", 30000) + "\n",
       ":1: arrays or inline tables nested more than 8 deep"},
      {"huge line", "name = \"" + Repeat("a", 60000) + "\"\n", ":1: a line over 8192 bytes"},
      {"huge file", Repeat("# a comment\n", 100000), ": over 65536 bytes, not a configuration"},
  };
  for (const auto& row : rows) {
    const std::string path = WriteFile("hostile.toml", row.text);
    const Run run = RunServer({"--config", path, "--check-config"});
    EXPECT_EQ(run.status, kBadSettings) << row.what;
    EXPECT_EQ(run.errors, "orvaned: " + path + row.error + "\n") << row.what;
    EXPECT_EQ(run.output, "") << row.what;
  }
}

}  // namespace
