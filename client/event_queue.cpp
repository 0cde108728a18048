#include "client/event_queue.h"

#include <utility>

#include "vantor/log.h"

namespace orv::client {
namespace {

using protocol::Kind;

bool IsTarget(Kind kind) { return kind == Kind::Move || kind == Kind::Pos; }
bool IsMembership(Kind kind) { return kind == Kind::Connect || kind == Kind::Disconnect; }

}  // namespace

EventQueue::EventQueue(Clock clock) : clock_(std::move(clock)), lock_(platform::CreateMutex()) {}

EventQueue::~EventQueue() { platform::DestroyMutex(lock_); }

bool EventQueue::Post(const PendingEvent& posted) {
  PendingEvent event = posted;
  event.arrivalUs = clock_();  // outside the lock: the loop may be taking
  platform::ScopedLock guard(lock_);
  if (IsTarget(event.kind) && MergeTarget(event)) return true;
  const std::size_t limit = IsMembership(event.kind) ? kHardLimitEvents : kMaxQueuedEvents;
  if (events_.size() >= limit) {
    if (IsMembership(event.kind)) Log::Warn("Event queue full: join or leave of player %d dropped", event.playerId);
    return false;
  }
  events_.push_back(event);
  return true;
}

// Only the player's newest pending event may take the new target: anything
// later about that player (a leave, a join) must still see the order kept.
bool EventQueue::MergeTarget(const PendingEvent& event) {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->playerId != event.playerId) continue;
    if (it->kind != event.kind) return false;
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
