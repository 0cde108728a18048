#include "client/event_queue.h"

#include <utility>

#include "vantor/log.h"

namespace orv::client {
namespace {

bool IsTarget(int code) { return code == kEventMove || code == kEventPosition; }
bool IsMembership(int code) { return code == kEventJoin || code == kEventLeave; }
int SubjectOf(const PendingEvent& event) { return event.code == kEventJoin ? event.joinedId : event.playerId; }

}  // namespace

EventQueue::EventQueue(Clock clock) : clock_(std::move(clock)), lock_(platform::CreateMutex()) {}

EventQueue::~EventQueue() { platform::DestroyMutex(lock_); }

bool EventQueue::Post(const PendingEvent& posted) {
  PendingEvent event = posted;
  event.arrivalUs = clock_();  // outside the lock: the loop may be taking
  platform::ScopedLock guard(lock_);
  if (IsTarget(event.code) && MergeTarget(event)) return true;
  const std::size_t limit = IsMembership(event.code) ? kHardLimitEvents : kMaxQueuedEvents;
  if (events_.size() >= limit) {
    if (IsMembership(event.code)) Log::Warn("Event queue full: join or leave of player %d dropped", SubjectOf(event));
    return false;
  }
  events_.push_back(event);
  return true;
}

// Only the player's newest pending event may take the new target: anything
// later about that player (a leave, a join) must still see the order kept.
bool EventQueue::MergeTarget(const PendingEvent& event) {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (SubjectOf(*it) != event.playerId) continue;
    if (it->code != event.code) return false;
    *it = event;
    ++merged_;
    return true;
  }
  return false;
}

bool EventQueue::Take(PendingEvent* out) {
  platform::ScopedLock guard(lock_);
  if (events_.empty()) return false;
  *out = events_.front();
  events_.pop_front();
  return true;
}

std::size_t EventQueue::Size() const {
  platform::ScopedLock guard(lock_);
  return events_.size();
}

std::uint64_t EventQueue::Merged() const {
  platform::ScopedLock guard(lock_);
  return merged_;
}

void EventQueue::Clear() {
  platform::ScopedLock guard(lock_);
  events_.clear();
}

}  // namespace orv::client
