#include "net/inbound_checks.h"

#include <enet/enet.h>

#include <cstddef>
#include <cstring>

#include "net/transport.h"

namespace orv::net::inbound {
namespace {

constexpr std::uint8_t kFirstControlByte = 1;
constexpr std::uint8_t kLastControlByte = 31;
static_assert(ID_CONNECTION_REQUEST_ACCEPTED >= kFirstControlByte && ID_CONNECTION_LOST <= kLastControlByte,
              "every event identifier must be one no remote payload may start with");
static_assert(sizeof(ENetProtocolHeader) == 4 && offsetof(ENetProtocolHeader, sentTime) == 2,
              "the connect-request check reads ENet's datagram header as laid out in protocol.h");
static_assert(kEnetPacketCeilingBytes > kMaxPayloadBytes, "oversized payloads must reach the refusal");

}  // namespace

const char* PayloadFault(const void* data, std::size_t length) {
  if (length == 0) return "empty payload";
  if (data == nullptr) return "no payload bytes";
  if (length > kMaxPayloadBytes) return "longer than the payload limit";
  const std::uint8_t first = *static_cast<const std::uint8_t*>(data);
  if (first >= kFirstControlByte && first <= kLastControlByte) {
    return "first byte is a control byte reserved for transport events";
  }
  return nullptr;
}

// A connect request is addressed to no peer yet (the all-ones peer id) and
// its first command is a connect. Without checksums or compression the
// command follows the peer id and the optional sent time directly.
bool IsConnectRequest(const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t kPeerIdBytes = sizeof(enet_uint16);
  constexpr std::size_t kSentTimeBytes = sizeof(enet_uint16);
  if (data == nullptr || length < kPeerIdBytes) return false;
  enet_uint16 peerId;
  std::memcpy(&peerId, data, sizeof peerId);
  peerId = ENET_NET_TO_HOST_16(peerId);
  const enet_uint16 flags = peerId & ENET_PROTOCOL_HEADER_FLAG_MASK;
  peerId &= ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID || (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0) {
    return false;
  }
  const std::size_t commandAt =
      kPeerIdBytes + ((flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? kSentTimeBytes : 0);
  if (length <= commandAt) return false;
  return (data[commandAt] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}

}  // namespace orv::net::inbound
