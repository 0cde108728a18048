/*
 * Keeps each pending timer in a map by id and in a set of (due, id) pairs that orders them; Add,
 * Cancel, Ran and Shift change both together. Due only reads the set and returns a copy, so timers
 * added while those ones run wait.
 */
#include "scripting/timers.h"

namespace orv::scripting {

std::int64_t TimerQueue::Add(std::int64_t dueMs, std::int64_t intervalMs) {
  const std::int64_t id = nextId_++;
  timers_[id] = Timer{dueMs, intervalMs};
  order_.insert({dueMs, id});
  return id;
}

bool TimerQueue::Cancel(std::int64_t id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  order_.erase({found->second.dueMs, id});
  timers_.erase(found);
  return true;
}

std::vector<std::int64_t> TimerQueue::Due(std::int64_t nowMs) const {
  std::vector<std::int64_t> due;
  for (const auto& [when, id] : order_) {
    if (when > nowMs) break;
    due.push_back(id);
  }
  return due;
}

void TimerQueue::Ran(std::int64_t id, std::int64_t nowMs) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  Timer& timer = found->second;
  order_.erase({timer.dueMs, id});
  if (timer.intervalMs <= 0) {
    timers_.erase(found);
    return;
  }
  // Worked: due 100, interval 30, run at 175: behind is 75, and 75 / 30 + 1 gives 3 intervals, so
  // the next due is 190, one run instead of three.
  const std::int64_t behind = nowMs - timer.dueMs;
  timer.dueMs += (behind / timer.intervalMs + 1) * timer.intervalMs;
  order_.insert({timer.dueMs, id});
}

std::int64_t TimerQueue::NextDue() const { return order_.empty() ? -1 : order_.begin()->first; }

void TimerQueue::Shift(std::int64_t deltaMs) {
  order_.clear();
  for (auto& [id, timer] : timers_) {
    timer.dueMs += deltaMs;
    order_.insert({timer.dueMs, id});
  }
}

}  // namespace orv::scripting
