// The keyboard as the client's logic reads it: the virtual keys it knows, the
// key presses a pass takes (KeyPresses) and the choice of the chat's character
// table by keyboard layout.
//
// A press stays until the logic takes it. In the game the presses come from
// the game's key-state query, asked about one key at the moment the logic
// takes that key, so a key the logic does not ask about keeps its press for a
// later pass (the query's press flag is shared by everyone who asks, so the
// client asks only about the keys it acts on). Tests press keys themselves.
//
// Threading: a KeyPresses belongs to one thread (the script fiber). Pure
// functions otherwise. Failures: keys outside 1..255 are never pressed.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <utility>

namespace orv::client {

// Virtual-key codes of the keys the client reads by name.
enum VirtualKey : int {
  kVkBack = 0x08,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkSpace = 0x20,
  kVkF1 = 0x70,
  kVkOem3 = 0xC0,  // the key left of 1: opens the chat line
};
constexpr int kVirtualKeyCount = 256;  // codes 0 to 255; 0 is no key

// The key-state query (platform::AsyncKeyState in the game): bit 0 set when
// the key was pressed since its last query, which the query consumes.
using KeyStateFn = std::function<std::uint16_t(int virtualKey)>;

class KeyPresses {
 public:
  KeyPresses() = default;
  // Presses also come from `query`, asked about a key when it is taken.
  explicit KeyPresses(KeyStateFn query) : query_(std::move(query)) {}

  void Press(int virtualKey);
  // True when the key has a press not yet taken, its own or (else) the
  // query's; takes it.
  bool Take(int virtualKey);
  // Drops the key's press, its own and the query's, unused: a press made
  // before whoever reads the key began to listen.
  void Discard(int virtualKey) { Take(virtualKey); }
  // Its own presses only; the query is not asked.
  bool Pending(int virtualKey) const;

 private:
  static bool InRange(int virtualKey) { return virtualKey > 0 && virtualKey < kVirtualKeyCount; }
  KeyStateFn query_;
  std::bitset<kVirtualKeyCount> pressed_;
};

enum class CharTable { Latin, Cyrillic };

// True for the Russian layout: the identifier read as a decimal number (its
// digits up to the first other character) is 419.
bool IsCyrillicLayout(const char* layoutName);
// The chat's table for a layout identifier (Latin for null or any other).
CharTable CharTableOf(const char* layoutName);

}  // namespace orv::client
