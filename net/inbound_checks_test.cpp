/*
 * Checks the inbound helpers against ENet itself. CommandSize must agree with
 * enet_protocol_command_size for every command kind ENet knows, and must give 0 for every kind
 * above them. IsConnectRequest is run over a table of hand-built datagrams: accepted requests, a
 * wrong peer id, another command, the compressed flag, and datagrams cut short. Each datagram is
 * checked from an exact-size buffer, so a read past its end shows under a memory checker.
 */
#include "net/inbound_checks.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <vector>

namespace orv::net::inbound {
namespace {

// The first two bytes of an ENet datagram: peer id with flag bits, big-endian.
std::vector<std::uint8_t> Header(unsigned peerIdAndFlags) {
  // High byte first, so Header(0x8003) gives {0x80, 0x03}; callers OR the flag bits into the upper
  // bits of the value.
  return {static_cast<std::uint8_t>(peerIdAndFlags >> 8), static_cast<std::uint8_t>(peerIdAndFlags & 0xFF)};
}

TEST(InboundChecksTest, CommandSizesAreENetsOwn) {
  // Each kind ENet knows is compared with ENet's own size, so a change in ENet's command layout
  // fails here.
  for (int kind = 0; kind < ENET_PROTOCOL_COMMAND_COUNT; ++kind) {
    const auto k = static_cast<std::uint8_t>(kind);
    EXPECT_EQ(CommandSize(k), enet_protocol_command_size(k)) << "command kind " << kind;
  }
  // Every kind from ENET_PROTOCOL_COMMAND_COUNT up to 0xFF must give 0.
  for (int kind = ENET_PROTOCOL_COMMAND_COUNT; kind <= 0xFF; ++kind) {
    EXPECT_EQ(CommandSize(static_cast<std::uint8_t>(kind)), 0u) << "command kind " << kind;
  }
}

TEST(InboundChecksTest, RecognisesConnectRequestsWithoutReadingPastTheDatagram) {
  // The peer id a datagram carries before the sender has been given one, which is what a connect
  // request uses.
  const unsigned noPeer = ENET_PROTOCOL_MAXIMUM_PEER_ID;
  // With this flag the header has two more bytes of sent time before the first command, which is
  // why those cases put {0, 0} first.
  const unsigned sentTime = ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;
  const std::uint8_t connect = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  auto with = [](std::vector<std::uint8_t> bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> datagram;
    bool isRequest;
  };
  const Case cases[] = {
      {"connect with sent time", with(Header(noPeer | sentTime), {0, 0, connect, 0xFF}), true},
      {"connect without sent time", with(Header(noPeer), {connect, 0xFF}), true},
      {"to an existing peer", with(Header(3 | sentTime), {0, 0, connect}), false},
      {"another command", with(Header(noPeer | sentTime), {0, 0, ENET_PROTOCOL_COMMAND_DISCONNECT}), false},
      {"compressed", with(Header(noPeer | sentTime | ENET_PROTOCOL_HEADER_FLAG_COMPRESSED), {0, 0, connect}), false},
      {"header only", Header(noPeer | sentTime), false},
      {"sent time cut short", with(Header(noPeer | sentTime), {0, 0}), false},
      {"one byte", {0x0F}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    // An exact-size copy, so a read past the end shows under a memory checker.
    std::vector<std::uint8_t> exact(c.datagram);
    // An empty vector is passed as a null pointer, so the empty case also checks that null with
    // length 0 is refused.
    EXPECT_EQ(IsConnectRequest(exact.empty() ? nullptr : exact.data(), exact.size()), c.isRequest) << c.what;
  }
}

}  // namespace
}  // namespace orv::net::inbound
