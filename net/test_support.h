// Helpers shared by the transport tests: started peers on loopback, waiting
// for the next packet, and a connected server/client pair.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/transport.h"

namespace orv::net::testing {

constexpr int kEventWaitMs = 3000;  // loopback events normally come within milliseconds
constexpr int kServerConnections = 8;

std::unique_ptr<Peer> StartedPeer(int maxConnections);
Address Loopback(std::uint16_t port);
// The text's bytes with the terminating NUL, as every message travels.
std::vector<std::uint8_t> Text(const char* text);
bool SendBytes(Peer& from, const std::vector<std::uint8_t>& bytes, const Address& to);
// Waits up to timeoutMs for the next packet and hands it back to the peer.
std::optional<Packet> NextPacket(Peer& peer, int timeoutMs = kEventWaitMs);

// A server that accepts kServerConnections and one client connected to it;
// both connect events have already been taken.
struct Pair {
  std::unique_ptr<Peer> server;
  std::unique_ptr<Peer> client;
  Address serverAddress;  // the server as the client sees it
  Address clientAddress;  // the client as the server sees it
};
Pair ConnectedPair();
// Connects a new client to `server`, expecting both events; null on failure.
std::unique_ptr<Peer> ConnectClient(Peer& server, Address* clientAddress);

}  // namespace orv::net::testing
