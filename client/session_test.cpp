// The session in simulated time: its link is an endpoint of the in-memory
// network, its clock is the network's, and no thread runs; the test runs the
// sender side and the receive side one step at a time, playing the server on
// another endpoint. The real transport and the real threads are tested in
// session_threads_test.cpp.
#include "client/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/receive.h"
#include "client/test_world.h"
#include "net/memory_link.h"
#include "protocol/delivery.h"
#include "protocol/extension.h"
#include "protocol/messages.h"
#include "server/server.h"

namespace orv::client {
namespace {

constexpr net::Millis kGuardMs = 60000;  // simulated time: a limit only, never waited for
constexpr net::Millis kLoopMs = 10;      // one iteration of the script loop, and the tests' step
constexpr std::uint64_t kUsPerMs = 1000;

std::string TextOf(const void* data, std::size_t length) {
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, length));
}

// The session's link: an endpoint of the network that notes every send.
class RecordingLink final : public net::Link {
 public:
  struct Sent {
    std::string text;
    net::Delivery delivery;
  };
  explicit RecordingLink(std::unique_ptr<net::MemoryLink> inner) : inner_(std::move(inner)) {}

  bool Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) override {
    return inner_->Connect(host, port, attempts, intervalMs);
  }
  net::Packet* Receive() override { return inner_->Receive(); }
  void Release(net::Packet* packet) override { inner_->Release(packet); }
  bool WaitForPacket(int timeoutMs) override { return inner_->WaitForPacket(timeoutMs); }
  bool Send(const void* data, std::size_t length, const net::Delivery& delivery, const net::Address& to) override {
    sent.push_back({TextOf(data, length), delivery});
    return inner_->Send(data, length, delivery, to);
  }
  std::size_t SendToMany(const void* data, std::size_t length, const net::Delivery& delivery,
                         const net::Address* to, std::size_t count) override {
    return inner_->SendToMany(data, length, delivery, to, count);
  }
  void Flush() override { inner_->Flush(); }
  void Close(const net::Address& to) override { inner_->Close(to); }
  void Drop(const net::Address& to) override { inner_->Drop(to); }

  std::vector<Sent> sent;

 private:
  std::unique_ptr<net::MemoryLink> inner_;
};

// What reached the server: a payload with how it travelled.
struct AtServer {
  std::string text;
  bool reliable = true;
  std::uint8_t channel = 0;
};

net::EndpointSettings ServerSettings() {
  net::EndpointSettings settings;
  settings.maxIncoming = 4;
  return settings;
}

// One client and a server on one simulated network, with the client's records.
class SteppedWorld {
 public:
  explicit SteppedWorld(std::uint32_t seed = 1)
      : network_(seed),
        server_(network_.Open(ServerSettings())),
        session_(state_, events_, players_, chat_, Options()) {
    std::strcpy(state_.config.serverHost, "127.0.0.1");
    state_.config.serverPort = server_->address().port;
    std::strcpy(state_.config.playerName, "Me");
  }

  std::uint64_t NowUs() const { return static_cast<std::uint64_t>(network_.Now()) * kUsPerMs; }
  // The sender side sends what was posted, time passes, the receive side
  // takes what arrived.
  void Step(net::Millis ms = kLoopMs) {
    session_.SenderStep(NowUs());
    network_.Step(ms);
    session_.ReceiveStep(NowUs());
  }
  bool StepUntil(const std::function<bool()>& done, net::Millis guardMs = kGuardMs) {
    const net::Millis end = network_.Now() + guardMs;
    while (!done()) {
      if (network_.Now() >= end) return false;
      Step();
    }
    return true;
  }
  // Every payload that reached the server so far; events only note the client.
  std::vector<AtServer> TakeAtServer() {
    std::vector<AtServer> got;
    while (net::Packet* packet = server_->Receive()) {
      client_ = packet->systemAddress;
      if (!protocol::IsTransportEvent(packet->data.data(), packet->length())) {
        got.push_back({TextOf(packet->data.data(), packet->length()), !packet->unreliable, packet->channel});
      } else {
        eventsAtServer_.push_back(packet->data[0]);
      }
      server_->Release(packet);
    }
    return got;
  }
  // The next payload at the server, stepping until it comes.
  std::optional<AtServer> NextAtServer() {
    StepUntil([&] {
      for (AtServer& one : TakeAtServer()) pending_.push_back(one);
      return !pending_.empty();
    });
    if (pending_.empty()) return std::nullopt;
    const AtServer next = pending_.front();
    pending_.erase(pending_.begin());
    return next;
  }
  std::string NextText() {
    const std::optional<AtServer> next = NextAtServer();
    return next ? next->text : "";
  }
  void ServerSend(const protocol::Message& message) {
    ASSERT_TRUE(server_->Send(message.data(), message.size(), net::Delivery{}, client_));
  }
  // Starts the session and plays the server's side of the hand-shake.
  void Join() {
    session_.Start(game_);
    ASSERT_EQ(NextText(), "connect");
    ServerSend(protocol::MakeAccept());
    ASSERT_EQ(NextText(), "name Me");
    ASSERT_TRUE(StepUntil([this] { return state_.accepted == 1; }));
  }
  void Sample(float x, int ducking = 0, int inAir = 0) {
    platform::ScopedLock guard(state_.sampleLock);
    state_.sample = LocalSample{x, 0, 0, 1, ducking, inAir};
  }
  // A sample that carries a pose, as the loop takes one while "car" is taken.
  void Pose(int heading, std::uint32_t model) {
    platform::ScopedLock guard(state_.sampleLock);
    state_.poseSample.posed = true;
    state_.poseSample.pose = {heading, model};
  }
  void Type(const char* line) {
    platform::ScopedLock guard(state_.chatLock);
    std::strcpy(state_.chatOutLine, line);
    state_.chatState = kChatReady;
  }
  std::vector<RecordingLink::Sent> TakeSent() {
    std::vector<RecordingLink::Sent> sent;
    sent.swap(link_->sent);
    return sent;
  }

  testing::KeptLog log_;
  testing::TestWorld game_;  // the game, as far as the session shows anything
  net::MemoryNetwork network_;
  std::unique_ptr<net::MemoryLink> server_;
  net::Address client_;
  ClientState state_;
  EventQueue events_{[this] { return NowUs(); }};
  RemotePlayers players_;
  ChatHistory chat_;
  std::shared_ptr<RecordingLink> link_;  // the latest start's
  Session session_;

 private:
  SessionOptions Options() {
    SessionOptions options;
    options.makeLink = [this] {
      link_ = std::make_shared<RecordingLink>(network_.Open());
      return link_;
    };
    options.clock = [this] { return NowUs(); };
    options.threads = NetworkThreads::kNone;
    return options;
  }
  std::vector<AtServer> pending_;

 public:
  std::vector<std::uint8_t> eventsAtServer_;  // the transport's events at the server, in order
};

TEST(SessionStepped, JoinsPlaysAndSaysGoodbye) {
  SteppedWorld world;
  world.session_.Start(world.game_);
  world.session_.Start(world.game_);  // F1 again before the answer: the first connection is released
  EXPECT_EQ(world.game_.printed, std::vector<std::string>({"MultiPlayer starting", "MultiPlayer starting"}));
  std::string text;
  while ((text = world.NextText()) == "connect") world.ServerSend(protocol::MakeAccept());
  ASSERT_EQ(text, "name Me");
  ASSERT_TRUE(world.StepUntil([&] { return world.state_.accepted == 1; }));

  world.ServerSend(protocol::MakeConnectAbout(2, "Bob"));
  world.ServerSend(protocol::MakeConnectedOk());
  ASSERT_TRUE(world.StepUntil([&] { return world.chat_.Snapshot().line[15][0] != '\0'; }));
  EXPECT_STREQ(world.chat_.Snapshot().line[15], "Connected .. ok");
  PendingEvent event;
  ASSERT_TRUE(world.events_.Take(&event));
  EXPECT_EQ(event.playerId, 2);

  // A move travels unreliably on the move channel, a duck reliably on the
  // event channel.
  world.Sample(1, 1);
  world.session_.StartSendPass();
  const std::optional<AtServer> move = world.NextAtServer();
  ASSERT_TRUE(move);
  EXPECT_EQ(move->text, "move 1.000000 0.000000 0.000000 1");
  EXPECT_FALSE(move->reliable);
  EXPECT_EQ(move->channel, protocol::kMoveChannel);
  const std::optional<AtServer> duck = world.NextAtServer();
  ASSERT_TRUE(duck);
  EXPECT_EQ(duck->text, "duck 1");
  EXPECT_TRUE(duck->reliable);
  EXPECT_EQ(duck->channel, protocol::kEventChannel);

  world.session_.Finish();
  EXPECT_FALSE(world.session_.Started());
  EXPECT_EQ(world.NextText(), "disconnect");
  EXPECT_GE(world.state_.messagesReceived.load(), 3u);  // "accept", the join, the chat line at least
  EXPECT_EQ(world.state_.networkThreadsStarted.load(), 0u);
}

// Against a server that follows the base protocol (this test's own, which
// answers the hand-shake as that protocol says, acknowledges with "ok" and
// relays chat, some of it looking like the extension), our client sends
// exactly the base protocol's bytes: nothing of the extension, and nothing
// such a server would show as chat but the lines the player typed.
TEST(SessionStepped, AgainstABaseServerOnlyTheBaseProtocolIsSent) {
  SteppedWorld world;
  std::vector<AtServer> received;
  const auto next = [&world, &received] {
    const std::optional<AtServer> got = world.NextAtServer();
    if (got) received.push_back(*got);
    return got ? got->text : "<nothing>";
  };
  world.session_.Start(world.game_);
  ASSERT_EQ(next(), "connect");
  world.ServerSend(protocol::MakeAccept());
  ASSERT_EQ(next(), "name Me");
  for (const protocol::Message& m :
       {protocol::MakeOk(), protocol::MakeConnectedOk(), protocol::MakeConnectAbout(2, "Bob"),
        protocol::MakeConnectedPlayer("Bob"), protocol::MakeChatRelay("Bob", "ok ext 1 car screen"),
        protocol::MakeChatRelay("okay", "ext 1 car")}) {
    world.ServerSend(m);
  }
  ASSERT_TRUE(world.StepUntil([&] { return std::strcmp(world.chat_.Snapshot().line[15], "okay: ext 1 car") == 0; }));
  EXPECT_STREQ(world.chat_.Snapshot().line[14], "Bob: ok ext 1 car screen");
  world.Sample(1, 1);
  world.Pose(90, kDefaultCarModel);  // a pose in the sample goes to no base server
  world.Type("ext 1 car screen");  // typed: it must stay chat
  world.session_.StartSendPass();
  for (int k = 0; k < 3; ++k) {
    next();
    world.ServerSend(protocol::MakeOk());
  }
  world.Type("hello");
  world.session_.StartSendPass();
  next();
  next();
  world.session_.Finish();
  next();
  world.StepUntil([] { return false; }, 1000);  // anything more would arrive by now
  for (const AtServer& late : world.TakeAtServer()) received.push_back(late);

  std::vector<std::string> texts;
  for (const AtServer& r : received) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"connect", "name Me", "move 1.000000 0.000000 0.000000 1", "duck 1",
                                             "ext 1 car screen ", "move 1.000000 0.000000 0.000000 1", "hello",
                                             "disconnect"}));
  EXPECT_EQ(world.state_.serverFeatures, 0u);
  for (const RecordingLink::Sent& sent : world.link_->sent) {
    EXPECT_NE(protocol::ParseAtServer(sent.text.c_str()).kind, protocol::Kind::Ext) << sent.text;
  }
}

// Our client and our server's own logic on one network: the server's offer
// is taken and the server remembers both features, while nobody sees a line
// of it: no chat at either side.
TEST(SessionStepped, OurClientAndOurServerAgreeOnTheExtension) {
  SteppedWorld world;
  std::ostringstream console;
  server::Server ours(*world.server_, console, server::ServerSettings(), [&world] { return world.network_.Now(); });
  world.session_.Start(world.game_);
  const auto run = [&](const std::function<bool()>& done) {
    return world.StepUntil([&] {
      ours.RunPass(0);
      return done();
    });
  };
  ASSERT_TRUE(run([&] { return ours.PlayerHasFeature(0, protocol::Feature::kScreen); }));
  EXPECT_TRUE(ours.PlayerHasFeature(0, protocol::Feature::kCar));
  EXPECT_EQ(world.state_.serverFeatures, protocol::FeatureSet::All().bits());
  EXPECT_EQ(ours.counters().received[server::CountIndex(protocol::Kind::Ext)], 1);
  EXPECT_EQ(ours.counters().received[server::CountIndex(protocol::Kind::Chat)], 0);
  EXPECT_EQ(console.str().find("Chat"), std::string::npos);
  for (std::size_t line = 0; line < kChatHistoryLines; ++line) {
    EXPECT_EQ(std::string(world.chat_.Snapshot().line[line]).rfind("ok ", 0), std::string::npos);
  }
  world.session_.Finish();
}

// Our own server's offer: answered once, reliably in order with the events,
// and forgotten when the player presses F1 again.
TEST(SessionStepped, OurServersOfferIsTakenOnceAndForgottenOnTheNextStart) {
  SteppedWorld world;
  world.Join();
  if (::testing::Test::HasFatalFailure()) return;
  world.ServerSend(protocol::MakeOk());
  world.ServerSend(protocol::MakeConnectedOk());
  world.ServerSend(protocol::MakeOffer(protocol::FeatureSet::All()));
  world.ServerSend(protocol::MakeOffer(protocol::FeatureSet::All()));
  const std::optional<AtServer> take = world.NextAtServer();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->text, "ext 1 car screen");
  EXPECT_TRUE(take->reliable);
  EXPECT_EQ(take->channel, protocol::kEventChannel);
  EXPECT_EQ(world.state_.serverFeatures, protocol::FeatureSet::All().bits());
  world.StepUntil([] { return false; }, 1000);
  EXPECT_TRUE(world.TakeAtServer().empty());  // the second offer got nothing
  EXPECT_STREQ(world.chat_.Snapshot().line[15], "Connected .. ok");

  world.session_.Start(world.game_);
  EXPECT_EQ(world.state_.serverFeatures, 0u);
}

// A "screen" message of our server reaches the wanted screen state; one
// before the feature was taken does not.
TEST(SessionStepped, ScreenMessagesOfATakenFeatureReachTheScreenState) {
  SteppedWorld world;
  world.Join();
  if (::testing::Test::HasFatalFailure()) return;
  protocol::Message early, hud;
  ASSERT_TRUE(protocol::MakeFeatureMessage(protocol::Feature::kScreen, "hud 1 Early", &early));
  ASSERT_TRUE(protocol::MakeFeatureMessage(protocol::Feature::kScreen, "hud 2 Round 3", &hud));
  world.ServerSend(early);
  world.ServerSend(protocol::MakeOffer(protocol::FeatureSet::All()));
  ASSERT_TRUE(world.NextAtServer());  // the take
  world.ServerSend(hud);
  std::uint64_t version = 0;
  ScreenState seen;
  ASSERT_TRUE(world.StepUntil([&] { return world.state_.screen.CopyIfChanged(&version, &seen) && !seen.hud[1].empty(); }));
  EXPECT_EQ(seen.hud[0], "");
  EXPECT_EQ(seen.hud[1], "Round 3");
}

// With "car" taken, the pose goes reliably in order with the events, and the
// server's relays of the others' poses are kept until they leave; a new start
// forgets both sides'.
TEST(SessionStepped, PosesGoToAServerThatTookCarAndTheOthersPosesAreKeptUntilTheyLeave) {
  SteppedWorld world;
  world.Join();
  if (::testing::Test::HasFatalFailure()) return;
  world.ServerSend(protocol::MakeConnectAbout(2, "Bob"));
  world.ServerSend(protocol::MakeOffer(protocol::FeatureSet::All()));
  ASSERT_EQ(world.NextText(), "ext 1 car screen");
  world.Sample(1);
  world.Pose(90, kDefaultCarModel);
  world.session_.StartSendPass();
  ASSERT_EQ(world.NextText(), "move 1.000000 0.000000 0.000000 1");
  const std::optional<AtServer> pose = world.NextAtServer();
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->text, "ext car 90 1264341792");
  EXPECT_TRUE(pose->reliable);
  EXPECT_EQ(pose->channel, protocol::kEventChannel);

  protocol::Message relay;
  ASSERT_TRUE(protocol::MakeFeatureMessage(protocol::Feature::kCar, "2 45 1264341792", &relay));
  world.ServerSend(relay);
  protocol::CarPose bobs;
  ASSERT_TRUE(world.StepUntil([&] { return world.players_.Poses().Get(2, &bobs); }));
  EXPECT_EQ(bobs, (protocol::CarPose{45, kDefaultCarModel}));
  world.ServerSend(protocol::MakeDisconnectOf(2));
  ASSERT_TRUE(world.StepUntil([&] { return !world.players_.Poses().Get(2, &bobs); }));
  world.ServerSend(relay);
  ASSERT_TRUE(world.StepUntil([&] { return world.players_.Poses().Get(2, &bobs); }));
  for (std::size_t line = 0; line < kChatHistoryLines; ++line) {
    EXPECT_EQ(std::string(world.chat_.Snapshot().line[line]).find("ext"), std::string::npos);
  }

  world.session_.Start(world.game_);
  EXPECT_FALSE(world.players_.Poses().Get(2, &bobs));
  platform::ScopedLock guard(world.state_.sampleLock);
  EXPECT_FALSE(world.state_.sentPose.sent);
}

// Moves may be lost on the way; once no move has followed the newest for
// kSettleAfterUs, it goes again reliably on the move channel, once.
TEST(SessionStepped, TheLastMoveGoesAgainReliablyOnceNoMoveFollowsForTheSettlingTime) {
  SteppedWorld world;
  world.Join();
  if (::testing::Test::HasFatalFailure()) return;
  const auto settled = [&world] {
    int count = 0;
    for (const RecordingLink::Sent& sent : world.TakeSent()) {
      if (sent.text.rfind("move ", 0) == 0 && sent.delivery.reliable) {
        EXPECT_EQ(sent.delivery.channel, protocol::kMoveChannel);
        ++count;
      }
    }
    return count;
  };
  const struct {
    const char* name;
    std::int64_t receiveAfterUs;  // when the receive side looks, from the sending of the move
    int settles;
  } rows[] = {
      {"just before the settling time", static_cast<std::int64_t>(kSettleAfterUs) - 1, 0},
      {"at the settling time", static_cast<std::int64_t>(kSettleAfterUs), 1},
      {"long after", 40 * static_cast<std::int64_t>(kSettleAfterUs), 1},
      {"the clock read just before the sender stamped the move", -1, 0},
  };
  std::uint64_t t = world.NowUs() + kSettleAfterUs;
  float x = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world.Sample(++x);
    world.session_.StartSendPass();
    world.session_.SenderStep(t);
    world.TakeSent();
    world.session_.ReceiveStep(static_cast<std::uint64_t>(static_cast<std::int64_t>(t) + row.receiveAfterUs));
    EXPECT_EQ(settled(), row.settles);
    world.session_.ReceiveStep(t + 100 * kSettleAfterUs);  // settled by now, whatever the row did
    EXPECT_EQ(settled(), 1 - row.settles);
    world.session_.ReceiveStep(t + 200 * kSettleAfterUs);  // and never twice
    EXPECT_EQ(settled(), 0);
    t += 300 * kSettleAfterUs;
  }
  // A player who keeps moving never settles: every move goes unreliably.
  for (int pass = 0; pass < 100; ++pass) {
    world.Sample(++x);
    world.session_.StartSendPass();
    world.session_.SenderStep(t);
    t += kSettleAfterUs / 2;
    world.session_.ReceiveStep(t);
  }
  EXPECT_EQ(settled(), 0);
}

// Under loss, duplication and reordering, what the player does reaches the
// server: every duck, jump and chat line once and in order, positions never
// older than the last one seen, and where the player stopped.
TEST(SessionStepped, ABadNetworkKeepsEventsInOrderAndTheLastPositionArrives) {
  const struct {
    const char* name;
    net::PathConditions path;
  } rows[] = {
      {"lossy", {0.3, 0, 10, 0}},
      {"duplicating and reordering", {0, 0.3, 10, 30}},
      {"everything at once", {0.3, 0.2, 10, 30}},
  };
  constexpr int kPasses = 300;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SteppedWorld world(7);
    world.network_.SetDefaultConditions(row.path);
    world.Join();
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> events;
    int ducking = 0;
    int inAir = 0;
    for (int pass = 1; pass <= kPasses; ++pass) {
      if (pass % 37 == 0) {
        ducking = 1 - ducking;
        events.push_back("duck " + std::to_string(ducking));
      }
      if (pass % 23 == 0) {
        inAir = 1 - inAir;
        events.push_back("jump");
      }
      world.Sample(static_cast<float>(pass), ducking, inAir);
      if (pass % 50 == 0) {
        const std::string line = "line " + std::to_string(pass);
        world.Type(line.c_str());
        events.push_back(line);
      }
      world.session_.StartSendPass();
      world.Step(kLoopMs);
    }
    world.Step(1000);  // the player stands still: the last move settles
    world.session_.Finish();
    events.push_back("disconnect");

    std::vector<std::string> eventsAtServer;
    float newest = 0;
    ASSERT_TRUE(world.StepUntil([&] {
      for (const AtServer& got : world.TakeAtServer()) {
        if (got.text.rfind("move ", 0) != 0) {
          eventsAtServer.push_back(got.text);
          continue;
        }
        const float x = std::stof(got.text.substr(5));
        EXPECT_GE(x, newest) << got.text;  // the same again: the settled one
        newest = x;
      }
      return !eventsAtServer.empty() && eventsAtServer.back() == "disconnect" && newest == kPasses;
    })) << "events " << eventsAtServer.size() << " of " << events.size() << ", newest move " << newest;
    EXPECT_EQ(eventsAtServer, events);
  }
}

// However the connection ends, the mode ends with the reason the script loop
// will show.
TEST(SessionStepped, TheEndOfTheConnectionEndsTheModeWithItsReason) {
  const struct {
    const char* name;
    std::function<void(SteppedWorld&)> end;
    ModeEnd why;
  } rows[] = {
      {"the server ends the game", [](SteppedWorld& w) { w.ServerSend(protocol::MakeDisconnectOf(999)); },
       ModeEnd::EndedByServer},
      {"the server closes the connection", [](SteppedWorld& w) { w.server_->Close(w.client_); },
       ModeEnd::ClosedByServer},
      {"the server vanishes", [](SteppedWorld& w) { w.server_.reset(); }, ModeEnd::ConnectionLost},
      {"the path is cut",
       [](SteppedWorld& w) {
         w.network_.SetConditionsBothWays(w.client_, w.server_->address(), net::PathConditions{1, 0, 1, 0});
       },
       ModeEnd::ConnectionLost},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SteppedWorld world;
    world.Join();
    if (::testing::Test::HasFatalFailure()) return;
    row.end(world);
    // The player goes on moving meanwhile; nothing waits for the network.
    ASSERT_TRUE(world.StepUntil([&] {
      world.session_.StartSendPass();
      return world.state_.modeEnd != static_cast<int>(ModeEnd::None);
    }));
    EXPECT_EQ(world.state_.modeEnd, static_cast<int>(row.why));
    EXPECT_EQ(world.state_.accepted, 0);
  }
}

// Nobody answers: after every attempt ("7 attempts, 500 ms apart") the line
// goes on screen, and F1 may start again.
TEST(SessionStepped, AnUnansweredConnectionIsShownAndAnotherStartJoins) {
  SteppedWorld world;
  const int serverPort = world.state_.config.serverPort;
  world.state_.config.serverPort = serverPort + 100;  // nobody there
  world.session_.Start(world.game_);
  const std::uint64_t startedUs = world.NowUs();
  char notice[kNoticeSize];
  ASSERT_TRUE(world.StepUntil([&] { return world.state_.notice.Take(notice); }));
  EXPECT_STREQ(notice, kStatusCannotConnect);
  EXPECT_GE(world.NowUs() - startedUs, static_cast<std::uint64_t>(kConnectAttempts) * kConnectIntervalMs * kUsPerMs);
  EXPECT_EQ(world.state_.accepted, 0);

  world.state_.config.serverPort = serverPort;
  world.Join();
}

// A sender that falls behind (here: not stepped) finds one move, the newest,
// among the events, however many passes ran meanwhile; the goodbye still
// goes out last.
TEST(SessionStepped, AStalledSenderSendsOnlyTheNewestMoveAndTheGoodbyeLast) {
  SteppedWorld world;
  world.Join();
  if (::testing::Test::HasFatalFailure()) return;
  world.TakeSent();
  for (int pass = 1; pass <= 100; ++pass) {
    world.Sample(static_cast<float>(pass), pass >= 50 ? 1 : 0);
    world.session_.StartSendPass();
  }
  world.session_.Finish();
  std::vector<std::string> texts;
  for (const RecordingLink::Sent& sent : world.TakeSent()) texts.push_back(sent.text);
  EXPECT_EQ(texts, std::vector<std::string>({"move 100.000000 0.000000 0.000000 1", "duck 1", "disconnect"}));
}

// The game ends without ending the script (its process ends, the plug-in is
// unloaded): the unload says goodbye itself, "disconnect" reliably and last,
// and closes the connection behind it, so the server has no time-out to wait.
TEST(SessionStepped, AnUnloadWithoutTheScriptsEndSaysGoodbyeAndCloses) {
  SteppedWorld world;
  world.Join();
  if (::testing::Test::HasFatalFailure()) return;
  world.Sample(5);
  world.session_.StartSendPass();
  world.Step();
  world.TakeSent();
  world.session_.StopForUnload();
  EXPECT_FALSE(world.session_.Started());
  const std::vector<RecordingLink::Sent> sent = world.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "disconnect");
  EXPECT_TRUE(sent[0].delivery.reliable);
  std::string text;
  while ((text = world.NextText()).rfind("move ", 0) == 0) {
  }
  EXPECT_EQ(text, "disconnect");
  EXPECT_TRUE(world.StepUntil([&] {
    world.TakeAtServer();
    const auto& got = world.eventsAtServer_;
    return std::find(got.begin(), got.end(), net::ID_DISCONNECTION_NOTIFICATION) != got.end();
  }));
  bool said = false;
  for (const auto& line : world.log_.Lines()) said = said || line.second == "Left the server";
  EXPECT_TRUE(said);
}

TEST(SessionStepped, WithoutALinkNothingStarts) {
  testing::KeptLog log;
  testing::TestWorld game;
  ClientState state;
  EventQueue events;
  RemotePlayers players;
  ChatHistory chat;
  SessionOptions options;
  options.makeLink = [] { return std::shared_ptr<net::Link>(); };
  options.threads = NetworkThreads::kNone;
  Session session(state, events, players, chat, options);
  session.Start(game);
  EXPECT_FALSE(session.Started());
  EXPECT_TRUE(game.printed.empty());
  session.StartSendPass();
  session.ReceiveStep(1);
  session.Finish();
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().first, "ERROR");
  EXPECT_EQ(state.networkThreadsStarted.load(), 0u);
}

}  // namespace
}  // namespace orv::client
