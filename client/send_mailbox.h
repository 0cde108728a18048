// The messages that send passes produced, waiting for the one long-lived
// sender thread of a connection. The script loop never waits for the network:
// it posts here and goes on; the sender thread hands each message to the
// transport in the order posted.
//
// When the network falls behind, moves do not pile up: a move (unreliable,
// only worth its newest value) replaces the move still waiting on its
// channel, so at most one waits. Reliable messages (duck, jump, chat) are
// kept in order; only past kHardLimitMessages, which a player cannot reach
// without the sender being stuck for minutes, is one refused, with a WARN
// line. The last message (the "disconnect") is always taken, goes out after
// everything posted before it, and closes the mailbox: nothing is taken after
// it.
//
// Threading: Post, PostLast and Close from any thread; Take and Drained from
// the one sender side: the sender thread, which may wait in Take, or a
// session stepped without threads, which takes with no wait. Every field is under one lock; a signal wakes the
// sender. Ownership: the lock and the signal live and die with the mailbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/platform.h"
#include "protocol/messages.h"

namespace orv::client {

class SendMailbox {
 public:
  static constexpr std::size_t kHardLimitMessages = 4096;

  SendMailbox();
  ~SendMailbox();
  SendMailbox(const SendMailbox&) = delete;
  SendMailbox& operator=(const SendMailbox&) = delete;

  // Queues a message, or merges a move into the waiting one. False when it
  // was refused: the mailbox is closed, or full (logged).
  bool Post(const protocol::Message& message);
  // Queues the last message whatever the limit, then closes the mailbox.
  // False when it was closed already.
  bool PostLast(const protocol::Message& message);
  // Takes nothing more; the sender still gets what waits.
  void Close();
  // The oldest waiting message, waiting up to waitMs for one. False when none
  // came, or the mailbox is closed and empty.
  bool Take(protocol::Message* out, std::uint32_t waitMs);
  // Closed and empty: the sender thread may end.
  bool Drained() const;
  std::size_t Size() const;
  // How many moves have replaced a waiting one since the mailbox was made.
  std::uint64_t Merged() const;

 private:
  bool MergeMove(const protocol::Message& message);
  bool TakeUnderLock(protocol::Message* out);

  platform::Mutex* lock_;
  platform::Signal* posted_;               // set while something waits or the mailbox is closed
  // A message with whether it is a move, decided once when it is posted.
  struct Waiting {
    protocol::Message message;
    bool move;
  };
  std::deque<Waiting> waiting_;            // under lock_
  bool closed_ = false;                    // under lock_
  std::uint64_t merged_ = 0;               // under lock_
};

}  // namespace orv::client
