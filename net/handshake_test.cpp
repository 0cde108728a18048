// What the transport sends to an address that asks for a connection: never
// more than it got before the asker answers, and still enough for a real
// client to connect over a lossy path.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "net/lossy_proxy.h"
#include "net/test_support.h"
#include "net/transport.h"

namespace orv::net {
namespace {

using testing::kEventWaitMs;
using testing::NextPacket;
using testing::StartedPeer;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kHoldEndWaitMs = 20000;  // generous bound on the wait for the server to give up on an asker

// An ENet connection request as ENet 1.3 sends it: the 4-byte header (no
// peer yet, with a sent time) and the 48-byte connect command.
Bytes ConnectRequest(std::uint32_t connectId) {
  ENetProtocolHeader header{};
  header.peerID = ENET_HOST_TO_NET_16(ENET_PROTOCOL_MAXIMUM_PEER_ID | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
  header.sentTime = ENET_HOST_TO_NET_16(1);
  ENetProtocolConnect c{};
  c.header.command = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  c.header.channelID = 0xFF;
  c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
  c.incomingSessionID = c.outgoingSessionID = 0xFF;
  c.mtu = ENET_HOST_TO_NET_32(ENET_HOST_DEFAULT_MTU);
  c.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
  c.channelCount = ENET_HOST_TO_NET_32(kChannelCount);
  c.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
  c.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
  c.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
  c.connectID = connectId;
  Bytes bytes(sizeof header + sizeof c);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, &c, sizeof c);
  return bytes;
}

// A ping to the peer an answer (a verify-connect datagram) names: what a
// client that took the answer sends while its acknowledgement is lost.
Bytes PingTo(const Bytes& answer) {
  ENetProtocolVerifyConnect verify;
  std::memcpy(&verify, answer.data() + sizeof(ENetProtocolHeader), sizeof verify);
  const enet_uint16 session = static_cast<enet_uint16>(verify.outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT);
  ENetProtocolHeader header{};
  header.peerID = ENET_HOST_TO_NET_16(ENET_NET_TO_HOST_16(verify.outgoingPeerID) | session | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
  header.sentTime = ENET_HOST_TO_NET_16(2);
  ENetProtocolPing ping{};
  ping.header.command = ENET_PROTOCOL_COMMAND_PING | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
  ping.header.channelID = 0xFF;
  ping.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
  Bytes bytes(sizeof header + sizeof ping);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, &ping, sizeof ping);
  return bytes;
}

// A plain UDP socket on the loopback that never answers what it gets.
class SilentAsker {
 public:
  explicit SilentAsker(std::uint16_t serverPort) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    server_.sin_family = AF_INET;
    server_.sin_port = htons(serverPort);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~SilentAsker() { close(fd_); }

  void Send(const Bytes& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    sent_ += bytes.size();
  }
  // Takes one datagram if one comes within waitMs; false otherwise.
  bool Take(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return false;
    std::uint8_t buffer[ENET_PROTOCOL_MAXIMUM_MTU];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    ++replies_;
    received_ += static_cast<std::size_t>(n);
    last_.assign(buffer, buffer + n);
    EXPECT_EQ(n, 48) << "an answer to a connection request is one verify-connect datagram";
    return true;
  }

  int replies() const { return replies_; }
  std::size_t sent() const { return sent_; }
  std::size_t received() const { return received_; }
  const Bytes& last() const { return last_; }

 private:
  int fd_;
  sockaddr_in server_{};
  int replies_ = 0;
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
  Bytes last_;
};

// One request, then the same request again: one answer each, and nothing
// more until the server gives up on the asker, however long that takes.
TEST(HandshakeTest, AnUnprovenAskerGetsOneAnswerPerRequestAndNoResends) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(testing::kServerConnections);
  SilentAsker asker(server->GetLocalPort());
  const Bytes request = ConnectRequest(0x12345678);

  asker.Send(request);
  ASSERT_TRUE(asker.Take(kEventWaitMs));
  asker.Send(request);  // as a client whose answer was lost repeats it
  ASSERT_TRUE(asker.Take(kEventWaitMs));

  const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kHoldEndWaitMs);
  while (server->GetCounters().unacknowledgedAnswers == 0 && Clock::now() < limit) asker.Take(50);
  ASSERT_EQ(server->GetCounters().unacknowledgedAnswers, 1) << "the server never gave up on the asker";
  while (asker.Take(0)) {
  }
  EXPECT_EQ(asker.replies(), 2);
  EXPECT_LE(asker.received(), asker.sent());
}

// A ping to the answered peer shows that the asker took the answer (its
// acknowledgement was lost): the answer comes again at once, so that the
// asker can acknowledge it.
TEST(HandshakeTest, AnAskerThatShowsItTookTheAnswerGetsItAgain) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(testing::kServerConnections);
  SilentAsker asker(server->GetLocalPort());
  asker.Send(ConnectRequest(0x2468ACE0));
  ASSERT_TRUE(asker.Take(kEventWaitMs));
  const Bytes first = asker.last();
  asker.Send(PingTo(first));
  ASSERT_TRUE(asker.Take(kEventWaitMs)) << "a proof of receipt went unanswered";
  EXPECT_EQ(asker.last().size(), first.size());
  EXPECT_EQ(std::memcmp(asker.last().data() + sizeof(ENetProtocolHeader), first.data() + sizeof(ENetProtocolHeader),
                        sizeof(ENetProtocolVerifyConnect)),
            0)
      << "the same answer, not a new connection";
}

// Real clients that say nothing after connecting, through a path that loses
// a tenth of the datagrams each way: each connection comes up at both ends
// and carries a payload both ways. A client whose attempt fails tries again,
// as a player would.
TEST(HandshakeTest, QuietClientsConnectOverALossyPath) {
  constexpr int kClients = 6;
  constexpr int kTries = 4;
  constexpr int kAttempts = 20;  // with the default interval: a 10 s budget per try
  constexpr int kLongWaitMs = 15000;
  auto server = StartedPeer(kClients + 2);
  server->SetMaximumIncomingConnections(kClients + 2);
  LossyProxy proxy;
  ProxyConfig config;
  config.serverPort = server->GetLocalPort();
  config.lossRatio = 0.1;
  config.delayMs = 20;
  ASSERT_TRUE(proxy.Start(config));

  for (int i = 0; i < kClients; ++i) {
    auto client = StartedPeer(1);
    std::optional<Packet> outcome;
    for (int t = 0; t < kTries; ++t) {
      ASSERT_TRUE(client->Connect("127.0.0.1", proxy.port(), kAttempts));
      outcome = NextPacket(*client, kLongWaitMs);
      ASSERT_TRUE(outcome) << "client " << i;
      if (outcome->data[0] == ID_CONNECTION_REQUEST_ACCEPTED) break;
    }
    ASSERT_EQ(outcome->data, Bytes{ID_CONNECTION_REQUEST_ACCEPTED}) << "client " << i;
    auto incoming = NextPacket(*server, kLongWaitMs);
    ASSERT_TRUE(incoming) << "client " << i << ": the server never saw its connection come up";
    ASSERT_EQ(incoming->data, Bytes{ID_NEW_INCOMING_CONNECTION}) << "client " << i;

    const Bytes hello = testing::Text("hello");
    ASSERT_TRUE(testing::SendBytes(*client, hello, outcome->systemAddress));
    auto atServer = NextPacket(*server, kLongWaitMs);
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->data, hello) << "client " << i;
    ASSERT_TRUE(testing::SendBytes(*server, hello, incoming->systemAddress));
    auto atClient = NextPacket(*client, kLongWaitMs);
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->data, hello) << "client " << i;
    client->CloseConnection(outcome->systemAddress);
    auto closed = NextPacket(*server, kLongWaitMs);
    ASSERT_TRUE(closed);
  }
}

}  // namespace
}  // namespace orv::net
