#include "net/transport.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "net/log_sink.h"
#include "net/rate_limit.h"

#include "net/test_support.h"

namespace orv::net {
namespace {

using testing::ConnectClient;
using testing::ConnectedPair;
using testing::kEventWaitMs;
using testing::Loopback;
using testing::NextPacket;
using testing::SendBytes;
using testing::StartedPeer;
using testing::Text;
using Bytes = std::vector<std::uint8_t>;

constexpr int kQuietWaitMs = 300;  // long enough for a stray loopback packet to show up

TEST(AddressTest, ParsesOnlyPlainDottedQuads) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", true},  {"0.0.0.0", true},       {"255.255.255.255", true}, {"256.0.0.1", false},
      {"1.2.3", false},     {"1.2.3.4.5", false},    {"1.2.3.4 ", false},       {" 1.2.3.4", false},
      {"1..3.4", false},    {"1.2.3.0004", false},   {"localhost", false},      {"", false},
      {"1.2.3.-4", false},  {"1.2.3.4:80", false},
  };
  for (const Case& c : cases) {
    Address a;
    EXPECT_EQ(Address::FromDotted(c.text, 7, &a), c.ok) << c.text;
  }
  Address unused;
  EXPECT_FALSE(Address::FromDotted(nullptr, 7, &unused));
}

TEST(AddressTest, KeepsNetworkOrderAndPrintsHostAndPort) {
  Address a;
  ASSERT_TRUE(Address::FromDotted("10.20.30.40", 7777, &a));
  const std::uint8_t expected[4] = {10, 20, 30, 40};
  EXPECT_EQ(std::memcmp(&a.host, expected, 4), 0);
  EXPECT_EQ(a.port, 7777);
  EXPECT_EQ(a.ToString(), "10.20.30.40:7777");

  // The same bytes as ENet's own parser, so addresses compare with what ENet reports.
  ENetAddress e;
  ASSERT_EQ(enet_address_set_host_ip(&e, "10.20.30.40"), 0);
  EXPECT_EQ(a.host, e.host);

  Address b = a;
  EXPECT_TRUE(a == b);
  b.port = 7778;
  EXPECT_TRUE(a != b);
  b = a;
  ASSERT_TRUE(Address::FromDotted("10.20.30.41", 7777, &b));
  EXPECT_TRUE(a != b);
}

TEST(PeerTest, StartsOnceAndOnlyWithSaneArguments) {
  auto peer = Peer::Create();
  EXPECT_EQ(peer->GetLocalPort(), 0);
  EXPECT_FALSE(peer->Connect("127.0.0.1", 9));  // not started
  EXPECT_FALSE(peer->Send("x", 2, MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, Loopback(9), false));
  EXPECT_FALSE(peer->Startup(0, 0));
  ASSERT_TRUE(peer->Startup(2, 0));
  EXPECT_NE(peer->GetLocalPort(), 0);
  EXPECT_FALSE(peer->Startup(2, 0));

  auto rival = Peer::Create();
  EXPECT_FALSE(rival->Startup(2, peer->GetLocalPort())) << "the port is already bound";
}

TEST(PeerTest, ConnectReportsAcceptedAndIncomingWithBothAddresses) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(1);
  Address clientAddress;
  auto client = ConnectClient(*server, &clientAddress);  // checks both events and addresses
  ASSERT_NE(client, nullptr);
  // A second attempt to the same server while connected is refused at once.
  EXPECT_FALSE(client->Connect("127.0.0.1", server->GetLocalPort()));
  EXPECT_FALSE(client->WaitForPacket(kQuietWaitMs));
  EXPECT_FALSE(server->WaitForPacket(0));
}

TEST(PeerTest, PayloadsArriveWithExactBytesBothWays) {
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  Bytes longest(kMaxPayloadBytes);
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<std::uint8_t>(32 + i % 200);
  const Bytes payloads[] = {
      Text("connect"), Text("move 1.500000 -2.000000 3.250000 1"),
      Bytes{0},                    // an empty text: just its NUL
      Bytes{' ', 0xFF, 0x00, 0x01},  // high and control bytes after the first are untouched
      longest,
  };
  for (const Bytes& payload : payloads) {
    ASSERT_TRUE(SendBytes(*pair.client, payload, pair.serverAddress));
    auto atServer = NextPacket(*pair.server);
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->data, payload);
    EXPECT_EQ(atServer->systemAddress, pair.clientAddress);

    ASSERT_TRUE(SendBytes(*pair.server, payload, pair.clientAddress));
    auto atClient = NextPacket(*pair.client);
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->data, payload);
    EXPECT_EQ(atClient->systemAddress, pair.serverAddress);
  }
}

TEST(PeerTest, ManyMessagesArriveAllAndInOrder) {
  constexpr int kMessages = 20000;
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(SendBytes(*pair.client, Text(std::to_string(i).c_str()), pair.serverAddress));
    if (i % 1000 == 0) pair.client->Flush();
  }
  for (int i = 0; i < kMessages; ++i) {
    auto p = NextPacket(*pair.server);
    ASSERT_TRUE(p) << "missing message " << i;
    ASSERT_EQ(p->data, Text(std::to_string(i).c_str()));
  }
  EXPECT_FALSE(pair.server->WaitForPacket(kQuietWaitMs));
}

TEST(PeerTest, ConcurrentSendersAllArriveInEachSendersOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = std::to_string(t) + " " + std::to_string(i);
        if (!SendBytes(*pair.client, Text(text.c_str()), pair.serverAddress)) ++failures;
      }
    });
  }
  // Received while the senders still run, as the client's receive thread does.
  int next[kThreads] = {};
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    auto p = NextPacket(*pair.server);
    ASSERT_TRUE(p) << "only " << n << " messages arrived";
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(p->data.data()), "%d %d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(i, next[t]) << "sender " << t << " out of order";
    ++next[t];
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(PeerTest, SendRefusesWhatCannotTravel) {
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  Peer& c = *pair.client;
  const Address to = pair.serverAddress;
  const Bytes ok = Text("ok");
  const Bytes tooLong(kMaxPayloadBytes + 1, 'a');
  const Bytes forged{ID_CONNECTION_LOST};
  const Bytes control{31, 'x', 0};
  const Bytes zero{};
  Address stranger = Loopback(static_cast<std::uint16_t>(pair.server->GetLocalPort() + 1));
  struct Case {
    const char* what;
    bool sent;
  };
  const Case cases[] = {
      {"priority", c.Send(ok.data(), ok.size(), static_cast<PacketPriority>(1), RELIABLE_SEQUENCED, 0, to, false)},
      {"reliability", c.Send(ok.data(), ok.size(), MEDIUM_PRIORITY, static_cast<PacketReliability>(3), 0, to, false)},
      {"channel", c.Send(ok.data(), ok.size(), MEDIUM_PRIORITY, RELIABLE_SEQUENCED, kChannelCount, to, false)},
      {"broadcast", c.Send(ok.data(), ok.size(), MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, to, true)},
      {"empty", c.Send(zero.data(), 0, MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, to, false)},
      {"null data", c.Send(nullptr, 3, MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, to, false)},
      {"too long", SendBytes(c, tooLong, to)},
      {"event identifier", SendBytes(c, forged, to)},
      {"control byte", SendBytes(c, control, to)},
      {"no connection", SendBytes(c, ok, stranger)},
  };
  for (const Case& k : cases) EXPECT_FALSE(k.sent) << k.what;
  // None of them went out: the next thing the server sees is this.
  ASSERT_TRUE(SendBytes(c, Text("after"), to));
  auto p = NextPacket(*pair.server);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data, Text("after"));
}

// A remote peer that speaks ENet directly, free to send what ours refuses.
// It has no thread of its own: the test pumps it while it waits.
class RawEnetClient {
 public:
  static constexpr int kTurnMs = 5;

  explicit RawEnetClient(std::uint16_t serverPort, std::size_t channels = 1) {
    EXPECT_EQ(enet_initialize(), 0);
    host_ = enet_host_create(nullptr, 1, channels, 0, 0);
    ENetAddress to;
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = serverPort;
    peer_ = enet_host_connect(host_, &to, channels, 0);
  }
  ~RawEnetClient() { enet_host_destroy(host_); }

  // Each turn waits for ENet's next event up to kTurnMs, so the turns bound
  // the whole wait by kEventWaitMs.
  bool WaitConnected() {
    ENetEvent ev;
    for (int turn = 0; turn < kEventWaitMs / kTurnMs; ++turn) {
      if (enet_host_service(host_, &ev, kTurnMs) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) return true;
    }
    return false;
  }
  void Send(const Bytes& bytes) {
    Queue(bytes, 0, true);
    Flush();
  }
  // Queues without sending: what is queued leaves together at Flush, in as
  // few datagrams as it fits in.
  void Queue(const Bytes& bytes, enet_uint8 channel, bool reliable) {
    ENetPacket* packet = enet_packet_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                            reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    ASSERT_EQ(enet_peer_send(peer_, channel, packet), 0);
  }
  void Flush() { enet_host_flush(host_); }
  // Keeps answering acknowledgements until `done` holds or time runs out.
  template <typename Done>
  bool PumpUntil(Done done) {
    ENetEvent ev;
    for (int turn = 0; turn < kEventWaitMs / kTurnMs; ++turn) {
      if (enet_host_service(host_, &ev, kTurnMs) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
        received_.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
        lastReliable_ = (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        enet_packet_destroy(ev.packet);
      }
      if (done()) return true;
    }
    return false;
  }
  // The last payload PumpUntil took, once (empty: none since).
  Bytes TakeReceived() {
    Bytes taken;
    taken.swap(received_);
    return taken;
  }
  bool lastReliable() const { return lastReliable_; }

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  Bytes received_;
  bool lastReliable_ = false;
};

TEST(PeerTest, RemotePayloadsThatCouldPassForEventsAreRefusedAndLogged) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(1);
  RawEnetClient raw(server->GetLocalPort());
  ASSERT_TRUE(raw.WaitConnected());
  std::optional<Packet> incoming;
  ASSERT_TRUE(raw.PumpUntil([&] { return (incoming = NextPacket(*server, 0)).has_value(); }));
  EXPECT_EQ(incoming->data, Bytes{ID_NEW_INCOMING_CONNECTION});

  const Bytes refused[] = {
      Bytes{ID_CONNECTION_REQUEST_ACCEPTED},
      Bytes{ID_CONNECTION_LOST, 'x', 0},
      Bytes{},
      Bytes(kMaxPayloadBytes, 1),
  };
  ::testing::internal::CaptureStderr();
  for (const Bytes& b : refused) raw.Send(b);
  raw.Send(Text("ok"));
  std::optional<Packet> next;
  const bool arrived = raw.PumpUntil([&] { return (next = NextPacket(*server, 0)).has_value(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(next->data, Text("ok")) << "a refused payload reached the program";

  std::size_t lines = 0;
  for (std::size_t at = log.find("net: refused"); at != std::string::npos; at = log.find("net: refused", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, std::size(refused)) << log;
  EXPECT_NE(log.find("control byte"), std::string::npos) << log;
  EXPECT_NE(log.find("empty"), std::string::npos) << log;
}

// ENet would drop such a payload unacknowledged, leaving its sender resending
// it for ever with everything after it stuck; the connection ends at once.
TEST(PeerTest, OversizedRemotePayloadEndsTheConnectionAtOnceWithALine) {
  for (const std::size_t size : {kMaxPayloadBytes + 1, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    auto server = StartedPeer(testing::kServerConnections);
    server->SetMaximumIncomingConnections(1);
    RawEnetClient raw(server->GetLocalPort());
    ASSERT_TRUE(raw.WaitConnected());
    std::optional<Packet> incoming;
    ASSERT_TRUE(raw.PumpUntil([&] { return (incoming = NextPacket(*server, 0)).has_value(); }));

    ::testing::internal::CaptureStderr();
    raw.Send(Bytes(size, 'a'));
    raw.Send(Text("after"));
    std::optional<Packet> next;
    const bool arrived = raw.PumpUntil([&] { return (next = NextPacket(*server, 0)).has_value(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << "nothing within " << testing::kEventWaitMs << " ms";
    EXPECT_EQ(next->data, Bytes{ID_CONNECTION_LOST});
    EXPECT_NE(log.find("over the 4096-byte limit"), std::string::npos) << log;
  }
}

TEST(PeerTest, GracefulCloseDeliversQueuedDataThenDisconnectionNotice) {
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  ASSERT_TRUE(SendBytes(*pair.client, Text("disconnect"), pair.serverAddress));
  pair.client->CloseConnection(pair.serverAddress);
  EXPECT_FALSE(SendBytes(*pair.client, Text("late"), pair.serverAddress));

  auto last = NextPacket(*pair.server);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, Text("disconnect"));
  auto notice = NextPacket(*pair.server);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->data, Bytes{ID_DISCONNECTION_NOTIFICATION});
  EXPECT_EQ(notice->systemAddress, pair.clientAddress);
  EXPECT_FALSE(SendBytes(*pair.server, Text("gone"), pair.clientAddress));
  EXPECT_FALSE(pair.client->WaitForPacket(kQuietWaitMs)) << "no event for the side that closed";

  // Closing from the server's side reaches a client the same way.
  Address second;
  auto client2 = ConnectClient(*pair.server, &second);
  ASSERT_NE(client2, nullptr);
  pair.server->CloseConnection(second);
  auto notice2 = NextPacket(*client2);
  ASSERT_TRUE(notice2);
  EXPECT_EQ(notice2->data, Bytes{ID_DISCONNECTION_NOTIFICATION});
  EXPECT_EQ(notice2->systemAddress, pair.serverAddress);
}

// A program going away says its last words from its own thread: the payload,
// then the close, acknowledged within the budget; nothing more goes after.
TEST(PeerTest, LastWordsArriveBeforeTheCloseAndAreAcknowledgedInTime) {
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  const Bytes last = Text("disconnect");
  EXPECT_TRUE(pair.client->SendLastAndClose(last.data(), last.size(), RELIABLE_SEQUENCED, 0, pair.serverAddress,
                                            kEventWaitMs));
  EXPECT_FALSE(SendBytes(*pair.client, Text("late"), pair.serverAddress));

  auto got = NextPacket(*pair.server);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, last);
  auto notice = NextPacket(*pair.server);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->data, Bytes{ID_DISCONNECTION_NOTIFICATION});
  EXPECT_EQ(notice->systemAddress, pair.clientAddress);

  // No connection left to close, or a payload Send refuses: false at once.
  EXPECT_FALSE(pair.client->SendLastAndClose(last.data(), last.size(), RELIABLE_SEQUENCED, 0, pair.serverAddress,
                                             kEventWaitMs));
  Address other;
  auto client2 = ConnectClient(*pair.server, &other);
  ASSERT_NE(client2, nullptr);
  const Bytes forged = {ID_CONNECTION_LOST};
  EXPECT_FALSE(client2->SendLastAndClose(forged.data(), forged.size(), RELIABLE_SEQUENCED, 0, pair.serverAddress,
                                         kEventWaitMs));
}

// The peer's lock is only tried: a thread that keeps it (at a process's end
// on Windows, one ended while holding it) costs the leaving thread its
// budget, never a hang. Here the service thread holds it inside the
// foreign-datagram handler until the test lets go.
TEST(PeerTest, LastWordsGiveUpWithinTheBudgetWhileAnotherThreadHoldsThePeer) {
  constexpr int kBudgetMs = 100;
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  pair.client->SetForeignDatagramHandler([&](const Address&, const std::uint8_t*, std::size_t, Bytes*) {
    std::unique_lock<std::mutex> lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  ENetSocket raw = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  ASSERT_NE(raw, ENET_SOCKET_NULL);
  ENetAddress to{};
  enet_address_set_host_ip(&to, "127.0.0.1");
  to.port = pair.client->GetLocalPort();
  std::uint8_t foreign[] = {kForeignDatagramMark[0], kForeignDatagramMark[1], 1};
  ENetBuffer buffer;
  buffer.data = foreign;
  buffer.dataLength = sizeof foreign;
  enet_socket_send(raw, &to, &buffer, 1);
  enet_socket_destroy(raw);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [&] { return held; }));
  }

  const Bytes last = Text("disconnect");
  std::atomic<int> outcome{-1};
  std::thread leaving([&] {
    const bool closed = pair.client->SendLastAndClose(last.data(), last.size(), RELIABLE_SEQUENCED, 0,
                                                      pair.serverAddress, kBudgetMs);
    {
      std::lock_guard<std::mutex> lock(mu);
      outcome = closed ? 1 : 0;
    }
    cv.notify_all();
  });
  bool returned;
  {
    std::unique_lock<std::mutex> lock(mu);
    returned = cv.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [&] { return outcome.load() >= 0; });
    release = true;
  }
  cv.notify_all();
  leaving.join();
  EXPECT_TRUE(returned) << "the leaving thread waited on the held lock";
  EXPECT_EQ(outcome.load(), 0);

  // Once the lock is free the connection is there to leave as ever.
  EXPECT_TRUE(pair.client->SendLastAndClose(last.data(), last.size(), RELIABLE_SEQUENCED, 0, pair.serverAddress,
                                            kEventWaitMs));
  auto got = NextPacket(*pair.server);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, last);
}

TEST(PeerTest, IncomingConnectionsAreLimitedToTheMaximumSet) {
  constexpr int kShortAttempts = 2;
  constexpr int kShortIntervalMs = 200;
  auto server = StartedPeer(testing::kServerConnections);
  auto tryConnect = [&](Peer& client) -> std::uint8_t {
    if (!client.Connect("127.0.0.1", server->GetLocalPort(), kShortAttempts, kShortIntervalMs)) return 0;
    auto p = NextPacket(client);
    return p ? p->data.at(0) : 0;
  };

  auto early = StartedPeer(1);
  EXPECT_EQ(tryConnect(*early), ID_CONNECTION_ATTEMPT_FAILED) << "no incoming connection before the call";

  server->SetMaximumIncomingConnections(1);
  auto first = StartedPeer(1);
  ASSERT_EQ(tryConnect(*first), ID_CONNECTION_REQUEST_ACCEPTED);
  auto incoming = NextPacket(*server);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->data, Bytes{ID_NEW_INCOMING_CONNECTION});
  EXPECT_EQ(tryConnect(*early), ID_CONNECTION_ATTEMPT_FAILED) << "the one place is taken";
  EXPECT_FALSE(server->WaitForPacket(0));

  // Once the first leaves, its place is free again.
  first->CloseConnection(Loopback(server->GetLocalPort()));
  auto notice = NextPacket(*server);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->data, Bytes{ID_DISCONNECTION_NOTIFICATION});
  EXPECT_EQ(tryConnect(*early), ID_CONNECTION_REQUEST_ACCEPTED);
}

// Lines from the adapter, gathered from whatever thread writes them; a test
// waits for the line it needs.
struct SinkLines {
  static std::mutex mu;
  static std::condition_variable cv;
  static std::vector<std::string> lines;
  static void Sink(const char* line) {
    {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(line);
    }
    cv.notify_all();
  }
  static std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
  // Waits up to kEventWaitMs for a line that contains `needle`.
  static bool WaitFor(const char* needle) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [&] {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    });
  }
};
std::mutex SinkLines::mu;
std::condition_variable SinkLines::cv;
std::vector<std::string> SinkLines::lines;

// The lines' windows run on the peer's clock, which the test steps: while it
// stands still a flood gets one window's lines, and the count of the rest
// comes once it has moved on by a window.
TEST(PeerTest, FloodOfUnreadableDatagramsWritesAFewLinesAndACount) {
  constexpr int kFlood = 2000;
  static std::atomic<std::int64_t> steppedMs;
  steppedMs = 0;
  auto server = Peer::Create(
      [] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(steppedMs.load()); });
  ASSERT_TRUE(server->Startup(testing::kServerConnections, 0));
  server->SetMaximumIncomingConnections(testing::kServerConnections);
  Address clientAddress;
  auto client = ConnectClient(*server, &clientAddress);
  ASSERT_NE(client, nullptr);
  SinkLines::lines.clear();
  SetLogSink(&SinkLines::Sink);
  ENetSocket sender = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  ASSERT_NE(sender, ENET_SOCKET_NULL);
  ENetAddress to{};
  ASSERT_EQ(enet_address_set_host_ip(&to, "127.0.0.1"), 0);
  to.port = server->GetLocalPort();
  std::vector<std::uint8_t> big(ENET_PROTOCOL_MAXIMUM_MTU + 1000, 0xAB);
  ENetBuffer buffer{};
  buffer.data = big.data();
  buffer.dataLength = big.size();
  for (int i = 0; i < kFlood; ++i) enet_socket_send(sender, &to, &buffer, 1);
  enet_socket_destroy(sender);
  // The socket hands datagrams over in order: once this is in, the flood has been read.
  ASSERT_TRUE(SendBytes(*client, Text("after"), Loopback(server->GetLocalPort())));
  auto after = NextPacket(*server);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data, Text("after"));
  const std::vector<std::string> window = SinkLines::Taken();

  steppedMs = kLineThrottleWindowMs;
  const bool counted = SinkLines::WaitFor("more like this (unreadable datagrams)");
  SetLogSink(nullptr);
  ASSERT_EQ(window.size(), static_cast<std::size_t>(kLinesPerWindow));
  for (const std::string& line : window) EXPECT_NE(line.find("unreadable datagram"), std::string::npos) << line;
  ASSERT_TRUE(counted);
  const std::vector<std::string> lines = SinkLines::Taken();
  ASSERT_EQ(lines.size(), window.size() + 1);
  long long held = 0;
  ASSERT_EQ(std::sscanf(lines.back().c_str(), "net: ... %lld more", &held), 1) << lines.back();
  EXPECT_GT(held, 0);
  EXPECT_EQ(server->GetCounters().droppedLogLines, held);
}

TEST(PeerTest, UnreliableSendsOnTheirOwnChannelArriveInOrder) {
  auto pair = ConnectedPair();
  ASSERT_NE(pair.client, nullptr);
  constexpr int kCount = 50;
  for (int k = 0; k < kCount; ++k) {
    const Bytes text = Text(("m" + std::to_string(k)).c_str());
    ASSERT_TRUE(pair.client->Send(text.data(), text.size(), MEDIUM_PRIORITY, UNRELIABLE_SEQUENCED, 1,
                                  pair.serverAddress, false));
  }
  ASSERT_TRUE(SendBytes(*pair.client, Text("end"), pair.serverAddress));
  // Sequenced: whatever arrives comes in the order sent; on loopback nothing is lost.
  int expected = 0;
  for (;;) {
    auto next = NextPacket(*pair.server);
    ASSERT_TRUE(next);
    if (next->data == Text("end")) break;
    EXPECT_EQ(next->data, Text(("m" + std::to_string(expected)).c_str()));
    ++expected;
  }
  EXPECT_EQ(expected, kCount);
}

// One payload for many recipients: one call, one shared packet, whole at
// each connected recipient (reliably on channel 0 for a remote that opened
// one channel only), none for a closed or unknown one.
TEST(PeerTest, OnePayloadToManyArrivesWholeAtEachConnectedRecipient) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(testing::kServerConnections);
  std::vector<std::unique_ptr<Peer>> clients;
  std::vector<Address> at;
  for (int k = 0; k < 3; ++k) {
    Address address;
    clients.push_back(ConnectClient(*server, &address));
    ASSERT_NE(clients.back(), nullptr);
    at.push_back(address);
  }
  RawEnetClient oneChannel(server->GetLocalPort());
  ASSERT_TRUE(oneChannel.WaitConnected());
  std::optional<Packet> incoming;
  ASSERT_TRUE(oneChannel.PumpUntil([&] { return (incoming = NextPacket(*server, 0)).has_value(); }));
  at.push_back(incoming->systemAddress);
  at.push_back(Loopback(static_cast<std::uint16_t>(server->GetLocalPort() + 1)));  // nobody

  server->CloseConnection(at[2]);

  const Bytes relay = Text("move 1.000000 2.000000 3.000000 1 7");
  EXPECT_EQ(server->SendToMany(relay.data(), relay.size(), MEDIUM_PRIORITY, UNRELIABLE_SEQUENCED, 1, at.data(),
                               at.size(), false),
            3u);
  server->Flush();
  EXPECT_EQ(server->SendToMany(relay.data(), relay.size(), MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, at.data(), 2, true),
            2u);
  const Bytes control{1, 'x', 0};
  EXPECT_EQ(server->SendToMany(control.data(), control.size(), MEDIUM_PRIORITY, RELIABLE_SEQUENCED, 0, at.data(), 2,
                               true),
            0u);
  auto closed = NextPacket(*clients[2]);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->data, Bytes{ID_DISCONNECTION_NOTIFICATION});
  for (int k = 0; k < 2; ++k) {
    // The two sends went on different channels, which keep no order between them.
    int unreliable = 0;
    for (int n = 0; n < 2; ++n) {
      auto p = NextPacket(*clients[static_cast<std::size_t>(k)]);
      ASSERT_TRUE(p) << "client " << k << " message " << n;
      EXPECT_EQ(p->data, relay);
      unreliable += p->unreliable ? 1 : 0;
    }
    EXPECT_EQ(unreliable, 1) << "client " << k;
  }
  std::vector<std::uint8_t> raw;
  ASSERT_TRUE(oneChannel.PumpUntil([&] { return !(raw = oneChannel.TakeReceived()).empty(); }));
  EXPECT_EQ(raw, relay);
  EXPECT_TRUE(oneChannel.lastReliable());
}

// A reader that falls behind takes each remote's newest unreliable payload
// in place of the stale ones, and every reliable payload in order. The
// sender puts them all in one datagram, which the peer takes in one turn, so
// the reader is behind by construction.
TEST(PeerTest, WaitingUnreliablePayloadsMergeToTheNewestReliableOnesNever) {
  auto server = StartedPeer(testing::kServerConnections);
  server->SetMaximumIncomingConnections(1);
  server->SetMergeWaitingUnreliable(true);
  RawEnetClient raw(server->GetLocalPort(), kChannelCount);
  ASSERT_TRUE(raw.WaitConnected());
  std::optional<Packet> incoming;
  ASSERT_TRUE(raw.PumpUntil([&] { return (incoming = NextPacket(*server, 0)).has_value(); }));
  constexpr int kMoves = 50;
  constexpr int kEventEvery = 10;
  for (int k = 0; k < kMoves; ++k) {
    raw.Queue(Text(("m" + std::to_string(k)).c_str()), 1, false);
    if (k % kEventEvery == 0) raw.Queue(Text(("e" + std::to_string(k)).c_str()), 0, true);
  }
  raw.Flush();
  std::vector<std::string> events;
  int moves = 0;
  for (int n = 0; n < 1 + kMoves / kEventEvery; ++n) {
    std::optional<Packet> p;
    ASSERT_TRUE(raw.PumpUntil([&] { return (p = NextPacket(*server, 0)).has_value(); })) << "packet " << n;
    const std::string text(p->data.begin(), p->data.end() - 1);
    if (text[0] == 'm') {
      ++moves;
      EXPECT_EQ(text, "m" + std::to_string(kMoves - 1));
      EXPECT_TRUE(p->unreliable);
      EXPECT_EQ(p->channel, 1);
    } else {
      events.push_back(text);
      EXPECT_FALSE(p->unreliable);
    }
  }
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"e0", "e10", "e20", "e30", "e40"}));
  EXPECT_EQ(server->MergedUnreliable(), kMoves - 1);

  // Once taken, the next one waits on its own again.
  raw.Queue(Text("m-later"), 1, false);
  raw.Flush();
  std::optional<Packet> later;
  ASSERT_TRUE(raw.PumpUntil([&] { return (later = NextPacket(*server, 0)).has_value(); }));
  EXPECT_EQ(later->data, Text("m-later"));
}

}  // namespace
}  // namespace orv::net
