/*
 * Tests for how orvaned turns its command line, and a --config file, into settings. `Parse` builds
 * a fake argv for `ParseOptions`, and the first tests check the defaults, the values each option
 * accepts and refuses, and that panel tokens are never echoed. `ConfigFileTest` writes a real file
 * in a private temporary folder to check how file and command line merge, how relative folders in
 * the file resolve, and that file errors come as one "FILE:LINE: KEY: ..." line. The
 * `ConfigBounds` test calls `ApplyConfigText` directly to probe the size, line, key-part and
 * nesting limits, and inputs that once broke the TOML parser.
 */
#include "server/options.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/config_bounds.h"
#include "server/config_file.h"

namespace orv::server {
namespace {

// Takes the list by value so the program name can be put in front as argv[0] without touching the
// caller's list; the pointers are string literals or strings the caller keeps alive for the call.
ParsedOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvaned");
  return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(ServerOptions, AcceptsPortAndHelp) {
  const ParsedOptions none = Parse({});
  EXPECT_EQ(none.outcome, cli::Outcome::Run);
  // With no arguments the defaults apply: port 7777 and 32 players.
  EXPECT_EQ(none.settings.listenPort, 7777);
  EXPECT_EQ(none.settings.maxPlayers, 32);
  EXPECT_EQ(Parse({"--port", "7778"}).settings.listenPort, 7778);
  EXPECT_EQ(Parse({"--port=65535"}).settings.listenPort, 65535);
  // A repeated option is applied in order, so the later value wins: "--port 1 --port 2" leaves 2.
  EXPECT_EQ(Parse({"--port", "1", "--port", "2"}).settings.listenPort, 2);
  EXPECT_EQ(Parse({"--help"}).outcome, cli::Outcome::Help);
  // Help is still the outcome when "-h" comes after a valid option, not only in first place.
  EXPECT_EQ(Parse({"--port", "9", "-h"}).outcome, cli::Outcome::Help);
}

// The value is BURST/RATE: "20/5" gives a burst of 20 and 5 per second; the defaults are 10 and 2.
TEST(ServerOptions, ChatLimitIsBurstAndRateOrOff) {
  const ParsedOptions none = Parse({});
  EXPECT_EQ(none.settings.chatBurst, 10);
  EXPECT_EQ(none.settings.chatPerSecond, 2);
  const ParsedOptions set = Parse({"--chat-limit", "20/5"});
  ASSERT_EQ(set.outcome, cli::Outcome::Run) << set.error;
  EXPECT_EQ(set.settings.chatBurst, 20);
  EXPECT_EQ(set.settings.chatPerSecond, 5);
  EXPECT_EQ(Parse({"--chat-limit=3/1", "--port", "9"}).settings.chatBurst, 3);
  // "off" sets the burst to 0; only the burst is checked here.
  EXPECT_EQ(Parse({"--chat-limit", "off"}).settings.chatBurst, 0);
}

// Table-driven: each row lists the arguments and the settings they must produce, and the empty row
// checks the defaults.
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
    // Labels any failure with the row's first argument, or "(none)" for the empty row.
    SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.front());
    ASSERT_EQ(parsed.outcome, cli::Outcome::Run) << parsed.error;
    EXPECT_EQ(parsed.settings.bindHost, row.bindHost);
    EXPECT_EQ(parsed.settings.maxPlayers, row.maxPlayers);
    EXPECT_EQ(parsed.settings.timestamps, row.timestamps);
    EXPECT_EQ(parsed.settings.waitForPort, row.waitForPort);
  }
}

// Defaults: the name "ORVANE server", status port 0, and a status page bound to 127.0.0.1.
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
  // 100 and 62.5 are exactly representable as floats, so an exact EXPECT_EQ is sound here.
  EXPECT_EQ(Parse({}).settings.nearDistance, 0.0f);
  EXPECT_EQ(Parse({"--near", "100"}).settings.nearDistance, 100.0f);
  EXPECT_EQ(Parse({"--near=62.5"}).settings.nearDistance, 62.5f);
}

// The data folder takes the default "data" only when --scripts is given; with neither option both
// stay empty, and --data alone sets only the data folder.
TEST(ServerOptions, GameModesAreOffUnlessAskedForAndTheirDataHasAFolder) {
  const struct {
    std::vector<const char*> args;
    std::string scripts;
    std::string data;
  } rows[] = {
      {{}, "", ""},
      {{"--data", "/var/lib/orvaned"}, "", "/var/lib/orvaned"},
      {{"--scripts", "modes"}, "modes", "data"},
      {{"--scripts=/etc/orvaned/modes", "--data", "store"}, "/etc/orvaned/modes", "store"},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.args);
    ASSERT_EQ(parsed.outcome, cli::Outcome::Run) << parsed.error;
    EXPECT_EQ(parsed.settings.scriptsFolder, row.scripts);
    EXPECT_EQ(parsed.settings.dataFolder, row.data);
  }
}

// Every row must end in Error with a non-empty reason. The rows cover values out of range ("--port
// 65536"), trailing junk ("77x"), a leading blank, a longer name that must not prefix-match
// ("--portal"), a bare word, an unknown option, a value given to a flag with "=", and tokens that
// are short, hold a blank, a control byte or a non-ASCII character.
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
      {"--scripts"}, {"--scripts", ""}, {"--scripts", "a\nb"}, {"--data", ""}, {"--data", "\x1b"},
      {"--panel-token"}, {"--panel-token", "short"}, {"--panel-token", "has a blank 0123456789"},
      {"--panel-admin-token", "0123456789abcdef\x01"}, {"--panel-admin-token", "0123456789abcdef\xc3\xa9"},
  };
  for (const auto& args : bad) {
    const ParsedOptions parsed = Parse(args);
    // Prints the row's last argument to tell which row failed.
    EXPECT_EQ(parsed.outcome, cli::Outcome::Error) << args.back();
    EXPECT_FALSE(parsed.error.empty());
  }
}

// A token is taken as given; a refused one is never quoted back.
TEST(ServerOptions, TakesPanelTokensWithoutQuotingThem) {
  // Tokens may hold "-", "_", "+", "/" and "="; each is stored exactly as given, in either the
  // spaced or the "=" form.
  const ParsedOptions set = Parse({"--panel-token", "look-0123456789abcdef", "--panel-admin-token=Admin_0123456789+/="});
  ASSERT_EQ(set.outcome, cli::Outcome::Run) << set.error;
  EXPECT_EQ(set.settings.panelToken, "look-0123456789abcdef");
  EXPECT_EQ(set.settings.panelAdminToken, "Admin_0123456789+/=");
  const ParsedOptions refused = Parse({"--panel-admin-token", "SecretButShort"});
  ASSERT_EQ(refused.outcome, cli::Outcome::Error);
  // Refusing a short admin token must not repeat its text anywhere in the error line.
  EXPECT_EQ(refused.error.find("SecretButShort"), std::string::npos) << refused.error;
  // `IsSecretOption` takes the bare name, without the leading dashes.
  EXPECT_TRUE(IsSecretOption("panel-token") && IsSecretOption("panel-admin-token") && !IsSecretOption("name"));
}

}  // namespace
}  // namespace orv::server

namespace orv::server {
namespace {

// A configuration file in a folder of its own, removed afterwards.
class ConfigFileTest : public ::testing::Test {
 protected:
  // `mkdtemp` rewrites the XXXXXX in place, so the pattern must be a writable array; the ASSERT
  // ends the test before `dir_` is set if no folder could be made.
  void SetUp() override {
    char pattern[] = "/tmp/orvaned-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the folder and every file the test wrote in it.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Always writes the same path, so each call replaces the file before and returns its name.
  std::string Write(const std::string& text) {
    const std::string path = dir_ + "/orvaned.toml";
    // Binary mode writes "\n" and stray bytes unchanged; the temporary stream closes at the end of
    // the statement, so the file is complete before any parse reads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(ConfigFileTest, EveryOptionIsAKeyAndTheCommandLineWins) {
  const std::string path = Write(
      "# a comment\n"
      "port = 7800\n"
      "bind = \"127.0.0.1\"\n"
      "max-players = 8\n"
      "chat-limit = \"4/1\"\n"
      "timestamps = true\n"
      "wait-for-port = false\n"
      "name = \"Friday night\"\n"
      "ban-file = \"/var/lib/orvaned/bans\"\n"
      "log = \"/var/log/orvaned/moderation.log\"\n");
  const ParsedOptions file = Parse({"--config", path.c_str()});
  ASSERT_EQ(file.outcome, cli::Outcome::Run) << file.error;
  const ServerSettings& s = file.settings;
  EXPECT_EQ(s.listenPort, 7800);
  EXPECT_EQ(s.bindHost, 0x0100007fu);
  EXPECT_EQ(s.maxPlayers, 8);
  EXPECT_EQ(s.chatBurst, 4);
  EXPECT_EQ(s.chatPerSecond, 1);
  EXPECT_TRUE(s.timestamps);
  EXPECT_FALSE(s.waitForPort);
  EXPECT_EQ(s.serverName, "Friday night");
  EXPECT_EQ(s.banFile, "/var/lib/orvaned/bans");
  EXPECT_EQ(s.logFile, "/var/log/orvaned/moderation.log");
  // `configFile` records the path that --config named.
  EXPECT_EQ(file.configFile, path);

  // Options on the command line win, before or after --config.
  const ParsedOptions both = Parse({"--port", "7900", "--config", path.c_str(), "--name=Saturday"});
  ASSERT_EQ(both.outcome, cli::Outcome::Run) << both.error;
  EXPECT_EQ(both.settings.listenPort, 7900);
  EXPECT_EQ(both.settings.serverName, "Saturday");
  // --port before --config and --name after it both beat the file, while max-players, which the
  // command line does not give, keeps the file's 8.
  EXPECT_EQ(both.settings.maxPlayers, 8);

  // The ban file lies beside the configuration unless it says otherwise.
  const ParsedOptions bare = Parse({"--config", Write("port = 7801\n").c_str()});
  // With a config file that names no ban file, the ban file goes into that file's folder; without
  // --config it is the bare relative name "orvaned.bans".
  EXPECT_EQ(bare.settings.banFile, dir_ + "/orvaned.bans");
  EXPECT_EQ(Parse({}).settings.banFile, "orvaned.bans");
  EXPECT_TRUE(Parse({"--config", path.c_str(), "--check-config"}).checkOnly);
}

// Folders the file names are read beside it, wherever the server starts;
// the command line's are the working directory's, as typed.
TEST_F(ConfigFileTest, TheGameModesFoldersOfAFileLieBesideIt) {
  // A relative folder in the file is joined to the file's folder without normalising ("../store"
  // stays as dir_/../store). An absolute one is kept as written, a command-line one is kept as
  // typed, and a file that sets scripts but not data gets dir_/data.
  const struct {
    std::string text;
    std::vector<std::string> args;
    std::string scripts;
    std::string data;
  } rows[] = {
      {"scripts = \"modes\"\n", {}, dir_ + "/modes", dir_ + "/data"},
      {"scripts = \"modes\"\ndata = \"../store\"\n", {}, dir_ + "/modes", dir_ + "/../store"},
      {"scripts = \"/srv/modes\"\ndata = \"/srv/data\"\n", {}, "/srv/modes", "/srv/data"},
      {"scripts = \"modes\"\n", {"--data", "here"}, dir_ + "/modes", "here"},
      {"data = \"store\"\n", {"--scripts", "mine"}, "mine", dir_ + "/store"},
      {"port = 7800\n", {}, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string path = Write(row.text);
    std::vector<const char*> args = {"--config", path.c_str()};
    // The `c_str` pointers stay valid because `row` outlives `Parse`.
    for (const std::string& arg : row.args) args.push_back(arg.c_str());
    const ParsedOptions parsed = Parse(args);
    ASSERT_EQ(parsed.outcome, cli::Outcome::Run) << parsed.error;
    EXPECT_EQ(parsed.settings.scriptsFolder, row.scripts);
    EXPECT_EQ(parsed.settings.dataFolder, row.data);
  }
  const ParsedOptions bad = Parse({"--config", Write("scripts = \"\"\n").c_str()});
  // A file error reads FILE:LINE: KEY: reason, with LINE counted from 1.
  EXPECT_EQ(bad.error, dir_ + "/orvaned.toml:1: scripts: expected a folder name");
  const ParsedOptions number = Parse({"--config", Write("data = 5\n").c_str()});
  EXPECT_EQ(number.error, dir_ + "/orvaned.toml:1: data: expected a string in quotes");
}

TEST_F(ConfigFileTest, ABadFileIsOneLineNamingTheFileTheLineAndTheKey) {
  const struct {
    const char* text;
    const char* error;  // after "FILE:"
  } rows[] = {
      {"port = 7800\ncolour = \"red\"\n", "2: colour: unknown key"},
      {"port = \"7800\"\n", "1: port: expected a number"},
      {"\n\nmax-players = 0\n", "3: max-players: expected a number of players from 1 to"},
      {"port = 70000\n", "1: port: expected a port from 1 to 65535"},
      {"port = -1\n", "1: port: expected a port from 1 to 65535"},
      {"timestamps = \"yes\"\n", "1: timestamps: expected true or false"},
      {"name = 5\n", "1: name: expected a string in quotes"},
      {"bind = \"localhost\"\n", "1: bind: expected an IPv4 address"},
      {"[server]\nport = 7800\n", "1: server: unknown key"},
      {"port = = 7\n", "1: "},
      {"port = 7800\nport = 7801\n", "2: "},
      // An unquoted word is a value that needs quotes, not a "boolean".
      {"port = 7800\nname = Friday\n", "2: name: expected a string in quotes, not Friday"},
      {"name = Friday night # the usual\n", "1: name: expected a string in quotes, not Friday night"},
      {"timestamps = yes\n", "1: timestamps: expected true or false, not yes"},
      {"bind = 127.0.0.1\n", "1: bind: expected a string in quotes, not 127.0.0.1"},
      {"port = 7777x\n", "1: port: expected a number, not 7777x"},
      {"colour = red\n", "1: colour: unknown key"},
      // The parser's own description, one line though it quotes a line end.
      {"x = [tru\n]\n", "1: "},
      // A quoted key may hold a line end; the line names it escaped (found by fuzzing).
      {"\"a\\nb\" = 1\n", "1: a\\x0ab: unknown key"},
  };
  for (const auto& row : rows) {
    const std::string path = Write(row.text);
    const ParsedOptions parsed = Parse({"--config", path.c_str()});
    EXPECT_EQ(parsed.outcome, cli::Outcome::Error) << row.text;
    EXPECT_TRUE(parsed.fileFault);
    // `rfind` from position 0 is a prefix test, so a row needs only the start of the message.
    EXPECT_EQ(parsed.error.rfind(path + ":" + row.error, 0), 0u) << parsed.error;
    // Even an error that quotes a line end of the file must stay on a single line.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
  const std::string missing = dir_ + "/none.toml";
  const ParsedOptions unreadable = Parse({"--config", missing.c_str()});
  EXPECT_EQ(unreadable.outcome, cli::Outcome::Error);
  // A file that cannot be opened is named with the system's reason in parentheses.
  EXPECT_EQ(unreadable.error, missing + ": cannot be read (No such file or directory)");
  // A folder reads as an empty file: the defaults, silently.
  const ParsedOptions folder = Parse({"--config", dir_.c_str()});
  EXPECT_EQ(folder.outcome, cli::Outcome::Error);
  // A folder given to --config is refused by name rather than read.
  EXPECT_EQ(folder.error, dir_ + ": is a directory, not a configuration file");
}

// Concatenates `part` `times` times; zero gives an empty string.
std::string Repeat(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Each bound at its limit reaches the parser (which then names the fault of
// a real file: the key is unknown), one past it is refused before it; what
// strings and comments hold counts for nothing.
TEST(ConfigBounds, TheLimitsPassOnePastIsRefusedAndStringsAndCommentsDoNotCount) {
  // "a" followed by seven ".a" makes a key of eight parts, exactly the limit, so it passes the
  // bounds and only the parser objects (unknown key); adding one more ".a" is refused before
  // parsing.
  const std::string eightParts = "a" + Repeat(".a", kMaxConfigKeyParts - 1);
  // Eight "[" around "1" and eight "]" reach the nesting limit exactly; wrapping it in one more
  // array makes nine, which is refused.
  const std::string eightDeep = Repeat("[", kMaxConfigNesting) + "1" + Repeat("]", kMaxConfigNesting);
  // Sixty bytes of "[", "{" and "." used inside strings and comments, where they must not count as
  // nesting or key parts.
  const std::string deepInString = Repeat("[{.", 20);
  // In the line rows, "# " plus limit-2 x's makes a line of exactly the limit, and one more x is
  // refused. In the size rows, half the limit of "#\n" pairs is exactly the limit, and a final "#"
  // is one byte over. The brace row opens two tables plus seven more, nine in all, and closes
  // nine.
  const struct {
    std::string text;
    std::string error;  // how the error goes on after "f.toml:"; empty: good
  } rows[] = {
      {"[" + eightParts + "]\n", "1: a: unknown key"},
      {"[" + eightParts + ".a]\n", "1: a dotted key of more than 8 parts"},
      {"x = {" + eightParts + " = 1}\n", "1: x: unknown key"},
      {"\nx = {" + eightParts + ".a = 1}\n", "2: a dotted key of more than 8 parts"},
      {"x = " + eightDeep + "\n", "1: x: unknown key"},
      {"x = [" + eightDeep + "]\n", "1: arrays or inline tables nested more than 8 deep"},
      {"x = {a = {b = " + Repeat("{c = ", kMaxConfigNesting - 1) + "1" + Repeat("}", 9) + "\n",
       "1: arrays or inline tables nested more than 8 deep"},
      {"x = [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5]\n", "1: x: unknown key"},
      {"# " + Repeat("x", kMaxConfigLineBytes - 2) + "\nport = 7800\n", ""},
      {"# " + Repeat("x", kMaxConfigLineBytes - 1) + "\nport = 7800\n", "1: a line over 8192 bytes"},
      {Repeat("#\n", kMaxConfigBytes / 2), ""},
      {Repeat("#\n", kMaxConfigBytes / 2) + "#", " over 65536 bytes, not a configuration"},
      {"name = \"" + deepInString + "\"\n", ""},
      {"name = '" + deepInString + "'\n", ""},
      {"name = \"\\\"" + deepInString + "\"\n", ""},
      {"name = \"\"\"" + deepInString + "\"\"\"\"\n", ""},
      {"name = '''" + deepInString + "''''\n", ""},
      {"name = \"\"\"\n" + deepInString + "\n" + deepInString + "\"\"\"\n", "1: name: expected a name of 1 to 63"},
      {"x = \"\"\"\n" + deepInString + "\n\"\"\"\n[" + eightParts + ".a]\n", "4: a dotted key of more than 8 parts"},
      {"# " + deepInString + "\nport = 7800 # " + deepInString + "\n", ""},
      // What TOML never allows and the parser does not survive (found by
      // fuzzing: assertions and an unreachable point inside toml++).
      {"[ `\n", "1: a table header that does not start with a key"},
      {"[[\n", "1: a table header that does not start with a key"},
      {std::string("[\0]\n", 4), "1: a table header that does not start with a key"},
      {"x = [}]\n", "1: a '}' that closes no '{'"},
      {"x = [1, [2}, 3]\n", "1: a '}' that closes no '{'"},
      {"x = {a = 1]\n", "1: a ']' that closes no '['"},
      {"\xc3\xa9 = 1\n", "1: a character TOML allows only in quotes or a comment"},
      {"port = 7800\nname = \xd0\x9f\xd1\x80\xd0\xb8\n", "2: name: expected a string in quotes, not \xd0\x9f\xd1\x80\xd0\xb8"},
      {"name = \"a\\\xc3\xa9\"\n", "1: a backslash before a character that it cannot escape"},
      {"name = \"\"\"a \\\n  \xc3\xa9\"\"\"\n", "2: a character after a line-ending backslash's blanks"},
      {"port = 59-LL'1'\xc9\xac\n", "1: port: expected a number, not 59-LL'1'\xc9\xac"},
      {"x = [1, 2\"\xc9\xac\"]\n", "1: a character an unquoted value cannot hold (a text needs quotes)"},
      {"port = 1979-05-27TT07:32:00\n", "1: port: expected a number, not 1979-05-27TT07:32:00"},
      {"port = 7800 07:32\n", "1: port: expected a number, not 7800 07:32"},
      {"port = 1980-08-00 9 '(\n", "1: port: expected a number, not 1980-08-00 9 '("},
      {"port = 1979-05-27\n", "1: port: expected a number, not 1979-05-27"},
      {"x = [1, 2 3]\n", "1: a second word after a value (a text needs quotes)"},
      {"x = [1e-5, -2, +3 ,\n 4 # four\n]\n", "1: x: unknown key"},
      {"name = \"ok\"\xc3\xa9\n", "1: a character TOML allows only in quotes or a comment"},
      {"\xef\xbb\xbfname = \"\xd0\x9f\xd1\x80\xd0\xb8\" # \xd0\x9f\n", ""},
      {"name = \"\"\"a \\\n  b\xc3\xa9\"\"\"\n", ""},
  };
  for (const auto& row : rows) {
    ServerSettings settings;
    std::string error;
    // `ApplyConfigText` parses the text as if read from "f.toml", writes into `settings`, and
    // reports failure through its return value and `error`.
    const bool good = ApplyConfigText(row.text, "f.toml", &settings, &error);
    // Cuts the row to 80 bytes so the huge rows do not flood the failure message.
    EXPECT_EQ(good, row.error.empty()) << row.text.substr(0, 80) << ": " << error;
    if (!row.error.empty()) {
      // Checked only for refused rows, and again as a prefix, since some messages go on past the
      // expected text.
      EXPECT_EQ(error.rfind("f.toml:" + row.error, 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace orv::server
