// The distance relay: who hears a player's moves, and how often, when the
// server is asked to follow distance (orvaned --near DISTANCE).
//
// Without it every move goes to every player, so the server's work and what
// each client receives grow with the square of the players. With it a
// player's "move" and "pos" reach the players within the distance at once and
// the players farther away at most once every kFarIntervalMs, always the
// newest and never an older one after a newer; "duck" and "jump" reach the
// near players only. Nothing about the messages changes.
//
// Rules, per ordered pair (sender A, receiver B):
// - A player whose position is not known yet (it has not moved) counts as
//   near to everybody, so nothing is held back on a guess.
// - When A and B come within the distance of each other, each is sent the
//   other's newest position at once (reliably), so no character that comes
//   into view stands at a stale place.
// - When A has been silent for kSettleAfterMs, its newest position is owed
//   reliably to everyone (as without the distance relay); near players get it
//   at once, far ones within their once-a-second turn.
// - A newly named player is owed everyone's newest position.
//
// The relay keeps per player its newest position and newest relay text, and
// per pair when the receiver was last sent something and which of the
// sender's relays it has: 16 bytes a pair, 640 KiB at 200 players.
//
// Threading: used by the server's one thread, like the Server that owns it.
// Time: every call takes the time, so tests step it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "net/rate_limit.h"
#include "net/delivery.h"
#include "protocol/delivery.h"
#include "protocol/messages.h"

namespace orv::server {

constexpr net::Millis kFarIntervalMs = 1000;  // a far player hears a mover at most this often

class NearRelay {
 public:
  // Puts one message on its way to each of `count` players `to`, in their
  // order, with one delivery (so the link can build it once for them all).
  using SendFunction =
      std::function<void(const int* to, std::size_t count, const protocol::Message&, const net::Delivery&)>;

  // Room for `players` ids; `distance` in world units (above 0); a player
  // silent for settleAfterMs has stopped.
  NearRelay(int players, float distance, net::Millis settleAfterMs, SendFunction send);

  // A player who is named (in the game) or has left; ids out of range are ignored.
  void Joined(int id, net::Millis now);
  void Left(int id);

  // The relay of a kind relayed by place ("move", "pos") of `id`, at
  // position x, y, z; it travels as its kind does (protocol/delivery.h).
  void Position(int id, float x, float y, float z, const protocol::Message& relay, net::Millis now);
  // The relay of a kind for the near players only ("duck", "jump") of `id`.
  void Action(int id, const protocol::Message& relay);

  // What is due by time: settling the stopped, the far players' turns.
  // Call every server pass.
  void RunTimed(net::Millis now);
  // The earliest time RunTimed may have something to do; -1: nothing waits.
  net::Millis NextDue() const;

  // The state it keeps, in bytes, for the README's per-player figure.
  std::size_t StateBytes() const;

 private:
  struct Player {
    bool present = false;
    bool placed = false;  // a position is known
    float x = 0, y = 0, z = 0;
    protocol::Message newest;    // the newest relay of a move or pos; length 0: none
    std::uint32_t sequence = 0;  // counts its position relays; 0: none yet
    net::Millis lastAt = 0;      // when the newest came
    bool settled = true;         // silent for the settle time since the newest
    net::Millis nextCheckAt = 0;  // when a far turn may be due; 0: nothing owed
  };
  // What receiver B has of sender A.
  struct Pair {
    net::Millis lastSentAt = 0;
    std::uint32_t sentSequence = 0;  // the sender's relay last sent; 0: none
    bool sentReliably = false;       // ...and whether that one went reliably
    bool near = true;                // as last judged (kept alike on both pairs of two players)
    bool everSent = false;           // lastSentAt means something
  };

  bool Valid(int id) const { return id >= 0 && id < count_; }
  Pair& PairOf(int from, int to) { return pairs_[static_cast<std::size_t>(from * count_ + to)]; }
  bool Near(const Player& a, const Player& b) const;
  bool Owed(const Player& from, const Pair& pair) const;
  void SendNewest(int from, int to, bool reliably, net::Millis now);
  // The same to each of `count` receivers `to` at once (one delivery for all).
  void SendNewestTo(int from, const int* to, std::size_t count, bool reliably, net::Millis now);
  void ServeOwed(int from, net::Millis now);
  void Remember(int from, net::Millis dueAt);

  int count_;
  float distanceSquared_;
  net::Millis settleAfterMs_;
  SendFunction send_;
  std::vector<Player> players_;
  std::vector<Pair> pairs_;  // [from * count_ + to]
  // The receivers of one message, gathered so the link builds it once;
  // kept here so a pass allocates nothing.
  std::vector<int> routine_, settling_;
};

}  // namespace orv::server
