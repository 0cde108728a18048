// orvrecord: prints what a player saw at chosen frames of an orvgame record:
// the chat box, the "Now at screen:" list, the prints, a notice the system put
// up over the game, and the characters with their positions. Texts are the game's bytes; Cyrillic (Windows-1251) is
// shown as UTF-8.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Where the client draws its blocks, in screen fractions.
constexpr double kChatLineX = 0.02, kChatTypedY = 0.27, kListNameX = 0.895, kListHeadingX = 0.885;
// The tolerance for matching recorded screen positions, which are floating-point fractions.
constexpr double kSame = 1e-4;

const char kUsage[] =
    "usage: orvrecord RECORD [--at F,F,...] [--last]\n"
    "  RECORD    an orvgame --record file (one JSON object per frame)\n"
    "  --at      the frames to show (default: the last one)\n"
    "  --last    also show the last frame\n";

// The game's bytes (one JSON character U+0000..U+00FF each) as UTF-8, with
// Windows-1251 letters as Cyrillic.
std::string Readable(const json& text) {
  // The JSON string comes out as UTF-8, so each game byte from 0x80 to 0xFF arrives as a C2 or C3
  // lead byte followed by a continuation byte.
  const std::string utf8 = text.get<std::string>();
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned byte = static_cast<unsigned char>(utf8[i]);
    // This rebuilds the game byte. For example, C3 80 gives ((3&3)<<6)|(0x80&0x3F) = 0xC0, and C2
    // A8 gives 0x80|0x28 = 0xA8.
    if (byte >= 0xC2 && byte <= 0xC3 && i + 1 < utf8.size())
      byte = ((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    unsigned code = byte;
    // In Windows-1251, bytes 0xC0 to 0xFF are the Cyrillic letters U+0410 to U+044F, so 0xFF
    // becomes U+044F. Three other bytes are mapped one by one, and every other high or control
    // byte is printed as '?'.
    if (byte >= 0xC0) code = 0x410 + (byte - 0xC0);
    else if (byte == 0xA8) code = 0x401;
    else if (byte == 0xB8) code = 0x451;
    else if (byte == 0xB9) code = 0x2116;
    else if (byte >= 0x80 || byte < 0x20) code = '?';
    // This is UTF-8 encoding: Cyrillic takes two bytes (0x410 becomes D0 90), and U+2116 is the
    // only code here that needs three.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

bool At(const json& t, double x) { return std::fabs(t["x"].get<double>() - x) < kSame; }

// Chat lines are the texts at column 0.02, printed in record order. The one at height 0.27 is the
// line being typed and is marked ">".
void ShowChat(const json& frame) {
  bool any = false;
  for (const auto& t : frame["texts"]) {
    if (!At(t, kChatLineX)) continue;
    const bool typed = std::fabs(t["y"].get<double>() - kChatTypedY) < kSame;
    std::printf("    %s %s\n", typed ? ">" : "|", Readable(t["text"]).c_str());
    any = true;
  }
  if (!any) std::printf("    (no chat box)\n");
}

// The heading decides the label, but any names found at 0.895 are joined with commas and printed
// even when no heading is drawn.
void ShowScreenList(const json& frame) {
  bool heading = false;
  std::string names;
  for (const auto& t : frame["texts"]) {
    if (At(t, kListHeadingX)) heading = true;
    if (At(t, kListNameX)) names += (names.empty() ? "" : ", ") + Readable(t["text"]);
  }
  std::printf("  %s %s\n", heading ? "Now at screen:" : "(no list)", names.c_str());
}

// Every frame must have "chars", while "cars" may be absent, in which case no car lines are
// printed.
void ShowCharactersAndCars(const json& frame) {
  for (const auto& c : frame["chars"]) {
    std::printf("  char %d%s at %.2f %.2f %.2f%s%s%s%s\n", c["handle"].get<int>(), c["local"] == true ? " (you)" : "",
                c["x"].get<double>(), c["y"].get<double>(), c["z"].get<double>(),
                c["ducking"] == true ? " ducking" : "", c["inAir"] == true ? " in-air" : "",
                c["inVehicle"] == true ? " in-vehicle" : "", c["onScreen"] == true ? " on-screen" : "");
  }
  if (!frame.contains("cars")) return;
  for (const auto& car : frame["cars"]) {
    std::printf("  car %d, model 0x%08X, at %.2f %.2f %.2f heading %.1f, driver %d\n", car["handle"].get<int>(),
                car["model"].get<unsigned>(), car["x"].get<double>(), car["y"].get<double>(), car["z"].get<double>(),
                car["heading"].get<double>(), car["driver"].get<int>());
  }
}

void Show(const json& frame) {
  std::printf("frame %d (game clock %u ms), control %s\n", frame["frame"].get<int>(), frame["clock"].get<unsigned>(),
              frame["player"]["control"] == true ? "on" : "off");
  std::printf("  chat box:\n");
  ShowChat(frame);
  ShowScreenList(frame);
  for (const auto& p : frame["prints"]) std::printf("  print: %s\n", Readable(p["text"]).c_str());
  // Notices, like cars, are printed only when the frame has the key.
  if (frame.contains("notices")) {
    for (const auto& n : frame["notices"]) {
      std::printf("  notice: %s: %s\n", Readable(n["title"]).c_str(), Readable(n["text"]).c_str());
    }
  }
  ShowCharactersAndCars(frame);
}

// Each comma-separated item must be a whole base-10 number of at least 1, so "3,,4", "3x" and "0"
// all fail. Items are added to the set as they are read, so repeated --at options add up.
bool ParseFrames(const char* text, std::set<int>* frames) {
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long f = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || f < 1) return false;
    frames->insert(static_cast<int>(f));
  }
  return !frames->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::set<int> wanted;
  bool last = false;
  const char* path = nullptr;
  // A bad --at list falls through to the last branch, because "--at" starts with '-', and so does
  // a second RECORD. Both end in the usage text and exit code 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc && ParseFrames(argv[i + 1], &wanted)) ++i;
    else if (std::strcmp(argv[i], "--last") == 0) last = true;
    else if (argv[i][0] != '-' && path == nullptr) path = argv[i];
    else return std::fputs(kUsage, stderr), 2;
  }
  // With no path the stream is opened on "", which fails, so a missing RECORD gets the same
  // message as an unreadable one.
  std::ifstream in(path != nullptr ? path : "");
  if (!in) return std::fprintf(stderr, "orvrecord: cannot read %s\n%s", path ? path : "(no record)", kUsage), 2;
  json previous;
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    // Passing false for allow_exceptions makes a bad line come back as a discarded value instead
    // of throwing.
    json frame = json::parse(line, nullptr, false);
    if (frame.is_discarded()) return std::fprintf(stderr, "orvrecord: line %d is not JSON\n", lineNumber), 1;
    if (wanted.count(frame["frame"].get<int>()) != 0) Show(frame);
    previous = std::move(frame);
  }
  // The last frame is shown when --last is given or no frames were asked for; if it was also in
  // --at, it prints twice. An empty record prints nothing and exits 0.
  if ((last || wanted.empty()) && !previous.is_null()) Show(previous);
  return 0;
}
