#include "server/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orv::server {
namespace {

constexpr long kLowestPort = 1;  // port 0 would bind anywhere and print a port nobody can reach
constexpr long kHighestPort = 65535;
constexpr char kPortOption[] = "--port";

bool ParsePort(const char* text, std::uint16_t* port) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;  // no sign, no blanks
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < kLowestPort || value > kHighestPort) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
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
    const char* value = nullptr;
    const std::size_t optionLength = sizeof kPortOption - 1;
    if (std::strcmp(arg, kPortOption) == 0) {
      if (i + 1 >= argc) return Fail("--port needs a port number");
      value = argv[++i];
    } else if (std::strncmp(arg, kPortOption, optionLength) == 0 && arg[optionLength] == '=') {
      value = arg + optionLength + 1;
    } else {
      return Fail(std::string("unknown argument '") + arg + "'");
    }
    if (!ParsePort(value, &result.settings.listenPort)) {
      return Fail(std::string("bad port '") + value + "': expected a number from 1 to 65535");
    }
  }
  return result;
}

const char* UsageText() {
  return "usage: orvaned [--port N] [--help]\n"
         "  --port N   UDP port to listen on (default 7777)\n"
         "  --help     show this text\n"
         "Stop it with Ctrl-C or SIGTERM.\n";
}

}  // namespace orv::server
