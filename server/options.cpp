/*
 * Turns the command line, and a TOML file it may name, into ServerSettings. One table lists every
 * server option together with a function that checks its text and stores it, returning an empty
 * string on success or the reason on failure. AddOptions registers each option on a CLI11 app,
 * treating flags, secret tokens and plain values three different ways. ParseOptions parses once to
 * find the file, loads the file into fresh settings, and parses again so the command line wins. It
 * then fills the defaults that depend on where the file lies.
 */
#include "server/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "net/transport.h"
#include "protocol/fields.h"
#include "server/config_file.h"

namespace orv::server {
namespace {

constexpr long kLowestPort = 1;  // port 0 would bind anywhere and print a port nobody can reach
constexpr long kHighestPort = 65535;
constexpr char kNoLimit[] = "off";
constexpr long kMostChatLines = 1000;  // burst or per second; more is no limit worth having
constexpr double kFarthestNear = 1e6;  // world units; the game's map is a few thousand across
constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";
constexpr std::size_t kMaxServerNameChars = 63;  // what a server list has room for
constexpr std::size_t kMaxPathChars = 4096;
constexpr char kDefaultBanFile[] = "orvaned.bans";
constexpr char kDefaultDataFolder[] = "data";

std::string ApplyPort(const std::string& value, ServerSettings* settings) {
  long port = 0;
  // ReadDecimal bounds the value, so the cast to 16 bits cannot wrap.
  if (!cli::ReadDecimal(value, kLowestPort, kHighestPort, &port)) return "expected a port from 1 to 65535";
  settings->listenPort = static_cast<std::uint16_t>(port);
  return "";
}

// A dotted IPv4 address of this machine to listen on; no name lookup.
std::string ApplyBind(const std::string& value, ServerSettings* settings) {
  net::Address address;
  // The port passed to FromDotted is not kept; only the host is stored, as a number, and the
  // listening port stays whatever --port set.
  if (!net::Address::FromDotted(value.c_str(), 0, &address)) {
    return "expected an IPv4 address such as 127.0.0.1";
  }
  settings->bindHost = address.host;
  return "";
}

std::string ApplyMaxPlayers(const std::string& value, ServerSettings* settings) {
  long players = 0;
  if (!cli::ReadDecimal(value, 1, kMostPlayers, &players)) {
    return "expected a number of players from 1 to " + std::to_string(kMostPlayers);
  }
  settings->maxPlayers = static_cast<int>(players);
  return "";
}

// "BURST/PER_SECOND" (for example "10/2"), or "off".
std::string ApplyChatLimit(const std::string& value, ServerSettings* settings) {
  // The text off sets the burst to 0 and leaves the per-second rate as it was.
  if (value == kNoLimit) {
    settings->chatBurst = 0;
    return "";
  }
  // The text is split at its first slash, and each side must be 1 to 1000. Example: 10/2 gives a
  // burst of 10 and 2 lines a second, while text with no slash fails.
  const std::size_t slash = value.find('/');
  long burst = 0;
  long perSecond = 0;
  if (slash == std::string::npos || !cli::ReadDecimal(value.substr(0, slash), 1, kMostChatLines, &burst) ||
      !cli::ReadDecimal(value.substr(slash + 1), 1, kMostChatLines, &perSecond)) {
    return "expected BURST/PER_SECOND (1 to 1000 each) or off";
  }
  settings->chatBurst = static_cast<int>(burst);
  settings->chatPerSecond = static_cast<int>(perSecond);
  return "";
}

std::string ApplyStatusPort(const std::string& value, ServerSettings* settings) {
  long port = 0;
  if (!cli::ReadDecimal(value, kLowestPort, kHighestPort, &port)) return "expected a port from 1 to 65535";
  settings->statusPort = static_cast<std::uint16_t>(port);
  return "";
}

std::string ApplyStatusBind(const std::string& value, ServerSettings* settings) {
  net::Address address;
  // The address is checked here but stored as typed, unlike --bind, which keeps the parsed host.
  if (!net::Address::FromDotted(value.c_str(), 0, &address)) return "expected an IPv4 address such as 127.0.0.1";
  settings->statusBind = value;
  return "";
}

// A distance in world units, above 0: plain decimal, no sign, no exponent.
std::string ApplyNear(const std::string& value, ServerSettings* settings) {
  const char* kExpected = "expected a distance in world units above 0, at most 1000000";
  // Only digits and dots get past this check, so signs, exponents, spaces and words such as inf or
  // nan are refused before strtod sees them.
  if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos) return kExpected;
  char* end = nullptr;
  const double distance = std::strtod(value.c_str(), &end);
  // strtod stops at a second dot, so 1.2.3 leaves text behind and fails, and a lone dot converts
  // nothing and fails too. The test !(distance > 0) refuses 0 and 0.0, and 1000000.5 is above the
  // limit.
  if (*end != '\0' || !(distance > 0) || distance > kFarthestNear) return kExpected;
  settings->nearDistance = static_cast<float>(distance);
  return "";
}

std::string ReadFlag(const std::string& value, bool* flag) {
  // Only the exact lowercase words count; True, 1 or yes are refused.
  if (value == kTrue || value == kFalse) {
    *flag = value == kTrue;
    return "";
  }
  return "expected true or false";
}

bool HasControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), protocol::IsControlByte);
}

std::string ApplyName(const std::string& value, ServerSettings* settings) {
  // The size counts bytes, so a name in a multi-byte encoding has room for fewer than 63 letters.
  if (value.empty() || value.size() > kMaxServerNameChars || HasControlBytes(value)) {
    return "expected a name of 1 to 63 printable characters";
  }
  settings->serverName = value;
  return "";
}

// A path: not empty, no control bytes; `what` names what it should be.
std::string ReadPath(const std::string& value, std::string* path, const char* what = "a file name") {
  // One check serves both files and folders, and only the wording of the fault changes, through
  // what. Nothing is looked up on the file system here.
  if (value.empty() || value.size() > kMaxPathChars || HasControlBytes(value)) return std::string("expected ") + what;
  *path = value;
  return "";
}

std::string ApplyBanFile(const std::string& value, ServerSettings* settings) {
  return ReadPath(value, &settings->banFile);
}

std::string ApplyLog(const std::string& value, ServerSettings* settings) {
  return ReadPath(value, &settings->logFile);
}

std::string ApplyScripts(const std::string& value, ServerSettings* settings) {
  return ReadPath(value, &settings->scriptsFolder, "a folder name");
}

std::string ApplyData(const std::string& value, ServerSettings* settings) {
  return ReadPath(value, &settings->dataFolder, "a folder name");
}

std::string ApplyTimestamps(const std::string& value, ServerSettings* settings) {
  return ReadFlag(value, &settings->timestamps);
}

std::string ApplyWaitForPort(const std::string& value, ServerSettings* settings) {
  return ReadFlag(value, &settings->waitForPort);
}

constexpr std::size_t kMinTokenChars = 16;  // a guess at a shorter one is within reach of a patient caller
constexpr std::size_t kMaxTokenChars = 256;
constexpr char kTokenChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/=";  // what a Bearer header carries as is

// A panel token; the fault never quotes it.
std::string ReadToken(const std::string& value, std::string* token) {
  // Both length bounds and the character set are checked. The message lists them but never the
  // value, so a wrong token is not echoed.
  if (value.size() < kMinTokenChars || value.size() > kMaxTokenChars ||
      value.find_first_not_of(kTokenChars) != std::string::npos) {
    return "expected a token of 16 to 256 characters from A-Z a-z 0-9 - . _ ~ + / =";
  }
  *token = value;
  return "";
}

std::string ApplyPanelToken(const std::string& value, ServerSettings* settings) {
  return ReadToken(value, &settings->panelToken);
}

std::string ApplyPanelAdminToken(const std::string& value, ServerSettings* settings) {
  return ReadToken(value, &settings->panelAdminToken);
}

// What the command line says beyond the settings.
struct CommandLine {
  std::string configFile;
  bool checkOnly = false;
};

// Options for the command line that reads into `settings` and `line`.
void AddOptions(CLI::App& app, ServerSettings* settings, CommandLine* line) {
  // The config and check-config options fill line rather than the settings, since they steer the
  // parse and not the server.
  cli::AddText(app, "config", "FILE", "read the settings from this TOML file first; options given here win",
               &line->configFile);
  app.add_flag("--check-config", line->checkOnly,
               "check the settings and the files they name (config, ban file, log) as the start would, and exit");
  for (const ServerOption& option : ServerOptionTable()) {
    // These are copied so that each callback owns its name and function after the loop moves on.
    const std::string name = option.name;
    const auto apply = option.apply;
    if (option.kind == OptionKind::Flag) {
      // Giving a flag applies the text true. disable_flag_override refuses a value given to the
      // flag, such as --timestamps=false.
      app.add_flag_callback("--" + name, [apply, settings] { apply(kTrue, settings); }, option.help)
          ->disable_flag_override();
      continue;
    }
    if (IsSecretOption(name)) {
      // The library's own error would quote the value.
      app.add_option_function<std::string>(
             "--" + name,
             [name, apply, settings](const std::string& value) {
               // The apply function's own message becomes the error; the token readers never quote
               // the value in it.
               const std::string error = apply(value, settings);
               if (!error.empty()) throw CLI::ValidationError("--" + name, error);
             },
             option.help)
          ->type_name(option.valueName);
      continue;
    }
    cli::AddValue(app, name, option.valueName, option.help,
                  [apply, settings](const std::string& value) { return apply(value, settings); });
  }
}

constexpr char kDescription[] = "The ORVANE game server.";

void Describe(CLI::App& app) {
  cli::Prepare(app,
               "Console commands on standard input: players, kick ID [REASON], say TEXT,\n"
               "ban ID|ADDRESS [REASON], unban ADDRESS, bans, reload, quit; with --scripts also\n"
               "scripts, reload MODE, reload-scripts. SIGHUP: reload the bans, reopen the log and\n"
               "load the game modes again. Stop it with \"quit\", Ctrl-C or SIGTERM. Exit status:\n"
               "0 stopped, 1 the port could not be bound, 2 bad arguments.");
}

}  // namespace

const std::vector<ServerOption>& ServerOptionTable() {
  // Built once, on the first call; AddOptions walks it both for parsing and for the help text.
  static const std::vector<ServerOption> kTable = {
      {"port", OptionKind::Number, "N", "UDP port to listen on (default 7777)", ApplyPort},
      {"bind", OptionKind::Text, "ADDRESS", "IPv4 address to listen on (default: all interfaces)", ApplyBind},
      {"max-players", OptionKind::Number, "N", "player slots, 1 to 200 (default 32)", ApplyMaxPlayers},
      {"near", OptionKind::Text, "DISTANCE",
       "distance relay: moves reach players within DISTANCE world units at full rate, farther ones once a "
       "second (default: off)",
       ApplyNear},
      {"chat-limit", OptionKind::Text, "B/R",
       "chat lines a player may send at once, then per second (default 10/2); off: no limit", ApplyChatLimit},
      {"timestamps", OptionKind::Flag, "", "start every console line with the local time", ApplyTimestamps},
      {"wait-for-port", OptionKind::Flag, "", "if the port is in use, wait until it is free (default: exit 1)",
       ApplyWaitForPort},
      {"name", OptionKind::Text, "NAME", "the server's name in query answers, on the status page and in server lists (default \"ORVANE server\")", ApplyName},
      {"ban-file", OptionKind::Text, "FILE",
       "where bans are kept (default: orvaned.bans beside the --config file, else in the working directory)",
       ApplyBanFile},
      {"log", OptionKind::Text, "FILE",
       "append joins, names, chat, departures, kicks, bans and say to this file (reopened on SIGHUP)", ApplyLog},
      {"scripts", OptionKind::Text, "DIR",
       "run the game modes in DIR, one folder each with its main.lua (default: none)", ApplyScripts},
      {"data", OptionKind::Text, "DIR",
       "the game modes' databases, created when absent (default: data beside the --config file, else in the "
       "working directory)",
       ApplyData},
      {"status-port", OptionKind::Number, "PORT", "serve /status and /metrics over HTTP on this TCP port (default: off)",
       ApplyStatusPort},
      {"status-bind", OptionKind::Text, "ADDRESS", "IPv4 address of the status page (default 127.0.0.1)",
       ApplyStatusBind},
      {"panel-token", OptionKind::Text, "TOKEN",
       "the operators' panel on the status port: this token may look (default: looking from this machine only)",
       ApplyPanelToken},
      {"panel-admin-token", OptionKind::Text, "TOKEN",
       "the operators' panel: this token may look and act (kick, ban, say...; default: nobody acts)",
       ApplyPanelAdminToken},
  };
  return kTable;
}

bool IsSecretOption(const std::string& name) { return name == "panel-token" || name == "panel-admin-token"; }

namespace {

// A fresh app is built each time, since ParseOptions may parse the same arguments twice.
cli::Result ParseCommandLine(int argc, const char* const* argv, ServerSettings* settings, CommandLine* line) {
  CLI::App app(kDescription, "orvaned");
  Describe(app);
  AddOptions(app, settings, line);
  return cli::Parse(app, argc, argv);
}

// Beside the configuration file, else in the working directory.
// The system's own path rules: a Windows configuration path is cut at its
// backslashes too.
std::string BesideConfig(const std::string& configFile, const std::string& name) {
  // With no configuration file the parent path is empty, so the name stays as given, relative to
  // the working directory. With /etc/game/server.toml, orvaned.bans becomes
  // /etc/game/orvaned.bans.
  return (std::filesystem::path(configFile).parent_path() / name).string();
}

// A folder the configuration file names is read from where the file is, not
// from wherever the server happens to be started (an absolute one as it is).
void ResolveBesideConfig(const std::string& configFile, std::string* folder) {
  // Example: config conf/s.toml and scripts modes give conf/modes. An empty or absolute folder is
  // left alone.
  if (!folder->empty() && std::filesystem::path(*folder).is_relative()) *folder = BesideConfig(configFile, *folder);
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions result;
  CommandLine line;
  cli::Result parsed = ParseCommandLine(argc, argv, &result.settings, &line);
  if (parsed.outcome == cli::Outcome::Run && !line.configFile.empty()) {
    // The file first, then the command line again over it.
    result.settings = ServerSettings{};
    if (!LoadConfigFile(line.configFile, &result.settings, &parsed.error)) {
      parsed.outcome = cli::Outcome::Error;
      // fileFault tells main to print this reason itself and exit, rather than pass the outcome to
      // the usual argument-error output.
      result.fileFault = true;
    } else {
      // Only the file's folders are resolved. The second pass then sets any folder given on the
      // command line as typed, relative to the working directory.
      ResolveBesideConfig(line.configFile, &result.settings.scriptsFolder);
      ResolveBesideConfig(line.configFile, &result.settings.dataFolder);
      parsed = ParseCommandLine(argc, argv, &result.settings, &line);
    }
  }
  // These defaults are filled whatever the outcome. With no --config, the ban file is orvaned.bans
  // in the working directory.
  if (result.settings.banFile.empty()) result.settings.banFile = BesideConfig(line.configFile, kDefaultBanFile);
  // A data folder gets a default only when game modes are run.
  if (!result.settings.scriptsFolder.empty() && result.settings.dataFolder.empty()) {
    result.settings.dataFolder = BesideConfig(line.configFile, kDefaultDataFolder);
  }
  result.outcome = parsed.outcome;
  result.error = parsed.error;
  result.configFile = line.configFile;
  result.checkOnly = line.checkOnly;
  return result;
}

std::string UsageText() {
  // Throwaway targets are enough here: only the registered options matter, so the help lists
  // exactly what the parser accepts.
  ServerSettings unusedSettings;
  CommandLine unusedLine;
  CLI::App app(kDescription, "orvaned");
  Describe(app);
  AddOptions(app, &unusedSettings, &unusedLine);
  return app.help();
}

}  // namespace orv::server
