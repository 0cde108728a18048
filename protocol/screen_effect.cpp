/*
 * Writes and reads the body of a screen effect: a verb word from kVerbs, one space, then arguments
 * whose shape the verb decides. ScreenEffectBody joins the word from VerbWord with formatted
 * fields. ReadScreenEffectBody splits off the first word, maps it back through VerbOfWord and has
 * ReadArguments parse the rest into a local effect. The local effect is copied to the caller only
 * when every check passes.
 */
#include "protocol/screen_effect.h"

#include <cstdio>
#include <cstdint>
#include <vector>

#include "protocol/body_tokens.h"
#include "protocol/car_pose.h"
#include "protocol/fields.h"

namespace orv::protocol {
namespace {

struct VerbRow {
  ScreenVerb verb;
  const char* word;
};
// The one table both directions use, so each verb is written and read with the same word.
constexpr VerbRow kVerbs[] = {
    {ScreenVerb::kPosition, "pos"},  {ScreenVerb::kFreeze, "freeze"}, {ScreenVerb::kAnnounce, "announce"},
    {ScreenVerb::kHud, "hud"},       {ScreenVerb::kMark, "mark"},     {ScreenVerb::kUnmark, "unmark"},
};
// Token limit passed to SplitBody for pos and mark; the t.size() == 4 checks after it decide
// acceptance.
constexpr std::size_t kMostTokens = 5;  // "pos X Y Z HEADING"

const char* VerbWord(ScreenVerb verb) {
  for (const VerbRow& row : kVerbs) {
    if (row.verb == verb) return row.word;
  }
  // An unknown verb gets an empty word.
  return "";
}

bool VerbOfWord(const std::string& word, ScreenVerb* verb) {
  for (const VerbRow& row : kVerbs) {
    if (word == row.word) {
      *verb = row.verb;
      return true;
    }
  }
  return false;
}

// Two decimals each. Three of the widest finite floats plus two spaces and the NUL take 132 bytes,
// inside the 144-byte buffer.
std::string Place(float x, float y, float z) {
  char text[3 * 48];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(z));
  return text;
}

bool ReadPlace(const std::vector<std::string>& tokens, std::size_t first, ScreenEffect* effect) {
  return ReadBodyFloat(tokens[first], &effect->x) && ReadBodyFloat(tokens[first + 1], &effect->y) &&
         ReadBodyFloat(tokens[first + 2], &effect->z);
}

// high goes to ReadWholeToken as its bound and low is checked here; for hud, "0" fails the low
// check of 1.
bool ReadSmall(const std::string& token, int low, int high, int* out) {
  std::uint32_t value = 0;
  if (!ReadWholeToken(token, static_cast<std::uint32_t>(high), &value) || static_cast<int>(value) < low) return false;
  *out = static_cast<int>(value);
  return true;
}

// Refuses embedded NULs as well as control bytes.
bool HasNoControlBytes(const std::string& text) {
  for (const char c : text) {
    if (c == '\0' || IsControlByte(c)) return false;
  }
  return true;
}

// The body after the verb word, read as the verb's shape says.
bool ReadArguments(const std::string& arguments, ScreenEffect* effect) {
  std::vector<std::string> t;
  switch (effect->verb) {
    case ScreenVerb::kPosition:
      // Exactly four tokens: X, Y, Z and a heading from 0 to kFullTurnDegrees - 1.
      return SplitBody(arguments, kMostTokens, &t) && t.size() == 4 && ReadPlace(t, 0, effect) &&
             ReadSmall(t[3], 0, kFullTurnDegrees - 1, &effect->headingDegrees);
    case ScreenVerb::kFreeze:
      // Only a bare "0" or "1" passes; no extra spaces or digits.
      if (arguments != "0" && arguments != "1") return false;
      effect->frozen = arguments == "1";
      return true;
    case ScreenVerb::kAnnounce:
      // A limit of 2 makes TEXT the whole rest after MS. The text is stored before it is checked,
      // but only in the local effect.
      return SplitBody(arguments, 2, &t) && t.size() == 2 && ReadSmall(t[0], 1, kMaxAnnounceMs, &effect->ms) &&
             HasNoControlBytes(effect->text = t[1]);
    case ScreenVerb::kHud:
      // The line alone (which clears it) or the line and a text; a missing text becomes empty.
      if (!SplitBody(arguments, 2, &t) || !ReadSmall(t[0], 1, kHudLines, &effect->line)) return false;
      effect->text = t.size() == 2 ? t[1] : std::string();
      return HasNoControlBytes(effect->text);
    case ScreenVerb::kMark:
      return SplitBody(arguments, kMostTokens, &t) && t.size() == 4 && ReadSmall(t[0], 1, kMapMarks, &effect->id) &&
             ReadPlace(t, 1, effect);
    case ScreenVerb::kUnmark:
      // The whole argument string must be the id, so any trailing token fails.
      return ReadSmall(arguments, 1, kMapMarks, &effect->id);
  }
  return false;
}

}  // namespace

std::string ScreenEffectBody(const ScreenEffect& e) {
  const std::string verb = VerbWord(e.verb);
  switch (e.verb) {
    case ScreenVerb::kPosition:
      // For example "pos 1.00 2.50 -3.00 90".
      return verb + " " + Place(e.x, e.y, e.z) + " " + std::to_string(e.headingDegrees);
    case ScreenVerb::kFreeze:
      return verb + (e.frozen ? " 1" : " 0");
    case ScreenVerb::kAnnounce:
      return verb + " " + std::to_string(e.ms) + " " + e.text;
    case ScreenVerb::kHud:
      // An empty text drops the space too, giving "hud 2", the clearing form ReadArguments
      // accepts.
      return verb + " " + std::to_string(e.line) + (e.text.empty() ? "" : " " + e.text);
    case ScreenVerb::kMark:
      return verb + " " + std::to_string(e.id) + " " + Place(e.x, e.y, e.z);
    case ScreenVerb::kUnmark:
      return verb + " " + std::to_string(e.id);
  }
  return verb;
}

bool ReadScreenEffectBody(const std::string& body, ScreenEffect* effect) {
  const std::size_t space = body.find(' ');
  ScreenEffect read;
  // A body with no space, such as a bare "freeze", is refused before the verb is looked up.
  if (space == std::string::npos || !VerbOfWord(body.substr(0, space), &read.verb)) return false;
  if (!ReadArguments(body.substr(space + 1), &read)) return false;
  *effect = read;
  return true;
}

}  // namespace orv::protocol
