// The keyboard and the message queue of the game's main thread, as a script
// drives them. A key pressed in a frame is down for that frame and carries a
// "pressed since the last query" mark until a query of that key reports it;
// a frame in which the player touches a key (or the script says so) has input
// pending for the whole frame. The active keyboard layout is named by its
// eight hexadecimal digits.
//
// One Input exists at a time (Current()); it answers the host exports of
// platform/host_exports.h for key state, pending input and layout name, which
// the host program exports (ENABLE_EXPORTS). Without an Input they answer
// "nothing pressed", "nothing pending" and failure.
//
// Threading: every call may come from any thread (the script's frame step and
// the game's main thread, which queries); one lock guards the state.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "gamehost/keyboard.h"

namespace gamehost {

class Input {
 public:
  Input();   // layout "00000409"; aborts the program when another Input exists
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  static Input* Current();

  // A new frame: keys pressed in the last frame are up again and nothing is
  // pending; marks not yet queried stay.
  void BeginFrame();
  // The key goes down for this frame and is marked pressed; input is pending.
  // Codes outside 1..255 are ignored.
  void Press(int virtualKey);
  // Input is pending in this frame without a key (the mouse, a held key).
  void MarkPending();
  bool Pending() const;
  // Bit 0: pressed since the last query of this key, cleared by this query;
  // bit 15: down now.
  std::uint16_t QueryKey(int virtualKey);
  // False (and no change) unless the name is eight hexadecimal digits.
  bool SetLayout(const std::string& name);
  std::string Layout() const;

 private:
  mutable std::mutex m_Lock;
  bool m_bPressed[kMaxVirtualKey + 1] = {};
  bool m_bDown[kMaxVirtualKey + 1] = {};
  bool m_bPending = false;
  std::string m_Layout = kLayoutUs;
};

}  // namespace gamehost
