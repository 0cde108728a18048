// The extension's "screen" feature on the client: what a game mode asks of
// this player's screen and character (protocol/screen_effect.h), kept as the
// state the screen should show, and shown by the script loop.
//
// Two halves. ScreenRequests is the wanted state, written by the receive
// thread one message at a time: the newest position order, frozen or not,
// the newest big text, the mode's HUD lines and its map markers. A message
// only overwrites a field, so a flood of them leaves the newest state and
// nothing queued. ScreenEffects lives on the script thread: it looks at the
// wanted state at most once every kScreenApplyIntervalUs and orders the game
// only what changed since the last look (a place, the player's control, a
// marker added, moved or removed), and draws the HUD lines and a big text
// that has not run out in every pass. When multiplayer mode ends, End undoes
// all of it: control back, markers removed, texts gone, the wanted state
// forgotten.
//
// Texts are drawn as chat lines are (ShownText of client/chat.h): no control
// byte and none of the game's '~' codes reach the game; a text is cut to
// kScreenTextSize - 1 bytes.
//
// Threading: ScreenRequests under its own platform lock, any thread;
// ScreenEffects on the script thread only (it reaches the game through a
// GameWorld). Failures: a position or a marker outside the world's box
// (client/receive.h) is refused and changes nothing; a body that is no effect
// is ignored. What
// the game lacks turns that one effect off (map markers without their
// natives, the big text without centred texts, the heading without the
// headings' natives), never the mode.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "protocol/screen_effect.h"

namespace orv::client {

// The world's seam (client/game_world.h), which includes the shared record
// that holds the wanted state: only named here.
class GameWorld;

// A place in the world, in world units.
struct ScreenPlace {
  float x = 0, y = 0, z = 0;
};

// The wanted state is looked at, and the game changed, at most this often.
constexpr std::uint64_t kScreenApplyIntervalUs = 250 * 1000;
// A HUD line or a big text holds at most this many bytes, its end included
// (as a chat line).
constexpr std::size_t kScreenTextSize = 128;

// The wanted state as the script loop reads it.
struct ScreenState {
  // Counts the position orders taken; a new one (another serial) is carried
  // out once, even to the same place. 0: none yet.
  std::uint32_t positionSerial = 0;
  ScreenPlace position;
  int headingDegrees = 0;
  bool frozen = false;
  // Counts the big texts; a new serial shows its text for announceMs from
  // when the loop takes it. 0: none yet.
  std::uint32_t announceSerial = 0;
  int announceMs = 0;
  std::string announceText;
  std::string hud[protocol::kHudLines];  // line n + 1; empty: cleared
  bool marked[protocol::kMapMarks] = {};
  ScreenPlace mark[protocol::kMapMarks];  // marker id n + 1, while marked[n]
};

class ScreenRequests {
 public:
  ScreenRequests();
  ~ScreenRequests();
  ScreenRequests(const ScreenRequests&) = delete;
  ScreenRequests& operator=(const ScreenRequests&) = delete;

  // Reads one "screen" body and takes the effect it says; false (nothing
  // changed) for a body that is no effect, a line or marker id out of range,
  // or a position or marker outside the world's box.
  bool TakeBody(const std::string& body);
  bool Take(const protocol::ScreenEffect& effect);
  // A copy of the wanted state into *out when it changed since the copy that
  // returned `*version`, which is then updated; false (nothing copied) when
  // it did not.
  bool CopyIfChanged(std::uint64_t* version, ScreenState* out) const;
  // Forgets everything wanted (a new connection starts from nothing).
  void Clear();

 private:
  platform::Mutex* lock_;
  ScreenState state_;         // under lock_
  std::uint64_t version_ = 1;  // under lock_: grows with every change
};

// Where HUD line `line` (1 to protocol::kHudLines) is drawn: screen fractions
// of its left end and its top, below the chat box and left of the player
// list (client/hud.h).
float HudLineX();
float HudLineY(int line);

// True when the place lies within the client's world box (client/receive.h).
bool InWorldBox(const ScreenPlace& at);

class ScreenEffects {
 public:
  explicit ScreenEffects(ScreenRequests& requests) : requests_(requests) {}

  // At the start of multiplayer mode: asks the game which effects it can
  // show, and starts from nothing.
  void Begin(GameWorld& world);
  // One pass at nowUs (the loop's clock): carries out what changed in the
  // wanted state, at most once every kScreenApplyIntervalUs.
  void Apply(GameWorld& world, std::uint64_t nowUs);
  // Draws the HUD lines and a big text that has not run out; every pass
  // while the mode is on.
  void Draw(GameWorld& world, std::uint64_t nowUs);
  // Whether the mode has taken the player's control away.
  bool Frozen() const { return shown_.frozen; }
  // The mode ended, by whatever path: control given back, the markers
  // removed, the texts gone, the wanted state forgotten. Harmless when
  // nothing is shown.
  void End(GameWorld& world);

 private:
  void Place(GameWorld& world, const ScreenState& wanted);
  void Mark(GameWorld& world, const ScreenState& wanted);
  void Announce(const ScreenState& wanted, std::uint64_t nowUs);

  ScreenRequests& requests_;
  bool markers_ = false, centred_ = false, headings_ = false;  // what the game can show
  std::uint64_t version_ = 0;   // of the wanted state last taken
  std::uint64_t nextApplyUs_ = 0;  // the earliest time of the next look
  ScreenState shown_;           // what the game shows now (texts cleaned)
  std::int32_t blips_[protocol::kMapMarks] = {};  // the game's marker (Blip) of each id; 0: none
  std::uint64_t announceEndUs_ = 0;
};

}  // namespace orv::client
