// Checks on what reaches the transport from outside, kept apart from the peer
// so the rules read in one place. Internal to net/; pure functions, safe on
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::net::inbound {

// Bounds what a hostile peer can make ENet reassemble before the adapter sees
// the size; well above the payload limit so oversized payloads still reach
// PayloadFault and are refused with a reason.
constexpr std::size_t kEnetPacketCeilingBytes = 64 * 1024;

// Why a payload may not travel (in either direction), or null when it may:
// empty, no bytes, longer than kMaxPayloadBytes, or a first byte in 1..31,
// which would read as a transport event.
const char* PayloadFault(const void* data, std::size_t length);

// True when a raw ENet datagram asks for a new connection. Only for hosts
// without checksums or compression, as ours are.
bool IsConnectRequest(const std::uint8_t* data, std::size_t length);

}  // namespace orv::net::inbound
