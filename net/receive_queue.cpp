/*
 * Hands packets out in arrival order. With merging on, it keeps one waiting unreliable packet per
 * remote and channel, so a newer payload replaces that packet's content in place instead of
 * queueing behind it.
 */
#include "net/receive_queue.h"

namespace orv::net {
namespace {

// One remote's one channel.
std::uint64_t MergeKey(const Packet& p) {
  // The channel sits in the low byte, the 16-bit port above it, and the host above that.
  return (static_cast<std::uint64_t>(p.systemAddress.host) << 24) |
         (static_cast<std::uint64_t>(p.systemAddress.port) << 8) | p.channel;
}

}  // namespace

ReceiveQueue::~ReceiveQueue() {
  for (Packet* p : queue_) delete p;
}

void ReceiveQueue::Push(Packet* packet) {
  if (merge_ && packet->unreliable) {
    Packet*& waiting = waitingUnreliable_[MergeKey(*packet)];
    if (waiting != nullptr) {
      // The older packet keeps its place in the queue and takes the newest content.
      waiting->data.swap(packet->data);
      delete packet;
      ++merged_;
      return;
    }
    waiting = packet;
  }
  queue_.push_back(packet);
}

Packet* ReceiveQueue::Pop() {
  if (queue_.empty()) return nullptr;
  Packet* p = queue_.front();
  queue_.pop_front();
  if (p->unreliable) {
    auto it = waitingUnreliable_.find(MergeKey(*p));
    // The entry is erased only if it still points at this packet.
    if (it != waitingUnreliable_.end() && it->second == p) waitingUnreliable_.erase(it);
  }
  return p;
}

void ReceiveQueue::SetMergeWaitingUnreliable(bool merge) {
  merge_ = merge;
  if (!merge) waitingUnreliable_.clear();
}

}  // namespace orv::net
