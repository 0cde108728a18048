// The timers of a game mode, on the server's clock (which tests step).
//
// `after` runs once when due; `every` runs when due and again each interval
// after. A timer that fell behind (the clock jumped, the server was busy)
// runs once, and an `every` then keeps its phase from the time it was next
// due after now: no burst of catch-up runs.
// A timer added while due ones run waits for the next pass, so one that adds
// itself again with no delay cannot hold the server.
//
// Threading: the server's loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace orv::scripting {

class TimerQueue {
 public:
  // A timer due at `dueMs`; `intervalMs` > 0 repeats it. Ids count from 1 and
  // are never reused.
  std::int64_t Add(std::int64_t dueMs, std::int64_t intervalMs);
  // False when `id` is not pending (ran once already, or cancelled).
  bool Cancel(std::int64_t id);
  bool Pending(std::int64_t id) const { return timers_.count(id) != 0; }

  // The timers due at `nowMs`, earliest first (ties by id). Run each with
  // Ran(), which drops a one-shot timer and schedules a repeating one again,
  // unless the timer was cancelled meanwhile (Pending() false).
  std::vector<std::int64_t> Due(std::int64_t nowMs) const;
  void Ran(std::int64_t id, std::int64_t nowMs);

  // When the next timer is due, or -1 when none is pending.
  std::int64_t NextDue() const;
  // Moves every pending timer later by `deltaMs` (a clock that started late).
  void Shift(std::int64_t deltaMs);
  std::size_t size() const { return timers_.size(); }

 private:
  struct Timer {
    std::int64_t dueMs = 0;
    std::int64_t intervalMs = 0;
  };
  std::map<std::int64_t, Timer> timers_;
  std::set<std::pair<std::int64_t, std::int64_t>> order_;  // (due, id)
  std::int64_t nextId_ = 1;
};

}  // namespace orv::scripting
