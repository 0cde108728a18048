#include "bot/bot_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "protocol/messages.h"

namespace orv::bot {
namespace {

constexpr long kMaxMoves = 1000000;
constexpr double kMaxRatePerSecond = 10000;
constexpr long kMaxLingerMs = 60000;

bool ParseLong(const char* text, long low, long high, long* out) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;  // no sign, no blanks
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParsePoint(const char* text, Point* out) {
  char tail = 0;
  Point p;
  if (std::sscanf(text, "%f,%f,%f%c", &p.x, &p.y, &p.z, &tail) != 3) return false;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  *out = p;
  return true;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > protocol::kMaxNameChars) return false;
  for (char c : name) {
    if (!std::isgraph(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Applies one option's value; an empty string when it is fine, else the error.
std::string Apply(const std::string& option, const char* value, BotOptions* o) {
  long number = 0;
  if (option == "--host") {
    o->host = value;
    return o->host.empty() ? "--host needs a host name or address" : "";
  }
  if (option == "--port") {
    if (!ParseLong(value, 1, 65535, &number)) return "--port wants a number from 1 to 65535";
    o->port = static_cast<std::uint16_t>(number);
    return "";
  }
  if (option == "--name") {
    o->name = value;
    return ValidName(o->name) ? "" : "--name wants one word of 1 to 31 characters";
  }
  if (option == "--moves") {
    if (!ParseLong(value, 0, kMaxMoves, &number)) return "--moves wants a number from 0 to 1000000";
    o->moves = static_cast<int>(number);
    return "";
  }
  if (option == "--rate") {
    char* end = nullptr;
    o->rate = std::strtod(value, &end);
    const bool ok = *value != '\0' && *end == '\0' && o->rate > 0 && o->rate <= kMaxRatePerSecond;
    return ok ? "" : "--rate wants moves per second, above 0 and at most 10000";
  }
  if (option == "--from") return ParsePoint(value, &o->from) ? "" : "--from wants X,Y,Z";
  if (option == "--to") return ParsePoint(value, &o->to) ? "" : "--to wants X,Y,Z";
  if (option == "--linger") {
    if (!ParseLong(value, 0, kMaxLingerMs, &number)) return "--linger wants milliseconds, 0 to 60000";
    o->lingerMs = static_cast<int>(number);
    return "";
  }
  return "unknown option '" + option + "'";
}

bool IsKnownOption(const std::string& option) {
  static const char* const kOptions[] = {"--host", "--port", "--name", "--moves",
                                         "--rate", "--from", "--to",   "--linger"};
  for (const char* known : kOptions) {
    if (option == known) return true;
  }
  return false;
}

ParsedBotOptions Fail(std::string error) {
  ParsedBotOptions result;
  result.outcome = BotOptionsOutcome::Error;
  result.error = std::move(error);
  return result;
}

}  // namespace

ParsedBotOptions ParseBotOptions(int argc, const char* const* argv) {
  ParsedBotOptions result;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      result.outcome = BotOptionsOutcome::Help;
      return result;
    }
    if (option.rfind("--", 0) != 0) return Fail("unexpected argument '" + option + "'");
    std::string value;
    const std::size_t equals = option.find('=');
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    } else if (!IsKnownOption(option)) {
      return Fail("unknown option '" + option + "'");
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Fail(option + " needs a value");
    }
    std::string error = Apply(option, value.c_str(), &result.options);
    if (!error.empty()) return Fail(std::move(error));
  }
  return result;
}

const char* BotUsageText() {
  return "usage: orvbot [options]   (chat lines are read from standard input)\n"
         "  --host H        server name or address (default 127.0.0.1)\n"
         "  --port N        server port (default 7777)\n"
         "  --name NAME     player name, one word up to 31 characters (default orvbot)\n"
         "  --moves N       send N moves along a straight path (default 0)\n"
         "  --rate R        moves per second (default 10)\n"
         "  --from X,Y,Z    first point of the path (default 0,0,0)\n"
         "  --to X,Y,Z      last point of the path (default 10,0,0)\n"
         "  --linger MS     wait for replies after the last line (default 500)\n"
         "Prints every message it receives, one per line. Exit codes: 0 joined and left,\n"
         "1 could not join, 2 bad arguments.\n";
}

Point PointOnPath(const Point& from, const Point& to, int k, int count) {
  if (count <= 1) return from;
  const float t = static_cast<float>(k) / static_cast<float>(count - 1);
  return {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, from.z + (to.z - from.z) * t};
}

}  // namespace orv::bot
