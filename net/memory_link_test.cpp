/*
 * Drives links on the in-memory network purely by stepping its simulated clock: helpers open
 * endpoints, connect a client to a server, and pull packets off a link until a condition holds or
 * a guard of simulated time runs out. Each test then sets path conditions or endpoint limits,
 * sends numbered payloads and checks what arrives, in what order and when. Payloads carry their
 * index as NUL-terminated text, so the receiver recovers the send order from the bytes alone.
 * Every network gets a fixed seed, so each table row replays the same draws.
 */
#include "net/memory_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::net {
namespace {

// One millisecond per step means StepUntil and NextOf stop at the first simulated millisecond a
// condition holds, which is what lets the failed-attempt test compare elapsed time exactly.
constexpr Millis kStepMs = 1;
constexpr Millis kSettleGuardMs = 60000;  // simulated: far beyond any resend under the worst row below
// Together these give a connection budget of 3 x 200 = 600 ms, which the failed-attempt test
// expects to the millisecond.
constexpr int kAttempts = 3;
constexpr int kIntervalMs = 200;

// The payload of message k: its number as text, with the NUL every message has.
std::vector<std::uint8_t> Numbered(int k) {
  const std::string text = std::to_string(k);
  // The size + 1 takes in the terminator that c_str() guarantees.
  return std::vector<std::uint8_t>(text.c_str(), text.c_str() + text.size() + 1);
}

// Reads up to the first NUL, so only payloads made by Numbered parse. std::stoi throws on text
// without digits, which fails the test.
int NumberOf(const Packet& p) { return std::stoi(std::string(reinterpret_cast<const char*>(p.data.data()))); }

// Copies each packet before giving it back with Release, so no pointer from Receive is kept. It
// does not move the clock and returns empty when nothing waits.
std::vector<Packet> Drain(MemoryLink& link) {
  std::vector<Packet> got;
  while (Packet* p = link.Receive()) {
    got.push_back(*p);
    link.Release(p);
  }
  return got;
}

// Events arrive as one byte holding their ID. A payload from Numbered has at least two bytes and
// never matches.
bool IsEvent(const Packet& p, std::uint8_t id) { return p.data.size() == 1 && p.data[0] == id; }

// Steps the clock until `done` holds or `guardMs` of simulated time passed.
bool StepUntil(MemoryNetwork& net, const std::function<bool()>& done, Millis guardMs = kSettleGuardMs) {
  const Millis end = net.Now() + guardMs;
  while (!done()) {
    if (net.Now() >= end) return false;
    net.Step(kStepMs);
  }
  return true;
}

// Waits for the next packet of `link`, stepping the clock.
Packet NextOf(MemoryNetwork& net, MemoryLink& link, Millis guardMs = kSettleGuardMs) {
  Packet got;
  StepUntil(
      net,
      [&] {
        Packet* p = link.Receive();
        if (p == nullptr) return false;
        got = *p;
        link.Release(p);
        return true;
      },
      guardMs);
  return got;
}

// Both links must be destroyed before their MemoryNetwork, which each test gets by declaring the
// network first.
struct Connected {
  std::unique_ptr<MemoryLink> server;
  std::unique_ptr<MemoryLink> client;
};

// maxIncoming defaults to 0 in EndpointSettings, which admits no incoming connection, so servers
// get 8.
EndpointSettings ServerSettings(int maxIncoming = 8) {
  EndpointSettings settings;
  settings.maxIncoming = maxIncoming;
  return settings;
}

// Consumes the hand-shake event on both sides, so later Drain calls see only payloads and ending
// events.
Connected Connect(MemoryNetwork& net) {
  Connected c;
  c.server = net.Open(ServerSettings());
  c.client = net.Open();
  const std::string host = "127.0.0.1";
  // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
  // void.
  EXPECT_TRUE(c.client->Connect(host.c_str(), c.server->address().port, kAttempts, kIntervalMs));
  EXPECT_TRUE(IsEvent(NextOf(net, *c.client), ID_CONNECTION_REQUEST_ACCEPTED));
  EXPECT_TRUE(IsEvent(NextOf(net, *c.server), ID_NEW_INCOMING_CONNECTION));
  return c;
}

// What one channel promises, whatever the path does: reliable payloads all
// arrive, once, and everything arrives in the order sent (a late unreliable
// payload is dropped, not handed over out of turn).
TEST(MemoryLinkTest, DeliveryRulesHoldUnderLossDuplicationAndReordering) {
  // In kAlternating, every third message (k % 3 == 0) is reliable, so unreliable payloads sit
  // between reliable ones on the same channel.
  enum class Mix { kReliable, kUnreliable, kAlternating };
  const struct {
    const char* name;
    PathConditions path;
    Mix mix;
  } rows[] = {
      {"clean, reliable", {0, 0, 1, 0}, Mix::kReliable},
      {"clean, unreliable: all arrive", {0, 0, 1, 0}, Mix::kUnreliable},
      {"lossy, reliable", {0.3, 0, 5, 0}, Mix::kReliable},
      {"lossy, unreliable", {0.3, 0, 5, 0}, Mix::kUnreliable},
      {"duplicating, reliable", {0, 0.5, 5, 3}, Mix::kReliable},
      {"duplicating, unreliable", {0, 0.5, 5, 3}, Mix::kUnreliable},
      {"reordering, reliable", {0, 0, 5, 40}, Mix::kReliable},
      {"reordering, unreliable", {0, 0, 5, 40}, Mix::kUnreliable},
      {"everything, mixed on one channel", {0.2, 0.2, 10, 30}, Mix::kAlternating},
      {"heavy loss, mixed on one channel", {0.6, 0.1, 10, 10}, Mix::kAlternating},
  };
  constexpr int kMessages = 200;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh network with the same seed per row, so rows share no state.
    MemoryNetwork net(7);
    Connected c = Connect(net);
    // Set after connecting, so the hand-shake runs on the default clean path.
    net.SetConditionsBothWays(c.client->address(), c.server->address(), row.path);
    const auto reliableAt = [&](int k) {
      return row.mix == Mix::kReliable || (row.mix == Mix::kAlternating && k % 3 == 0);
    };
    // Two sends per millisecond on each channel, so jitter has something to reorder.
    for (int k = 0; k < kMessages; ++k) {
      for (std::uint8_t channel = 0; channel < kChannelCount; ++channel) {
        ASSERT_TRUE(c.client->Send(Numbered(k).data(), Numbered(k).size(), Delivery{reliableAt(k), channel},
                                   c.server->address()));
      }
      // Steps only after odd k, so messages 0 and 1 leave in the same millisecond, then 2 and 3,
      // and so on.
      if (k % 2 == 1) net.Step(1);
    }
    std::vector<int> got[kChannelCount];
    int reliableGot[kChannelCount] = {0, 0};
    int expectedReliable = 0;
    // For kAlternating, k = 0, 3, ..., 198 gives 67 reliable payloads of the 200.
    for (int k = 0; k < kMessages; ++k) expectedReliable += reliableAt(k) ? 1 : 0;
    const auto drain = [&] {
      for (const Packet& p : Drain(*c.server)) {
        // A lost connection would make the wait below pointless, so it stops the row.
        ASSERT_FALSE(IsEvent(p, ID_CONNECTION_LOST));
        got[p.channel].push_back(NumberOf(p));
        // The reliability flag must survive the trip for each payload.
        EXPECT_EQ(p.unreliable, !reliableAt(NumberOf(p)));
        reliableGot[p.channel] += p.unreliable ? 0 : 1;
      }
    };
    // Until every reliable payload is in and nothing is left on the way.
    ASSERT_TRUE(StepUntil(net, [&] {
      drain();
      return reliableGot[0] == expectedReliable && reliableGot[1] == expectedReliable && net.inFlight() == 0;
    }));
    for (int channel = 0; channel < kChannelCount; ++channel) {
      // Strictly increasing rules out both a duplicate and a payload handed over out of turn.
      for (std::size_t i = 1; i < got[channel].size(); ++i) {
        ASSERT_LT(got[channel][i - 1], got[channel][i]) << "channel " << channel << " at " << i;
      }
      // Only a path with neither loss nor jitter is expected to deliver every unreliable payload.
      // Even 3 ms of jitter can reorder, and the late payload is dropped.
      if (row.path.lossRatio == 0 && row.path.jitterMs == 0) {
        EXPECT_EQ(got[channel].size(), static_cast<std::size_t>(kMessages)) << "channel " << channel;
      }
    }
    // With 30 to 60 percent loss over hundreds of datagrams, seed 7 is expected to lose at least
    // one.
    if (row.path.lossRatio > 0) {
      EXPECT_GT(net.lost(), 0);
    }
  }
}

// The same seed must give the same sequence of deliveries; a different seed is expected to give a
// different one.
TEST(MemoryLinkTest, RunsWithTheSameSeedAreTheSame) {
  const auto run = [](std::uint32_t seed) {
    MemoryNetwork net(seed);
    Connected c = Connect(net);
    net.SetConditionsBothWays(c.client->address(), c.server->address(), PathConditions{0.3, 0.3, 5, 20});
    std::vector<int> got;
    for (int k = 0; k < 100; ++k) {
      // Unreliable on channel 1, so loss, duplication and dropped late payloads make the result
      // depend on the draws.
      c.client->Send(Numbered(k).data(), Numbered(k).size(), Delivery{false, 1}, c.server->address());
      net.Step(1);
      // Draining after every step records the arrival order as well as the set.
      for (const Packet& p : Drain(*c.server)) got.push_back(NumberOf(p));
    }
    return got;
  };
  EXPECT_EQ(run(3), run(3));
  EXPECT_NE(run(3), run(4));
}

TEST(MemoryLinkTest, AConnectionComesUpWithAnEventOnEachSideEvenOverALossyPath) {
  MemoryNetwork net(11);
  // Default conditions cover the hand-shake too: half of all datagrams are lost, each taking 20
  // ms.
  net.SetDefaultConditions(PathConditions{0.5, 0, 20, 0});
  auto server = net.Open(ServerSettings());
  auto client = net.Open();
  // A budget of 20 x 100 = 2000 ms leaves room for many retries past the losses.
  ASSERT_TRUE(client->Connect("127.0.0.1", server->address().port, 20, 100));
  const Packet accepted = NextOf(net, *client);
  EXPECT_TRUE(IsEvent(accepted, ID_CONNECTION_REQUEST_ACCEPTED));
  EXPECT_EQ(accepted.systemAddress, server->address());
  const Packet incoming = NextOf(net, *server);
  EXPECT_TRUE(IsEvent(incoming, ID_NEW_INCOMING_CONNECTION));
  EXPECT_EQ(incoming.systemAddress, client->address());
  // A fixed 20 ms each way with no jitter puts the measured round trip at 40 ms or more.
  EXPECT_GE(client->RoundTripMs(server->address()), 40);
  // Once up, it stays up however long it idles (pings keep it heard).
  net.Step(60000);
  EXPECT_TRUE(Drain(*client).empty());
  EXPECT_TRUE(Drain(*server).empty());
  const auto payload = Numbered(1);
  EXPECT_TRUE(client->Send(payload.data(), payload.size(), Delivery{}, server->address()));
}

// An attempt that nobody answers fails when its budget of attempts x interval
// is spent, not a millisecond earlier, whatever the reason for the silence.
TEST(MemoryLinkTest, UnansweredAttemptsFailAfterTheirBudget) {
  enum class Why { kNobodyThere, kPathCut, kIncomingFull, kTooManyUnconfirmedFromOneHost };
  for (const Why why : {Why::kNobodyThere, Why::kPathCut, Why::kIncomingFull, Why::kTooManyUnconfirmedFromOneHost}) {
    SCOPED_TRACE(static_cast<int>(why));
    MemoryNetwork net;
    // maxIncoming 0 makes the server refuse every incoming request.
    EndpointSettings settings = ServerSettings(why == Why::kIncomingFull ? 0 : 8);
    settings.maxUnconfirmedPerHost = why == Why::kTooManyUnconfirmedFromOneHost ? 1 : 0;
    auto server = net.Open(settings);
    std::unique_ptr<MemoryLink> first;
    if (why == Why::kTooManyUnconfirmedFromOneHost) {
      // Another port on the same host holds the one unconfirmed place.
      first = net.Open();
      ASSERT_TRUE(first->Connect("127.0.0.1", server->address().port, kAttempts, kIntervalMs));
      // The server never Confirms this connection, so it keeps the one unconfirmed place for
      // 127.0.0.1.
      ASSERT_TRUE(IsEvent(NextOf(net, *server), ID_NEW_INCOMING_CONNECTION));
    }
    auto client = net.Open();
    // A lossRatio of 1 both ways cuts the path.
    if (why == Why::kPathCut) net.SetConditionsBothWays(client->address(), server->address(), PathConditions{1, 0, 1, 0});
    const std::uint16_t port = why == Why::kNobodyThere ? 1 : server->address().port;
    const Millis start = net.Now();
    ASSERT_TRUE(client->Connect("127.0.0.1", port, kAttempts, kIntervalMs));
    // At 599 ms, one short of the budget, no failure may have arrived yet. The next step, at 600,
    // must bring it.
    net.Step(kAttempts * kIntervalMs - 1);
    EXPECT_EQ(client->Receive(), nullptr);
    const Packet failed = NextOf(net, *client);
    EXPECT_TRUE(IsEvent(failed, ID_CONNECTION_ATTEMPT_FAILED));
    EXPECT_EQ(net.Now() - start, kAttempts * kIntervalMs);
    // Only the two limit cases reach the server and are refused there. An absent endpoint or a cut
    // path leaves its count at zero.
    EXPECT_EQ(server->refusedConnections() > 0, why == Why::kIncomingFull || why == Why::kTooManyUnconfirmedFromOneHost);
    // A refused request gives the server no event.
    EXPECT_TRUE(Drain(*server).empty());
    if (why == Why::kTooManyUnconfirmedFromOneHost) {
      // Once the first has joined, the host may bring another.
      server->Confirm(first->address());
      ASSERT_TRUE(client->Connect("127.0.0.1", port, kAttempts, kIntervalMs));
      EXPECT_TRUE(IsEvent(NextOf(net, *client), ID_CONNECTION_REQUEST_ACCEPTED));
    }
  }
}

TEST(MemoryLinkTest, ConnectAndSendRefuseWhatTheRealAdapterRefuses) {
  MemoryNetwork net;
  EndpointSettings one;
  // lonely may hold one connection in total, incoming and outgoing together.
  one.maxConnections = 1;
  auto lonely = net.Open(one);
  Connected c = Connect(net);
  const Address to = c.server->address();
  EXPECT_FALSE(c.client->Connect("127.0.0.1", to.port, kAttempts, kIntervalMs)) << "already connected";
  EXPECT_FALSE(c.client->Connect("localhost", to.port, kAttempts, kIntervalMs)) << "names are not resolved";
  // Zero attempts and a zero interval are each refused.
  EXPECT_FALSE(c.client->Connect("127.0.0.1", 9, 0, kIntervalMs));
  EXPECT_FALSE(c.client->Connect("127.0.0.1", 9, kAttempts, 0));
  // Accepted even though nothing listens on port 9; the failure would come later as an event.
  // Meanwhile it takes lonely's only place.
  ASSERT_TRUE(lonely->Connect("127.0.0.1", 9, kAttempts, kIntervalMs));
  EXPECT_FALSE(lonely->Connect("127.0.0.1", to.port, kAttempts, kIntervalMs)) << "no place left";

  const std::vector<std::uint8_t> control = {'\x07', 'x', 0};
  // longest and tooLong straddle kMaxPayloadBytes: the limit itself passes, one byte more is
  // refused.
  const std::vector<std::uint8_t> tooLong(kMaxPayloadBytes + 1, 'a');
  const std::vector<std::uint8_t> longest(kMaxPayloadBytes, 'a');
  const auto ok = Numbered(5);
  const struct {
    const char* what;
    const std::uint8_t* data;
    std::size_t length;
    Delivery delivery;
    Address to;
    bool sent;
  } rows[] = {
      {"a message", ok.data(), ok.size(), Delivery{}, to, true},
      {"the longest payload", longest.data(), longest.size(), Delivery{false, 1}, to, true},
      {"empty", ok.data(), 0, Delivery{}, to, false},
      {"no bytes", nullptr, 3, Delivery{}, to, false},
      {"too long", tooLong.data(), tooLong.size(), Delivery{}, to, false},
      {"passes for an event", control.data(), control.size(), Delivery{}, to, false},
      {"no such channel", ok.data(), ok.size(), Delivery{true, kChannelCount}, to, false},
      {"no connection", ok.data(), ok.size(), Delivery{}, lonely->address(), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(c.client->Send(row.data, row.length, row.delivery, row.to), row.sent) << row.what;
  }
  const Address two[] = {to, lonely->address()};
  // SendToMany counts the sends that succeeded: the server is connected, lonely is not, giving 1.
  EXPECT_EQ(c.client->SendToMany(ok.data(), ok.size(), Delivery{}, two, 2), 1u);
}

// A graceful close lets everything sent before it through, even over a lossy
// path, and only then tells the remote; the closer hears nothing more.
TEST(MemoryLinkTest, CloseDeliversWhatWasSentThenTellsTheRemote) {
  MemoryNetwork net(5);
  Connected c = Connect(net);
  net.SetConditionsBothWays(c.client->address(), c.server->address(), PathConditions{0.3, 0.1, 5, 10});
  constexpr int kMessages = 50;
  for (int k = 0; k < kMessages; ++k) {
    // Despite 30% loss, all 50 are expected to arrive once and in order before the notice.
    ASSERT_TRUE(c.client->Send(Numbered(k).data(), Numbered(k).size(), Delivery{}, c.server->address()));
  }
  c.client->Close(c.server->address());
  // Once closed, sends to that address are refused at once.
  EXPECT_FALSE(c.client->Send(Numbered(0).data(), Numbered(0).size(), Delivery{}, c.server->address()));
  const auto serverPayload = Numbered(99);
  ASSERT_TRUE(c.server->Send(serverPayload.data(), serverPayload.size(), Delivery{}, c.client->address()));
  std::vector<int> got;
  bool told = false;
  ASSERT_TRUE(StepUntil(net, [&] {
    for (const Packet& p : Drain(*c.server)) {
      if (IsEvent(p, ID_DISCONNECTION_NOTIFICATION)) {
        told = true;
      } else {
        // The notice must come after every payload sent before Close.
        EXPECT_FALSE(told) << "a payload after the notice";
        got.push_back(NumberOf(p));
      }
    }
    return told;
  }));
  std::vector<int> expected;
  for (int k = 0; k < kMessages; ++k) expected.push_back(k);
  EXPECT_EQ(got, expected);
  // Twice the lost-peer timeout gives any late payload or loss event time to surface.
  net.Step(2 * kLostPeerTimeoutMs);
  EXPECT_TRUE(Drain(*c.client).empty()) << "the closer gets no event and no late payload";
  EXPECT_TRUE(Drain(*c.server).empty());
}

// How the far side learns that a connection ended, and when.
TEST(MemoryLinkTest, TheFarSideLearnsOfEveryEnd) {
  enum class End { kDrop, kPartition, kVanish };
  const struct {
    const char* name;
    End end;
    std::uint8_t event;
    Millis after;  // simulated: at most this long after the end; lost ones not before kLostPeerTimeoutMs - a ping
  } rows[] = {
      {"dropped", End::kDrop, ID_DISCONNECTION_NOTIFICATION, 10},
      {"partitioned", End::kPartition, ID_CONNECTION_LOST, kLostPeerTimeoutMs + 600},
      {"vanished", End::kVanish, ID_CONNECTION_LOST, kLostPeerTimeoutMs + 600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryNetwork net;
    Connected c = Connect(net);
    const Address server = c.server->address();
    const Address client = c.client->address();
    // Idles for a second before ending, so the connection is well past its hand-shake.
    net.Step(1000);
    const Millis endedAt = net.Now();
    switch (row.end) {
      case End::kDrop: c.client->Drop(server); break;
      case End::kPartition: net.SetConditionsBothWays(client, server, PathConditions{1, 0, 1, 0}); break;
      // Destroying the link removes the endpoint without a word to the server.
      case End::kVanish: c.client.reset(); break;
    }
    // The guard is one more than the bound, so an event that comes late still arrives and
    // EXPECT_LE below reports it.
    const Packet ended = NextOf(net, *c.server, row.after + 1);
    EXPECT_TRUE(IsEvent(ended, row.event));
    EXPECT_EQ(ended.systemAddress, client);
    EXPECT_LE(net.Now() - endedAt, row.after);
    if (row.event == ID_CONNECTION_LOST) {
      // Not before the timeout minus 500 ms, half a second being the interval between pings.
      EXPECT_GE(net.Now() - endedAt, kLostPeerTimeoutMs - 500);
    }
    if (row.end == End::kPartition) {
      // The client, cut off too, learns the same.
      EXPECT_TRUE(IsEvent(NextOf(net, *c.client, 1000), ID_CONNECTION_LOST));
    }
    if (c.client) {
      // A link whose connection has ended refuses sends to that address.
      EXPECT_FALSE(c.client->Send(Numbered(1).data(), Numbered(1).size(), Delivery{}, server));
    }
    // The place is free again: the same client port may come back.
    if (!c.client) c.client = net.Open(client);
    // The default PathConditions restore a clean path after the partition row.
    net.SetConditionsBothWays(client, server, PathConditions{});
    ASSERT_TRUE(c.client->Connect("127.0.0.1", server.port, kAttempts, kIntervalMs));
    EXPECT_TRUE(IsEvent(NextOf(net, *c.client), ID_CONNECTION_REQUEST_ACCEPTED));
  }
}

// With merging on, a receiver that falls behind finds one newest unreliable
// payload per remote and channel waiting, in the place of the first; reliable
// payloads are all kept.
TEST(MemoryLinkTest, WaitingUnreliablePayloadsMergeWhenAskedReliableOnesNever) {
  MemoryNetwork net;
  EndpointSettings settings = ServerSettings();
  settings.mergeWaitingUnreliable = true;
  auto server = net.Open(settings);
  auto client = net.Open();
  ASSERT_TRUE(client->Connect("127.0.0.1", server->address().port, kAttempts, kIntervalMs));
  ASSERT_TRUE(IsEvent(NextOf(net, *server), ID_NEW_INCOMING_CONNECTION));
  for (int k = 0; k < 10; ++k) {
    // Only message 4 is reliable; unreliable 0 to 3 come before it and 5 to 9 after, all on
    // channel 1.
    const bool reliable = k == 4;
    ASSERT_TRUE(client->Send(Numbered(k).data(), Numbered(k).size(), Delivery{reliable, 1}, server->address()));
  }
  // With the 1 ms default delay, all ten have arrived before anything is received.
  net.Step(10);
  std::vector<int> got;
  for (const Packet& p : Drain(*server)) got.push_back(NumberOf(p));
  // All nine unreliable payloads collapse into the place of the first, holding the newest, 9,
  // which then comes ahead of the reliable 4.
  EXPECT_EQ(got, (std::vector<int>{9, 4}));
}

TEST(MemoryLinkTest, WaitForPacketNeverWaits) {
  MemoryNetwork net;
  Connected c = Connect(net);
  // Nothing waits, and even a one-hour timeout returns false without moving the clock.
  EXPECT_FALSE(c.server->WaitForPacket(3600 * 1000));
  ASSERT_TRUE(c.client->Send(Numbered(1).data(), Numbered(1).size(), Delivery{}, c.server->address()));
  // The 1 ms path delay has not passed, so the payload is still in flight.
  EXPECT_FALSE(c.server->WaitForPacket(3600 * 1000)) << "not yet arrived: the clock has not moved";
  net.Step(1);
  EXPECT_TRUE(c.server->WaitForPacket(0));
}

}  // namespace
}  // namespace orv::net
