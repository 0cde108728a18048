// Which delivery each message travels with, decided in this one place for
// every sender (server, orvbot, the client plug-in).
//
// A position update ("move") is only worth its newest value: it travels
// unreliable and sequenced on its own channel, so a lost datagram holds back
// nothing and a late one is dropped rather than shown after a newer one. The
// last move of a player who stopped must still arrive, so a sender marks it
// as settling and it goes reliably on the same channel (where it also stays
// in order with the moves around it). Every other message is an event that
// must arrive exactly once and in order: reliable on channel 0.
//
// Threading: pure functions.
#pragma once

#include <cstdint>

#include "net/delivery.h"
#include "protocol/messages.h"

namespace orv::protocol {

constexpr std::uint8_t kEventChannel = 0;
constexpr std::uint8_t kMoveChannel = 1;

enum class Urgency {
  kRoutine,   // as the message kind asks
  kSettling,  // the last of a series of moves: it must arrive
};

// The delivery of a message about to be sent: a "move" as sent by a client
// or as relayed by the server is unreliable on kMoveChannel (reliable there
// when settling); everything else is reliable on kEventChannel.
net::Delivery DeliveryFor(const Message& message, Urgency urgency = Urgency::kRoutine);

}  // namespace orv::protocol
