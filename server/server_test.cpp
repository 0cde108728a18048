// The server over the real transport on loopback: in-process server, in-process
// bot clients, the test's thread driving both.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_client.h"
#include "protocol/messages.h"
#include "net/lossy_proxy.h"
#include "server/test_harness.h"

namespace orv::server {
namespace {

using bot::BotClient;
using bot::Incoming;
using Clock = std::chrono::steady_clock;

constexpr int kGuardMs = 5000;          // only a hang guard: expected things come in milliseconds
constexpr int kLostConnectionGuardMs = 20000;  // the transport notices a silent peer after ~5 s
constexpr char kLoopback[] = "127.0.0.1";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(kMaxPlayers, 0); }

  void Restart(int maxPlayers, int connections) {
    bots_.clear();
    host_ = std::make_unique<testing::InProcessServer>(maxPlayers, connections);
    ASSERT_TRUE(host_->started());
  }

  // Drives the server until `bot` has a message or event, as the line that
  // Describe gives for it; "<nothing>" when the guard runs out.
  std::string Next(BotClient& bot, int guardMs = kGuardMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(guardMs);
    while (Clock::now() < end) {
      host_->Pass(1);
      if (std::optional<Incoming> in = bot.Receive(0)) return bot::Describe(*in);
    }
    return "<nothing>";
  }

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

  // Joins a player and consumes, checking them exactly, the messages that the
  // join brings to it and to every player already in.
  BotClient& Join(const std::string& name) {
    const int id = host_->slots().LowestFree();
    std::vector<std::string> expected = {"[connection accepted]", "accept", "ok", "Connected .. ok"};
    std::vector<BotClient*> others;
    for (const auto& bot : bots_) {
      if (SlotOf(bot->name()) >= 0) others.push_back(bot.get());
    }
    for (int other = 0; other < host_->slots().size(); ++other) {
      if (!host_->slots().InUse(other)) continue;
      expected.push_back("connect " + std::to_string(other) + " " + host_->slots()[other].name);
    }
    bots_.push_back(std::make_unique<BotClient>(name));
    BotClient& newcomer = *bots_.back();
    EXPECT_TRUE(newcomer.Connect(kLoopback, host_->port()));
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

  std::unique_ptr<testing::InProcessServer> host_;
  std::vector<std::unique_ptr<BotClient>> bots_;
};

TEST_F(ServerTest, HandshakeOfFirstAndSecondPlayer) {
  bots_.push_back(std::make_unique<BotClient>("alice"));
  BotClient& alice = *bots_.back();
  ASSERT_TRUE(alice.Connect(kLoopback, host_->port()));
  EXPECT_EQ(NextN(alice, 4),
            (std::vector<std::string>{"[connection accepted]", "accept", "ok", "Connected .. ok"}));

  bots_.push_back(std::make_unique<BotClient>("bob"));
  BotClient& bob = *bots_.back();
  ASSERT_TRUE(bob.Connect(kLoopback, host_->port()));
  EXPECT_EQ(NextN(bob, 5), (std::vector<std::string>{"[connection accepted]", "accept", "ok",
                                                     "Connected .. ok", "connect 0 alice"}));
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

  bots_.push_back(std::make_unique<BotClient>("dave"));
  BotClient& dave = *bots_.back();
  ASSERT_TRUE(dave.Connect(kLoopback, host_->port()));
  EXPECT_EQ(NextN(dave, 6),
            (std::vector<std::string>{"[connection accepted]", "accept", "ok", "Connected .. ok",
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
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kGuardMs);
  while (ConsoleCount(ignored) < 3 && Clock::now() < end) host_->Pass(1);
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

TEST_F(ServerTest, ConnectionThatClosesOrBreaksWithoutDisconnectFreesTheSlot) {
  for (const bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "peer destroyed" : "transport closed");
    Restart(kMaxPlayers, 0);
    BotClient& alice = Join("alice");
    BotClient& bob = Join("bob");
    BotClient& carol = Join("carol");
    if (vanish) {
      bob.Vanish();
    } else {
      bob.CloseConnection();
    }
    EXPECT_EQ(Next(alice, kLostConnectionGuardMs), "disconnect 1");
    EXPECT_EQ(Next(carol), "disconnect 1");
    EXPECT_EQ(host_->slots().LowestFree(), 1);
    ExpectNothingBeforeChat(alice, {&alice, &carol});
  }
}

TEST_F(ServerTest, ConnectWhenEverySlotIsTakenIsToldWhyAndClosed) {
  Restart(2, 4);
  BotClient& alice = Join("alice");
  BotClient& bob = Join("bob");
  bots_.push_back(std::make_unique<BotClient>("carol"));
  BotClient& carol = *bots_.back();
  ASSERT_TRUE(carol.Connect(kLoopback, host_->port()));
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

// One process on another loopback address opens connection after connection
// and never says "connect"; the server must still let a normal client in.
TEST(ServerLockOutTest, ManyConnectionsThatNeverJoinDoNotLockOthersOut) {
  constexpr int kAttempts = 500;
  testing::InProcessServer host;
  ASSERT_TRUE(host.started());
  host.RunInBackground();
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress local{};
  ASSERT_EQ(enet_address_set_host_ip(&local, "127.0.0.2"), 0);
  ENetAddress server{};
  ASSERT_EQ(enet_address_set_host_ip(&server, kLoopback), 0);
  server.port = host.port();
  // One socket per attempt, as the transport keeps one connection per address and port.
  std::vector<ENetHost*> hostile;
  for (int k = 0; k < kAttempts; ++k) {
    ENetHost* h = enet_host_create(&local, 1, 2, 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(enet_host_connect(h, &server, 2, 0), nullptr);
    hostile.push_back(h);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  std::thread pump([&] {
    ENetEvent ev;
    while (!stop.load()) {
      for (ENetHost* h : hostile) {
        while (enet_host_service(h, &ev, 0) > 0) {
          if (ev.type == ENET_EVENT_TYPE_CONNECT) ++connected;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Let the flood take every place it can before the normal client comes.
  const Clock::time_point floodEnd = Clock::now() + std::chrono::milliseconds(kGuardMs);
  while (connected.load() < kMaxJoiningPerHost && Clock::now() < floodEnd) std::this_thread::yield();

  BotClient normal("normal");
  const Clock::time_point start = Clock::now();
  const bot::JoinResult joined = normal.Join(kLoopback, host.port(), kGuardMs);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  pump.join();
  for (ENetHost* h : hostile) enet_host_destroy(h);
  host.StopBackground();
  EXPECT_EQ(joined, bot::JoinResult::Joined);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(connected.load(), kMaxJoiningPerHost) << "connections the hostile address got";
}

// Over a network that loses one datagram in ten, chat still arrives whole and
// in order, moves never go backwards, and the last position always arrives.
TEST(ServerLossTest, EventsArriveOnceInOrderAndTheLastPositionArrives) {
  constexpr int kMoves = 60;
  constexpr int kChatLines = kDefaultChatBurst;
  constexpr int kJoinGuardMs = 15000;
  testing::InProcessServer host;
  ASSERT_TRUE(host.started());
  host.RunInBackground();
  net::LossyProxy proxy;
  net::ProxyConfig config;
  config.serverPort = host.port();
  config.lossRatio = 0.10;
  config.delayMs = 10;
  ASSERT_TRUE(proxy.Start(config));
  BotClient bob("bob");
  ASSERT_EQ(bob.Join(kLoopback, proxy.port(), kJoinGuardMs), bot::JoinResult::Joined);
  BotClient alice("alice");
  ASSERT_EQ(alice.Join(kLoopback, proxy.port(), kJoinGuardMs), bot::JoinResult::Joined);

  for (int k = 0; k < kMoves; ++k) {
    const bool last = k + 1 == kMoves;
    ASSERT_TRUE(alice.Send(protocol::MakeMove(static_cast<float>(k), 0, 0, 1),
                           last ? protocol::Urgency::kSettling : protocol::Urgency::kRoutine));
    if (k % (kMoves / kChatLines) == 0) {
      ASSERT_TRUE(alice.Send(protocol::MakeChat(std::to_string(k).c_str())));
    }
  }
  std::vector<std::string> chat;
  int lastMove = -1;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kLostConnectionGuardMs);
  while ((chat.size() < kChatLines || lastMove < kMoves - 1) && Clock::now() < end) {
    const std::optional<Incoming> in = bob.Receive(10);
    if (!in || in->isEvent) continue;
    const protocol::ParsedAtClient parsed = protocol::ParseAtClient(in->text.c_str(), in->text.size() + 1);
    if (parsed.kind == protocol::ClientInbound::Move) {
      EXPECT_GE(static_cast<int>(parsed.x), lastMove) << "a move went backwards";
      lastMove = static_cast<int>(parsed.x);
    } else if (in->text.rfind("alice: ", 0) == 0) {
      chat.push_back(in->text);
    }
  }
  host.StopBackground();
  std::vector<std::string> expected;
  for (int k = 0; k < kMoves; k += kMoves / kChatLines) expected.push_back("alice: " + std::to_string(k));
  EXPECT_EQ(chat, expected);
  EXPECT_EQ(lastMove, kMoves - 1);
  EXPECT_GT(proxy.lost(), 0);
}

// A client written on ENet directly joins, then closes its connection as ENet
// does by default (with no data of ours): the server logs a departure, not a
// lost connection, and tells the others at once.
TEST(ServerForeignClientTest, APlainEnetCloseIsALeaveNotALoss) {
  testing::InProcessServer host;
  ASSERT_TRUE(host.started());
  host.RunInBackground();
  BotClient watcher("watcher");
  ASSERT_EQ(watcher.Join(kLoopback, host.port(), kGuardMs), bot::JoinResult::Joined);

  ASSERT_EQ(enet_initialize(), 0);
  ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
  ASSERT_NE(client, nullptr);
  ENetAddress server{};
  ASSERT_EQ(enet_address_set_host_ip(&server, kLoopback), 0);
  server.port = host.port();
  ENetPeer* peer = enet_host_connect(client, &server, 2, 0);
  ASSERT_NE(peer, nullptr);
  // Services the client until `done` holds or the guard runs out.
  const auto serviceUntil = [&](const std::function<bool(const ENetEvent&)>& done) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kGuardMs);
    ENetEvent ev;
    while (Clock::now() < end) {
      if (enet_host_service(client, &ev, 10) <= 0) continue;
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

  const Clock::time_point closedAt = Clock::now();
  std::string line;
  while (line.rfind("disconnect ", 0) != 0) {
    const std::optional<Incoming> in = watcher.Receive(kGuardMs);
    if (!in) break;
    line = bot::Describe(*in);
  }
  EXPECT_EQ(line, "disconnect 1");
  EXPECT_LT(Clock::now() - closedAt, std::chrono::milliseconds(net::kLostPeerTimeoutMs / 2));
  host.StopBackground();
  const std::string console = host.console();
  EXPECT_TRUE(std::regex_search(console, std::regex("Player 1 zed \\(127\\.0\\.0\\.1:[0-9]+\\) left"))) << console;
  EXPECT_EQ(console.find("was lost"), std::string::npos) << console;
}

}  // namespace
}  // namespace orv::server
