/*
 * Tests the mp.ini reader on in-memory files and on a real temporary file. The first test checks
 * that ReadConfigLines gives the same fields as ReadAsAlways, a reference made of three fgets and
 * sscanf reads. The next tests check that common ways of writing the file give no problems, and
 * that each wrong line produces the right first problem and line number. The on-disk tests check
 * ReadConfigFile's result, its screen line and its WARN and INFO log lines. NamesAServer's port
 * range and empty-host rule are checked last.
 */
#include "client/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/test_world.h"

namespace orv::client {
namespace {

// Gives each field a distinct starting value (port 1, "old.host", "Old"), so an expectation can
// show which fields a file left alone.
ClientConfig Preset() {
  ClientConfig config;
  config.serverPort = 1;
  std::snprintf(config.serverHost, sizeof config.serverHost, "old.host");
  std::snprintf(config.playerName, sizeof config.playerName, "Old");
  return config;
}

// fmemopen reads straight from text's buffer, so text must outlive the stream. The explicit size
// keeps embedded NUL bytes in the stream, which the UTF-16 case needs.
std::FILE* Open(const std::string& text) { return fmemopen(const_cast<char*>(text.data()), text.size(), "r"); }

ConfigReading ReadText(const std::string& text, ClientConfig* config) {
  std::FILE* file = Open(text);
  const ConfigReading reading = ReadConfigLines(file, config);
  std::fclose(file);
  return reading;
}

// Always starts from Preset. It copies the reading out only when the caller asks for it.
ClientConfig Read(const std::string& text, ConfigReading* reading = nullptr) {
  ClientConfig config = Preset();
  const ConfigReading read = ReadText(text, &config);
  if (reading != nullptr) *reading = read;
  return config;
}

// The three reads as the file was always read: a line of at most 127
// characters each, with "Port=%d", "ServerIP=%63s" and "PlayerName=%31s" in
// turn; a line that does not match keeps its field.
ClientConfig ReadAsAlways(const std::string& text) {
  ClientConfig config = Preset();
  std::FILE* file = Open(text);
  char line[kConfigLineChars + 1];
  // fgets keeps at most 127 characters, so the tail of a longer line is what the next read gets.
  // sscanf with a literal prefix matches nothing on a line that starts any other way, and the
  // field keeps its value.
  if (std::fgets(line, sizeof line, file) != nullptr) std::sscanf(line, "Port=%d", &config.serverPort);
  if (std::fgets(line, sizeof line, file) != nullptr) std::sscanf(line, "ServerIP=%63s", config.serverHost);
  if (std::fgets(line, sizeof line, file) != nullptr) std::sscanf(line, "PlayerName=%31s", config.playerName);
  std::fclose(file);
  return config;
}

struct Fields {
  int port;
  std::string host, name;
};

void ExpectFields(const ClientConfig& config, const Fields& expected, const std::string& what) {
  EXPECT_EQ(config.serverPort, expected.port) << what;
  EXPECT_EQ(std::string(config.serverHost), expected.host) << what;
  EXPECT_EQ(std::string(config.playerName), expected.name) << what;
}

// Every file of the three lines in their order, each line matching its
// format or not naming any key, gives the fields it always gave, right or
// wrong lines alike.
TEST(ConfigFile, TheThreeLinesInTheirOrderAreReadAsTheyAlwaysWere) {
  // At 80 characters, the word is longer than both the 63-character host field and the
  // 31-character name field, so both get cut.
  const std::string longWord(80, 'h');
  // Notes on some cases. "a signed port": -5 is stored even though it is out of range, as "%d"
  // stores it. "a long line's tail takes the next turn": the first 127 x's are the second turn and
  // the remaining 3 plus the line end are the third, so PlayerName=Late is never read. With
  // ServerIP= plus 118 h's, the line is exactly 127 characters. What follows it, "PlayerName=Tail"
  // or a bare line end, becomes the third setting.
  const struct {
    const char* what;
    std::string text;
    Fields fields;
  } cases[] = {
      {"all three", "Port=7777\nServerIP=10.0.0.2\nPlayerName=Bob\n", {7777, "10.0.0.2", "Bob"}},
      {"no final line end", "Port=1234\nServerIP=localhost\nPlayerName=Ann", {1234, "localhost", "Ann"}},
      {"CR LF", "Port=1234\r\nServerIP=localhost\r\nPlayerName=Ann\r\n", {1234, "localhost", "Ann"}},
      {"blanks after the =", "Port= 7777\nServerIP=\t10.0.0.2\nPlayerName= Bob\n", {7777, "10.0.0.2", "Bob"}},
      {"a space ends the name", "Port=5\nServerIP=h\nPlayerName=Two Words\n", {5, "h", "Two"}},
      {"empty values", "Port=\nServerIP=\nPlayerName=\n", {1, "old.host", "Old"}},
      {"percent kept", "Port=5\nServerIP=%s%n\nPlayerName=%d%%\n", {5, "%s%n", "%d%%"}},
      {"too long host and name are cut", "Port=5\nServerIP=" + longWord + "\nPlayerName=" + longWord + "\n",
       {5, std::string(63, 'h'), std::string(31, 'h')}},
      {"digits then more", "Port=7777abc\nServerIP=h\nPlayerName=n\n", {7777, "h", "n"}},
      {"a signed port", "Port=-5\nServerIP=h\nPlayerName=n\n", {-5, "h", "n"}},
      {"no number", "Port=abc\nServerIP=h\nPlayerName=n\n", {1, "h", "n"}},
      {"lower case keys", "port=5\nserverip=a\nplayername=b\n", {1, "old.host", "Old"}},
      {"junk in the middle", "Port=5\nwhatever\nPlayerName=n\n", {5, "old.host", "n"}},
      {"a key twice", "Port=5\nPort=6\nPlayerName=n\n", {5, "old.host", "n"}},
      {"lines after the third", "Port=5\nServerIP=h\nPlayerName=n\nPlayerName=m\nPort=6\n", {5, "h", "n"}},
      {"a long line's tail takes the next turn", "Port=9\n" + std::string(130, 'x') + "\nPlayerName=Late\n",
       {9, "old.host", "Old"}},
      {"a long host pushes the name out", "Port=9\nServerIP=" + std::string(200, 'h') + "\nPlayerName=Late\n",
       {9, std::string(63, 'h'), "Old"}},
      {"a long line's tail that is a setting",
       "Port=9\nServerIP=" + std::string(118, 'h') + "PlayerName=Tail\nPlayerName=Late\n",
       {9, std::string(63, 'h'), "Tail"}},
      {"a line of exactly 127: its line end takes a turn",
       "Port=9\nServerIP=" + std::string(118, 'h') + "\nPlayerName=Late\n", {9, std::string(63, 'h'), "Old"}},
      {"fewer lines", "Port=4242\n", {4242, "old.host", "Old"}},
      {"empty file", "", {1, "old.host", "Old"}},
  };
  // Both readers must agree with the same expected fields for every case.
  for (const auto& c : cases) {
    ExpectFields(Read(c.text), c.fields, c.what);
    ExpectFields(ReadAsAlways(c.text), c.fields, std::string("as always: ") + c.what);
  }
}

// The ways people write such files, each read without a word.
TEST(ConfigFile, TheFileIsReadAsItsUsersWriteIt) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"spaces around =", "Port = 7777\nServerIP =10.0.0.2\nPlayerName= Bob\n"},
      {"tabs and leading blanks", "\tPort\t=\t7777\n  ServerIP = 10.0.0.2  \nPlayerName=Bob\t\n"},
      {"another order", "PlayerName=Bob\nPort=7777\nServerIP=10.0.0.2\n"},
      {"a byte-order mark", "\xEF\xBB\xBFPort=7777\nServerIP=10.0.0.2\nPlayerName=Bob\n"},
      {"blank lines and comments", "; my server\n\nPort=7777\n   \n  ; me\nServerIP=10.0.0.2\n\nPlayerName=Bob\n\n"},
      {"comments after the values", "Port=7777 ; the default\nServerIP=10.0.0.2\t; home\nPlayerName=Bob ;me\n"},
      {"all at once, CR LF", "\xEF\xBB\xBF; written on Windows\r\n\r\nPlayerName = Bob\r\nServerIP = 10.0.0.2\r\nPort = 7777\r\n"},
  };
  for (const auto& c : cases) {
    ConfigReading reading;
    ExpectFields(Read(c.text, &reading), {7777, "10.0.0.2", "Bob"}, c.what);
    // Blank lines, comment lines and a byte-order mark take no turn, so all three settings are
    // counted.
    EXPECT_EQ(reading.settings, 3) << c.what;
    // Any problem at all counts as a failure here, because these files should be read without a
    // word.
    for (const auto& p : reading.problems) ADD_FAILURE() << c.what << ": line " << p.line << ": " << p.what;
  }
}

// Each wrong line is named by its number; a setting the file lacks by its key.
// What a wrong line gives no value for keeps its field.
TEST(ConfigFile, EachWrongLineIsNamed) {
  const std::string tail = "\nServerIP=h\nPlayerName=n\n";
  // Notes on some cases. "port beyond any int": strtol cannot give an int, so the port stays 1.
  // 77777 and 0 are stored but still reported as problems. In "a line too long", the 200 x's
  // report their length before the missing '='. Their tail then takes the third turn, so neither
  // the host nor the name is read.
  const struct {
    const char* what;
    std::string text;
    int line;
    std::string problem;  // the first one
    Fields fields;
  } cases[] = {
      {"no =", "Port 7777" + tail, 1, "not KEY=VALUE (the keys: Port, ServerIP, PlayerName)", {1, "h", "n"}},
      {"unknown key", "\n; c\nProt=7777" + tail, 3, "unknown key \"Prot\" (the keys: Port, ServerIP, PlayerName)",
       {1, "h", "n"}},
      {"a hostile key is drawn harmless", "~r~\x01=5" + tail, 1,
       "unknown key \"-r-?\" (the keys: Port, ServerIP, PlayerName)", {1, "h", "n"}},
      {"capitals count", "port=5" + tail, 1, "unknown key \"port\" (the keys: Port, ServerIP, PlayerName)",
       {1, "h", "n"}},
      {"port out of range", "Port=77777" + tail, 1, "Port needs a number from 1 to 65535", {77777, "h", "n"}},
      {"port zero", "Port=0" + tail, 1, "Port needs a number from 1 to 65535", {0, "h", "n"}},
      {"port not a number", "Port=seven" + tail, 1, "Port needs a number from 1 to 65535", {1, "h", "n"}},
      {"port beyond any int", "Port=99999999999" + tail, 1, "Port needs a number from 1 to 65535", {1, "h", "n"}},
      {"digits then more", "Port=7777x" + tail, 1, "Port needs a number from 1 to 65535", {7777, "h", "n"}},
      {"empty value", "Port=7777\nServerIP= \nPlayerName=n\n", 2, "ServerIP has no value", {7777, "old.host", "n"}},
      {"two words", "Port=7777\nServerIP=h\nPlayerName=Two Words\n", 3, "PlayerName takes one word (a space ends it)",
       {7777, "h", "Two"}},
      {"too long", "Port=7777\nServerIP=h\nPlayerName=" + std::string(40, 'n') + "\n", 3,
       "PlayerName is longer than 31 characters", {7777, "h", std::string(31, 'n')}},
      {"twice", "Port=7777\nPort=8888" + tail, 2, "a second Port (the first one counts)", {7777, "h", "Old"}},
      {"a line too long", "Port=7777\n" + std::string(200, 'x') + tail, 2, "longer than 127 characters",
       {7777, "old.host", "Old"}},
      {"a fourth setting", "Port=7777\nbad\nServerIP=h\nPlayerName=n\n", 2,
       "not KEY=VALUE (the keys: Port, ServerIP, PlayerName)", {7777, "h", "Old"}},
      {"a setting missing", "Port=7777\nServerIP=h\n", 0, "no PlayerName= line", {7777, "h", "Old"}},
      {"UTF-16", std::string("\xFF\xFEP\0o\0r\0t\0=\0" "5\0\n\0", 16), 0,
       "saved as UTF-16 (Unicode): save it as ANSI or UTF-8", {1, "old.host", "Old"}},
  };
  for (const auto& c : cases) {
    ConfigReading reading;
    ExpectFields(Read(c.text, &reading), c.fields, c.what);
    ASSERT_FALSE(reading.problems.empty()) << c.what;
    EXPECT_EQ(reading.problems[0].line, c.line) << c.what;
    EXPECT_EQ(reading.problems[0].what, c.problem) << c.what;
  }
  ConfigReading fourth;
  Read("Port=7777\nbad\nServerIP=h\nPlayerName=n\n", &fourth);
  ASSERT_EQ(fourth.problems.size(), 2u);
  EXPECT_EQ(fourth.problems[1].line, 4);
  EXPECT_EQ(fourth.problems[1].what, "not read: only the first 3 settings count");
}

class ConfigFileOnDisk : public ::testing::Test {
 protected:
  // mkstemp makes a unique file and the descriptor is closed at once. Each test then writes or
  // removes the file by its path, and TearDown deletes it.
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
  // Counts only WARN lines that name this file's path. Log lines from other sources do not affect
  // the count.
  int Warned(const testing::KeptLog& log) const {
    int n = 0;
    for (const auto& [level, message] : log.Lines()) n += level == "WARN" && message.find(path_) != std::string::npos;
    return n;
  }
  std::string path_;
};

TEST_F(ConfigFileOnDisk, AMissingOrShortFileKeepsTheRestAndWarnsNamingIt) {
  testing::KeptLog log;
  ClientConfig config = Preset();
  // With the file gone, fopen fails. The report is Unreadable, there is exactly one WARN, and the
  // preset values stay.
  std::remove(path_.c_str());
  const ConfigReport missing = ReadConfigFile(path_.c_str(), &config);
  EXPECT_EQ(missing.result, ConfigResult::Unreadable);
  EXPECT_EQ(missing.shown, "Can't read mp.ini: multiplayer needs it in the game's folder");
  EXPECT_EQ(config.serverPort, 1);
  EXPECT_EQ(Warned(log), 1);

  log.Clear();
  Write("Port=4242\n");
  // A single setting makes the report Faulty. The screen shows the first problem, a missing key,
  // in the "mp.ini: " form with no line number, and each of the two missing keys gives its own
  // WARN.
  const ConfigReport shortFile = ReadConfigFile(path_.c_str(), &config);
  EXPECT_EQ(shortFile.result, ConfigResult::Faulty);
  EXPECT_EQ(shortFile.shown, "mp.ini: no ServerIP= line");
  EXPECT_EQ(config.serverPort, 4242);
  EXPECT_EQ(std::string(config.serverHost), "old.host");
  EXPECT_EQ(Warned(log), 2);
  EXPECT_EQ(log.Count("WARN", "\"" + path_ + "\": no PlayerName= line"), 1);
}

TEST_F(ConfigFileOnDisk, EveryWrongLineIsLoggedAndTheFirstIsShown) {
  testing::KeptLog log;
  Write("\xEF\xBB\xBF; mine\r\nPort = 7777\r\nServerIP = 1.2.3.4 5.6.7.8\r\nPlayerName = Bob\r\nPort=1\r\n");
  ClientConfig config = Preset();
  const ConfigReport report = ReadConfigFile(path_.c_str(), &config);
  EXPECT_EQ(report.result, ConfigResult::Faulty);
  EXPECT_EQ(report.shown, "mp.ini line 3: ServerIP takes one word (a space ends it)");
  EXPECT_EQ(log.Count("WARN", "\"" + path_ + "\" line 3: ServerIP takes one word (a space ends it)"), 1);
  EXPECT_EQ(log.Count("WARN", "\"" + path_ + "\" line 5: not read: only the first 3 settings count"), 1);
  EXPECT_EQ(Warned(log), 2);
  ExpectFields(config, {7777, "1.2.3.4", "Bob"}, "read");
  EXPECT_TRUE(NamesAServer(config));
}

TEST_F(ConfigFileOnDisk, AWholeFileLogsTheHostThenTheNameAsTheyAre) {
  testing::KeptLog log;
  // The "%" in the name must appear unchanged in the log, since each value is logged through "%s".
  Write("Port=7777\nServerIP=1.2.3.4\nPlayerName=50%off\n");
  ClientConfig config = Preset();
  const ConfigReport report = ReadConfigFile(path_.c_str(), &config);
  EXPECT_EQ(report.result, ConfigResult::Read);
  EXPECT_TRUE(report.shown.empty());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(std::string("INFO"), std::string("1.2.3.4")));
  EXPECT_EQ(lines[1], std::make_pair(std::string("INFO"), std::string("50%off")));
}

// Preset's port 1 with a host names a server. Ports 0, -1 and 65536 do not, and neither does the
// top port 65535 once the host is empty.
TEST(ConfigNamesAServer, APortInRangeAndAHost) {
  ClientConfig config = Preset();
  EXPECT_TRUE(NamesAServer(config));
  for (int port : {0, -1, 65536}) {
    config.serverPort = port;
    EXPECT_FALSE(NamesAServer(config)) << port;
  }
  config.serverPort = 65535;
  config.serverHost[0] = '\0';
  EXPECT_FALSE(NamesAServer(config));
}

}  // namespace
}  // namespace orv::client
