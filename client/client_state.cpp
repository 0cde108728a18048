#include "client/client_state.h"

#include <cstring>

#include "vantor/log.h"

namespace orv::client {
namespace {

bool IsTarget(int code) { return code == kEventMove || code == kEventPosition; }
bool IsMembership(int code) { return code == kEventJoin || code == kEventLeave; }
int SubjectOf(const PendingEvent& event) { return event.code == kEventJoin ? event.joinedId : event.playerId; }

}  // namespace

ClientState::ClientState() : sampleLock(platform::CreateMutex()), chatLock(platform::CreateMutex()) {}

ClientState::~ClientState() {
  platform::DestroyMutex(sampleLock);
  platform::DestroyMutex(chatLock);
}

ScreenNotice::ScreenNotice() : lock_(platform::CreateMutex()) {}

ScreenNotice::~ScreenNotice() { platform::DestroyMutex(lock_); }

void ScreenNotice::Post(const char* line) {
  if (line == nullptr) return;
  platform::ScopedLock guard(lock_);
  const std::size_t length = std::strcspn(line, "\r\n");
  const std::size_t kept = length < kNoticeSize - 1 ? length : kNoticeSize - 1;
  std::memcpy(line_, line, kept);
  line_[kept] = '\0';
}

bool ScreenNotice::Take(char (&out)[kNoticeSize]) {
  platform::ScopedLock guard(lock_);
  if (line_[0] == '\0') return false;
  std::memcpy(out, line_, kNoticeSize);
  line_[0] = '\0';
  return true;
}

EventQueue::EventQueue() : lock_(platform::CreateMutex()) {}

EventQueue::~EventQueue() { platform::DestroyMutex(lock_); }

bool EventQueue::Post(const PendingEvent& posted) {
  PendingEvent event = posted;
  event.arrivalUs = platform::MonotonicMicros();  // outside the lock: the loop may be taking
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
