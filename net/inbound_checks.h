// Checks on what reaches the transport from outside, kept apart from the peer
// so the rules read in one place. Internal to net/; pure functions, safe on
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::net::inbound {

// Why a payload may not travel (in either direction), or null when it may:
// empty, no bytes, longer than kMaxPayloadBytes, or a first byte in 1..31,
// which would read as a transport event.
const char* PayloadFault(const void* data, std::size_t length);

// True when a raw ENet datagram asks for a new connection. Only for hosts
// without checksums or compression, as ours are.
bool IsConnectRequest(const std::uint8_t* data, std::size_t length);
// The same, also giving the request's connect id (as ENet keeps it: in wire
// order) in *connectId; false when it is no whole connect request.
bool ReadConnectRequest(const std::uint8_t* data, std::size_t length, std::uint32_t* connectId);
// True when a raw ENet datagram is addressed to the peer with this id and
// session: what only a remote that got our answer to its request knows.
bool IsAddressedTo(const std::uint8_t* data, std::size_t length, std::uint16_t peerId, std::uint8_t sessionId);

// What a raw ENet datagram says about a payload too long to accept: the peer
// id it is addressed to and the payload's full length. Found by walking every
// command of the datagram, since acknowledgements usually come first.
struct Oversize {
  bool found = false;
  std::uint16_t peerId = 0;
  std::size_t totalLength = 0;
};
// Looks for a send command (whole or first fragment) whose payload exceeds
// maxPayload. Only for hosts without checksums or compression; a datagram
// that ends inside a command is looked at only up to there.
// The wire size of an ENet command of that kind; 0 for an unknown kind.
std::size_t CommandSize(std::uint8_t kind);

Oversize FindOversizedPayload(const std::uint8_t* data, std::size_t length, std::size_t maxPayload);

}  // namespace orv::net::inbound
