#include "server/link.h"

namespace orv::server {

net::Packet* PeerLink::Receive() { return peer_.Receive(); }

void PeerLink::Release(net::Packet* packet) { peer_.DeallocatePacket(packet); }

bool PeerLink::WaitForPacket(int timeoutMs) { return peer_.WaitForPacket(timeoutMs); }

void PeerLink::Send(const protocol::Message& message, const net::Address& to) {
  peer_.Send(message.data(), message.size(), net::MEDIUM_PRIORITY, net::RELIABLE_SEQUENCED, 0, to,
             false);
}

void PeerLink::Flush() { peer_.Flush(); }

void PeerLink::Close(const net::Address& to) { peer_.CloseConnection(to); }

}  // namespace orv::server
