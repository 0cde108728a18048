// One frame as the game stand-in records it (one JSON object per line): the
// local player, the characters, cars and blips of the world, the texts the client
// drew in call order and the on-screen messages it started.
//
// Threading: pure functions. Failures: a line that is not a frame (not JSON, a
// required field missing or of the wrong type) is refused with a reason; within
// a frame, one character, car, blip, text or message whose values are unusable
// (non-finite, out of range, a text character above U+00FF) is left out and
// the reason added to the frame's `dropped` list, so one bad entry does not
// hide a whole picture. Fields the viewer does not know are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::viewer {

inline constexpr double kMaxTextScale = 100.0;        // scales beyond this are refused
inline constexpr double kMaxTextPosition = 100.0;     // screen fractions, each axis
inline constexpr std::size_t kMaxTextBytes = 4096;    // longer texts are refused
inline constexpr double kMaxWorldCoordinate = 1.0e6;  // world units, each axis
inline constexpr double kMaxHeading = 360.0;          // degrees; larger ones are refused

struct PlayerInfo {
  // The game's own numbers for its local player (what GET_PLAYER_ID and the
  // player index give), not the server's player id: the game calls its one
  // player 0 whatever id the server gave it.
  int id = -1;
  int index = 0;
  int character = 0;  // handle of the local player's character; 0 when none
  bool control = true;  // false while the player has no control (typing)
};

struct Character {
  int handle = 0;
  bool local = false;
  double x = 0, y = 0, z = 0;  // world units
  bool ducking = false, inAir = false, inVehicle = false, onScreen = false;
  int blip = 0;     // blip handle, 0 when none
  int vehicle = 0;  // the car it sits in, 0 when none
};

struct Car {
  int handle = 0;
  std::uint32_t model = 0;     // the game's hash of the model's name
  double x = 0, y = 0, z = 0;  // world units
  double heading = 0;          // degrees: 0 faces north (+y), 90 west
  int driver = 0;              // the character at the wheel, 0 when none
};

struct Blip {
  int handle = 0;
  int character = 0;  // the character it is attached to; 0 for a map marker at a place
  bool atPlace = false;        // a map marker at (x, y, z) rather than on a character
  double x = 0, y = 0, z = 0;  // world units, when atPlace
  int colour = 0;              // the game's marker colour, when atPlace
};

struct HudText {
  double x = 0, y = 0;    // top-left corner (top middle when centred), fractions of the screen
  double sx = 0, sy = 0;  // the game's text scale
  int r = 255, g = 255, b = 255, a = 255;
  bool centre = false;  // x is its middle rather than its left end
  std::string bytes;    // the game's bytes (Windows-1251)
};

struct Print {
  std::string bytes;
  int ms = 0;  // how long it stays on screen
};

struct FrameRecord {
  long frame = 0;
  long clock = 0;  // game clock, milliseconds
  PlayerInfo player;
  std::vector<Character> chars;
  std::vector<Car> cars;
  std::vector<Blip> blips;
  std::vector<HudText> texts;
  std::vector<Print> prints;  // started in this frame
  std::map<std::string, bool> switches;
  std::vector<std::string> dropped;  // why entries were left out
};

// Parses one line. False, with *error saying why, when it is no frame.
bool ParseFrameLine(const std::string& line, FrameRecord* out, std::string* error);

// The game's bytes of a recorded text: one JSON character per byte. False when
// some character lies above U+00FF (or the UTF-8 is broken).
bool RecordTextToBytes(const std::string& utf8, std::string* bytes);

}  // namespace orv::viewer
