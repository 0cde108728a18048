#include "client/send_mailbox.h"

#include "protocol/kinds.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

// A move is a message of a stream kind: only its newest value counts.
bool IsMove(const protocol::Message& message) {
  return protocol::HasRow(message.kind) && protocol::RowOf(message.kind).traffic == protocol::Traffic::kStream;
}

}  // namespace

SendMailbox::SendMailbox() : lock_(platform::CreateMutex()), posted_(platform::CreateSignal()) {}

SendMailbox::~SendMailbox() {
  platform::DestroySignal(posted_);
  platform::DestroyMutex(lock_);
}

bool SendMailbox::Post(const protocol::Message& message) {
  const bool move = IsMove(message);
  platform::ScopedLock guard(lock_);
  if (closed_) return false;
  if (move && MergeMove(message)) return true;
  if (waiting_.size() >= kHardLimitMessages) {
    Log::Warn("Send mailbox full: \"%.16s\" dropped", message.text);
    return false;
  }
  waiting_.push_back({message, move});
  platform::SetSignal(posted_);
  return true;
}

// A waiting move anywhere in the mailbox takes the newer position: moves go
// on their own channel, so their order against the events does not count.
bool SendMailbox::MergeMove(const protocol::Message& message) {
  for (Waiting& waiting : waiting_) {
    if (!waiting.move) continue;
    waiting.message = message;
    ++merged_;
    return true;
  }
  return false;
}

bool SendMailbox::PostLast(const protocol::Message& message) {
  platform::ScopedLock guard(lock_);
  if (closed_) return false;
  waiting_.push_back({message, false});
  closed_ = true;
  platform::SetSignal(posted_);
  return true;
}

void SendMailbox::Close() {
  platform::ScopedLock guard(lock_);
  closed_ = true;
  platform::SetSignal(posted_);
}

// The signal is cleared only under the lock and while nothing waits, and set
// under the lock by every post: a post between the check and the wait still
// wakes the sender.
bool SendMailbox::Take(protocol::Message* out, std::uint32_t waitMs) {
  {
    platform::ScopedLock guard(lock_);
    if (TakeUnderLock(out)) return true;
    if (closed_) return false;
    platform::ResetSignal(posted_);
  }
  platform::WaitSignal(posted_, waitMs);
  platform::ScopedLock guard(lock_);
  return TakeUnderLock(out);
}

bool SendMailbox::TakeUnderLock(protocol::Message* out) {
  if (waiting_.empty()) return false;
  *out = waiting_.front().message;
  waiting_.pop_front();
  return true;
}

bool SendMailbox::Drained() const {
  platform::ScopedLock guard(lock_);
  return closed_ && waiting_.empty();
}

std::size_t SendMailbox::Size() const {
  platform::ScopedLock guard(lock_);
  return waiting_.size();
}

std::uint64_t SendMailbox::Merged() const {
  platform::ScopedLock guard(lock_);
  return merged_;
}

}  // namespace orv::client
