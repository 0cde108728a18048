// The client's clock: microseconds since an arbitrary start, never running
// backwards. Whatever in the client's network side depends on time (settling
// the last move, stamping an event's arrival, throttling log lines) reads it
// through a Clock handed in at construction, so a test steps time instead of
// waiting for it. The plug-in hands in SteadyClock.
//
// Threading: SteadyClock may be read from any thread. A SteppedClock may be
// read from any thread while one thread advances it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace orv::client {

using Clock = std::function<std::uint64_t()>;

// The machine's monotonic clock: the plug-in's time.
inline Clock SteadyClock() { return &platform::MonotonicMicros; }

// A clock that moves only when told to; for tests and benchmarks that run the
// client in simulated time. Starts at a second, so "never happened" (0) stays
// apart from every time it shows.
class SteppedClock {
 public:
  static constexpr std::uint64_t kStartUs = 1000 * 1000;

  std::uint64_t NowUs() const { return nowUs_.load(); }
  void Advance(std::uint64_t us) { nowUs_.fetch_add(us); }
  // A Clock that reads this one; it must not outlive it.
  Clock AsClock() const {
    return [this] { return NowUs(); };
  }

 private:
  std::atomic<std::uint64_t> nowUs_{kStartUs};
};

}  // namespace orv::client
