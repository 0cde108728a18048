#include "protocol/delivery.h"

namespace orv::protocol {

namespace {

// Both directions: a client's "move %f %f %f %d" and the server's relay of it
// with the sender's id. A typed chat line never reads as either (MakeChat
// keeps it chat), so no chat line is ever sent unreliably.
bool IsMove(const Message& message) {
  if (ParseAtServer(message.text).kind == ServerInbound::Move) return true;
  return ParseAtClient(message.data(), message.size()).kind == ClientInbound::Move;
}

}  // namespace

net::Delivery DeliveryFor(const Message& message, Urgency urgency) {
  net::Delivery delivery;
  if (!IsMove(message)) return delivery;
  delivery.channel = kMoveChannel;
  delivery.reliable = urgency == Urgency::kSettling;
  return delivery;
}

}  // namespace orv::protocol
