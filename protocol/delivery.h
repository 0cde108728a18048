// Which delivery a message travels with: its kind's traffic (protocol/kinds.h),
// decided in this one place for every sender (server, orvbot, the client
// plug-in) from the kind the message carries, never from its text.
//
// An event must arrive exactly once and in order: reliable on kEventChannel.
// A stream message (a "move", as a client sends it or as the server relays it)
// is only worth its newest value: unreliable and sequenced on kMoveChannel.
// The last of a series must still arrive, so a sender marks it as settling
// and it goes reliably on the same channel (in order with the ones around it).
//
// Threading: pure functions.
#pragma once

#include "net/delivery.h"
#include "protocol/kinds.h"
#include "protocol/messages.h"

namespace orv::protocol {

enum class Urgency {
  kRoutine,   // as the message kind asks
  kSettling,  // the last of a series of moves: it must arrive
};

// The delivery of a message of `kind`; settling makes a stream kind reliable
// and changes nothing for an event. Transport events (no row) go as events.
constexpr net::Delivery DeliveryFor(Kind kind, Urgency urgency = Urgency::kRoutine) {
  if (!HasRow(kind) || RowOf(kind).traffic == Traffic::kEvent) return net::Delivery{true, kEventChannel};
  return net::Delivery{urgency == Urgency::kSettling, kMoveChannel};
}

// The delivery of a message about to be sent, by the kind it was built as.
constexpr net::Delivery DeliveryFor(const Message& message, Urgency urgency = Urgency::kRoutine) {
  return DeliveryFor(message.kind, urgency);
}

}  // namespace orv::protocol
