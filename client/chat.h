// The chat's logic: the history of received lines, the line editor over the
// key presses (a Latin and a Cyrillic table), and what a text from outside
// looks like when shown. Reading the keys is client/keyboard.h's; drawing the
// chat box and the player list is client/hud.h's.
//
// Threading: ChatHistory is written by the receive thread (AddChatLine) and
// read by the script loop (Snapshot), both under its lock, so a half-moved
// history is never drawn. The editor runs on the script fiber.
// Failures: none; text longer than a line is cut to kMaxChatLineChars.
#pragma once

#include <cstddef>

#include "client/client_state.h"
#include "client/keyboard.h"
#include "platform/platform.h"

namespace orv::client {

constexpr int kChatHistoryLines = 16;

struct ChatLines {
  char line[kChatHistoryLines][kChatLineSize] = {};  // 0 oldest, 15 newest
};

class ChatHistory {
 public:
  ChatHistory();
  ~ChatHistory();
  ChatHistory(const ChatHistory&) = delete;
  ChatHistory& operator=(const ChatHistory&) = delete;

  // Shifts every line up by one (line 0 is lost) and puts text, cut to
  // kMaxChatLineChars, into line 15. Null is taken as an empty text.
  void AddChatLine(const char* text);
  ChatLines Snapshot() const;

 private:
  platform::Mutex* lock_;
  ChatLines lines_;  // under lock_
};

// One poll of the line editor while the state is Typing: Shift, then the first
// character key pressed (in table order; the others keep their presses), then
// Backspace, else Enter. Enter makes the state Ready for a non-empty line and
// Idle for an empty one. A full line (kMaxChatLineChars) takes no more
// characters; the key's press is still consumed.
void PollLineEditor(KeyPresses& keys, CharTable table, char (&line)[kChatLineSize], int* chatState);
// Drops every press the line editor would read. Called as the line opens: the
// game marks a key pressed until someone asks, and no one asks about letters
// while the line is closed, so the W, A, S and D of walking would otherwise
// be typed into the new line (and an Enter from before would send it).
void DiscardLineEditorPresses(KeyPresses& keys);

// A text from outside (a chat line, a name) as it may be drawn: control bytes
// (1 to 31 and 127) become '?', and '~', with which the game's text codes such
// as "~r~" and "~n~" begin, becomes '-', so nobody paints or breaks another's
// screen. Bytes from 128 up (the Cyrillic table) stay. `out` holds at most
// size - 1 bytes and always ends.
void ShownText(const char* text, char* out, std::size_t size);
constexpr char kNeutralTilde = '-';
constexpr char kShownControl = '?';

}  // namespace orv::client
