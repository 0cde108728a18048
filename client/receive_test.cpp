#include "client/receive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/test_world.h"

namespace orv::client {
namespace {

using protocol::Kind;

class ReceiveTest : public ::testing::Test {
 protected:
  ReceiveTest() {
    std::strcpy(state_.config.playerName, "Me");
    net::Address::FromDotted("10.0.0.9", 7777, &server_);
  }
  void Receive(const std::string& text) { ReceiveBytes(text.c_str(), text.size() + 1); }
  void ReceiveBytes(const void* data, std::size_t length) { ApplyReceived(data, length, server_, targets_); }
  std::vector<PendingEvent> Drain() {
    std::vector<PendingEvent> events;
    PendingEvent event;
    while (events_.Take(&event)) events.push_back(event);
    return events;
  }

  testing::KeptLog log_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
  net::Address server_;
  std::vector<std::pair<std::string, net::Address>> replies_;
  std::vector<std::string> status_;
  std::vector<net::Address> found_;
  ReceiveTargets targets_{state_, events_, players_, chat_,
                          [this](const protocol::Message& m, const net::Address& to) {
                            replies_.emplace_back(std::string(m.text, m.size()), to);
                          },
                          [this](const char* line) { status_.push_back(line); },
                          [this](const net::Address& a) { found_.push_back(a); }};
};

TEST_F(ReceiveTest, HandShakeAnswersTheSenderAndReportsEachStep) {
  const unsigned char accepted = 14, failed = 15, lost = 20;
  ReceiveBytes(&failed, 1);
  ReceiveBytes(&accepted, 1);
  Receive("accept");
  Receive("accept");  // a repeat is not answered again
  ReceiveBytes(&lost, 1);
  ASSERT_EQ(replies_.size(), 2u);
  EXPECT_EQ(replies_[0].first, std::string("connect", 8));
  EXPECT_EQ(replies_[1].first, std::string("name Me", 8));
  EXPECT_EQ(replies_[1].second, server_);
  EXPECT_EQ(found_, std::vector<net::Address>({server_}));
  EXPECT_EQ(status_, std::vector<std::string>({"Can't connect to server", "MP Connected\n",
                                               "MultiPlayer start ACCEPTED\n"}));
  EXPECT_EQ(state_.accepted, 0);  // the loss ended the mode
  EXPECT_STREQ(chat_.Snapshot().line[15], "");  // no event was taken for text
}

TEST_F(ReceiveTest, GameMessagesBecomeEventsAndNames) {
  Receive("connect 3 Alice");
  Receive("move 1.500000 2.000000 3.000000 1 3");
  Receive("pos 4.000000 5.000000 6.000000 3");
  Receive("duck 1 3");
  Receive("jump 3");
  Receive("disconnect 3");
  const auto events = Drain();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, Kind::Connect);
  EXPECT_EQ(events[0].playerId, 3);
  EXPECT_EQ(events[1].kind, Kind::Move);
  EXPECT_EQ(events[1].x, 1.5f);
  EXPECT_EQ(events[2].kind, Kind::Pos);
  EXPECT_EQ(events[2].z, 6.0f);
  EXPECT_EQ(events[3].kind, Kind::Duck);
  EXPECT_EQ(events[3].flag, 1);
  EXPECT_EQ(events[4].kind, Kind::Jump);
  EXPECT_EQ(events[5].kind, Kind::Disconnect);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].playerId, 3);
  char name[kPlayerNameSize];
  players_.CopyName(3, name);
  EXPECT_STREQ(name, "Alice");
}

TEST_F(ReceiveTest, OkIsDroppedOtherTextIsChatAndDisconnect999EndsTheMode) {
  state_.accepted = 1;
  Receive("ok");
  EXPECT_STREQ(chat_.Snapshot().line[15], "");
  Receive("Connected .. ok");
  Receive("Connected player with name Bob");
  Receive("Bob: jump 3");
  EXPECT_STREQ(chat_.Snapshot().line[13], "Connected .. ok");
  EXPECT_STREQ(chat_.Snapshot().line[15], "Bob: jump 3");
  Receive("disconnect 999");
  EXPECT_EQ(state_.accepted, 0);
  EXPECT_EQ(state_.modeEnd, static_cast<int>(ModeEnd::EndedByServer));
  EXPECT_EQ(events_.Size(), 0u);
  EXPECT_TRUE(replies_.empty());
}

// The server's closing of the connection and its loss end the mode as
// "disconnect 999" does; once per connection, so a kick's 999 and the close
// that follows it make one end.
TEST_F(ReceiveTest, TheConnectionsEndEndsTheModeOnce) {
  const struct {
    std::vector<std::string> received;  // "\x13" and "\x14": the transport's events
    ModeEnd end;
  } cases[] = {
      {{"\x13"}, ModeEnd::ClosedByServer},
      {{"\x14"}, ModeEnd::ConnectionLost},
      {{"disconnect 999", "\x13"}, ModeEnd::EndedByServer},
  };
  for (const auto& c : cases) {
    ReceiveTargets targets{state_, events_, players_, chat_, [](const protocol::Message&, const net::Address&) {},
                           [](const char*) {}, nullptr};
    state_.accepted = 1;
    state_.modeEnd = static_cast<int>(ModeEnd::None);
    for (const std::string& r : c.received) {
      const std::size_t length = r.size() == 1 ? 1 : r.size() + 1;
      ApplyReceived(r.c_str(), length, server_, targets);
    }
    EXPECT_EQ(state_.accepted, 0) << c.received[0];
    EXPECT_EQ(state_.modeEnd, static_cast<int>(c.end)) << c.received[0];
  }
}

// A refusal, a ban, a kick or a shutdown: the server says why in its own
// line right before it ends the mode, and that line travels with the end.
// An older line, another player's, or none give no reason.
TEST_F(ReceiveTest, TheServersLineRightBeforeTheEndIsItsReason) {
  constexpr std::uint64_t kSoon = 10 * 1000, kLate = 3000 * 1000, kLoss = 5000 * 1000;
  const std::string full = "Server: the server is full (32/32 players); try again later";
  const std::string banned = "Server: you are banned from this server: griefing";
  const struct {
    const char* what;
    std::vector<std::string> received;  // "\x13" and "\x14": the transport's events
    std::uint64_t endAfterUs;           // from the last text to the end
    std::string reason;
  } cases[] = {
      {"full, then closed", {full, "\x13"}, kSoon, full},
      {"banned, then closed", {banned, "\x13"}, 0, banned},
      {"kicked with a reason", {"Server: spamming", "disconnect 999", "\x13"}, kSoon, "Server: spamming"},
      {"the newest server line", {"Server: welcome", "Server: the server is shutting down", "\x13"}, kSoon,
       "Server: the server is shutting down"},
      {"a line long before the close", {"Server: welcome", "\x13"}, kLate, ""},
      {"lost after the silence", {"Server: the server is shutting down", "\x14"}, kLoss, ""},
      {"a player's line", {"Bob: Server: you are banned", "\x13"}, kSoon, ""},
      {"no line", {"\x13"}, kSoon, ""},
  };
  for (const auto& c : cases) {
    SteppedClock clock;
    ReceiveTargets targets{state_, events_, players_, chat_, [](const protocol::Message&, const net::Address&) {},
                           [](const char*) {}, nullptr};
    targets.clock = clock.AsClock();
    state_.accepted = 0;  // a refused player was never accepted
    state_.endReason.Post("left over from an earlier end");
    for (const std::string& r : c.received) {
      const bool event = r.size() == 1;
      if (event) clock.Advance(c.endAfterUs);
      ApplyReceived(r.c_str(), event ? 1 : r.size() + 1, server_, targets);
    }
    char reason[kNoticeSize] = {};
    state_.endReason.Take(reason);
    EXPECT_EQ(std::string(reason), c.reason) << c.what;
  }
}

TEST_F(ReceiveTest, AFailedConnectionIsShownOnScreenToo) {
  const unsigned char failed = 15;
  ReceiveBytes(&failed, 1);
  char line[kNoticeSize];
  ASSERT_TRUE(state_.notice.Take(line));
  EXPECT_STREQ(line, "Can't connect to server");
  EXPECT_FALSE(state_.notice.Take(line));
}

// A position that is not finite is dropped; any other is kept within the
// world's box before it reaches the game.
TEST_F(ReceiveTest, PositionsOutsideTheWorldAreDroppedOrKeptWithin) {
  const struct {
    const char* text;
    bool kept;
    float x, y, z;
  } cases[] = {
      {"move 1.0 2.0 3.0 1 4", true, 1, 2, 3},
      {"move 1e30 -3.4e38 7.0 1 4", true, 5000, -5000, 7},
      {"pos -1e9 1e9 -1e9 4", true, -5000, 5000, -500},
      {"pos 1.0 2.0 1e9 4", true, 1, 2, 5000},
      {"move nan 2.0 3.0 1 4", false, 0, 0, 0},
      {"move 1.0 inf 3.0 1 4", false, 0, 0, 0},
      {"pos 1.0 2.0 -inf 4", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Receive(c.text);
    const auto events = Drain();
    ASSERT_EQ(events.size(), c.kept ? 1u : 0u) << c.text;
    if (!c.kept) continue;
    EXPECT_EQ(events[0].x, c.x) << c.text;
    EXPECT_EQ(events[0].y, c.y) << c.text;
    EXPECT_EQ(events[0].z, c.z) << c.text;
  }
}

TEST_F(ReceiveTest, IdsOutsideTheTableChangeNothing) {
  for (const char* text : {"connect 200 Eve", "connect -1 Eve", "move 1.0 2.0 3.0 1 200", "pos 1.0 2.0 3.0 -5",
                           "duck 1 1000", "jump 200", "disconnect 200"}) {
    Receive(text);
  }
  EXPECT_EQ(events_.Size(), 0u);
}

// The server's offer is answered once, with the features we take of it, to
// the server; an offer we cannot read, or in a version we do not speak, gets
// no answer. None of it is ever shown.
TEST_F(ReceiveTest, TheOfferIsAnsweredOnceWithWhatWeTake) {
  const std::string flood = "ok ext 1" + [] {
    std::string words;
    for (int i = 0; i < 10000; ++i) words += " car";
    return words;
  }();
  const struct {
    std::string offer;
    const char* take;  // null: none
    std::uint32_t features;
  } cases[] = {
      {"ok ext 1 car screen", "ext 1 car screen", protocol::FeatureSet::All().bits()},
      {"ok ext 1 screen jetpack", "ext 1 screen", protocol::FeatureSet().With(protocol::Feature::kScreen).bits()},
      {"ok ext 1", "ext 1", 0},
      {"ok ext 2 car screen", nullptr, 0},
      {"ok ext 1  car", nullptr, 0},
      {"ok ext one car", nullptr, 0},
      {flood, nullptr, 0},
      {"ok ext 1 car" + std::string(300, ' '), nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offer.substr(0, 40));
    ClientState state;
    ChatHistory chat;
    replies_.clear();
    ReceiveTargets targets{state, events_, players_, chat,
                           [this](const protocol::Message& m, const net::Address& to) {
                             replies_.emplace_back(std::string(m.text, m.length), to);
                           },
                           [](const char*) {}, nullptr};
    ApplyReceived(c.offer.c_str(), c.offer.size() + 1, server_, targets);  // before the name: too early
    EXPECT_TRUE(replies_.empty());
    state.accepted = 1;
    ApplyReceived(c.offer.c_str(), c.offer.size() + 1, server_, targets);
    ApplyReceived(c.offer.c_str(), c.offer.size() + 1, server_, targets);  // once per connection
    const std::string again = "ok ext 1 car screen";
    ApplyReceived(again.c_str(), again.size() + 1, server_, targets);
    if (c.take != nullptr) {
      EXPECT_EQ(replies_, (std::vector<std::pair<std::string, net::Address>>{{c.take, server_}}));
      EXPECT_EQ(state.serverFeatures, c.features);
    } else {
      // Not answered: a later offer we can read still is.
      EXPECT_EQ(replies_, (std::vector<std::pair<std::string, net::Address>>{{"ext 1 car screen", server_}}));
    }
    EXPECT_STREQ(chat.Snapshot().line[15], "");
    EXPECT_EQ(events_.Size(), 0u);
  }
}

// A base client drops every text that begins with "ok"; so does ours, but
// for what it understands, while a player's chat line (a name and ':')
// stays shown whatever the name.
TEST_F(ReceiveTest, EveryOtherOkTextIsDroppedAndPlayersNamedOkStillSpeak) {
  state_.accepted = 1;
  for (const char* dropped : {"ok", "ok ", "ok whatever", "ok ext", "ok ext car spawn", "ok ext boat 1",
                              "ok \x1b[31mred"}) {
    Receive(dropped);
    EXPECT_STREQ(chat_.Snapshot().line[15], "") << dropped;
  }
  Receive("okay: hi");
  Receive("ok: hello");
  EXPECT_STREQ(chat_.Snapshot().line[14], "okay: hi");
  EXPECT_STREQ(chat_.Snapshot().line[15], "ok: hello");
  EXPECT_TRUE(replies_.empty());
  EXPECT_EQ(events_.Size(), 0u);
  EXPECT_EQ(state_.accepted, 1);
}

// A message of a feature goes to its reader only once we took the feature;
// the end of the mode forgets what the server offered.
TEST_F(ReceiveTest, FeatureMessagesReachTheirReaderOnlyForAFeatureTaken) {
  std::vector<std::string> got;
  targets_.featureMessage = [&got](protocol::Feature feature, const std::string& body) {
    got.push_back(std::string(protocol::FeatureName(feature)) + "|" + body);
  };
  state_.accepted = 1;
  Receive("ok ext car spawn 1 2 3");  // before any offer
  Receive("ok ext 1 car");
  Receive("ok ext car spawn 1 2 3");
  Receive("ok ext screen fade");  // not offered, not taken
  Receive("ok ext car ");
  EXPECT_EQ(got, (std::vector<std::string>{"car|spawn 1 2 3", "car|"}));
  EXPECT_STREQ(chat_.Snapshot().line[15], "");
  Receive("disconnect 999");
  EXPECT_EQ(state_.serverFeatures, 0u);
  Receive("ok ext car spawn 4 5 6");
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace orv::client
