// Rate limits with the time passed in, so callers decide what "now" is and
// tests step it: a token bucket, a throttle for diagnostic lines that lets a
// few lines of a kind through a second and counts the rest, and a log of
// several kinds of line, each kind throttled on its own.
//
// The line throttle is a unit of its own (net/line_throttle.h), shared with the
// in-game layer; this header includes it.
//
// Threading: not thread-safe; each limiter belongs to one thread (or is used
// under its owner's lock), except ThrottledLog::reported. Times are milliseconds on any monotonic clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/line_throttle.h"

namespace orv::net {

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
  static constexpr std::int64_t kMilliTokensPerToken = 1000;  // the bucket counts thousandths of a take
  int perSecond_ = 0;
  std::int64_t milliTokens_ = 0;
  Millis last_ = 0;
  bool started_ = false;
};

// Diagnostic lines of a few kinds, each limited by a LineThrottle of its own,
// so a flood of one kind neither floods the log nor hides the others. The
// count held back of a kind is written through LogLine (net/log_sink.h) as
// "net: ... N more like this (what)" before the next line of that kind, or by
// ReportHeldBack once its window has ended.
class ThrottledLog {
 public:
  // kinds[i] says what kind i is, for the held-back line ("refused
  // payloads"); the texts must outlive the log.
  explicit ThrottledLog(std::vector<const char*> kinds);

  // True when the caller may write a line of `kind` now; false counts it as
  // held back. Writes the count of an ended window first.
  bool Admit(std::size_t kind, Millis now);
  // Writes the count of every kind whose window has ended with lines held back.
  void ReportHeldBack(Millis now);
  // Lines held back and told of in a count so far; counted before the count
  // is written, and safe to read from any thread.
  std::int64_t reported() const { return reported_.load(); }

 private:
  void ReportHeldBack(std::size_t kind, Millis now);

  std::vector<const char*> kinds_;
  std::vector<LineThrottle> throttles_;
  std::atomic<std::int64_t> reported_{0};
};

}  // namespace orv::net
