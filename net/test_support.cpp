/*
 * Test helpers that start real peers on loopback and take their next events. ConnectClient starts
 * a one-slot client and connects it. It then takes the accepted event on the client and the
 * new-incoming event on the server, and checks that each side sees the other's loopback address.
 * ConnectedPair builds a server that admits kServerConnections and connects one client to it.
 */
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orv::net::testing {

std::unique_ptr<Peer> StartedPeer(int maxConnections) {
  auto peer = Peer::Create();
  // Port 0 lets the system pick a port, so a nonzero local port shows the bind worked.
  EXPECT_TRUE(peer->Startup(maxConnections, 0));
  EXPECT_NE(peer->GetLocalPort(), 0);
  return peer;
}

Address Loopback(std::uint16_t port) {
  Address a;
  EXPECT_TRUE(Address::FromDotted("127.0.0.1", port, &a));
  return a;
}

std::vector<std::uint8_t> Text(const char* text) {
  return std::vector<std::uint8_t>(text, text + std::strlen(text) + 1);
}

bool SendBytes(Peer& from, const std::vector<std::uint8_t>& bytes, const Address& to) {
  return from.Send(bytes.data(), bytes.size(), MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, to, false);
}

std::optional<Packet> NextPacket(Peer& peer, int timeoutMs) {
  if (!peer.WaitForPacket(timeoutMs)) return std::nullopt;
  Packet* p = peer.Receive();
  if (p == nullptr) return std::nullopt;
  // The copy is made first because DeallocatePacket deletes p.
  Packet copy = *p;
  peer.DeallocatePacket(p);
  return copy;
}

std::unique_ptr<Peer> ConnectClient(Peer& server, Address* clientAddress) {
  auto client = StartedPeer(1);
  if (!client->Connect("127.0.0.1", server.GetLocalPort())) return nullptr;
  auto accepted = NextPacket(*client);
  auto incoming = NextPacket(server);
  // If either event misses kEventWaitMs, the new client is destroyed and null is returned.
  if (!accepted || !incoming) return nullptr;
  EXPECT_EQ(accepted->data, std::vector<std::uint8_t>{ID_CONNECTION_REQUEST_ACCEPTED});
  EXPECT_EQ(accepted->systemAddress, Loopback(server.GetLocalPort()));
  EXPECT_EQ(incoming->data, std::vector<std::uint8_t>{ID_NEW_INCOMING_CONNECTION});
  EXPECT_EQ(incoming->systemAddress, Loopback(client->GetLocalPort()));
  *clientAddress = incoming->systemAddress;
  return client;
}

Pair ConnectedPair() {
  Pair pair;
  pair.server = StartedPeer(kServerConnections);
  // The incoming limit starts at 0, which would make the server refuse every connection request.
  pair.server->SetMaximumIncomingConnections(kServerConnections);
  pair.client = ConnectClient(*pair.server, &pair.clientAddress);
  pair.serverAddress = Loopback(pair.server->GetLocalPort());
  return pair;
}

}  // namespace orv::net::testing
