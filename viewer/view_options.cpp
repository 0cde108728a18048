#include "viewer/view_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orv::viewer {
namespace {

constexpr double kMinSpan = 1.0;    // world units
constexpr double kMaxSpan = 1.0e7;  // world units

bool ParseLong(const std::string& text, long low, long high, long* out) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseFrames(const std::string& list, std::vector<FrameArg>* out) {
  out->clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    FrameArg f;
    if (item == "last") {
      f.last = true;
    } else if (!ParseLong(item, 0, std::numeric_limits<long>::max(), &f.number)) {
      return false;
    }
    out->push_back(f);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool ParseSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ParseLong(text.substr(0, x), kMinPictureSide, kMaxPictureSide, &w) ||
      !ParseLong(text.substr(x + 1), kMinPictureSide, kMaxPictureSide, &h)) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::string DefaultCaption(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

RecordArg ParseRecord(const std::string& arg) {
  const std::size_t equals = arg.find('=');
  if (equals == std::string::npos) return {arg, DefaultCaption(arg)};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// Applies one option's value; an empty string when it is fine, else the error.
std::string Apply(const std::string& option, const std::string& value, ViewOptions* o) {
  if (option == "--frames") {
    return ParseFrames(value, &o->frames) ? "" : "--frames wants frame numbers or 'last', comma-separated";
  }
  if (option == "--out-dir") {
    o->outDir = value;
    return value.empty() ? "--out-dir needs a folder" : "";
  }
  if (option == "--sheet") {
    o->sheet = value;
    return value.empty() ? "--sheet needs a file name" : "";
  }
  if (option == "--size") {
    return ParseSize(value, &o->width, &o->height) ? "" : "--size wants WxH, each side 64 to 8192 pixels";
  }
  if (option == "--span") {
    char* end = nullptr;
    o->span = std::strtod(value.c_str(), &end);
    const bool ok = !value.empty() && *end == '\0' && std::isfinite(o->span) &&
                    o->span >= kMinSpan && o->span <= kMaxSpan;
    return ok ? "" : "--span wants world units, 1 to 10000000";
  }
  return "unknown option '" + option + "'";
}

ParsedViewOptions Fail(std::string error) {
  ParsedViewOptions result;
  result.outcome = ViewOutcome::Error;
  result.error = std::move(error);
  return result;
}

}  // namespace

ParsedViewOptions ParseViewOptions(int argc, const char* const* argv) {
  ParsedViewOptions result;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      result.outcome = ViewOutcome::Help;
      return result;
    }
    if (option.rfind("--", 0) != 0) {
      result.options.records.push_back(ParseRecord(option));
      if (result.options.records.back().path.empty()) return Fail("a record needs a file name");
      continue;
    }
    std::string value;
    const std::size_t equals = option.find('=');
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Fail(option + " needs a value");
    }
    std::string error = Apply(option, value, &result.options);
    if (!error.empty()) return Fail(std::move(error));
  }
  ViewOptions& o = result.options;
  if (o.records.empty()) return Fail("name at least one record");
  if (o.outDir.empty() && o.sheet.empty()) return Fail("say where the pictures go: --out-dir, --sheet or both");
  if (o.frames.empty()) o.frames.push_back(FrameArg{true, 0});
  return result;
}

const char* ViewUsageText() {
  return "usage: orvview [options] RECORD[=CAPTION]...\n"
         "Draws what each player saw, from the per-frame records of orvgame --record:\n"
         "a top-down map of the world around the player with every character, its path\n"
         "over the last 3 s and, marked where it stood, any character deleted since the\n"
         "previous chosen frame; over it every text the client drew (chat box, input bar,\n"
         "player list, messages).\n"
         "  --frames LIST   frame numbers and 'last', comma-separated (default: last)\n"
         "  --out-dir DIR   one PNG per record and frame: DIR/CAPTION-FRAME.png\n"
         "  --sheet FILE    one PNG: a row per frame, a column per record, with captions;\n"
         "                  its texts are drawn larger, to read with the sheet fitted to a page\n"
         "  --size WxH      size of each picture in pixels (default 1280x720)\n"
         "  --span UNITS    world units across a picture's height (default: fit the characters)\n"
         "CAPTION defaults to the record's file name without folder and extension.\n"
         "At least one of --out-dir and --sheet. Exit codes: 0 every picture drawn,\n"
         "1 some record lacks a chosen frame (its sheet cell says so), 2 bad arguments\n"
         "or an unreadable record, 3 a picture could not be written.\n";
}

std::string FileNamePart(const std::string& caption) {
  std::string out;
  for (char c : caption) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    out.push_back(keep ? c : '_');
  }
  if (out.find_first_not_of('.') == std::string::npos) out = "record" + out;
  return out;
}

}  // namespace orv::viewer
