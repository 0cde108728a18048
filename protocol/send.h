// The one way a message leaves any program (server, orvbot, the client
// plug-in): its bytes, with the delivery its kind asks for (DeliveryFor),
// handed to a net::Link. Header-only, so protocol/ stays free of the
// transport: the link is an interface, and whoever calls these links a real
// one (or a test's).
//
// Threading: as the link's; these functions keep no state.
#pragma once

#include <cstddef>

#include "net/link.h"
#include "protocol/delivery.h"
#include "protocol/messages.h"

namespace orv::protocol {

// Queues `message` for `to` with the delivery its kind asks for. False when
// the link has no connection to `to` (see net::Link::Send).
inline bool Send(net::Link& link, const Message& message, const net::Address& to,
                 Urgency urgency = Urgency::kRoutine) {
  return link.Send(message.data(), message.size(), DeliveryFor(message, urgency), to);
}

// The same with a delivery the caller took from DeliveryFor before (the
// distance relay decides once per mover, then sends per receiver).
inline bool Send(net::Link& link, const Message& message, const net::Address& to, const net::Delivery& delivery) {
  return link.Send(message.data(), message.size(), delivery, to);
}

// The same message to each of `count` addresses, in their order; the link
// builds it once. Returns how many it was queued for.
inline std::size_t SendToMany(net::Link& link, const Message& message, const net::Address* to, std::size_t count,
                              Urgency urgency = Urgency::kRoutine) {
  return link.SendToMany(message.data(), message.size(), DeliveryFor(message, urgency), to, count);
}

// The same with a delivery the caller took from DeliveryFor before.
inline std::size_t SendToMany(net::Link& link, const Message& message, const net::Address* to, std::size_t count,
                              const net::Delivery& delivery) {
  return link.SendToMany(message.data(), message.size(), delivery, to, count);
}

}  // namespace orv::protocol
