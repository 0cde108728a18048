// The server on an in-memory network in simulated time: the real Server and
// real bot clients over net::MemoryLink, the test's thread running both and
// stepping the clock, so loss, timeouts, limits and ordering are
// deterministic and take no real time. One test keeps a plain ENet client on
// loopback, for what only the real transport shows.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "net/memory_link.h"
#include "protocol/messages.h"
#include "server/test_harness.h"

namespace orv::server {
namespace {

// The extension's offer, which every join brings after "Connected .. ok"; a
// client that follows the base protocol drops it (protocol/extension.h).
constexpr char kOffer[] = "ok ext 1 car screen";

using bot::BotClient;
using bot::Incoming;

constexpr net::Millis kGuardMs = 5000;  // simulated; only a hang guard: expected things come in milliseconds
constexpr net::Millis kLostConnectionGuardMs = 20000;  // simulated; the transport notices a silent peer after ~4 s
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::uint16_t kServerPort = kDefaultListenPort;

net::Address At(const char* dotted, std::uint16_t port) {
  net::Address address;
  net::Address::FromDotted(dotted, port, &address);
  return address;
}

// A server on a network in memory, with the transport limits it asks for,
// on the network's clock.
class SimulatedServer {
 public:
  explicit SimulatedServer(int maxPlayers = kMaxPlayers, const net::PathConditions& paths = {},
                           std::uint32_t seed = 1)
      : net_(seed) {
    net_.SetDefaultConditions(paths);
    ServerSettings settings;
    settings.maxPlayers = maxPlayers;
    const TransportLimits limits = TransportLimitsFor(settings);
    net::EndpointSettings endpoint;
    endpoint.maxConnections = limits.connections;
    endpoint.maxIncoming = limits.connections;
    endpoint.maxUnconfirmedPerHost = limits.maxUnconfirmedPerHost;
    endpoint.mergeWaitingUnreliable = limits.mergeWaitingUnreliable;
    link_ = net_.Open(At(kLoopback, kServerPort), endpoint);
    server_ = std::make_unique<Server>(*link_, console_, settings, [this] { return net_.Now(); });
  }

  // A bot on an endpoint of its own: at `at`, or on 127.0.0.1 at a port of
  // its own; *address (if given) receives where it is.
  std::unique_ptr<BotClient> Bot(const std::string& name, net::Address* address = nullptr,
                                 const net::Address* at = nullptr) {
    std::unique_ptr<net::MemoryLink> link = at != nullptr ? net_.Open(*at) : net_.Open();
    if (address != nullptr) *address = link->address();
    return std::make_unique<BotClient>(name, std::move(link));
  }

  // One millisecond of the world: a pass of the server, then the clock.
  void Tick() {
    server_->RunPass(0);
    net_.Step(1);
  }
  // Ticks until `done` holds; false when guardMs of simulated time ran out first.
  bool RunUntil(const std::function<bool()>& done, net::Millis guardMs = kGuardMs) {
    for (net::Millis waited = 0; waited <= guardMs; ++waited) {
      server_->RunPass(0);
      if (done()) return true;
      net_.Step(1);
    }
    return false;
  }

  net::MemoryNetwork& network() { return net_; }
  net::MemoryLink& link() { return *link_; }
  std::string console() const { return console_.str(); }
  const SlotTable& slots() const { return server_->slots(); }

 private:
  net::MemoryNetwork net_;
  std::ostringstream console_;
  std::unique_ptr<net::MemoryLink> link_;
  std::unique_ptr<Server> server_;
};

// Runs the world until `bot` has a message or event, as the line that
// Describe gives for it; "<nothing>" when the guard runs out.
std::string Next(SimulatedServer& host, BotClient& bot, net::Millis guardMs = kGuardMs) {
  std::string line = "<nothing>";
  host.RunUntil(
      [&] {
        const std::optional<Incoming> in = bot.Receive(0);
        if (in) line = bot::Describe(*in);
        return in.has_value();
      },
      guardMs);
  return line;
}

// Connects `bot` and runs the world until it is accepted (it has sent its
// name); false when the guard runs out first.
bool JoinOf(SimulatedServer& host, BotClient& bot, std::vector<Incoming>* seen = nullptr,
            net::Millis guardMs = kGuardMs) {
  if (!bot.Connect(kLoopback, kServerPort)) return false;
  return host.RunUntil(
      [&] {
        while (const std::optional<Incoming> in = bot.Receive(0)) {
          if (seen != nullptr) seen->push_back(*in);
        }
        return bot.accepted();
      },
      guardMs);
}

// Under heavy loss every connection attempt of the transport may be lost, as
// a player's may; like a player who presses F1 again, the bot then tries once
// more. False when no try got it in.
bool JoinDespiteLoss(SimulatedServer& host, BotClient& bot) {
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (!bot.Connect(kLoopback, kServerPort)) return false;
    bool failed = false;
    const bool ended = host.RunUntil([&] {
      while (const std::optional<Incoming> in = bot.Receive(0)) {
        failed = failed || (in->isEvent && in->eventId == net::ID_CONNECTION_ATTEMPT_FAILED);
      }
      return bot.accepted() || failed;
    });
    if (ended && bot.accepted()) return true;
  }
  return false;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(kMaxPlayers); }

  void Restart(int maxPlayers) {
    bots_.clear();
    host_ = std::make_unique<SimulatedServer>(maxPlayers);
  }

  std::string Next(BotClient& bot, net::Millis guardMs = kGuardMs) { return server::Next(*host_, bot, guardMs); }

  std::vector<std::string> NextN(BotClient& bot, std::size_t count) {
    std::vector<std::string> got;
    while (got.size() < count) got.push_back(Next(bot));
    return got;
  }

  std::size_t ConsoleCount(const std::string& needle) const {
    const std::string text = host_->console();
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  // The slot in use that holds `name`, or -1.
  int SlotOf(const std::string& name) const {
    const SlotTable& slots = host_->slots();
    for (int id = 0; id < slots.size(); ++id) {
      if (slots.InUse(id) && name == slots[id].name) return id;
    }
    return -1;
  }

  BotClient& NewBot(const std::string& name, net::Address* address = nullptr) {
    bots_.push_back(host_->Bot(name, address));
    return *bots_.back();
  }

  // Joins a player and consumes, checking them exactly, the messages that the
  // join brings to it and to every player already in.
  BotClient& Join(const std::string& name, net::Address* address = nullptr) {
    const int id = host_->slots().LowestFree();
    std::vector<std::string> expected = {"[connection accepted]", "accept", "ok", "Connected .. ok", kOffer};
    std::vector<BotClient*> others;
    for (const auto& bot : bots_) {
      if (SlotOf(bot->name()) >= 0) others.push_back(bot.get());
    }
    for (int other = 0; other < host_->slots().size(); ++other) {
      if (!host_->slots().InUse(other)) continue;
      expected.push_back("connect " + std::to_string(other) + " " + host_->slots()[other].name);
    }
    BotClient& newcomer = NewBot(name, address);
    EXPECT_TRUE(newcomer.Connect(kLoopback, kServerPort));
    EXPECT_EQ(NextN(newcomer, expected.size()), expected) << name;
    const std::vector<std::string> told = {"connect " + std::to_string(id) + " " + name,
                                           "Connected player with name " + name};
    for (BotClient* other : others) EXPECT_EQ(NextN(*other, 2), told) << other->name();
    return newcomer;
  }

  // Every bot still in the game gets `from`'s chat line next: proof that
  // nothing else was sent to it before.
  void ExpectNothingBeforeChat(BotClient& from, const std::vector<BotClient*>& players) {
    ASSERT_TRUE(from.Send(protocol::MakeChat("sync")));
    EXPECT_EQ(Next(from), "ok");
    for (BotClient* p : players) EXPECT_EQ(Next(*p), from.name() + ": sync") << p->name();
  }

  // Declared before the bots: their links belong to its network.
  std::unique_ptr<SimulatedServer> host_;
  std::vector<std::unique_ptr<BotClient>> bots_;
};

TEST_F(ServerTest, HandshakeOfFirstAndSecondPlayer) {
  BotClient& alice = NewBot("alice");
  ASSERT_TRUE(alice.Connect(kLoopback, kServerPort));
  EXPECT_EQ(NextN(alice, 5),
            (std::vector<std::string>{"[connection accepted]", "accept", "ok", "Connected .. ok", kOffer}));

  BotClient& bob = NewBot("bob");
  ASSERT_TRUE(bob.Connect(kLoopback, kServerPort));
  EXPECT_EQ(NextN(bob, 6), (std::vector<std::string>{"[connection accepted]", "accept", "ok",
                                                     "Connected .. ok", kOffer, "connect 0 alice"}));
  EXPECT_EQ(NextN(alice, 2),
            (std::vector<std::string>{"connect 1 bob", "Connected player with name bob"}));
  // The fixed lines, each join followed by the line with its id and address.
  EXPECT_TRUE(std::regex_match(host_->console(),
                               std::regex("New player connected\nPlayer 0 joins from 127\\.0\\.0\\.1:[0-9]+\n"
                                          "New player name is alice\n"
                                          "New player connected\nPlayer 1 joins from 127\\.0\\.0\\.1:[0-9]+\n"
                                          "New player name is bob\n")))
      << host_->console();
}

TEST_F(ServerTest, NewcomerTakesLowestFreeSlotAndMeetsOthersInAscendingOrder) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  BotClient& carol = Join("carol");
  bob.Leave();
  EXPECT_EQ(Next(alice), "disconnect 1");
  EXPECT_EQ(Next(carol), "disconnect 1");

  BotClient& dave = NewBot("dave");
  ASSERT_TRUE(dave.Connect(kLoopback, kServerPort));
  EXPECT_EQ(NextN(dave, 7),
            (std::vector<std::string>{"[connection accepted]", "accept", "ok", "Connected .. ok", kOffer,
                                      "connect 0 alice", "connect 2 carol"}));
  for (BotClient* other : {&alice, &carol}) {
    EXPECT_EQ(NextN(*other, 2),
              (std::vector<std::string>{"connect 1 dave", "Connected player with name dave"}));
  }
  ExpectNothingBeforeChat(dave, {&alice, &carol, &dave});
}

TEST_F(ServerTest, GameMessagesAreAnsweredAndRelayedToEveryOtherPlayer) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  BotClient& carol = Join("carol");
  const struct {
    protocol::Message sent;
    const char* relayed;
  } rows[] = {
      {protocol::MakeMove(1.5f, -2.0f, 3.25f, 1), "move 1.500000 -2.000000 3.250000 1 1"},
      {protocol::MakeMove(0, 0, 0, 0), "move 0.000000 0.000000 0.000000 0 1"},
      {protocol::MakeDuck(1), "duck 1 1"},
      {protocol::MakeJump(), "jump 1"},
      {protocol::MakePos(7.0f, 8.5f, -9.0f), "pos 7.000000 8.500000 -9.000000 1"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(bob.Send(row.sent));
    EXPECT_EQ(Next(bob), "ok") << row.relayed;
    EXPECT_EQ(Next(alice), row.relayed);
    EXPECT_EQ(Next(carol), row.relayed);
  }
  // The mover hears only "ok": its next message is someone else's chat.
  ExpectNothingBeforeChat(alice, {&bob, &carol});
}

TEST_F(ServerTest, ChatIsRelayedToEveryoneIncludingSenderEvenWhenItStartsWithAKeyword) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  const char* lines[] = {"hello there", "move along", "disconnect me", "jump!",
                         "connect 5",   "name two words", "pos 1 2",   "duck"};
  for (const char* line : lines) {
    ASSERT_TRUE(bob.Send(protocol::MakeChat(line)));
    EXPECT_EQ(Next(bob), "ok") << line;
    EXPECT_EQ(Next(alice), std::string("bob: ") + line);
    EXPECT_EQ(Next(bob), std::string("bob: ") + line);
  }
  EXPECT_TRUE(host_->slots().InUse(1));
}

TEST_F(ServerTest, LeaverIsAnnouncedAndItsLaterMessagesAreIgnored) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  bob.Leave();
  EXPECT_EQ(Next(alice), "disconnect 1");
  // Its transport connection is still up, but it no longer holds a slot.
  ASSERT_TRUE(bob.Send(protocol::MakeChat("ghost")));
  ASSERT_TRUE(bob.Send(protocol::MakeMove(1, 2, 3, 1)));
  ASSERT_TRUE(bob.Send(protocol::MakeName("mallory")));
  // Bob's messages and Alice's come over different connections, which keep no
  // order between them: wait until the server has handled all of Bob's.
  const std::string ignored = "Ignored message from 127.0.0.1:";
  EXPECT_TRUE(host_->RunUntil([&] { return ConsoleCount(ignored) >= 3; }));
  EXPECT_EQ(ConsoleCount(ignored), 3u) << host_->console();
  ExpectNothingBeforeChat(alice, {&alice});
  EXPECT_FALSE(host_->slots().InUse(1));
}

TEST_F(ServerTest, RepeatedConnectIsAcceptedAgainInTheSameSlot) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  ASSERT_TRUE(bob.Send(protocol::MakeConnect()));
  EXPECT_EQ(Next(bob), "accept");
  EXPECT_TRUE(host_->slots().InUse(1));
  EXPECT_FALSE(host_->slots().InUse(2));
  ExpectNothingBeforeChat(bob, {&alice, &bob});
  bob.Leave();
  EXPECT_EQ(Next(alice), "disconnect 1");
  EXPECT_EQ(host_->slots().LowestFree(), 1);
}

// However a connection ends without "disconnect", the slot is freed and the
// others are told; a silent end is noticed after the transport's timeout.
TEST_F(ServerTest, ConnectionThatClosesOrBreaksWithoutDisconnectFreesTheSlot) {
  enum class End { kClosed, kVanished, kCutOff };
  const struct {
    const char* name;
    End end;
    net::Millis noticedWithinMs;  // simulated
  } rows[] = {
      {"transport closed", End::kClosed, 100},
      {"peer destroyed", End::kVanished, net::kLostPeerTimeoutMs + 1000},
      {"network cut both ways", End::kCutOff, net::kLostPeerTimeoutMs + 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Restart(kMaxPlayers);
    BotClient& alice = Join("alice");
    net::Address bobAt;
    BotClient& bob = Join("bob", &bobAt);
    BotClient& carol = Join("carol");
    const net::Millis endedAt = host_->network().Now();
    switch (row.end) {
      case End::kClosed: bob.CloseConnection(); break;
      case End::kVanished: bob.Vanish(); break;
      case End::kCutOff:
        host_->network().SetConditionsBothWays(bobAt, host_->link().address(), net::PathConditions{1, 0, 1, 0});
        break;
    }
    EXPECT_EQ(Next(alice, kLostConnectionGuardMs), "disconnect 1");
    EXPECT_LE(host_->network().Now() - endedAt, row.noticedWithinMs);
    EXPECT_EQ(Next(carol), "disconnect 1");
    EXPECT_EQ(host_->slots().LowestFree(), 1);
    ExpectNothingBeforeChat(alice, {&alice, &carol});
  }
}

TEST_F(ServerTest, ConnectWhenEverySlotIsTakenIsToldWhyAndClosed) {
  Restart(2);
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  BotClient& carol = NewBot("carol");
  ASSERT_TRUE(carol.Connect(kLoopback, kServerPort));
  EXPECT_EQ(NextN(carol, 3),
            (std::vector<std::string>{"[connection accepted]",
                                      "Server: the server is full (2/2 players); try again later", "[disconnected]"}));
  EXPECT_NE(host_->console().find("No free player slot for 127.0.0.1:"), std::string::npos);
  ExpectNothingBeforeChat(alice, {&alice, &bob});
}

TEST_F(ServerTest, OversizedInputIsCutToItsBuffer) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");

  const std::string longName(100, 'n');
  const std::string nameText = "name " + longName;
  ASSERT_TRUE(bob.SendRaw(nameText.data(), nameText.size()));  // no NUL either
  const std::string cut = longName.substr(0, protocol::kMaxNameChars);
  EXPECT_EQ(NextN(bob, 3), (std::vector<std::string>{"ok", "Connected .. ok", "connect 0 alice"}));
  EXPECT_EQ(NextN(alice, 2),
            (std::vector<std::string>{"connect 1 " + cut, "Connected player with name " + cut}));

  const std::string longChat(400, 'c');
  ASSERT_TRUE(bob.SendRaw(longChat.data(), longChat.size()));
  EXPECT_EQ(Next(bob), "ok");
  const std::string relay = Next(alice);
  EXPECT_EQ(relay, cut + ": " + longChat.substr(0, protocol::kMaxAnnouncementChars - cut.size() - 2));
  EXPECT_EQ(Next(bob), relay);

  const char withNul[] = "hi\0secret";
  ASSERT_TRUE(bob.SendRaw(withNul, sizeof withNul));
  EXPECT_EQ(Next(bob), "ok");
  EXPECT_EQ(Next(alice), cut + ": hi");
}

// Moves are sequenced, not all delivered: a burst beyond the move limit is
// thinned, but what arrives comes in order and the last position always
// arrives (sent again reliably once the mover stops).
TEST_F(ServerTest, BurstOfMovesArrivesInOrderAndEndsWithTheLast) {
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  constexpr int kBurst = 300;
  for (int k = 0; k < kBurst; ++k) ASSERT_TRUE(alice.Send(protocol::MakeMove(k, 0, 0, 1)));
  int last = -1;
  while (last < kBurst - 1) {
    const std::string line = Next(bob);
    ASSERT_EQ(line.rfind("move ", 0), 0u) << line;
    const int k = std::stoi(line.substr(5));
    ASSERT_GT(k, last) << line;
    ASSERT_EQ(line, "move " + std::to_string(k) + ".000000 0.000000 0.000000 1 0");
    last = k;
  }
}

// Hundreds of connections from another address, one port each, that never
// say "connect": the transport admits a few of them, and a normal client is
// still let in at its first attempt.
TEST(ServerLockOutTest, ManyConnectionsThatNeverJoinDoNotLockOthersOut) {
  constexpr int kAttempts = 500;
  constexpr std::uint16_t kFirstHostilePort = 1000;
  SimulatedServer host;
  std::vector<std::unique_ptr<net::MemoryLink>> hostile;
  for (int k = 0; k < kAttempts; ++k) {
    hostile.push_back(host.network().Open(At("127.0.0.2", static_cast<std::uint16_t>(kFirstHostilePort + k))));
    ASSERT_NE(hostile.back(), nullptr);
    ASSERT_TRUE(hostile.back()->Connect(kLoopback, kServerPort, net::kDefaultConnectAttempts,
                                        net::kDefaultConnectAttemptIntervalMs));
  }
  int connected = 0;
  int failed = 0;
  const auto countHostile = [&] {
    for (const auto& link : hostile) {
      while (net::Packet* p = link->Receive()) {
        connected += p->data[0] == net::ID_CONNECTION_REQUEST_ACCEPTED ? 1 : 0;
        failed += p->data[0] == net::ID_CONNECTION_ATTEMPT_FAILED ? 1 : 0;
        link->Release(p);
      }
    }
  };
  // Let the flood take every place it can before the normal client comes.
  ASSERT_TRUE(host.RunUntil([&] {
    countHostile();
    return connected >= kMaxJoiningPerHost;
  }));

  std::unique_ptr<BotClient> normal = host.Bot("normal");
  const net::Millis start = host.network().Now();
  EXPECT_TRUE(JoinOf(host, *normal));
  EXPECT_LT(host.network().Now() - start, net::kDefaultConnectAttemptIntervalMs) << "simulated ms to join";
  // Every hostile attempt runs its course; none gets in beyond the limit.
  ASSERT_TRUE(host.RunUntil([&] {
    countHostile();
    return connected + failed == kAttempts;
  }));
  EXPECT_EQ(connected, kMaxJoiningPerHost) << "connections the hostile address got";
  EXPECT_GT(host.link().refusedConnections(), 0);
}

// Over a network that loses (and duplicates and reorders) datagrams, chat
// still arrives whole and in order, moves never go backwards, and the last
// position always arrives.
TEST(ServerLossTest, EventsArriveOnceInOrderAndTheLastPositionArrives) {
  constexpr int kMoves = 60;
  constexpr int kChatLines = kDefaultChatBurst;
  const struct {
    const char* name;
    net::PathConditions path;
  } rows[] = {
      {"one datagram in ten lost, 10 ms each way", {0.10, 0, 10, 0}},
      {"one in five lost, one in ten twice, up to 30 ms late", {0.20, 0.10, 10, 20}},
      {"one in three lost", {0.33, 0, 25, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedServer host(kMaxPlayers, row.path);
    std::unique_ptr<BotClient> bob = host.Bot("bob");
    ASSERT_TRUE(JoinDespiteLoss(host, *bob));
    std::unique_ptr<BotClient> alice = host.Bot("alice");
    ASSERT_TRUE(JoinDespiteLoss(host, *alice));
    // Until alice's name is in: the moves of a player without one are not relayed.
    ASSERT_TRUE(host.RunUntil([&] { return host.slots().InUse(1) && std::strcmp(host.slots()[1].name, "alice") == 0; }));

    for (int k = 0; k < kMoves; ++k) {
      const bool last = k + 1 == kMoves;
      ASSERT_TRUE(alice->Send(protocol::MakeMove(static_cast<float>(k), 0, 0, 1),
                              last ? protocol::Urgency::kSettling : protocol::Urgency::kRoutine));
      if (k % (kMoves / kChatLines) == 0) {
        ASSERT_TRUE(alice->Send(protocol::MakeChat(std::to_string(k).c_str())));
      }
      host.Tick();
    }
    std::vector<std::string> chat;
    int lastMove = -1;
    EXPECT_TRUE(host.RunUntil(
        [&] {
          while (const std::optional<Incoming> in = bob->Receive(0)) {
            if (in->isEvent) continue;
            const protocol::ParsedAtClient parsed = protocol::ParseAtClient(in->text.c_str(), in->text.size() + 1);
            if (parsed.kind == protocol::ClientInbound::Move) {
              EXPECT_GE(static_cast<int>(parsed.x), lastMove) << "a move went backwards";
              lastMove = static_cast<int>(parsed.x);
            } else if (in->text.rfind("alice: ", 0) == 0) {
              chat.push_back(in->text);
            }
          }
          return chat.size() >= kChatLines && lastMove == kMoves - 1;
        },
        kLostConnectionGuardMs));
    std::vector<std::string> expected;
    for (int k = 0; k < kMoves; k += kMoves / kChatLines) expected.push_back("alice: " + std::to_string(k));
    EXPECT_EQ(chat, expected);
    EXPECT_EQ(lastMove, kMoves - 1);
    EXPECT_GT(host.network().lost(), 0);
  }
}

// A client written on ENet directly joins, then closes its connection as ENet
// does by default (with no data of ours): the server logs a departure, not a
// lost connection, and tells the others. Real sockets: what is judged is how
// the adapter reads ENet's own close.
TEST(ServerForeignClientTest, APlainEnetCloseIsALeaveNotALoss) {
  constexpr int kRealGuardMs = 5000;  // only a hang guard: each step comes in milliseconds
  constexpr int kServiceWaitMs = 10;
  testing::InProcessServer host;
  ASSERT_TRUE(host.started());
  host.RunInBackground();
  BotClient watcher("watcher");
  ASSERT_EQ(watcher.Join(kLoopback, host.port(), kRealGuardMs), bot::JoinResult::Joined);

  ASSERT_EQ(enet_initialize(), 0);
  ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
  ASSERT_NE(client, nullptr);
  ENetAddress server{};
  ASSERT_EQ(enet_address_set_host_ip(&server, kLoopback), 0);
  server.port = host.port();
  ENetPeer* peer = enet_host_connect(client, &server, 2, 0);
  ASSERT_NE(peer, nullptr);
  // Services the client until `done` holds; each turn waits for ENet's next
  // event up to kServiceWaitMs, so the turns bound the wait.
  const auto serviceUntil = [&](const std::function<bool(const ENetEvent&)>& done) {
    ENetEvent ev;
    for (int turn = 0; turn < kRealGuardMs / kServiceWaitMs; ++turn) {
      if (enet_host_service(client, &ev, kServiceWaitMs) <= 0) continue;
      const bool stop = done(ev);
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
      if (stop) return true;
    }
    return false;
  };
  ASSERT_TRUE(serviceUntil([](const ENetEvent& ev) { return ev.type == ENET_EVENT_TYPE_CONNECT; }));
  for (const char* text : {"connect", "name zed"}) {
    enet_peer_send(peer, 0, enet_packet_create(text, std::strlen(text) + 1, ENET_PACKET_FLAG_RELIABLE));
  }
  ASSERT_TRUE(serviceUntil([](const ENetEvent& ev) {
    return ev.type == ENET_EVENT_TYPE_RECEIVE &&
           std::string(reinterpret_cast<const char*>(ev.packet->data), ev.packet->dataLength - 1) == "Connected .. ok";
  }));
  enet_peer_disconnect(peer, 0);
  EXPECT_TRUE(serviceUntil([](const ENetEvent& ev) { return ev.type == ENET_EVENT_TYPE_DISCONNECT; }));
  enet_host_destroy(client);

  std::string line;
  while (line.rfind("disconnect ", 0) != 0) {
    const std::optional<Incoming> in = watcher.Receive(kRealGuardMs);
    if (!in) break;
    line = bot::Describe(*in);
  }
  EXPECT_EQ(line, "disconnect 1");
  host.StopBackground();
  const std::string console = host.console();
  EXPECT_TRUE(std::regex_search(console, std::regex("Player 1 zed \\(127\\.0\\.0\\.1:[0-9]+\\) left"))) << console;
  EXPECT_EQ(console.find("was lost"), std::string::npos) << console;
}

}  // namespace
}  // namespace orv::server
