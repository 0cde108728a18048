// The keyboard as the client's logic reads it: the virtual keys it knows, the
// presses not yet used (KeyPresses) and the choice of the chat's character
// table by keyboard layout.
//
// A press stays until the logic takes it, as the game's key-state query keeps
// a press until that key is queried: the script loop reads every key once per
// pass into its KeyPresses and takes only the keys it acts on, so a key it
// does not ask for keeps its press for a later pass.
//
// Threading: a KeyPresses belongs to one thread (the script fiber). Pure
// functions otherwise. Failures: keys outside 1..255 are never pressed.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>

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
  void Press(int virtualKey);
  // True when the key was pressed and its press not yet taken; takes it.
  bool Take(int virtualKey);
  bool Pending(int virtualKey) const;
  // Adds every key from 1 to 255 that the query reports pressed.
  void Read(const KeyStateFn& query);

 private:
  static bool InRange(int virtualKey) { return virtualKey > 0 && virtualKey < kVirtualKeyCount; }
  std::bitset<kVirtualKeyCount> pressed_;
};

enum class CharTable { Latin, Cyrillic };

// True for the Russian layout: the identifier read as a decimal number (its
// digits up to the first other character) is 419.
bool IsCyrillicLayout(const char* layoutName);
// The chat's table for a layout identifier (Latin for null or any other).
CharTable CharTableOf(const char* layoutName);

}  // namespace orv::client
