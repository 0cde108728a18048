#include "server/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/transport.h"

namespace orv::server {
namespace {

constexpr long kLowestPort = 1;  // port 0 would bind anywhere and print a port nobody can reach
constexpr long kHighestPort = 65535;
constexpr char kPortOption[] = "--port";
constexpr char kChatLimitOption[] = "--chat-limit";
constexpr char kBindOption[] = "--bind";
constexpr char kMaxPlayersOption[] = "--max-players";
constexpr char kNoLimit[] = "off";
constexpr long kMostChatLines = 1000;  // burst or per second; more is no limit worth having

bool ParsePort(const char* text, std::uint16_t* port) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;  // no sign, no blanks
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < kLowestPort || value > kHighestPort) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseCount(const char* text, char** end, long* value) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  *value = std::strtol(text, end, 10);
  return errno == 0 && *value >= 1 && *value <= kMostChatLines;
}

// "BURST/PER_SECOND" (for example "10/2"), or "off".
bool ParseChatLimit(const char* text, ServerSettings* settings) {
  if (std::strcmp(text, kNoLimit) == 0) {
    settings->chatBurst = 0;
    return true;
  }
  char* end = nullptr;
  long burst = 0;
  long perSecond = 0;
  if (!ParseCount(text, &end, &burst) || *end != '/') return false;
  if (!ParseCount(end + 1, &end, &perSecond) || *end != '\0') return false;
  settings->chatBurst = static_cast<int>(burst);
  settings->chatPerSecond = static_cast<int>(perSecond);
  return true;
}

bool ParseMaxPlayers(const char* text, int* maxPlayers) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > kMaxPlayers) return false;
  *maxPlayers = static_cast<int>(value);
  return true;
}

// A dotted IPv4 address of this machine to listen on; no name lookup.
bool ParseBind(const char* text, std::uint32_t* host) {
  net::Address address;
  if (!net::Address::FromDotted(text, 0, &address)) return false;
  *host = address.host;
  return true;
}

// Options without a value; false when `arg` is none of them.
bool ParseFlag(const char* arg, ServerSettings* settings) {
  if (std::strcmp(arg, "--timestamps") == 0) {
    settings->timestamps = true;
  } else if (std::strcmp(arg, "--wait-for-port") == 0) {
    settings->waitForPort = true;
  } else {
    return false;
  }
  return true;
}

// The value of `name` at argv[*i], as "name V" or "name=V"; null when argv[*i]
// is another option, "" when the value is missing.
const char* OptionValue(const char* name, int argc, const char* const* argv, int* i) {
  const char* arg = argv[*i];
  const std::size_t length = std::strlen(name);
  if (std::strcmp(arg, name) == 0) return *i + 1 < argc ? argv[++*i] : "";
  if (std::strncmp(arg, name, length) == 0 && arg[length] == '=') return arg + length + 1;
  return nullptr;
}

ParsedOptions Fail(std::string error) {
  ParsedOptions result;
  result.outcome = OptionsOutcome::Error;
  result.error = std::move(error);
  return result;
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions result;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      result.outcome = OptionsOutcome::Help;
      return result;
    }
    if (ParseFlag(arg, &result.settings)) continue;
    if (const char* value = OptionValue(kBindOption, argc, argv, &i)) {
      if (!ParseBind(value, &result.settings.bindHost)) {
        return Fail(std::string("bad bind address '") + value + "': expected an IPv4 address such as 127.0.0.1");
      }
      continue;
    }
    if (const char* value = OptionValue(kMaxPlayersOption, argc, argv, &i)) {
      if (!ParseMaxPlayers(value, &result.settings.maxPlayers)) {
        return Fail(std::string("bad number of players '") + value + "': expected 1 to " + std::to_string(kMaxPlayers));
      }
      continue;
    }
    if (const char* value = OptionValue(kChatLimitOption, argc, argv, &i)) {
      if (!ParseChatLimit(value, &result.settings)) {
        return Fail(std::string("bad chat limit '") + value + "': expected BURST/PER_SECOND (1 to 1000 each) or off");
      }
      continue;
    }
    const char* value = OptionValue(kPortOption, argc, argv, &i);
    if (value == nullptr) return Fail(std::string("unknown argument '") + arg + "'");
    if (*value == '\0' && std::strcmp(arg, kPortOption) == 0) return Fail("--port needs a port number");
    if (!ParsePort(value, &result.settings.listenPort)) {
      return Fail(std::string("bad port '") + value + "': expected a number from 1 to 65535");
    }
  }
  return result;
}

const char* UsageText() {
  return "usage: orvaned [--port N] [--bind ADDRESS] [--max-players N] [--chat-limit B/R]\n"
         "               [--timestamps] [--wait-for-port] [--help]\n"
         "  --port N            UDP port to listen on (default 7777)\n"
         "  --bind ADDRESS      IPv4 address to listen on (default: all interfaces)\n"
         "  --max-players N     player slots, 1 to 32 (default 32)\n"
         "  --chat-limit B/R    chat lines a player may send at once, then per second\n"
         "                      (default 10/2); off: no limit\n"
         "  --timestamps        start every console line with the local time\n"
         "  --wait-for-port     if the port is in use, wait until it is free (default: exit 1)\n"
         "  --help              show this text\n"
         "Console commands on standard input: players, kick ID, say TEXT, quit.\n"
         "Stop it with \"quit\", Ctrl-C or SIGTERM.\n";
}

}  // namespace orv::server
