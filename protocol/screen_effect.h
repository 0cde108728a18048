// The bodies of the extension's "screen" feature: what a game mode shows on,
// or does to, one player's own screen and character. Server to client only:
//
//   "ok ext screen pos X Y Z HEADING"   put the player's character there, facing HEADING
//   "ok ext screen freeze 1" / "... 0"  take the player's control away / give it back
//   "ok ext screen announce MS TEXT"    a big centred TEXT for MS milliseconds
//   "ok ext screen hud LINE TEXT"       the mode's line LINE (1 to 4) reads TEXT until changed
//   "ok ext screen hud LINE"            line LINE is cleared
//   "ok ext screen mark ID X Y Z"       map marker ID (1 to 8) at the place (moved if it stands)
//   "ok ext screen unmark ID"           map marker ID is removed
//
// X, Y and Z are decimal floats (as in "move"), HEADING whole degrees 0 to 359,
// MS 1 to kMaxAnnounceMs, TEXT 1 or more characters without control bytes (the
// feature message refuses those). One space between tokens; TEXT is the rest
// of the body as it stands, neither beginning nor ending with a space.
// Anything else is no effect: a reader ignores it.
// Where a place lies or how often effects come is the receiver's to judge;
// this file reads only the format.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>

namespace orv::protocol {

constexpr int kHudLines = 4;             // "hud" lines 1 .. kHudLines
constexpr int kMapMarks = 8;             // "mark" ids 1 .. kMapMarks
constexpr int kMaxAnnounceMs = 10000;    // the longest big text, in milliseconds

enum class ScreenVerb { kPosition, kFreeze, kAnnounce, kHud, kMark, kUnmark };

// One effect. Which fields count depends on the verb:
//   kPosition: x, y, z, headingDegrees   kFreeze: frozen
//   kAnnounce: ms, text                  kHud: line, text (empty: cleared)
//   kMark: id, x, y, z                   kUnmark: id
struct ScreenEffect {
  ScreenVerb verb = ScreenVerb::kHud;
  float x = 0, y = 0, z = 0;
  int headingDegrees = 0;
  bool frozen = false;
  int ms = 0;
  int line = 0;
  int id = 0;
  std::string text;
};

// The body of an effect whose fields are in range (numbers as above, text
// without control bytes; the caller checks). Floats are written with two
// decimals.
std::string ScreenEffectBody(const ScreenEffect& effect);
// The effect a body says; false (and *effect untouched) for anything off the
// format or out of range.
bool ReadScreenEffectBody(const std::string& body, ScreenEffect* effect);

}  // namespace orv::protocol
