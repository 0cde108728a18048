#include "client/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/test_world.h"

namespace orv::client {
namespace {

ClientConfig Preset() {
  ClientConfig config;
  config.serverPort = 1;
  std::snprintf(config.serverHost, sizeof config.serverHost, "old.host");
  std::snprintf(config.playerName, sizeof config.playerName, "Old");
  return config;
}

ClientConfig ReadText(const std::string& text, int* lines = nullptr) {
  ClientConfig config = Preset();
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  const int read = ReadConfigLines(file, &config);
  std::fclose(file);
  if (lines != nullptr) *lines = read;
  return config;
}

TEST(ConfigFile, LinesAreMatchedInOrderOrKeepTheirField) {
  const std::string longWord(80, 'h');
  const struct {
    const char* what;
    std::string text;
    int port;
    std::string host, name;
  } cases[] = {
      {"all three", "Port=7777\nServerIP=10.0.0.2\nPlayerName=Bob\n", 7777, "10.0.0.2", "Bob"},
      {"no final line end", "Port=1234\nServerIP=localhost\nPlayerName=Ann", 1234, "localhost", "Ann"},
      {"spaces around =", "Port = 7777\nServerIP =x\nPlayerName= Eve\n", 1, "old.host", "Eve"},
      {"other order", "ServerIP=a\nPlayerName=b\nPort=2\n", 1, "old.host", "Old"},
      {"lower case", "port=5\nserverip=a\nplayername=b\n", 1, "old.host", "Old"},
      {"a space ends the name", "Port=5\nServerIP=h\nPlayerName=Two Words\n", 5, "h", "Two"},
      {"empty name", "Port=5\nServerIP=h\nPlayerName=\n", 5, "h", "Old"},
      {"percent kept", "Port=5\nServerIP=%s%n\nPlayerName=%d%%\n", 5, "%s%n", "%d%%"},
      {"too long host and name are cut", "Port=5\nServerIP=" + longWord + "\nPlayerName=" + longWord + "\n", 5,
       std::string(63, 'h'), std::string(31, 'h')},
  };
  for (const auto& c : cases) {
    const ClientConfig config = ReadText(c.text);
    EXPECT_EQ(config.serverPort, c.port) << c.what;
    EXPECT_EQ(std::string(config.serverHost), c.host) << c.what;
    EXPECT_EQ(std::string(config.playerName), c.name) << c.what;
  }
}

TEST(ConfigFile, ALineLongerThan127IsReadInTwoParts) {
  const std::string text = "Port=9\n" + std::string(130, 'x') + "\nPlayerName=Late\n";
  int lines = 0;
  const ClientConfig config = ReadText(text, &lines);
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(config.serverPort, 9);
  EXPECT_EQ(std::string(config.playerName), "Old");  // the tail of the long line took its turn
}

class ConfigFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvclient_mpini_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& text) {
    std::FILE* file = std::fopen(path_.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  bool Warned(const testing::KeptLog& log) const {
    for (const auto& [level, message] : log.Lines()) {
      if (level == "WARN" && message.find(path_) != std::string::npos) return true;
    }
    return false;
  }
  std::string path_;
};

TEST_F(ConfigFileOnDisk, AMissingOrShortFileKeepsTheRestAndWarnsNamingIt) {
  testing::KeptLog log;
  ClientConfig config = Preset();
  std::remove(path_.c_str());
  ReadConfigFile(path_.c_str(), &config);
  EXPECT_EQ(config.serverPort, 1);
  EXPECT_TRUE(Warned(log));

  log.Clear();
  Write("Port=4242\n");
  ReadConfigFile(path_.c_str(), &config);
  EXPECT_EQ(config.serverPort, 4242);
  EXPECT_EQ(std::string(config.serverHost), "old.host");
  EXPECT_TRUE(Warned(log));
}

TEST_F(ConfigFileOnDisk, AWholeFileLogsTheHostThenTheNameAsTheyAre) {
  testing::KeptLog log;
  Write("Port=7777\nServerIP=1.2.3.4\nPlayerName=50%off\n");
  ClientConfig config = Preset();
  ReadConfigFile(path_.c_str(), &config);
  EXPECT_FALSE(Warned(log));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(std::string("INFO"), std::string("1.2.3.4")));
  EXPECT_EQ(lines[1], std::make_pair(std::string("INFO"), std::string("50%off")));
}

}  // namespace
}  // namespace orv::client
