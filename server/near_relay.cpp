/*
 * Keeps, for each player, its newest position relay under a rising sequence number. For each
 * ordered pair it keeps which of those relays the receiver was last sent, how, and when. Position
 * judges every pair near or far and sends at once whatever is due. RunTimed, called each pass,
 * settles silent movers and serves what far turns and newcomers are owed, and NextDue tells the
 * server when that next matters.
 */
#include "server/near_relay.h"

namespace orv::server {

// A negative count gives an empty relay. pairs_ holds count squared entries, which is 40000 at 200
// players.
NearRelay::NearRelay(int players, float distance, net::Millis settleAfterMs, SendFunction send)
    : count_(players < 0 ? 0 : players),
      distanceSquared_(distance * distance),
      settleAfterMs_(settleAfterMs),
      send_(std::move(send)),
      players_(static_cast<std::size_t>(count_)),
      pairs_(static_cast<std::size_t>(count_) * static_cast<std::size_t>(count_)) {}

void NearRelay::Joined(int id, net::Millis now) {
  if (!Valid(id) || players_[static_cast<std::size_t>(id)].present) return;  // a rename changes nothing here
  players_[static_cast<std::size_t>(id)] = Player{};
  players_[static_cast<std::size_t>(id)].present = true;
  // Both directions of every pair with the newcomer start empty and judged near, so nothing a
  // former holder of the id was sent still counts.
  for (int other = 0; other < count_; ++other) {
    PairOf(id, other) = Pair{};
    PairOf(other, id) = Pair{};
    // The newcomer is owed every placed player's newest position; this
    // pass's timed rules send it, after the introductions.
    const Player& sender = players_[static_cast<std::size_t>(other)];
    // A due time of now makes the next RunTimed serve that sender, and Owed then finds the
    // newcomer's empty pair.
    if (other != id && sender.present && sender.sequence != 0) Remember(other, now);
  }
}

void NearRelay::Left(int id) {
  if (Valid(id)) players_[static_cast<std::size_t>(id)] = Player{};
}

bool NearRelay::Near(const Player& a, const Player& b) const {
  if (!a.placed || !b.placed) return true;
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz <= distanceSquared_;
}

// A settled sender owes its newest reliably; a moving one just its newest.
bool NearRelay::Owed(const Player& from, const Pair& pair) const {
  // Example: a sender at sequence 7, whose pair was sent 7 unreliably, is owed again only once it
  // is settled. A pair still at 6 is owed either way.
  if (from.sequence == 0) return false;
  return pair.sentSequence != from.sequence || (from.settled && !pair.sentReliably);
}

void NearRelay::Position(int id, float x, float y, float z, const protocol::Message& relay, net::Millis now) {
  if (!Valid(id) || !players_[static_cast<std::size_t>(id)].present) return;
  Player& mover = players_[static_cast<std::size_t>(id)];
  mover.placed = true;
  mover.x = x;
  mover.y = y;
  mover.z = z;
  mover.newest = relay;
  ++mover.sequence;
  mover.lastAt = now;
  mover.settled = false;
  // The mover's newest goes to all its receivers at once, one send per
  // delivery; only introductions (each a different message) go one by one.
  routine_.clear();
  settling_.clear();
  for (int to = 0; to < count_; ++to) {
    const Player& receiver = players_[static_cast<std::size_t>(to)];
    if (to == id || !receiver.present) continue;
    Pair& toward = PairOf(id, to);
    Pair& back = PairOf(to, id);
    const bool near = Near(mover, receiver);
    // cameNear holds only on a change from far to near; both directions of the pair take the new
    // judgment.
    const bool cameNear = near && !toward.near;
    toward.near = back.near = near;
    if (near) {
      (cameNear ? settling_ : routine_).push_back(to);
      // Who comes into view must not stand where it was last heard of.
      const bool hasNewestSurely = back.sentSequence == receiver.sequence && back.sentReliably;
      // This sends the receiver's own newest to the mover straight away, unless the mover already
      // holds it reliably.
      if (cameNear && receiver.sequence != 0 && !hasNewestSurely) SendNewest(to, id, true, now);
    } else if (!toward.everSent || now - toward.lastSentAt >= kFarIntervalMs) {
      routine_.push_back(to);
    } else {
      Remember(id, toward.lastSentAt + kFarIntervalMs);
    }
  }
  // Receivers already near get the newest as routine; those just come near get it as settling, so
  // for them it goes reliably.
  SendNewestTo(id, routine_.data(), routine_.size(), false, now);
  SendNewestTo(id, settling_.data(), settling_.size(), true, now);
}

void NearRelay::Action(int id, const protocol::Message& relay) {
  if (!Valid(id) || !players_[static_cast<std::size_t>(id)].present) return;
  routine_.clear();
  for (int to = 0; to < count_; ++to) {
    // Only pairs last judged near hear an action; a far receiver never gets it, not even later.
    if (to != id && players_[static_cast<std::size_t>(to)].present && PairOf(id, to).near) routine_.push_back(to);
  }
  if (!routine_.empty()) send_(routine_.data(), routine_.size(), relay, protocol::DeliveryFor(relay));
}

void NearRelay::SendNewest(int from, int to, bool reliably, net::Millis now) {
  SendNewestTo(from, &to, 1, reliably, now);
}

void NearRelay::SendNewestTo(int from, const int* to, std::size_t count, bool reliably, net::Millis now) {
  if (count == 0) return;
  const Player& sender = players_[static_cast<std::size_t>(from)];
  // Settling makes a move reliable; a "pos" is an event and always is.
  const net::Delivery delivery =
      protocol::DeliveryFor(sender.newest, reliably ? protocol::Urgency::kSettling : protocol::Urgency::kRoutine);
  send_(to, count, sender.newest, delivery);
  for (std::size_t i = 0; i < count; ++i) {
    Pair& pair = PairOf(from, to[i]);
    pair.sentSequence = sender.sequence;
    // This records the delivery actually used, so a kind that goes reliably even when routine
    // counts as sent reliably.
    pair.sentReliably = delivery.reliable;
    pair.lastSentAt = now;
    pair.everSent = true;
  }
}

void NearRelay::Remember(int from, net::Millis dueAt) {
  net::Millis& next = players_[static_cast<std::size_t>(from)].nextCheckAt;
  // Keeps the earliest due time; zero means nothing is owed.
  if (next == 0 || dueAt < next) next = dueAt;
}

void NearRelay::RunTimed(net::Millis now) {
  for (int id = 0; id < count_; ++id) {
    Player& player = players_[static_cast<std::size_t>(id)];
    if (!player.present || player.sequence == 0) continue;
    // A sender becomes settled on the first pass at least the settle time after its newest; a new
    // Position clears it again.
    const bool stopped = !player.settled && now - player.lastAt >= settleAfterMs_;
    if (stopped) player.settled = true;
    if (stopped || (player.nextCheckAt != 0 && now >= player.nextCheckAt)) ServeOwed(id, now);
  }
}

void NearRelay::ServeOwed(int from, net::Millis now) {
  Player& sender = players_[static_cast<std::size_t>(from)];
  // Cleared first, since each far receiver not yet due puts its own time back through Remember
  // below.
  sender.nextCheckAt = 0;
  routine_.clear();
  for (int to = 0; to < count_; ++to) {
    if (to == from || !players_[static_cast<std::size_t>(to)].present) continue;
    const Pair& pair = PairOf(from, to);
    if (!Owed(sender, pair)) continue;
    if (pair.near || !pair.everSent || now - pair.lastSentAt >= kFarIntervalMs) {
      routine_.push_back(to);
    } else {
      Remember(from, pair.lastSentAt + kFarIntervalMs);
    }
  }
  // A settled sender's newest goes as settling, which makes it reliable; an unsettled sender's
  // newest goes as routine.
  SendNewestTo(from, routine_.data(), routine_.size(), sender.settled, now);
}

net::Millis NearRelay::NextDue() const {
  net::Millis due = -1;
  const auto consider = [&due](net::Millis at) {
    if (due < 0 || at < due) due = at;
  };
  for (const Player& player : players_) {
    if (!player.present || player.sequence == 0) continue;
    if (!player.settled) consider(player.lastAt + settleAfterMs_);
    if (player.nextCheckAt != 0) consider(player.nextCheckAt);
  }
  return due;
}

std::size_t NearRelay::StateBytes() const {
  return sizeof(NearRelay) + players_.size() * sizeof(Player) + pairs_.size() * sizeof(Pair);
}

}  // namespace orv::server
