#include "net/line_throttle.h"

namespace orv::net {

bool LineThrottle::Admit(Millis now) {
  if (written_ > 0 && now - windowStart_ >= kLineThrottleWindowMs) written_ = 0;
  if (written_ == 0) windowStart_ = now;
  if (written_ >= kLinesPerWindow) {
    ++heldBack_;
    return false;
  }
  ++written_;
  return true;
}

std::int64_t LineThrottle::TakeHeldBack(Millis now) {
  if (heldBack_ == 0 || now - windowStart_ < kLineThrottleWindowMs) return 0;
  const std::int64_t count = heldBack_;
  heldBack_ = 0;
  // The summary is a line of its own: it opens the next window.
  windowStart_ = now;
  written_ = 1;
  return count;
}

}  // namespace orv::net
