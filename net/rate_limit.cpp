#include "net/rate_limit.h"

#include <algorithm>
#include <utility>

#include "net/log_sink.h"

namespace orv::net {

namespace {
constexpr Millis kMsPerSecond = 1000;
}  // namespace

TokenBucket::TokenBucket(int capacity, int perSecond)
    : capacity_(std::max(capacity, 0)),
      perSecond_(std::max(perSecond, 0)),
      milliTokens_(static_cast<std::int64_t>(capacity_) * kMilliTokensPerToken) {}

bool TokenBucket::Take(Millis now) {
  if (capacity_ == 0) return true;
  if (!started_) {
    started_ = true;
    last_ = now;
  }
  if (now > last_) {
    // perSecond tokens a second are perSecond thousandths a millisecond:
    // whole numbers, so the refill is exact on every machine.
    const std::int64_t full = static_cast<std::int64_t>(capacity_) * kMilliTokensPerToken;
    const std::int64_t elapsed = static_cast<std::int64_t>(std::min<Millis>(now - last_, kMsPerSecond * capacity_));
    milliTokens_ = std::min(full, milliTokens_ + perSecond_ * elapsed);
    last_ = now;
  }
  if (milliTokens_ < kMilliTokensPerToken) return false;
  milliTokens_ -= kMilliTokensPerToken;
  return true;
}

ThrottledLog::ThrottledLog(std::vector<const char*> kinds) : kinds_(std::move(kinds)), throttles_(kinds_.size()) {}

bool ThrottledLog::Admit(std::size_t kind, Millis now) {
  // The count of an ended window comes before the line that opens the next.
  ReportHeldBack(kind, now);
  return throttles_[kind].Admit(now);
}

void ThrottledLog::ReportHeldBack(Millis now) {
  for (std::size_t kind = 0; kind < throttles_.size(); ++kind) ReportHeldBack(kind, now);
}

void ThrottledLog::ReportHeldBack(std::size_t kind, Millis now) {
  if (const std::int64_t count = throttles_[kind].TakeHeldBack(now)) {
    reported_ += count;
    LogLine("net: ... %lld more like this (%s)", static_cast<long long>(count), kinds_[kind]);
  }
}

}  // namespace orv::net
