// The slow paths: attempts that go unanswered and peers that vanish. Each
// waits for a real timeout, so the windows asserted are generous; they check
// the behaviour, not the speed.
#include <gtest/gtest.h>

#include <chrono>

#include "net/test_support.h"
#include "net/transport.h"

namespace orv::net {
namespace {

using testing::ConnectClient;
using testing::ConnectedPair;
using testing::Loopback;
using testing::NextPacket;
using testing::SendBytes;
using testing::StartedPeer;
using testing::Text;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kSlowEventWaitMs = 12000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A port where nothing answers: bound once by a peer that is gone now.
std::uint16_t DeadPort() {
  auto gone = StartedPeer(1);
  return gone->GetLocalPort();
}

TEST(FailureTest, UnansweredAttemptFailsAfterItsBudget) {
  auto client = StartedPeer(1);
  const std::uint16_t port = DeadPort();
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(client->Connect("127.0.0.1", port));  // 7 attempts, 500 ms apart
  auto failed = NextPacket(*client, kSlowEventWaitMs);
  const double seconds = SecondsSince(start);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->data, Bytes{ID_CONNECTION_ATTEMPT_FAILED});
  EXPECT_EQ(failed->systemAddress, Loopback(port));
  EXPECT_GE(seconds, 3.0);
  EXPECT_LE(seconds, 8.0);

  // The failed attempt leaves nothing behind: no connection, and a new attempt may start.
  EXPECT_FALSE(SendBytes(*client, Text("connect"), Loopback(port)));
  EXPECT_TRUE(client->Connect("127.0.0.1", port, 1, 50));
  auto again = NextPacket(*client);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, Bytes{ID_CONNECTION_ATTEMPT_FAILED});
}

TEST(FailureTest, UnresolvableHostFailsAtOnceWithoutEvent) {
  auto client = StartedPeer(1);
  // A short budget, so a wrongly started attempt would report well within the wait.
  EXPECT_FALSE(client->Connect("no-such-host.invalid", 7777, 1, 50));
  EXPECT_FALSE(client->WaitForPacket(1000));
}

TEST(FailureTest, VanishedPeerIsReportedLostWhileAnIdlePeerStays) {
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  Address idleAddress;
  auto idle = ConnectClient(*pair.server, &idleAddress);
  ASSERT_NE(idle, nullptr);

  const Clock::time_point start = Clock::now();
  pair.client.reset();  // gone without a word
  auto lost = NextPacket(*pair.server, kSlowEventWaitMs);
  const double seconds = SecondsSince(start);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->data, Bytes{ID_CONNECTION_LOST});
  EXPECT_EQ(lost->systemAddress, pair.clientAddress);
  EXPECT_LE(seconds, 7.0);

  // The idle client said nothing all along and is still connected both ways.
  EXPECT_FALSE(pair.server->WaitForPacket(kLostPeerTimeoutMs));
  EXPECT_FALSE(idle->WaitForPacket(0));
  ASSERT_TRUE(SendBytes(*idle, Text("still here"), pair.serverAddress));
  auto hello = NextPacket(*pair.server);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, Text("still here"));
}

}  // namespace
}  // namespace orv::net
