#include "server/near_relay.h"

namespace orv::server {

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
  for (int other = 0; other < count_; ++other) {
    PairOf(id, other) = Pair{};
    PairOf(other, id) = Pair{};
    // The newcomer is owed every placed player's newest position; the next
    // pass sends it, after the introductions this pass sends.
    const Player& sender = players_[static_cast<std::size_t>(other)];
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
  if (from.sequence == 0) return false;
  return pair.sentSequence != from.sequence || (from.settled && !pair.sentReliably);
}

void NearRelay::Position(int id, float x, float y, float z, const protocol::Message& relay, bool isPos,
                         net::Millis now) {
  if (!Valid(id) || !players_[static_cast<std::size_t>(id)].present) return;
  Player& mover = players_[static_cast<std::size_t>(id)];
  mover.placed = true;
  mover.x = x;
  mover.y = y;
  mover.z = z;
  mover.newest = relay;
  mover.newestIsPos = isPos;
  // Decided once here, not per receiver: deciding reads the whole message.
  if (!isPos) {
    mover.routine = protocol::DeliveryFor(relay);
    mover.settling = protocol::DeliveryFor(relay, protocol::Urgency::kSettling);
  }
  ++mover.sequence;
  mover.lastAt = now;
  mover.settled = false;
  for (int to = 0; to < count_; ++to) {
    const Player& receiver = players_[static_cast<std::size_t>(to)];
    if (to == id || !receiver.present) continue;
    Pair& toward = PairOf(id, to);
    Pair& back = PairOf(to, id);
    const bool near = Near(mover, receiver);
    const bool cameNear = near && !toward.near;
    toward.near = back.near = near;
    if (near) {
      SendNewest(id, to, cameNear, now);
      // Who comes into view must not stand where it was last heard of.
      const bool hasNewestSurely = back.sentSequence == receiver.sequence && back.sentReliably;
      if (cameNear && receiver.sequence != 0 && !hasNewestSurely) SendNewest(to, id, true, now);
    } else if (!toward.everSent || now - toward.lastSentAt >= kFarIntervalMs) {
      SendNewest(id, to, false, now);
    } else {
      Remember(id, toward.lastSentAt + kFarIntervalMs);
    }
  }
}

void NearRelay::Action(int id, const protocol::Message& relay, const net::Delivery& delivery) {
  if (!Valid(id) || !players_[static_cast<std::size_t>(id)].present) return;
  for (int to = 0; to < count_; ++to) {
    if (to != id && players_[static_cast<std::size_t>(to)].present && PairOf(id, to).near) send_(to, relay, delivery);
  }
}

void NearRelay::SendNewest(int from, int to, bool reliably, net::Millis now) {
  const Player& sender = players_[static_cast<std::size_t>(from)];
  Pair& pair = PairOf(from, to);
  // A "pos" is an event and always travels reliably on the event channel.
  const net::Delivery delivery = sender.newestIsPos ? net::Delivery{}
                                 : reliably         ? sender.settling
                                                    : sender.routine;
  send_(to, sender.newest, delivery);
  pair.sentSequence = sender.sequence;
  pair.sentReliably = delivery.reliable;
  pair.lastSentAt = now;
  pair.everSent = true;
}

void NearRelay::Remember(int from, net::Millis dueAt) {
  net::Millis& next = players_[static_cast<std::size_t>(from)].nextCheckAt;
  if (next == 0 || dueAt < next) next = dueAt;
}

void NearRelay::RunTimed(net::Millis now) {
  for (int id = 0; id < count_; ++id) {
    Player& player = players_[static_cast<std::size_t>(id)];
    if (!player.present || player.sequence == 0) continue;
    const bool stopped = !player.settled && now - player.lastAt >= settleAfterMs_;
    if (stopped) player.settled = true;
    if (stopped || (player.nextCheckAt != 0 && now >= player.nextCheckAt)) ServeOwed(id, now);
  }
}

void NearRelay::ServeOwed(int from, net::Millis now) {
  Player& sender = players_[static_cast<std::size_t>(from)];
  sender.nextCheckAt = 0;
  for (int to = 0; to < count_; ++to) {
    if (to == from || !players_[static_cast<std::size_t>(to)].present) continue;
    const Pair& pair = PairOf(from, to);
    if (!Owed(sender, pair)) continue;
    if (pair.near || !pair.everSent || now - pair.lastSentAt >= kFarIntervalMs) {
      SendNewest(from, to, sender.settled, now);
    } else {
      Remember(from, pair.lastSentAt + kFarIntervalMs);
    }
  }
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
