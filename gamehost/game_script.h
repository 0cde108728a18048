// The input script of one orvgame run: what the player does, frame by frame.
//
// A text file, one action per line: FRAME VERB [ARGUMENTS]. Blank lines and
// lines starting with '#' are ignored; words are separated by spaces. Frame
// 0 acts before the first frame; actions of one frame run in line order
// before that frame's scripts run.
//
//   FRAME key NAME...        press the keys in this frame (each is down for
//                            the frame and marked "pressed since the last
//                            query" until the game asks for it); names: F1,
//                            RETURN, BACK, SHIFT, OEM_3 (the key left of 1),
//                            A..Z, 0..9, or a code such as 0x70
//   FRAME input              keyboard or mouse input waits in this frame
//                            without a key
//   FRAME layout XXXXXXXX    the active keyboard layout from now on, e.g.
//                            00000409 (US, the start) or 00000419 (Russian)
//   FRAME type TEXT          type the rest of the line (UTF-8), one key per
//                            frame from this frame on, with Shift pressed in
//                            the same frame where the character needs it,
//                            under the layout active at FRAME
//   FRAME walk X Y Z         the player steers the local character to the
//                            point (walking, or driving in a vehicle); input
//                            waits in every frame it moves; paused while the
//                            player has no control
//   FRAME enter-vehicle [H]  a new vehicle for character H (default: the
//                            local one), which sits at the wheel; a test's way
//                            to put a remote player's character in a car
//   FRAME exit-vehicle [H]   character H gets out
//   FRAME enter-car MODEL X Y Z  a new car of MODEL (a model name, hashed as
//                            the game hashes it, or its hash as 0x...) at the
//                            point, and the local character at its wheel:
//                            "walk" then drives it (nothing while it is in one)
//   FRAME leave-car          the local character gets out of its car, which
//                            stays where it is
//   FRAME turn DEGREES       the local character faces DEGREES (the game's
//                            headings: 0 north, 90 west), its car with it
//   FRAME duck               the local character ducks, or stands up again
//   FRAME jump               the local character jumps
//   FRAME end-scripts        the game ends all scripts (as when the player
//                            quits): a plug-in's script thread ends
//   FRAME start-scripts      the game starts its scripts again
//   FRAME await text PART    the script holds until a frame draws a text
//                            that contains PART (the rest of the line)
//   FRAME await arrival      the script holds until the local character has
//                            reached the point of its last walk
//   FRAME await control      the script holds until the player has control
//   FRAME await no-control   ... until the player has none
//   FRAME end                the run ends after this frame
//
// A hold lets a script wait for what a server does, whenever it comes: the
// actions after an await run in the frame after the one that showed what it
// awaited, and every later one as many frames later as the hold lasted (an
// action 5 frames after the await runs 5 frames after that). "end" stays at
// its frame.
//
// The local character's actions (walk, duck, jump, vehicles, cars) also count as
// input in their frame. Parse errors name the line: "line 4: unknown action
// 'jmup'".
//
// Threading: a GameScript is plain data; ScriptPlayer runs on the thread that
// runs the frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamehost/world.h"

namespace gamehost {

class GameHost;
class Input;

struct ScriptAction {
  enum class Kind {
    Keys, Input, Layout, Walk, EnterVehicle, ExitVehicle, EnterCar, LeaveCar, Turn, Duck, Jump, EndScripts,
    StartScripts, AwaitText, AwaitArrival, AwaitControl, AwaitNoControl
  };
  int frame = 0;
  int line = 0;
  Kind kind = Kind::Input;
  std::vector<int> keys;    // Keys
  std::string layout;       // Layout
  std::string text;         // AwaitText: the part to find, in the game's bytes
  Vec3 point;               // Walk, EnterCar
  std::uint32_t model = 0;  // EnterCar
  int handle = 0;           // EnterVehicle, ExitVehicle; 0: the local character
  float degrees = 0;        // Turn
};

struct GameScript {
  std::vector<ScriptAction> actions;  // by frame, then by line; typing expanded into Keys
  int endFrame = -1;                  // -1: the run's own frame count
};

// False, with *error naming the line, when a line cannot be read or a text
// cannot be typed under the layout active at its frame.
bool ParseGameScript(const std::string& text, GameScript* script, std::string* error);
bool LoadGameScript(const std::string& path, GameScript* script, std::string* error);

// Plays a script's actions into the game, frame by frame.
class ScriptPlayer {
 public:
  explicit ScriptPlayer(const GameScript& script) : m_Script(script) {}
  // Runs the actions of `frame` (call with 0, 1, 2, ... in order); none
  // while an await holds the script.
  void Play(int frame, GameHost& host, World& world, Input& input);
  // What frame `frame` showed, once its scripts have run: releases a hold
  // whose wait the world shows.
  void Saw(int frame, const World& world);
  // True while an await holds the script.
  bool Held() const { return m_pHeld != nullptr; }

 private:
  void Apply(const ScriptAction& action, GameHost& host, World& world, Input& input);

  const GameScript& m_Script;
  std::size_t m_nNext = 0;
  const ScriptAction* m_pHeld = nullptr;  // the await holding the script
  int m_nDelay = 0;                       // frames the holds so far added to every later action
};

}  // namespace gamehost
