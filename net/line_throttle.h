// A throttle for diagnostic lines with the time passed in: lets a few lines
// of a kind through a second and counts the rest. A unit of its own (no
// sockets, no log, no clock), so the in-game layer limits its repeated lines
// with it as the server and the transport do; net/rate_limit.h includes it.
//
// Threading: not thread-safe; each throttle belongs to one thread (or is used
// under its owner's lock). Times are milliseconds on any monotonic clock.
#pragma once

#include <cstdint>

namespace orv::net {

using Millis = std::int64_t;

constexpr Millis kLineThrottleWindowMs = 1000;
constexpr int kLinesPerWindow = 5;  // of one kind; enough to show a few different reasons

// Lets at most kLinesPerWindow lines of a kind through per window (a window
// starts with the first line after the last one ended); the lines held back
// are counted so the caller can say how many there were.
class LineThrottle {
 public:
  // True when a line may be written now; false counts it as held back.
  bool Admit(Millis now);
  // The count held back once their window has ended (and resets it); 0
  // while there is nothing to tell yet.
  std::int64_t TakeHeldBack(Millis now);

 private:
  Millis windowStart_ = 0;
  int written_ = 0;  // in the current window; 0: no window open
  std::int64_t heldBack_ = 0;
};

}  // namespace orv::net
