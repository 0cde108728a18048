#include "server/options.h"

#include <cstdlib>
#include <cstring>

#include "net/transport.h"

namespace orv::server {
namespace {

constexpr long kLowestPort = 1;  // port 0 would bind anywhere and print a port nobody can reach
constexpr long kHighestPort = 65535;
constexpr char kNoLimit[] = "off";
constexpr long kMostChatLines = 1000;  // burst or per second; more is no limit worth having
constexpr double kFarthestNear = 1e6;  // world units; the game's map is a few thousand across
constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";

std::string ApplyPort(const std::string& value, ServerSettings* settings) {
  long port = 0;
  if (!cli::ReadDecimal(value, kLowestPort, kHighestPort, &port)) return "expected a port from 1 to 65535";
  settings->listenPort = static_cast<std::uint16_t>(port);
  return "";
}

// A dotted IPv4 address of this machine to listen on; no name lookup.
std::string ApplyBind(const std::string& value, ServerSettings* settings) {
  net::Address address;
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
  if (value == kNoLimit) {
    settings->chatBurst = 0;
    return "";
  }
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

// The server's name in query answers and on the status page.
std::string ApplyName(const std::string& value, ServerSettings* settings) {
  if (value.empty()) return "expected a name";
  settings->serverName = value;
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
  if (!net::Address::FromDotted(value.c_str(), 0, &address)) return "expected an IPv4 address such as 127.0.0.1";
  settings->statusBind = value;
  return "";
}

// A distance in world units, above 0: plain decimal, no sign, no exponent.
std::string ApplyNear(const std::string& value, ServerSettings* settings) {
  const char* kExpected = "expected a distance in world units above 0, at most 1000000";
  if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos) return kExpected;
  char* end = nullptr;
  const double distance = std::strtod(value.c_str(), &end);
  if (*end != '\0' || !(distance > 0) || distance > kFarthestNear) return kExpected;
  settings->nearDistance = static_cast<float>(distance);
  return "";
}

std::string ReadFlag(const std::string& value, bool* flag) {
  if (value == kTrue || value == kFalse) {
    *flag = value == kTrue;
    return "";
  }
  return "expected true or false";
}

std::string ApplyTimestamps(const std::string& value, ServerSettings* settings) {
  return ReadFlag(value, &settings->timestamps);
}

std::string ApplyWaitForPort(const std::string& value, ServerSettings* settings) {
  return ReadFlag(value, &settings->waitForPort);
}

// Options for the command line that reads into `settings`.
void AddOptions(CLI::App& app, ServerSettings* settings) {
  for (const ServerOption& option : ServerOptionTable()) {
    const std::string name = option.name;
    const auto apply = option.apply;
    if (option.kind == OptionKind::Flag) {
      app.add_flag_callback("--" + name, [apply, settings] { apply(kTrue, settings); }, option.help)
          ->disable_flag_override();
      continue;
    }
    cli::AddValue(app, name, option.valueName, option.help,
                  [apply, settings](const std::string& value) { return apply(value, settings); });
  }
}

void Describe(CLI::App& app) {
  cli::Prepare(app,
               "Console commands on standard input: players, kick ID, say TEXT, quit.\n"
               "Stop it with \"quit\", Ctrl-C or SIGTERM. Exit status: 0 stopped, 1 the port could\n"
               "not be bound, 2 bad arguments.");
}

}  // namespace

const std::vector<ServerOption>& ServerOptionTable() {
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
      {"name", OptionKind::Text, "TEXT", "the server's name in query answers and on the status page (default \"ORVANE server\")",
       ApplyName},
      {"status-port", OptionKind::Number, "PORT", "serve /status and /metrics over HTTP on this TCP port (default: off)",
       ApplyStatusPort},
      {"status-bind", OptionKind::Text, "ADDRESS", "IPv4 address of the status page (default 127.0.0.1)",
       ApplyStatusBind},
  };
  return kTable;
}

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions result;
  CLI::App app("The ORVANE game server.", "orvaned");
  Describe(app);
  AddOptions(app, &result.settings);
  const cli::Result parsed = cli::Parse(app, argc, argv);
  result.outcome = parsed.outcome;
  result.error = parsed.error;
  return result;
}

std::string UsageText() {
  ServerSettings unused;
  CLI::App app("The ORVANE game server.", "orvaned");
  Describe(app);
  AddOptions(app, &unused);
  return app.help();
}

}  // namespace orv::server
