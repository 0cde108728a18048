/*
 * Keeps key presses until the logic takes them, first from its own bits and then from the
 * key-state query, and picks the chat's character table from the leading decimal digits of a
 * layout identifier.
 */
#include "client/keyboard.h"

#include <cstddef>
#include <cstdlib>

#include "platform/platform.h"

namespace orv::client {
namespace {

constexpr long kRussianLayout = 419;

}  // namespace

void KeyPresses::Press(int virtualKey) {
  if (InRange(virtualKey)) pressed_.set(static_cast<std::size_t>(virtualKey));
}

bool KeyPresses::Take(int virtualKey) {
  if (!InRange(virtualKey)) return false;
  if (Pending(virtualKey)) {
    pressed_.reset(static_cast<std::size_t>(virtualKey));
    return true;
  }
  // Asked only when no press of its own waits, so the query's shared press flag is consumed just
  // for keys taken here.
  return query_ && (query_(virtualKey) & platform::kKeyPressedSinceLastQuery) != 0;
}

bool KeyPresses::Pending(int virtualKey) const {
  return InRange(virtualKey) && pressed_.test(static_cast<std::size_t>(virtualKey));
}

bool IsCyrillicLayout(const char* layoutName) {
  if (layoutName == nullptr) return false;
  char digits[platform::kKeyboardLayoutNameSize] = {};
  std::size_t n = 0;
  while (n + 1 < sizeof digits && layoutName[n] >= '0' && layoutName[n] <= '9') {
    digits[n] = layoutName[n];
    ++n;
  }
  // "00010419" reads as 10419, so it does not match.
  return n > 0 && std::strtol(digits, nullptr, 10) == kRussianLayout;
}

CharTable CharTableOf(const char* layoutName) {
  return IsCyrillicLayout(layoutName) ? CharTable::Cyrillic : CharTable::Latin;
}

}  // namespace orv::client
