// Rate limits with the time passed in, so callers decide what "now" is and
// tests step it: a token bucket, and a throttle for diagnostic lines that
// lets one line of a kind through a second and counts the rest.
//
// Threading: not thread-safe; each limiter belongs to one thread (or is used
// under its owner's lock). Times are milliseconds on any monotonic clock.
#pragma once

#include <cstdint>

namespace orv::net {

using Millis = std::int64_t;

// A burst of `capacity` takes, then `perSecond` a second. A bucket with
// capacity 0 admits everything (no limit).
class TokenBucket {
 public:
  TokenBucket() = default;
  TokenBucket(int capacity, int perSecond);

  // True (and one token spent) when a take is allowed at `now`. Time that
  // runs backwards refills nothing.
  bool Take(Millis now);

 private:
  int capacity_ = 0;
  int perSecond_ = 0;
  double tokens_ = 0;
  Millis last_ = 0;
  bool started_ = false;
};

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
