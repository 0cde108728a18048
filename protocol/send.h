// The one way a message leaves any program (server, orvbot, the client
// plug-in): its bytes, with the delivery its kind asks for, handed to a
// net::Link. Header-only, so protocol/ stays free of the transport: the link
// is an interface, and whoever calls these links the real one.
//
// Threading: as the link's; these functions keep no state.
#pragma once

#include <cstddef>

#include "net/link.h"
#include "protocol/delivery.h"
#include "protocol/messages.h"

namespace orv::protocol {

// Queues `message` for `to` with an explicit delivery. False when the link
// has no connection to `to` (see net::Link::Send).
inline bool Send(net::Link& link, const Message& message, const net::Address& to, const net::Delivery& delivery) {
  return link.Send(message.data(), message.size(), delivery, to);
}

// Queues `message` for `to` with the delivery its kind asks for (DeliveryFor).
inline bool Send(net::Link& link, const Message& message, const net::Address& to,
                 Urgency urgency = Urgency::kRoutine) {
  return Send(link, message, to, DeliveryFor(message, urgency));
}

// The same message to each of `count` addresses, in their order, built once
// by the link. Returns how many it was queued for.
inline std::size_t SendToMany(net::Link& link, const Message& message, const net::Delivery& delivery,
                              const net::Address* to, std::size_t count) {
  return link.SendToMany(message.data(), message.size(), delivery, to, count);
}

}  // namespace orv::protocol
