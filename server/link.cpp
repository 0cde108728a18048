/*
 * Adapts Link to a borrowed net::Peer by handing each call straight to the peer. Only Send adds a
 * choice: it queues the message at medium priority on the channel its Delivery names.
 */
#include "server/link.h"

namespace orv::server {

net::Packet* PeerLink::Receive() { return peer_.Receive(); }

void PeerLink::Release(net::Packet* packet) { peer_.DeallocatePacket(packet); }

bool PeerLink::WaitForPacket(int timeoutMs) { return peer_.WaitForPacket(timeoutMs); }

void PeerLink::Send(const protocol::Message& message, const net::Address& to,
                    const protocol::Delivery& delivery) {
  // A reliable delivery becomes reliable sequenced and any other becomes unreliable sequenced, so
  // either kind travels sequenced on its channel.
  const net::PacketReliability reliability =
      delivery.reliable ? net::RELIABLE_SEQUENCED : net::UNRELIABLE_SEQUENCED;
  // The server flushes once per pass, so the transport needs no wake per send.
  peer_.QueueSend(message.data(), message.size(), net::MEDIUM_PRIORITY, reliability,
                  static_cast<char>(delivery.channel), to);
}

void PeerLink::Flush() { peer_.Flush(); }

void PeerLink::Close(const net::Address& to) { peer_.CloseConnection(to); }

// Differs from Close only in the false it passes to CloseConnection.
void PeerLink::Drop(const net::Address& to) { peer_.CloseConnection(to, false); }

void PeerLink::Confirm(const net::Address& from) { peer_.ConfirmConnection(from); }

int PeerLink::RoundTripMs(const net::Address& to) const { return peer_.RoundTripMs(to); }

}  // namespace orv::server
