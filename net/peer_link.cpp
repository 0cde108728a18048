/*
 * PeerLink turns each Delivery into the settings that peer_ takes and passes every other call
 * straight through to peer_. A send always uses MEDIUM_PRIORITY, makes delivery.channel the char
 * channel, and picks RELIABLE_SEQUENCED or UNRELIABLE_SEQUENCED from delivery.reliable. The wake_
 * setting decides whether a send wakes the sending side at once or waits for Flush or the next
 * service pass.
 */
#include "net/link.h"

namespace orv::net {

namespace {

PacketReliability ReliabilityOf(const Delivery& delivery) {
  return delivery.reliable ? RELIABLE_SEQUENCED : UNRELIABLE_SEQUENCED;
}

}  // namespace

bool PeerLink::Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) {
  return peer_.Connect(host, port, attempts, intervalMs);
}

Packet* PeerLink::Receive() { return peer_.Receive(); }

void PeerLink::Release(Packet* packet) { peer_.DeallocatePacket(packet); }

bool PeerLink::WaitForPacket(int timeoutMs) { return peer_.WaitForPacket(timeoutMs); }

bool PeerLink::Send(const void* data, std::size_t length, const Delivery& delivery, const Address& to) {
  const char channel = static_cast<char>(delivery.channel);
  // Under kOnFlush the payload is only queued, so it goes out at the next Flush or service pass.
  if (wake_ == Wake::kOnFlush) return peer_.QueueSend(data, length, MEDIUM_PRIORITY, ReliabilityOf(delivery), channel, to);
  return peer_.Send(data, length, MEDIUM_PRIORITY, ReliabilityOf(delivery), channel, to, false);
}

std::size_t PeerLink::SendToMany(const void* data, std::size_t length, const Delivery& delivery, const Address* to,
                                 std::size_t count) {
  // Only kEachSend wakes here, so under any other setting a batch waits to be flushed.
  return peer_.SendToMany(data, length, MEDIUM_PRIORITY, ReliabilityOf(delivery), static_cast<char>(delivery.channel), to,
                          count, wake_ == Wake::kEachSend);
}

void PeerLink::Flush() { peer_.Flush(); }

void PeerLink::Close(const Address& to) { peer_.CloseConnection(to); }

// Unlike Close, this ends the connection at once instead of after what is already queued.
void PeerLink::Drop(const Address& to) { peer_.CloseConnection(to, false); }

bool PeerLink::SendLastAndClose(const void* data, std::size_t length, const Delivery& delivery, const Address& to,
                                int budgetMs) {
  return peer_.SendLastAndClose(data, length, ReliabilityOf(delivery), static_cast<char>(delivery.channel), to,
                                budgetMs);
}

void PeerLink::Confirm(const Address& from) { peer_.ConfirmConnection(from); }

int PeerLink::RoundTripMs(const Address& to) const { return peer_.RoundTripMs(to); }

}  // namespace orv::net
