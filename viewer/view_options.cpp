/*
 * Builds orvview's command line on the shared cli helpers. AddOptions registers each option with a
 * parser that writes straight into ViewOptions. ParseViewOptions and ViewUsageText both call it,
 * so the help text and the parser describe the same options. After the cli parse succeeds,
 * ParseViewOptions splits each positional RECORD into path and caption, enforces the rules that
 * join options, and fills in the default frame. FileNamePart turns a caption into a piece of an
 * output file name.
 */
#include "viewer/view_options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orv::viewer {
namespace {

constexpr double kMinSpan = 1.0;    // world units
constexpr double kMaxSpan = 1.0e7;  // world units

// Splits on every comma; each item must be "last" or a decimal from 0 up. An empty item, as in
// "1,,2", fails. The output is cleared first, so it holds only this value's items.
bool ParseFrames(const std::string& list, std::vector<FrameArg>* out) {
  out->clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // With no comma left, npos as the length takes the rest of the string.
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    FrameArg f;
    if (item == "last") {
      f.last = true;
    } else if (!cli::ReadDecimal(item, 0, std::numeric_limits<long>::max(), &f.number)) {
      return false;
    }
    out->push_back(f);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Splits at the first 'x' only: "640x360" gives 640 by 360. "1280" has no 'x' and fails. "10x10"
// and "9000x720" fall outside 64 to 8192.
bool ParseSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !cli::ReadDecimal(text.substr(0, x), kMinPictureSide, kMaxPictureSide, &w) ||
      !cli::ReadDecimal(text.substr(x + 1), kMinPictureSide, kMaxPictureSide, &h)) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Only '/' counts as a folder separator, and only the last extension goes: "runs/alice.jsonl"
// gives "alice" and "a.b.jsonl" gives "a.b". The check dot > 0 keeps a name such as ".x" whole.
std::string DefaultCaption(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Splits at the first '=', so a caption may itself hold '='. "=caption" yields an empty path,
// which ParseViewOptions rejects.
RecordArg ParseRecord(const std::string& arg) {
  const std::size_t equals = arg.find('=');
  if (equals == std::string::npos) return {arg, DefaultCaption(arg)};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

void AddOptions(CLI::App& app, ViewOptions* o, std::vector<std::string>* records) {
  cli::Prepare(app,
               "CAPTION defaults to the record's file name without folder and extension.\n"
               "At least one of --out-dir and --sheet. Exit status: 0 every picture drawn,\n"
               "1 some record lacks a chosen frame (its sheet cell says so), 2 bad arguments\n"
               "or an unreadable record, 3 a picture could not be written.");
  cli::AddValue(app, "frames", "LIST", "frame numbers and 'last', comma-separated (default: last)",
                [o](const std::string& value) -> std::string {
                  // An empty returned string accepts the value; any other string is the error
                  // shown.
                  return ParseFrames(value, &o->frames) ? "" : "expected frame numbers or 'last', comma-separated";
                });
  cli::AddText(app, "out-dir", "DIR", "one PNG per record and frame: DIR/CAPTION-FRAME.png", &o->outDir);
  cli::AddText(app, "sheet", "FILE", "one PNG: a row per frame, a column per record, with captions; its texts are drawn larger, "
               "to read with the sheet fitted to a page", &o->sheet);
  cli::AddValue(app, "size", "WxH", "size of each picture in pixels (default 1280x720)",
                [o](const std::string& value) -> std::string {
                  return ParseSize(value, &o->width, &o->height) ? "" : "expected WxH, each side 64 to 8192 pixels";
                });
  cli::AddValue(app, "span", "UNITS", "world units across a picture's height (default: fit the characters)",
                [o](const std::string& value) -> std::string {
                  char* end = nullptr;
                  const double span = std::strtod(value.c_str(), &end);
                  // strtod accepts forms such as "inf" and "1e-300". The checks reject an empty
                  // value, trailing text, a value that is not finite, and anything outside 1 to
                  // 1e7 units; "0" and "1e-300" fail on the lower bound.
                  if (value.empty() || *end != '\0' || !std::isfinite(span) || span < kMinSpan || span > kMaxSpan) {
                    return "expected world units, 1 to 10000000";
                  }
                  o->span = span;
                  return "";
                });
  app.add_option("RECORD", *records, "per-frame records of orvgame --record, each as FILE or FILE=CAPTION")
      ->type_name("");
}

constexpr char kDescription[] =
    "Draws what each player saw, from the per-frame records of orvgame --record:\n"
    "a top-down map of the world around the player with every character, its path\n"
    "over the last 3 s and, marked where it stood, any character deleted since the\n"
    "previous chosen frame; over it every text the client drew (chat box, input bar,\n"
    "player list, messages).";

ParsedViewOptions Fail(std::string error) {
  ParsedViewOptions result;
  result.outcome = cli::Outcome::Error;
  result.error = std::move(error);
  return result;
}

}  // namespace

ParsedViewOptions ParseViewOptions(int argc, const char* const* argv) {
  ParsedViewOptions result;
  std::vector<std::string> records;
  CLI::App app(kDescription, "orvview");
  AddOptions(app, &result.options, &records);
  const cli::Result parsed = cli::Parse(app, argc, argv);
  // Help or a cli error returns as is; the record and output rules below are checked only for a
  // command line that is meant to run.
  if (parsed.outcome != cli::Outcome::Run) {
    result.outcome = parsed.outcome;
    result.error = parsed.error;
    return result;
  }
  ViewOptions& o = result.options;
  for (const std::string& record : records) {
    o.records.push_back(ParseRecord(record));
    if (o.records.back().path.empty()) return Fail("a record needs a file name");
  }
  if (o.records.empty()) return Fail("name at least one record");
  if (o.outDir.empty() && o.sheet.empty()) return Fail("say where the pictures go: --out-dir, --sheet or both");
  // No --frames means one row: the record's last frame.
  if (o.frames.empty()) o.frames.push_back(FrameArg{true, 0});
  return result;
}

std::string ViewUsageText() {
  ViewOptions unused;
  std::vector<std::string> records;
  CLI::App app(kDescription, "orvview");
  // A throwaway ViewOptions receives nothing; the app is built only to print the same options
  // ParseViewOptions reads.
  AddOptions(app, &unused, &records);
  return app.help();
}

std::string FileNamePart(const std::string& caption) {
  std::string out;
  for (char c : caption) {
    // The unsigned char cast keeps bytes above 127 a valid argument to isalnum.
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    out.push_back(keep ? c : '_');
  }
  // Prefixing makes "" into "record" and ".." into "record..", so the name never refers to a
  // folder.
  if (out.find_first_not_of('.') == std::string::npos) out = "record" + out;
  return out;
}

}  // namespace orv::viewer
