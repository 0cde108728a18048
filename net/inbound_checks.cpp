/*
 * Checks inbound ENet datagrams and application payloads without handing them to ENet first. A
 * shared header reader splits the first 16-bit word into peer id, session and flags and finds
 * where the commands start; the connect-request, addressing and oversize checks all build on it.
 * The oversize check walks the datagram command by command, using a per-kind size table and each
 * send command's carried length to step to the next. Payload checks stand apart and look only at
 * the payload's length and first byte.
 */
#include "net/inbound_checks.h"

#include <enet/enet.h>

#include <cstddef>
#include <cstring>

#include "net/transport.h"

namespace orv::net::inbound {
namespace {

// Bytes 1 to 31 are kept for transport events, so a remote payload that starts with one could pass
// for an event such as a lost connection.
constexpr std::uint8_t kFirstControlByte = 1;
constexpr std::uint8_t kLastControlByte = 31;
static_assert(ID_CONNECTION_REQUEST_ACCEPTED >= kFirstControlByte && ID_CONNECTION_LOST <= kLastControlByte,
              "every event identifier must be one no remote payload may start with");
// These asserts pin the wire layout that the fixed offsets and raw memcpy below rely on; a
// different ENet layout stops the build instead of misreading datagrams.
static_assert(sizeof(ENetProtocolHeader) == 4 && offsetof(ENetProtocolHeader, sentTime) == 2,
              "the connect-request check reads ENet's datagram header as laid out in protocol.h");
static_assert(sizeof(ENetProtocolCommandHeader) == 4 && sizeof(ENetProtocolSendFragment) == 24 &&
                  offsetof(ENetProtocolSendFragment, totalLength) == 16,
              "the oversize check reads ENet's fragment command as laid out in protocol.h");

constexpr std::size_t kPeerIdBytes = sizeof(enet_uint16);
constexpr std::size_t kSentTimeBytes = sizeof(enet_uint16);

struct Header {
  // False for a datagram too short for a peer id or a compressed one, whose commands cannot be
  // read without decompressing.
  bool ok = false;  // a header we can read: no compression
  enet_uint16 peerId = 0;
  std::uint8_t sessionId = 0;
  // Offset of the first command: 2 bytes of peer id, plus 2 when a sent time follows.
  std::size_t commandsAt = 0;
};

Header ReadHeader(const std::uint8_t* data, std::size_t length) {
  Header header;
  if (data == nullptr || length < kPeerIdBytes) return header;
  enet_uint16 peerId;
  std::memcpy(&peerId, data, sizeof peerId);
  peerId = ENET_NET_TO_HOST_16(peerId);
  // Worked example: a wire word 0x8FFF gives flags 0x8000 (sent time only), session 0, peer id
  // 0xFFF (no peer yet) and commandsAt 4.
  const enet_uint16 flags = peerId & ENET_PROTOCOL_HEADER_FLAG_MASK;
  if ((flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0) return header;
  header.ok = true;
  header.peerId = peerId & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  header.sessionId = static_cast<std::uint8_t>((peerId & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT);
  header.commandsAt = kPeerIdBytes + ((flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? kSentTimeBytes : 0);
  return header;
}

// The payload bytes that follow a send command, and the payload's whole length.
struct Carried {
  // For whole sends both fields are equal; for a fragment, following is this fragment's bytes and
  // total is the whole payload's length.
  std::size_t following = 0;
  std::size_t total = 0;
};

Carried ReadCarried(const ENetProtocol& command, std::uint8_t kind) {
  Carried carried;
  switch (kind) {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
      carried.following = carried.total = ENET_NET_TO_HOST_16(command.sendReliable.dataLength);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
      carried.following = carried.total = ENET_NET_TO_HOST_16(command.sendUnreliable.dataLength);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
      carried.following = carried.total = ENET_NET_TO_HOST_16(command.sendUnsequenced.dataLength);
      break;
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
      carried.following = ENET_NET_TO_HOST_16(command.sendFragment.dataLength);
      carried.total = ENET_NET_TO_HOST_32(command.sendFragment.totalLength);
      break;
    // Any kind that carries no payload stays at 0 and 0, so the walker steps over just the
    // command.
    default: break;
  }
  return carried;
}

}  // namespace

// Returns a reason for refusing the payload, or null when it may be delivered; the checks run in
// this order, so an empty payload is reported as empty even when data is null.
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
  const Header header = ReadHeader(data, length);
  // length must exceed commandsAt so that the command byte at that offset exists.
  if (!header.ok || header.peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID || length <= header.commandsAt) return false;
  return (data[header.commandsAt] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}

bool ReadConnectRequest(const std::uint8_t* data, std::size_t length, std::uint32_t* connectId) {
  if (!IsConnectRequest(data, length)) return false;
  const std::size_t at = ReadHeader(data, length).commandsAt;
  // The whole connect command must be present before its connectID field is read; the id is copied
  // as it lies in the datagram, with no byte-order conversion.
  if (length < at + sizeof(ENetProtocolConnect)) return false;
  std::memcpy(connectId, data + at + offsetof(ENetProtocolConnect, connectID), sizeof *connectId);
  return true;
}

// Both peer id and session must match, so a datagram from an earlier session of the same slot does
// not count.
bool IsAddressedTo(const std::uint8_t* data, std::size_t length, std::uint16_t peerId, std::uint8_t sessionId) {
  const Header header = ReadHeader(data, length);
  return header.ok && header.peerId == peerId && header.sessionId == sessionId;
}

// The wire size of each ENet command, by kind (0 for none or an unknown
// kind). ENet keeps this table internal to its library: enet.dll does not
// export it, so the adapter carries its own, built from the same records.
std::size_t CommandSize(std::uint8_t kind) {
  switch (kind) {
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE: return sizeof(ENetProtocolAcknowledge);
    case ENET_PROTOCOL_COMMAND_CONNECT: return sizeof(ENetProtocolConnect);
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT: return sizeof(ENetProtocolVerifyConnect);
    case ENET_PROTOCOL_COMMAND_DISCONNECT: return sizeof(ENetProtocolDisconnect);
    case ENET_PROTOCOL_COMMAND_PING: return sizeof(ENetProtocolPing);
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE: return sizeof(ENetProtocolSendReliable);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE: return sizeof(ENetProtocolSendUnreliable);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT: return sizeof(ENetProtocolSendFragment);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED: return sizeof(ENetProtocolSendUnsequenced);
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT: return sizeof(ENetProtocolBandwidthLimit);
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE: return sizeof(ENetProtocolThrottleConfigure);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT: return sizeof(ENetProtocolSendFragment);
    default: return 0;
  }
}

// Only the first offending command is reported; found stays false for an unreadable header, an
// unknown kind or a truncated command.
Oversize FindOversizedPayload(const std::uint8_t* data, std::size_t length, std::size_t maxPayload) {
  Oversize result;
  const Header header = ReadHeader(data, length);
  if (!header.ok) return result;
  std::size_t at = header.commandsAt;
  while (at + sizeof(ENetProtocolCommandHeader) <= length) {
    const std::uint8_t kind = data[at] & ENET_PROTOCOL_COMMAND_MASK;
    const std::size_t size = CommandSize(kind);
    // An unknown kind has no known size, so the commands after it cannot be located and the walk
    // stops.
    if (size == 0 || at + size > length) break;
    ENetProtocol command;
    std::memcpy(&command, data + at, size);
    const Carried carried = ReadCarried(command, kind);
    // A fragment is judged by its totalLength, so an oversized payload is caught at its first
    // fragment: dataLength 1000 with totalLength 70000 is found whenever maxPayload is below
    // 70000.
    if (carried.total > maxPayload) {
      result.found = true;
      result.peerId = header.peerId;
      result.totalLength = carried.total;
      return result;
    }
    // Worked example: a reliable send with dataLength 100 moves at past its 6-byte command and the
    // 100 payload bytes that follow it.
    at += size + carried.following;
  }
  return result;
}

}  // namespace orv::net::inbound
