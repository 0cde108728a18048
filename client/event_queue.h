// The events that the receive thread hands to the script loop (a player
// joined, a move target, a position, duck, jump, a player left: the received
// messages about other players), and the queue that carries them in arrival
// order.
//
// Time: each post is stamped with the queue's clock (client/clock.h), given at
// construction: the steady clock in the plug-in, a stepped one in tests.
//
// Threading: Post from the receive thread, Take from the script loop, the
// rest from either; every field is under the queue's one lock, held through a
// ScopedLock; the clock is read outside it. Ownership: the lock lives and
// dies with the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "client/clock.h"
#include "platform/platform.h"
#include "protocol/kinds.h"

namespace orv::client {

// A received message about another player, as protocol recognised it: its
// kind and its fields. A join is "connect" (the joined id), a leave
// "disconnect"; every kind the server relays to players arrives as itself, so
// a new one travels here with no code of its own.
struct PendingEvent {
  protocol::Kind kind = protocol::Kind::OtherEvent;
  int playerId = -1;            // the player it is about
  float x = 0, y = 0, z = 0;    // the 'f' fields (move, pos)
  int flag = 0;                 // the first 'i' field of a kind with two (duck: its state in the low byte)
  std::uint64_t arrivalUs = 0;  // the queue's clock when posted; set by Post
};

// Events from the receive thread to the script loop, in arrival order. Every
// join and leave is kept; a move or position target replaces the same kind of
// target of that player when that is the player's newest pending event; duck
// and jump events and unmerged targets are dropped while kMaxQueuedEvents
// wait. Joins and leaves are dropped only past kHardLimitEvents, which no
// server of ours comes near (32 players), with a WARN line.
class EventQueue {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 1024;
  static constexpr std::size_t kHardLimitEvents = 16384;

  explicit EventQueue(Clock clock = SteadyClock());
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Stamps the event's arrivalUs. False when the event was dropped.
  bool Post(const PendingEvent& event);
  // The oldest event; false when none waits.
  bool Take(PendingEvent* out);
  std::size_t Size() const;
  void Clear();
  // How many targets have replaced a waiting one since the queue was made.
  std::uint64_t Merged() const;

 private:
  bool MergeTarget(const PendingEvent& event);

  const Clock clock_;
  platform::Mutex* lock_;
  std::deque<PendingEvent> events_;  // under lock_
  std::uint64_t merged_ = 0;         // under lock_
};

}  // namespace orv::client
