/*
 * Builds orvbot's command line with CLI11 through the project's cli helpers. AddOptions registers
 * every option with a reader that checks the value and writes it into a BotOptions. Both
 * ParseBotOptions and BotUsageText call it, so the help text and the parser come from the same
 * definitions. Each reader returns an empty string on success or a short message that the cli
 * layer reports. PointOnPath turns the --from/--to/--moves options into evenly spaced points.
 */
#include "bot/bot_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "protocol/messages.h"

namespace orv::bot {
namespace {

constexpr long kMaxMoves = 1000000;
// The rate option's error text repeats this bound.
constexpr double kMaxRatePerSecond = 10000;
constexpr long kMaxLingerMs = 60000;
constexpr long kLowestPort = 1;
constexpr long kHighestPort = 65535;

bool ParsePoint(const std::string& text, Point* out) {
  char tail = 0;
  Point p;
  // The trailing %c catches anything after the third number: "1,2,3" converts 3 items, "1,2,3,4"
  // converts 4 and "1,2" converts 2, so only exactly three numbers pass.
  if (std::sscanf(text.c_str(), "%f,%f,%f%c", &p.x, &p.y, &p.z, &tail) != 3) return false;
  // sscanf's %f accepts "inf" and "nan", so non-finite values are rejected here.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  *out = p;
  return true;
}

bool ValidName(const std::string& name) {
  // isgraph is false for spaces and control characters, so "two words" fails, and kMaxNameChars
  // bounds the length.
  if (name.empty() || name.size() > protocol::kMaxNameChars) return false;
  for (char c : name) {
    if (!std::isgraph(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The reader keeps the pointer, so the target must outlive the CLI::App.
cli::ValueReader PointReader(Point* target) {
  return [target](const std::string& value) -> std::string {
    return ParsePoint(value, target) ? "" : "expected X,Y,Z";
  };
}

void AddOptions(CLI::App& app, BotOptions* o) {
  cli::Prepare(app,
               "Prints every message it receives, one per line. Exit status: 0 joined and left,\n"
               "1 could not join, 2 bad arguments.");
  cli::AddText(app, "host", "H", "server name or address (default 127.0.0.1)", &o->host);
  cli::AddDecimal(app, "port", "N", "server port (default 7777)", kLowestPort, kHighestPort, &o->port);
  cli::AddValue(app, "name", "NAME", "player name, one word up to 31 characters (default orvbot)",
                [o](const std::string& value) -> std::string {
                  if (!ValidName(value)) return "expected one word of 1 to 31 characters";
                  o->name = value;
                  return "";
                });
  cli::AddDecimal(app, "moves", "N", "send N moves along a straight path (default 0)", 0, kMaxMoves, &o->moves);
  cli::AddValue(app, "rate", "R", "moves per second (default 10)", [o](const std::string& value) -> std::string {
    char* end = nullptr;
    const double rate = std::strtod(value.c_str(), &end);
    // *end != '\0' rejects trailing text such as "2x". The negated range test also rejects NaN,
    // because every comparison with NaN is false: "nan" parses but fails here.
    if (value.empty() || *end != '\0' || !(rate > 0 && rate <= kMaxRatePerSecond)) {
      return "expected moves per second, above 0 and at most 10000";
    }
    o->rate = rate;
    return "";
  });
  cli::AddValue(app, "from", "X,Y,Z", "first point of the path (default 0,0,0)", PointReader(&o->from));
  cli::AddValue(app, "to", "X,Y,Z", "last point of the path (default 10,0,0)", PointReader(&o->to));
  cli::AddDecimal(app, "linger", "MS", "wait for replies after the last line (default 500)", 0, kMaxLingerMs,
                  &o->lingerMs);
  cli::AddValue(app, "say", "TEXT", "send this chat line once joined (before the lines of standard input)",
                [o](const std::string& value) -> std::string {
                  // The transport refuses a payload that starts with a control character.
                  if (value.empty() || !std::isgraph(static_cast<unsigned char>(value[0]))) {
                    return "expected a line starting with a visible character";
                  }
                  o->say = value;
                  return "";
                });
  app.add_flag("--stay", o->stay,
               "walk the path back and forth (--moves points each way) until the server closes the connection");
}

constexpr char kDescription[] = "A headless player: joins, sends the chat lines read from standard input, leaves.";

}  // namespace

ParsedBotOptions ParseBotOptions(int argc, const char* const* argv) {
  ParsedBotOptions result;
  CLI::App app(kDescription, "orvbot");
  AddOptions(app, &result.options);
  const cli::Result parsed = cli::Parse(app, argc, argv);
  result.outcome = parsed.outcome;
  result.error = parsed.error;
  return result;
}

std::string BotUsageText() {
  // AddOptions needs a target to write into; this one is discarded and only the help text is used.
  BotOptions unused;
  CLI::App app(kDescription, "orvbot");
  AddOptions(app, &unused);
  return app.help();
}

Point PointOnPath(const Point& from, const Point& to, int k, int count) {
  // With count 1 the division by count - 1 would be by zero, so the single point is the start.
  if (count <= 1) return from;
  // For k 1 of count 4, t is 1/3; from x 0 to 9 gives x 3.
  const float t = static_cast<float>(k) / static_cast<float>(count - 1);
  return {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, from.z + (to.z - from.z) * t};
}

}  // namespace orv::bot
