// Which remote character is which player, as far as a record can honestly
// tell. The game never learns a player's name for a character: the client
// creates the other players' characters like any others and draws their names
// only in its player list ("Now at screen:", then one row per remote player
// whose character exists and is on screen, in the server's id order, with a
// last row "+N more" when they do not all fit). So a name is tied to a
// character only when the list leaves no choice: its rows are complete and
// name exactly as many players as there are remote characters on screen, and
// all but one of those characters already have their name (or there is only
// the one). A name learned so stays with its character (handles are never
// reused within a run) until a complete list no longer has it while the
// character is on screen (the player took another name).
//
// Threading: pure values. Failures: none; a frame that settles nothing
// teaches nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "viewer/frame_record.h"

namespace orv::viewer {

// The client's list heading (client/hud.cpp), how the viewer finds the list.
inline constexpr const char* kPlayerListHeading = "Now at screen:";
// Rows' places are written with %g; they count as one row step apart within this.
inline constexpr double kListRowTolerance = 1e-4;  // screen fractions

struct PlayerList {
  bool drawn = false;     // the heading is among the frame's texts
  bool complete = false;  // every listed player is named (no "+N more" row)
  std::vector<std::string> names;  // the game's bytes, in the list's order
};

// The list as the frame's texts show it: the rows are the texts right after
// the heading in call order, right of and below it, all at the first row's x
// and scale, each one row step below the one before.
PlayerList ReadPlayerList(const FrameRecord& frame);

// The names learned so far, frame by frame in the order played.
class PlayerNames {
 public:
  void Advance(const FrameRecord& frame);
  // Per character handle, the name's bytes (Windows-1251); deleted characters keep theirs.
  const std::map<int, std::string>& Names() const { return m_Names; }

 private:
  std::map<int, std::string> m_Names;
  long m_nLastClock = 0;
};

}  // namespace orv::viewer
