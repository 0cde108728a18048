// The slow paths of the real adapter: attempts that go unanswered and peers
// that vanish. The attempt budget runs on a clock the test steps; a vanished
// peer is timed by ENet's own clock, so that test waits for the real timeout
// (the same rules run in simulated time in memory_link_test.cpp). They check
// the behaviour, not the speed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "net/test_support.h"
#include "net/transport.h"

namespace orv::net {
namespace {

using testing::ConnectClient;
using testing::Loopback;
using testing::NextPacket;
using testing::SendBytes;
using testing::StartedPeer;
using testing::Text;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kSlowEventWaitMs = 12000;
constexpr int kShortWaitMs = 200;  // several turns of the service thread

// A port where nothing answers: bound once by a peer that is gone now.
std::uint16_t DeadPort() {
  auto gone = StartedPeer(1);
  return gone->GetLocalPort();
}

// The attempt budget is timed by a clock the test steps, so the test waits for
// the event, not for the budget.
TEST(FailureTest, UnansweredAttemptFailsAfterItsBudget) {
  static std::atomic<std::int64_t> steppedMs;
  steppedMs = 0;
  auto client = Peer::Create([] { return Clock::time_point{} + std::chrono::milliseconds(steppedMs.load()); });
  ASSERT_TRUE(client->Startup(1, 0));
  const std::uint16_t port = DeadPort();
  ASSERT_TRUE(client->Connect("127.0.0.1", port));  // 7 attempts, 500 ms apart
  const std::int64_t budgetMs = 1LL * kDefaultConnectAttempts * kDefaultConnectAttemptIntervalMs;
  steppedMs = budgetMs - 1;
  EXPECT_FALSE(client->WaitForPacket(kShortWaitMs)) << "failed before its budget ran out";
  steppedMs = budgetMs;
  auto failed = NextPacket(*client);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->data, Bytes{ID_CONNECTION_ATTEMPT_FAILED});
  EXPECT_EQ(failed->systemAddress, Loopback(port));

  // The failed attempt leaves nothing behind: no connection, and a new attempt may start.
  EXPECT_FALSE(SendBytes(*client, Text("connect"), Loopback(port)));
  EXPECT_TRUE(client->Connect("127.0.0.1", port, 1, 50));
  steppedMs += 50;
  auto again = NextPacket(*client);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, Bytes{ID_CONNECTION_ATTEMPT_FAILED});
}

TEST(FailureTest, UnresolvableHostFailsAtOnceWithoutEvent) {
  auto client = StartedPeer(1);
  // A short budget, so a wrongly started attempt would report well within the wait.
  EXPECT_FALSE(client->Connect("no-such-host.invalid", 7777, 1, 50));
  EXPECT_FALSE(client->WaitForPacket(kShortWaitMs));
}

// The idle peer connects first, so it has said nothing for longer than the
// vanished one by the time that one is reported: were silence of the program
// taken for a loss, the idle peer would be reported first.
TEST(FailureTest, VanishedPeerIsReportedLostWhileAnIdlePeerStays) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(testing::kServerConnections);
  Address idleAddress;
  auto idle = ConnectClient(*server, &idleAddress);
  ASSERT_NE(idle, nullptr);
  Address vanishingAddress;
  auto vanishing = ConnectClient(*server, &vanishingAddress);
  ASSERT_NE(vanishing, nullptr);

  vanishing.reset();  // gone without a word
  auto lost = NextPacket(*server, kSlowEventWaitMs);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->data, Bytes{ID_CONNECTION_LOST});
  EXPECT_EQ(lost->systemAddress, vanishingAddress);

  // The idle client said nothing all along and is still connected both ways.
  EXPECT_FALSE(server->WaitForPacket(0));
  EXPECT_FALSE(idle->WaitForPacket(0));
  const Address serverAddress = Loopback(server->GetLocalPort());
  ASSERT_TRUE(SendBytes(*idle, Text("still here"), serverAddress));
  auto hello = NextPacket(*server);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, Text("still here"));
}

}  // namespace
}  // namespace orv::net
