/*
 * Turns an expectations file into Check values and judges each one against a summary of a player's
 * frame record or against a bot's transcript. SummariseRecord parses the record line by line and
 * folds each frame into a SeenInGame through AddFrame. That summary keeps distinct chat and list
 * texts, ducking and jumping flags, and a track per other character's handle; Holds only reads it.
 * Frames must be folded in order, since tracks and othersAtEnd depend on the previous and the last
 * frame.
 */
#include "smoke/expectations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "protocol/game_text.h"

namespace orv::smoke {
namespace {

// Where the client draws its blocks, in screen fractions (client/chat.cpp).
constexpr double kChatLineX = 0.02, kTypedLineY = 0.27, kListNameX = 0.895;
constexpr double kSamePlace = 1e-4;
// A step longer than this within one frame is a teleport, not a walk
// (walking covers 4 units a second, a frame lasts tens of milliseconds).
constexpr double kLongestWalkStepUnits = 1.0;

bool Near(double a, double b) { return std::fabs(a - b) < kSamePlace; }

void AddOnce(const std::string& text, std::vector<std::string>* list) {
  if (std::find(list->begin(), list->end(), text) == list->end()) list->push_back(text);
}

struct KindName {
  const char* name;
  CheckKind kind;
  bool wantsText;
};
// ParseLine scans the whole table, so its order does not matter; wantsText says whether a text
// must follow the check's name.
constexpr KindName kKinds[] = {
    {"chat", CheckKind::Chat, true},       {"listed", CheckKind::Listed, true}, {"walked", CheckKind::Walked, true},
    {"ducked", CheckKind::Ducked, false},  {"jumped", CheckKind::Jumped, false}, {"gone", CheckKind::Gone, false},
    {"line", CheckKind::Line, true},
};

bool ParseLine(const std::string& line, Check* check, std::string* why) {
  std::istringstream in(line);
  std::string kindName;
  in >> check->subject >> kindName;
  std::string rest;
  std::getline(in, rest);
  // The text is whatever follows the check's name, without leading blanks and without trailing
  // carriage returns or spaces: "alice chat  hi \r" gives "hi".
  const std::size_t start = rest.find_first_not_of(" \t");
  rest = start == std::string::npos ? "" : rest.substr(start);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds) kind = kindName == k.name ? &k : kind;
  if (kind == nullptr) return *why = "unknown check '" + kindName + "'", false;
  // One comparison catches both mistakes: no text for a check that wants one, and a text for a
  // check that takes none.
  if (kind->wantsText == rest.empty())
    return *why = kind->wantsText ? "'" + kindName + "' needs a text" : "'" + kindName + "' takes no text", false;
  check->kind = kind->kind;
  check->text = rest;
  if (check->kind == CheckKind::Walked) {
    char* end = nullptr;
    check->units = std::strtod(rest.c_str(), &end);
    // end must reach the string's end, so "12.5m" is refused; !(units > 0) also refuses 0,
    // negatives such as -3, and NaN.
    if (*end != '\0' || !(check->units > 0)) return *why = "'walked' needs a number of units above 0", false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) out += (out.empty() ? "\"" : ", \"") + item + "\"";
  return out.empty() ? "nothing" : out;
}

}  // namespace

bool ParseExpectations(const std::string& text, std::vector<Check>* checks, std::string* error) {
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Blank lines and lines whose first non-blank character is '#' are skipped but still counted,
    // so error numbers match the file.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    Check check;
    std::string why;
    if (!ParseLine(line, &check, &why)) return *error = "line " + std::to_string(number) + ": " + why, false;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // The line is kept without its carriage returns for the pass and FAIL reports.
    check.source = line;
    checks->push_back(check);
  }
  return true;
}

void AddFrame(const viewer::FrameRecord& frame, SeenInGame* seen) {
  for (const viewer::HudText& t : frame.texts) {
    const std::string utf8 = protocol::Cp1251ToUtf8(t.bytes, protocol::Unprintable::kReplace);
    // A text in the chat column counts as chat unless it sits on the typed line's row; a text in
    // the list column counts as a listed name on any row.
    if (Near(t.x, kChatLineX) && !Near(t.y, kTypedLineY)) AddOnce(utf8, &seen->chatLines);
    if (Near(t.x, kListNameX)) AddOnce(utf8, &seen->listed);
  }
  // Reset on each frame, so after the last frame it tells whether that frame held a non-local
  // character.
  seen->othersAtEnd = false;
  for (const viewer::Character& c : frame.chars) {
    if (c.local) continue;
    seen->othersAtEnd = true;
    seen->othersDucked = seen->othersDucked || c.ducking;
    seen->othersJumped = seen->othersJumped || c.inAir;
    auto known = seen->tracks.find(c.handle);
    if (known == seen->tracks.end()) {
      // A first sighting only sets the starting point; distance is added from the next frame on.
      seen->tracks[c.handle] = Track{c.x, c.y, c.z, 0};
      continue;
    }
    Track& track = known->second;
    const double step = std::sqrt((c.x - track.x) * (c.x - track.x) + (c.y - track.y) * (c.y - track.y) +
                                  (c.z - track.z) * (c.z - track.z));
    // A step of 1 unit or more, or any step in a vehicle, moves the point without adding distance:
    // a jump from x 0 to x 20 adds nothing.
    if (!c.inVehicle && step < kLongestWalkStepUnits) track.walked += step;
    track.x = c.x, track.y = c.y, track.z = c.z;
    // This is the single farthest walker, not a sum over characters.
    seen->longestWalk = std::max(seen->longestWalk, track.walked);
  }
}

SeenInGame SummariseRecord(const std::string& recordText) {
  SeenInGame seen;
  std::istringstream in(recordText);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    viewer::FrameRecord frame;
    std::string error;
    if (viewer::ParseFrameLine(line, &frame, &error)) AddFrame(frame, &seen);
    else ++seen.badLines;
  }
  return seen;
}

bool Holds(const Check& check, const SeenInGame& seen, std::string* why) {
  auto has = [](const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  switch (check.kind) {
    case CheckKind::Chat:
      if (has(seen.chatLines, check.text)) return true;
      return *why = "the chat box showed " + Joined(seen.chatLines), false;
    case CheckKind::Listed:
      if (has(seen.listed, check.text)) return true;
      return *why = "\"Now at screen:\" listed " + Joined(seen.listed), false;
    case CheckKind::Walked:
      if (seen.longestWalk >= check.units) return true;
      return *why = "the longest walk was " + std::to_string(seen.longestWalk) + " units", false;
    case CheckKind::Ducked:
      return seen.othersDucked || (*why = "no other character ducked", false);
    case CheckKind::Jumped:
      return seen.othersJumped || (*why = "no other character was in the air", false);
    case CheckKind::Gone:
      if (seen.tracks.empty()) return *why = "no other character was ever seen", false;
      // For gone to hold, some character must have been seen at some point and none may be in the
      // last frame.
      return !seen.othersAtEnd || (*why = "another character is still there in the last frame", false);
    case CheckKind::Line:
      return *why = "'line' checks a transcript, not a record", false;
  }
  return false;
}

bool HoldsForTranscript(const Check& check, const std::string& transcript, std::string* why) {
  if (check.kind != CheckKind::Line) return *why = "only 'line' checks a transcript", false;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    // Stripping the carriage return lets a CRLF transcript still match whole lines exactly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == check.text) return true;
  }
  return *why = "no such line", false;
}

}  // namespace orv::smoke
