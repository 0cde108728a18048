// The queue of received packets and events that a link hands out in arrival
// order, with the optional merging of waiting unreliable payloads (see
// Peer::SetMergeWaitingUnreliable). Shared by the ENet peer and the in-memory
// link, so both hand packets over by the same rule.
//
// Ownership: the queue owns the packets it holds; Pop hands one over.
// Threading: not thread-safe; the owning link uses it under its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "net/transport.h"

namespace orv::net {

class ReceiveQueue {
 public:
  ReceiveQueue() = default;
  ~ReceiveQueue();
  ReceiveQueue(const ReceiveQueue&) = delete;
  ReceiveQueue& operator=(const ReceiveQueue&) = delete;

  // Takes ownership of `packet` and queues it, or, with merging on, moves its
  // content into the older unreliable payload of the same remote and channel
  // that still waits (deleting `packet`). Payloads of one remote and channel
  // must be pushed oldest first.
  void Push(Packet* packet);
  // The oldest packet, or null.
  Packet* Pop();
  bool empty() const { return queue_.empty(); }

  void SetMergeWaitingUnreliable(bool merge);
  std::int64_t merged() const { return merged_; }

 private:
  std::deque<Packet*> queue_;
  bool merge_ = false;
  std::unordered_map<std::uint64_t, Packet*> waitingUnreliable_;  // by remote and channel
  std::int64_t merged_ = 0;
};

}  // namespace orv::net
