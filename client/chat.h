// The chat: the history of received lines, the line editor that reads the
// keyboard directly (a Latin and a Cyrillic table), and the two blocks of text
// drawn over the game picture: the chat box and the on-screen player list.
//
// Threading: ChatHistory is written by the receive thread (Add) and read by
// the script loop (Snapshot), both under its lock, so a half-moved history is
// never drawn. The editor and the drawing run on the script fiber; drawing
// calls natives.
// Failures: none; text longer than a line is cut to kMaxChatLineChars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "client/client_state.h"
#include "client/remote_players.h"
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

// Virtual-key codes of the keys the client reads.
enum VirtualKey : int {
  kVkBack = 0x08,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkSpace = 0x20,
  kVkF1 = 0x70,
  kVkOem3 = 0xC0,  // the key left of 1: opens the chat line
};

// The key-state query (platform::AsyncKeyState in the game): bit 0 set when
// the key was pressed since its last query, which the query consumes.
using KeyStateFn = std::function<std::uint16_t(int virtualKey)>;

// True for the Russian layout: the identifier read as a decimal number (its
// digits up to the first other character) is 419.
bool IsCyrillicLayout(const char* layoutName);

enum class CharTable { Latin, Cyrillic };

// One poll of the line editor while the state is Typing: Shift, then the first
// character key pressed (in table order; the others keep their presses), then
// Backspace, else Enter. Enter makes the state Ready for a non-empty line and
// Idle for an empty one. A full line (kMaxChatLineChars) takes no more
// characters; the key's press is still consumed.
void PollLineEditor(const KeyStateFn& keyState, CharTable table, char (&line)[kChatLineSize], int* chatState);

// A text from outside (a chat line, a name) as it may be drawn: control bytes
// (1 to 31 and 127) become '?', and '~', with which the game's text codes such
// as "~r~" and "~n~" begin, becomes '-', so nobody paints or breaks another's
// screen. Bytes from 128 up (the Cyrillic table) stay. `out` holds at most
// size - 1 bytes and always ends.
void ShownText(const char* text, char* out, std::size_t size);
constexpr char kNeutralTilde = '-';
constexpr char kShownControl = '?';

// The chat box: the title, the non-empty history lines packed from the first
// row (as ShownText draws them), and, while typing, the input bar with the
// typed line.
void DrawChatBox(const ChatLines& lines, bool typing, const char* typedLine);

// Rows of the player list that fit on the screen below its heading.
int PlayerListRows();
// The heading and the names (as ShownText draws them) of the remote players
// whose characters exist and are on screen, in id order. When more are on
// screen than rows fit, the last row says "+N more" for those not listed.
void DrawPlayerList(RemotePlayers& players);

}  // namespace orv::client
