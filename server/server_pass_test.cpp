// Server passes against a scripted link: what a pass takes, when it waits, and
// how transport events are treated. No sockets, so counts are exact.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/ban_list.h"
#include "server/moderation_log.h"
#include "server/scripted_link.h"
#include "server/server.h"

namespace orv::server {
namespace {

// The extension's offer, which every join brings after "Connected .. ok"; a
// client that follows the base protocol drops it (protocol/extension.h).
constexpr char kOffer[] = "ok ext 1 car screen";

const net::Address kAlice{0x0100007f, 40001};
const net::Address kBob{0x0100007f, 40002};

class ServerPassTest : public ::testing::Test {
 protected:
  // Alice in slot 0, Bob in slot 1, and nothing left over from getting there.
  void SeatTwoPlayers() {
    link.QueueConnect(kAlice);
    link.QueueConnect(kBob);
    server.RunPass(0);
    link.sent.clear();
    link.waits.clear();
    link.flushedAfter.clear();
  }

  ScriptedLink link;
  std::ostringstream console;
  Server server{link, console, kMaxPlayers};
};

TEST_F(ServerPassTest, OnePassHandlesTheWholeBurstInOrderThenFlushesOnceAndOnlyThenWaits) {
  SeatTwoPlayers();
  constexpr int kBurst = 500;
  for (int k = 0; k < kBurst; ++k) link.QueueText(kAlice, "jump");
  link.QueueText(kAlice, "disconnect");

  EXPECT_EQ(server.RunPass(kPassWaitMs), kBurst + 1);
  ASSERT_EQ(link.waits.size(), 1u);
  EXPECT_EQ(link.waits[0].timeoutMs, kPassWaitMs);
  EXPECT_EQ(link.waits[0].waitingThen, 0u);
  EXPECT_EQ(link.waits[0].flushesThen, 1u);
  EXPECT_EQ(link.flushedAfter, std::vector<std::size_t>{link.sent.size()});
  std::vector<std::string> expected(kBurst, "jump 0");
  expected.push_back("disconnect 0");
  EXPECT_EQ(link.TextsTo(kBob), expected);
}

TEST_F(ServerPassTest, AFloodIsTakenInBoundedPassesWithoutWaitingBetween) {
  SeatTwoPlayers();
  constexpr int kExtra = 10;
  for (int k = 0; k < kMaxPacketsPerPass + kExtra; ++k) link.QueueText(kAlice, "jump");
  EXPECT_EQ(server.RunPass(kPassWaitMs), kMaxPacketsPerPass);
  EXPECT_TRUE(link.waits.empty());
  EXPECT_EQ(server.RunPass(kPassWaitMs), kExtra);
  EXPECT_EQ(link.waits.size(), 1u);
}

TEST_F(ServerPassTest, TransportEventsAreNeverTakenForText) {
  const struct {
    std::uint8_t id;
    bool freesSlot;
  } rows[] = {
      // The transport reports a new connection from an address only once the
      // last one from there is gone: the place that one held goes with it.
      {net::ID_NEW_INCOMING_CONNECTION, true},
      {net::ID_CONNECTION_REQUEST_ACCEPTED, false},
      {net::ID_CONNECTION_ATTEMPT_FAILED, false},
      {1, false},
      {31, false},
      {net::ID_DISCONNECTION_NOTIFICATION, true},
      {net::ID_CONNECTION_LOST, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.id));
    ScriptedLink fresh;
    Server s(fresh, console, kMaxPlayers);
    fresh.QueueConnect(kAlice);
    fresh.QueueConnect(kBob);
    s.RunPass(0);
    fresh.sent.clear();

    fresh.Queue(kBob, {row.id});
    s.RunPass(0);
    EXPECT_EQ(s.slots().InUse(1), !row.freesSlot);
    EXPECT_TRUE(s.slots().InUse(0));
    EXPECT_EQ(fresh.TextsTo(kAlice),
              row.freesSlot ? std::vector<std::string>{"disconnect 1"} : std::vector<std::string>{});
    EXPECT_TRUE(fresh.TextsTo(kBob).empty());
  }
}

TEST_F(ServerPassTest, EventsAndMessagesFromAnAddressWithoutSlotChangeNothing) {
  SeatTwoPlayers();
  const net::Address stranger{0x0100007f, 40009};
  link.Queue(stranger, {net::ID_CONNECTION_LOST});
  link.QueueText(stranger, "disconnect");
  link.QueueText(stranger, "name eve");
  link.QueueText(stranger, "hello");
  link.Queue(stranger, {});
  server.RunPass(0);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(server.slots().InUse(0));
  EXPECT_TRUE(server.slots().InUse(1));
  EXPECT_EQ(server.slots().LowestFree(), 2);
}

TEST_F(ServerPassTest, GameMessageTooLongToCarryTheIdIsNotRelayed) {
  SeatTwoPlayers();
  // A valid "move" of `length` characters: leading zeros still read as 1.
  auto move = [](std::size_t length) { return "move " + std::string(length - 12, '0') + "1 2 3 1"; };
  const std::string fits = move(protocol::kMaxMessageChars - 2);  // with " 0": 255 characters
  const std::string tooLong = move(protocol::kMaxMessageChars - 1);
  link.QueueText(kAlice, fits);
  link.QueueText(kAlice, tooLong);
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>{fits + " 0"});
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"ok"});
  EXPECT_NE(console.str().find("Ignored message from player 0: too long to relay"), std::string::npos);
}

// Readers must take any decimal form: a relay never rewrites the sender's numbers.
TEST_F(ServerPassTest, RelaysCarryTheSendersNumbersAsWritten) {
  SeatTwoPlayers();
  for (const char* text : {"move 1.5 -2.25 30 1", "pos -3.5e1 +2 0.000001", "duck +1"}) {
    link.sent.clear();
    link.QueueText(kAlice, text);
    server.RunPass(0);
    EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>{std::string(text) + " 0"});
  }
}

TEST_F(ServerPassTest, ReusedSlotDoesNotLendTheLastHoldersName) {
  SeatTwoPlayers();
  link.QueueText(kBob, "name bob");
  link.QueueText(kBob, "disconnect");
  const net::Address carol{0x0100007f, 40003};
  link.QueueConnect(carol);
  link.QueueText(carol, "hi");
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(carol), (std::vector<std::string>{"accept", "ok", ": hi"}));
}

TEST_F(ServerPassTest, PlayerWithoutANameYetIsIntroducedOnlyOnceNamed) {
  SeatTwoPlayers();  // both in, neither named
  link.QueueText(kAlice, "name alice");
  server.RunPass(0);
  // Bob has no name yet: Alice hears nothing about him, he nothing about her.
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok", "Connected .. ok", kOffer}));
  EXPECT_TRUE(link.TextsTo(kBob).empty());

  link.sent.clear();
  link.QueueText(kBob, "name bob");
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kBob), (std::vector<std::string>{"ok", "Connected .. ok", kOffer, "connect 0 alice"}));
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"connect 1 bob", "Connected player with name bob"}));
}

// The guards of a public server, with time stepped by the test.
class GuardTest : public ::testing::Test {
 protected:
  static net::Address From(std::uint32_t host, std::uint16_t port) { return net::Address{host, port}; }
  void Incoming(const net::Address& from) { link.Queue(from, {net::ID_NEW_INCOMING_CONNECTION}); }
  void Join(const net::Address& from, const std::string& name) {
    Incoming(from);
    link.QueueText(from, "connect");
    link.QueueText(from, "name " + name);
    server.RunPass(0);
  }
  // The texts sent to `to`, each with whether it went reliably.
  std::vector<std::pair<std::string, bool>> DeliveredTo(const net::Address& to) const {
    std::vector<std::pair<std::string, bool>> out;
    for (const Sent& s : link.sent) {
      if (s.to == to) out.emplace_back(s.text, s.reliable);
    }
    return out;
  }
  std::size_t ConsoleCount(const std::string& needle) const {
    const std::string text = console.str();
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  ScriptedLink link;
  std::ostringstream console;
  net::Millis now = 1000000;
  ServerSettings settings;
  Server server{link, console, settings, [this] { return now; }};
};

const net::Address kCarol{0x0100007f, 40003};
const net::Address kHostile{0x0200007f, 50000};  // another address

TEST_F(GuardTest, ConnectionsThatDoNotJoinInTimeAreDroppedAndTheirSlotFreed) {
  Incoming(kAlice);  // never says anything
  Incoming(kBob);
  link.QueueText(kBob, "connect");  // takes a slot, never names itself
  Join(kCarol, "carol");            // joins properly
  now += kHandshakeTimeoutMs - 1;
  server.RunPass(0);
  EXPECT_TRUE(link.dropped.empty());
  EXPECT_TRUE(server.slots().InUse(0));

  now += 1;
  server.RunPass(0);
  EXPECT_EQ(link.dropped, (std::vector<net::Address>{kAlice, kBob}));
  EXPECT_FALSE(server.slots().InUse(0)) << "Bob's unnamed slot";
  EXPECT_TRUE(server.slots().InUse(1)) << "Carol stays";
  EXPECT_EQ(ConsoleCount("did not join within 10 s"), 2u);
  // Bob was never announced, so nobody hears of his going.
  for (const Sent& s : link.sent) EXPECT_NE(s.text, "disconnect 0");
}

TEST_F(GuardTest, OneAddressMayHoldOnlyAFewConnectionsThatHaveNotJoined) {
  for (int k = 0; k <= kMaxJoiningPerHost; ++k) Incoming(From(kHostile.host, static_cast<std::uint16_t>(50000 + k)));
  server.RunPass(0);
  EXPECT_EQ(link.dropped, (std::vector<net::Address>{From(kHostile.host, 50000 + kMaxJoiningPerHost)}));
  EXPECT_EQ(ConsoleCount("connections from that address have not joined yet"), 1u);

  // Others are not affected, and a connection that joins frees its place.
  Join(kAlice, "alice");
  EXPECT_TRUE(server.slots().InUse(0));
  link.dropped.clear();
  link.QueueText(From(kHostile.host, 50000), "connect");
  link.QueueText(From(kHostile.host, 50000), "name mallory");
  Incoming(From(kHostile.host, 60000));
  server.RunPass(0);
  EXPECT_TRUE(link.dropped.empty());
}

// Every place belongs to a connection the server admitted and has not closed:
// whatever ends a connection, or keeps it from being admitted, leaves no
// place behind, even with its "connect" already queued.
class GhostPlaceTest : public GuardTest {
 protected:
  int PlacesInUse() const {
    int count = 0;
    for (int id = 0; id < server.slots().size(); ++id) count += server.slots().InUse(id) ? 1 : 0;
    return count;
  }
  // What the console's "players" says first.
  std::string PlayersHeadline() {
    console.str("");
    server.RunCommand("players");
    const std::string text = console.str();
    return text.substr(0, text.find('\n'));
  }
};

TEST_F(GhostPlaceTest, AConnectionDroppedOnArrivalTakesNoPlace) {
  for (int k = 0; k < kMaxJoiningPerHost; ++k) Incoming(From(kHostile.host, static_cast<std::uint16_t>(50000 + k)));
  const net::Address over = From(kHostile.host, 50000 + kMaxJoiningPerHost);
  link.QueueConnect(over);  // its "connect" was queued before the server dropped it
  link.QueueText(over, "name ghost");
  server.RunPass(0);
  EXPECT_EQ(link.dropped, std::vector<net::Address>{over});
  EXPECT_EQ(PlacesInUse(), 0);
  EXPECT_TRUE(link.TextsTo(over).empty()) << "no accept for a dropped connection";

  // The others never joined: at the deadline every place is free again.
  now += kHandshakeTimeoutMs;
  server.RunPass(0);
  EXPECT_EQ(PlacesInUse(), 0);
  EXPECT_EQ(PlayersHeadline(), "0 of 32 players");
}

TEST_F(GhostPlaceTest, APlayerWhoSaidDisconnectButStaysConnectedIsNotCountedAsJoiningByItsHost) {
  Join(kAlice, "alice");  // the transport was told she joined
  link.QueueText(kAlice, "disconnect");
  server.RunPass(0);
  // The transport still admits kMaxJoiningPerHost new ones from her address.
  for (int k = 0; k < kMaxJoiningPerHost; ++k) {
    link.QueueConnect(From(kAlice.host, static_cast<std::uint16_t>(41000 + k)));
  }
  server.RunPass(0);
  EXPECT_TRUE(link.dropped.empty());
  EXPECT_EQ(PlacesInUse(), kMaxJoiningPerHost);
}

TEST_F(GhostPlaceTest, AConnectQueuedBehindAKickOrALateDropTakesNoPlace) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  link.QueueText(kBob, "connect");  // still queued when the operator kicks him
  ASSERT_TRUE(server.RunCommand("kick 1"));
  server.RunPass(0);
  EXPECT_FALSE(server.slots().InUse(1));

  Incoming(kCarol);  // never says a word in time
  server.RunPass(0);
  now += kHandshakeTimeoutMs;
  server.RunPass(0);
  ASSERT_EQ(link.dropped, std::vector<net::Address>{kCarol});
  link.QueueText(kCarol, "connect");
  link.QueueText(kCarol, "name carol");
  server.RunPass(0);
  EXPECT_EQ(PlacesInUse(), 1);
  EXPECT_EQ(PlayersHeadline(), "1 of 32 players");
  // Events for connections the server closed itself change nothing more.
  link.Queue(kBob, {net::ID_DISCONNECTION_NOTIFICATION});
  link.Queue(kCarol, {net::ID_CONNECTION_LOST});
  link.sent.clear();
  server.RunPass(0);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(server.slots().InUse(0));
}

TEST_F(GhostPlaceTest, AnUnnamedPlaceIsFreedAtTheJoinDeadlineAlsoAfterADisconnect) {
  Join(kAlice, "alice");
  link.QueueText(kAlice, "disconnect");
  link.QueueText(kAlice, "connect");  // back in, but never names itself again
  server.RunPass(0);
  ASSERT_TRUE(server.slots().InUse(0));
  now += kHandshakeTimeoutMs;
  server.RunPass(0);
  EXPECT_EQ(PlacesInUse(), 0);
  EXPECT_EQ(link.dropped, std::vector<net::Address>{kAlice});
}

TEST_F(GuardTest, NamesAreMadePrintableAndUniqueBeforeTheyAreStoredOrAnnounced) {
  const std::string longName(protocol::kMaxNameChars, 'x');
  const struct {
    std::string sent;
    std::string stored;
  } rows[] = {
      {"\x05" "bob", "?bob"},
      {"a\x1b[2Jb\x7f", "a?[2Jb?"},
      {"alice", "alice"},
      {"ALICE", "ALICE(2)"},
      {"Alice", "Alice(3)"},
      {longName, longName},
      {longName, longName.substr(0, protocol::kMaxNameChars - 3) + "(2)"},
      {"server", "server(2)"},  // the operator's lines go out as "Server: ..."
  };
  std::uint16_t port = 41000;
  for (const auto& row : rows) {
    Join(From(0x0100007f, port++), row.sent);
    const PlayerSlot& slot = server.slots()[static_cast<int>(&row - rows)];
    EXPECT_EQ(std::string(slot.name), row.stored);
  }
  // What the console said quotes no control byte at all.
  for (const char c : console.str()) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

  // The first player's chat is relayed (it no longer begins with a control
  // byte) and a player renaming itself to its own name keeps it.
  link.sent.clear();
  link.QueueText(From(0x0100007f, 41000), "hi");
  link.QueueText(From(0x0100007f, 41002), "name alice");
  server.RunPass(0);
  EXPECT_EQ(DeliveredTo(From(0x0100007f, 41001)).front().first, "?bob: hi");
  EXPECT_EQ(std::string(server.slots()[2].name), "alice");
}

TEST_F(GuardTest, ChatIsRelayedWithoutControlBytesAndShownEscapedOnTheConsole) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  const struct {
    std::string sent;
    std::string relayed;  // to every player
    std::string console;  // the operator's line
  } rows[] = {
      {"hi", "alice: hi", "Chat 0 alice: hi\n"},
      {"a\x1b[2Jb\x07", "alice: a?[2Jb?", "Chat 0 alice: a?[2Jb?\n"},
      {"tab\there\x7f", "alice: tab?here?", "Chat 0 alice: tab?here?\n"},
      // Letters of the chat's Windows-1251 pass unchanged to the players and
      // reach the console as UTF-8; 0x9B there is '›', never a control code.
      {"\xc0\x9b\x80\xff", "alice: \xc0\x9b\x80\xff", "Chat 0 alice: А›Ђя\n"},
  };
  for (const auto& row : rows) {
    link.sent.clear();
    console.str("");
    link.QueueText(kAlice, row.sent);
    server.RunPass(0);
    EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>{row.relayed});
    EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok", row.relayed}));
    EXPECT_EQ(console.str(), row.console);
  }
  // The operator's own text is UTF-8: a raw C1 byte and a C1 character (U+009F) are escaped.
  EXPECT_EQ(Printable("\x1b\x9b\xc2\x9f\xc2\xa0 ok"), "\\x1b\\x9b\\xc2\\x9f\xc2\xa0 ok");
}

TEST_F(GuardTest, ChatIsLimitedPerPlayerWithASummarisedLine) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  link.sent.clear();
  constexpr int kFlood = 200;
  for (int k = 0; k < kFlood; ++k) link.QueueText(kAlice, "spam " + std::to_string(k));
  link.QueueText(kBob, "still heard");
  server.RunPass(0);
  const auto toBob = DeliveredTo(kBob);
  ASSERT_EQ(toBob.size(), static_cast<std::size_t>(kDefaultChatBurst) + 2);  // the burst, Bob's own line and ok
  EXPECT_EQ(toBob[kDefaultChatBurst - 1].first, "alice: spam " + std::to_string(kDefaultChatBurst - 1));
  EXPECT_EQ(DeliveredTo(kAlice).size(), 2u * kDefaultChatBurst + 1) << "no \"ok\" for a dropped line";
  EXPECT_LE(ConsoleCount("Dropped chat line from player 0"), static_cast<std::size_t>(net::kLinesPerWindow));

  now += 1000;  // two more lines' worth
  link.sent.clear();
  for (int k = 0; k < 3; ++k) link.QueueText(kAlice, "later");
  server.RunPass(0);
  EXPECT_EQ(DeliveredTo(kBob).size(), 2u);
  EXPECT_EQ(ConsoleCount("more like this (chat lines over the limit)"), 1u);
}

TEST_F(GuardTest, MovesAreRelayedUnreliablyUpToTheLimitAndTheNewestIsSettledReliably) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  link.sent.clear();
  // A legitimate client: 100 a second for three seconds, all relayed.
  for (int k = 0; k < 300; ++k) {
    link.QueueText(kAlice, "move " + std::to_string(k) + " 0 0 1");
    server.RunPass(0);
    now += 10;
  }
  auto toBob = DeliveredTo(kBob);
  ASSERT_EQ(toBob.size(), 300u);
  for (const auto& [text, reliable] : toBob) EXPECT_FALSE(reliable) << text;

  // A flood: far more than the limit in one second; the excess is dropped.
  link.sent.clear();
  for (int k = 0; k < 2000; ++k) {
    link.QueueText(kAlice, "move 9 " + std::to_string(k) + " 0 1");
    if (k % 2 == 1) now += 1;
    server.RunPass(0);
  }
  const std::size_t relayed = DeliveredTo(kBob).size();
  EXPECT_GE(relayed, 250u);
  EXPECT_LE(relayed, static_cast<std::size_t>(kMoveBurst + kMovesPerSecond + 1));
  EXPECT_NE(console.str().find("Dropped moves from player 0"), std::string::npos);

  // Once Alice is still, her newest position goes out once more, reliably,
  // even though its own relay was among the dropped.
  link.sent.clear();
  now += kSettleAfterMs;
  server.RunPass(0);
  server.RunPass(0);
  toBob = DeliveredTo(kBob);
  ASSERT_EQ(toBob.size(), 1u);
  EXPECT_EQ(toBob[0].first, "move 9 1999 0 1 0");
  EXPECT_TRUE(toBob[0].second);
  EXPECT_TRUE(DeliveredTo(kAlice).empty());
}

// A client sends moves only while its user presses keys: a newcomer must hear
// where the players already in stand, right after their introductions, as
// each one's last relay was: reliably for who stands still, as a move goes for
// who is still walking (that one settles reliably to everyone once it stops).
TEST_F(GuardTest, ANewcomerGetsEveryPlayersNewestPositionRightAfterTheIntroductions) {
  const net::Address dave{0x0100007f, 40004};
  const net::Address erin{0x0100007f, 40005};
  Join(kAlice, "alice");
  Join(kBob, "bob");
  Join(kCarol, "carol");
  Join(dave, "dave");
  link.QueueText(kAlice, "move 1 2 3 1");
  link.QueueText(kBob, "move 9 9 9 1");
  link.QueueText(kBob, "pos 4 5 6");  // the newest: the move before it is not sent again
  server.RunPass(0);
  now += kSettleAfterMs;
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kAlice).back(), "pos 4 5 6 1") << "a stop must not take Bob back to his last move";
  link.QueueText(kCarol, "move 7 8 9 1");  // still walking when Erin comes
  server.RunPass(0);
  link.sent.clear();

  Join(erin, "erin");
  EXPECT_EQ(DeliveredTo(erin), (std::vector<std::pair<std::string, bool>>{
                                   {"accept", true},
                                   {"ok", true},
                                   {"Connected .. ok", true},
                                   {kOffer, true},
                                   {"connect 0 alice", true},
                                   {"connect 1 bob", true},
                                   {"connect 2 carol", true},
                                   {"connect 3 dave", true},  // who never moved has no position to tell
                                   {"move 1 2 3 1 0", true},
                                   {"pos 4 5 6 1", true},
                                   {"move 7 8 9 1 2", false},
                               }));

  // Carol stops: her newest settles to everyone, the newcomer too; nothing else goes out.
  link.sent.clear();
  now += kSettleAfterMs;
  server.RunPass(0);
  for (const net::Address& to : {kAlice, kBob, dave, erin}) {
    EXPECT_EQ(DeliveredTo(to), (std::vector<std::pair<std::string, bool>>{{"move 7 8 9 1 2", true}}));
  }
  EXPECT_TRUE(DeliveredTo(kCarol).empty());

  // A slot taken again starts with no position: its last holder's is forgotten.
  link.QueueText(kAlice, "disconnect");
  server.RunPass(0);
  const net::Address frank{0x0100007f, 40006};
  Join(frank, "frank");
  link.sent.clear();
  Join(From(0x0100007f, 40007), "gina");
  for (const auto& [text, reliable] : DeliveredTo(From(0x0100007f, 40007))) {
    EXPECT_NE(text.rfind(" 0"), text.size() - 2) << "frank in slot 0 never moved: " << text;
  }
}

// The monitoring counts: each packet once, by the kind the dispatch took it
// as; each message sent once per recipient, by the kind it was built as, which
// is the kind a client reads it as.
TEST_F(GuardTest, TrafficIsCountedByKindInTheDispatch) {
  struct Case {
    net::Address from;
    std::vector<std::uint8_t> payload;  // a text gets its NUL below
    protocol::Kind countedAs;
  };
  auto text = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
  const Case cases[] = {
      {kAlice, {net::ID_NEW_INCOMING_CONNECTION}, protocol::Kind::OtherEvent},
      {kAlice, text("connect"), protocol::Kind::Connect},
      {kAlice, text("name alice"), protocol::Kind::Name},
      {kBob, {net::ID_NEW_INCOMING_CONNECTION}, protocol::Kind::OtherEvent},
      {kBob, text("connect"), protocol::Kind::Connect},
      {kBob, text("name move"), protocol::Kind::Name},
      {kAlice, text("move 1.0 2.0 3.0 1"), protocol::Kind::Move},
      {kAlice, text("move me"), protocol::Kind::Chat},
      {kAlice, text("duck 1"), protocol::Kind::Duck},
      {kAlice, text("jump"), protocol::Kind::Jump},
      {kAlice, text("pos 1 2 3"), protocol::Kind::Pos},
      {kAlice, text("ok"), protocol::Kind::Chat},      // a client's "ok" is chat at the server
      {kBob, text("accept"), protocol::Kind::Chat},    // and so is its "accept"
      {kBob, text("hi"), protocol::Kind::Chat},        // relayed as "move: hi": chat, not a move
      {kCarol, text("jump"), protocol::Kind::Jump},    // counted, though its connection is not open
      {kAlice, {}, protocol::Kind::Chat},              // an empty packet reads as an empty text
  };
  KindCounts received{};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> payload = c.payload;
    if (!payload.empty() && !protocol::IsTransportEvent(payload.data(), payload.size())) payload.push_back(0);
    link.Queue(c.from, payload);
    ++received[CountIndex(c.countedAs)];
  }
  server.RunPass(0);
  now += kSettleAfterMs;  // Alice's newest is her "pos", which went reliably: nothing settles
  server.RunPass(0);
  link.QueueText(kBob, "disconnect");
  ++received[CountIndex(protocol::Kind::Disconnect)];
  server.RunPass(0);

  EXPECT_EQ(server.counters().received, received);
  KindCounts sent{};
  for (const Sent& s : link.sent) ++sent[CountIndex(protocol::ParseAtClient(s.text.c_str(), s.text.size() + 1).kind)];
  EXPECT_EQ(server.counters().sent, sent);
  EXPECT_EQ(sent[CountIndex(protocol::Kind::Move)], 1);  // the move to Bob
  EXPECT_EQ(sent[CountIndex(protocol::Kind::Ok)], 10);   // two names, a move, four chat lines, duck, jump, pos
  EXPECT_EQ(sent[CountIndex(protocol::Kind::Disconnect)], 1);
}

TEST_F(GuardTest, LinesCausedByStrangersAreLimitedAndCounted) {
  constexpr int kFlood = 1000;
  for (int k = 0; k < kFlood; ++k) link.QueueText(kHostile, "hello");
  server.RunPass(0);
  EXPECT_EQ(ConsoleCount("Ignored message from"), static_cast<std::size_t>(net::kLinesPerWindow));
  now += net::kLineThrottleWindowMs;
  server.RunPass(0);
  EXPECT_EQ(ConsoleCount("... " + std::to_string(kFlood - net::kLinesPerWindow) +
                         " more like this (messages from connections without a player slot)"),
            1u);
}

}  // namespace
}  // namespace orv::server

namespace orv::server {
namespace {

// The operator's view: a line for every departure, and the console commands.
class OperatorTest : public GuardTest {
 protected:
  std::string ConsoleText() const { return console.str(); }
  void ClearAll() {
    link.sent.clear();
    console.str("");
  }
};

TEST_F(OperatorTest, EveryWayOfLeavingWritesOneLineWithIdNameAndAddress) {
  const struct {
    std::vector<std::uint8_t> what;  // a message with its NUL, or an event
    std::string line;
  } rows[] = {
      {{'d', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', '\0'}, "Player 1 bob (127.0.0.1:40002) left\n"},
      {{net::ID_DISCONNECTION_NOTIFICATION}, "Player 1 bob (127.0.0.1:40002) left\n"},
      {{net::ID_CONNECTION_LOST}, "Player 1 bob (127.0.0.1:40002) was lost (no answer)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    Join(kAlice, "alice");
    Join(kBob, "bob");
    ClearAll();
    link.Queue(kBob, row.what);
    server.RunPass(0);
    EXPECT_EQ(ConsoleText(), row.line);
    EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
    link.QueueText(kAlice, "disconnect");
    server.RunPass(0);
  }
}

// A console line too long for the console's buffer is cut and still ends
// its line, so the next one starts on a line of its own.
TEST_F(OperatorTest, AnOverlongConsoleLineIsCutAndKeepsItsLineEnd) {
  ASSERT_TRUE(server.RunCommand("say " + std::string(1000, '\x7f')));  // each shown as 4 characters
  ASSERT_TRUE(server.RunCommand("say hi"));
  const std::string text = ConsoleText();
  const std::size_t end = text.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.rfind("Server: \\x7f\\x7f", 0), 0u) << text.substr(0, 40);
  EXPECT_EQ(text.substr(end - 3, 4), "...\n");
  EXPECT_LT(end, 4000u) << "the line is cut";
  EXPECT_EQ(text.substr(end + 1), "Server: hi\n");
}

TEST_F(OperatorTest, KickEndsThePlayersGameTellsTheOthersAndClosesTheConnection) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  Join(kCarol, "carol");
  ClearAll();
  EXPECT_TRUE(server.RunCommand("kick 1"));
  EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>{"disconnect 999"});
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
  EXPECT_EQ(link.TextsTo(kCarol), std::vector<std::string>{"disconnect 1"});
  EXPECT_EQ(link.closed, std::vector<net::Address>{kBob});
  ASSERT_FALSE(link.flushedAfter.empty());
  EXPECT_EQ(link.flushedAfter.back(), link.sent.size()) << "the messages leave before the close";
  EXPECT_FALSE(server.slots().InUse(1));
  EXPECT_EQ(ConsoleText(), "Player 1 bob (127.0.0.1:40002) was kicked\n");

  // Wrong ids change nothing and say why.
  for (const char* bad : {"kick 1", "kick 7", "kick", "kick x", "kick -1", "kick 0x0 spam", "kick 100"}) {
    ClearAll();
    EXPECT_TRUE(server.RunCommand(bad));
    EXPECT_TRUE(link.sent.empty()) << bad;
    EXPECT_EQ(ConsoleText().rfind("No player with id", 0), 0u) << bad << ": " << ConsoleText();
  }
  EXPECT_TRUE(server.slots().InUse(0));
  EXPECT_TRUE(server.slots().InUse(2));
}

TEST_F(OperatorTest, PlayersSayQuitAndHelp) {
  Join(kAlice, "alice");
  now += 65 * 1000;
  link.QueueConnect(kBob);  // connected, not named yet
  server.RunPass(0);
  ClearAll();
  EXPECT_TRUE(server.RunCommand("players"));
  EXPECT_EQ(ConsoleText(),
            "2 of 32 players\n"
            "  0 alice (127.0.0.1:40001)  rtt ? ms  connected 65 s\n"
            "  1 (no name yet) (127.0.0.1:40002)  rtt ? ms  connected 0 s\n");

  ClearAll();
  EXPECT_TRUE(server.RunCommand("say Restart in 5 minutes\r"));
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"Server: Restart in 5 minutes"});
  EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>{"Server: Restart in 5 minutes"});
  EXPECT_EQ(ConsoleText(), "Server: Restart in 5 minutes\n");

  for (const char* unknown : {"help", "say", "player", "players now", "QUIT", "\x1b[2J"}) {
    ClearAll();
    EXPECT_TRUE(server.RunCommand(unknown)) << unknown;
    EXPECT_EQ(ConsoleText(),
              "Commands: players | kick ID [REASON] | say TEXT | ban ID|ADDRESS [REASON] | unban ADDRESS | bans | reload | "
              "quit\n")
        << unknown;
    EXPECT_TRUE(link.sent.empty());
  }
  ClearAll();
  EXPECT_TRUE(server.RunCommand(""));
  EXPECT_EQ(ConsoleText(), "");
  EXPECT_FALSE(server.RunCommand("quit"));
  EXPECT_FALSE(server.RunCommand("  quit"));
}

}  // namespace
}  // namespace orv::server

namespace orv::server {
namespace {

// The distance relay, on a stepped clock: who hears which position when.
class NearRelayTest : public GuardTest {
 protected:
  static constexpr float kNear = 100;
  static constexpr net::Millis kMoveEveryMs = 50;  // 20 moves a second

  NearRelayTest() {
    settings.nearDistance = kNear;
    server_ = std::make_unique<Server>(link, console, settings, [this] { return now; });
  }
  void Join(const net::Address& from, const std::string& name) {
    link.QueueConnect(from);
    link.QueueText(from, "name " + name);
    server_->RunPass(0);
  }
  static std::string MoveText(float x, float y) {
    char text[64];
    std::snprintf(text, sizeof text, "move %.1f %.1f 0 1", x, y);
    return text;
  }
  void Move(const net::Address& from, float x, float y) {
    link.QueueText(from, MoveText(x, y));
    server_->RunPass(0);
  }
  void Step(net::Millis ms) {
    now += ms;
    server_->RunPass(0);
  }
  // The position relays (move or pos) that reached `to`, with their delivery.
  std::vector<std::pair<std::string, bool>> PositionsTo(const net::Address& to) const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& [text, reliable] : DeliveredTo(to)) {
      if (text.rfind("move ", 0) == 0 || text.rfind("pos ", 0) == 0) out.emplace_back(text, reliable);
    }
    return out;
  }
  // Alice (0) and Bob (1) near each other, Carol (2) far away; all settled.
  void ThreePlayersPlaced() {
    Join(kAlice, "alice");
    Join(kBob, "bob");
    Join(kCarol, "carol");
    Move(kAlice, 0, 0);
    Move(kBob, 50, 0);
    Move(kCarol, 1000, 0);
    Step(kFarIntervalMs);
    Step(kFarIntervalMs);
    link.sent.clear();
  }

  std::unique_ptr<Server> server_;
};

TEST_F(NearRelayTest, NearHearsEveryMoveFarAtMostOnceASecondAndOnlyEverNewer) {
  ThreePlayersPlaced();
  constexpr int kMoves = 60;  // three seconds of walking, staying near Bob
  std::vector<std::string> sent;
  for (int k = 1; k <= kMoves; ++k) {
    sent.push_back(MoveText(static_cast<float>(k) / 2, 0) + " 0");
    Move(kAlice, static_cast<float>(k) / 2, 0);
    now += kMoveEveryMs;
  }
  const auto toBob = PositionsTo(kBob);
  ASSERT_EQ(toBob.size(), static_cast<std::size_t>(kMoves));
  for (std::size_t k = 0; k < toBob.size(); ++k) {
    EXPECT_EQ(toBob[k].first, sent[k]);
    EXPECT_FALSE(toBob[k].second) << "moves near travel as moves do";
  }
  // Carol: one at the start of each second, each the newest at the time.
  const auto toCarol = PositionsTo(kCarol);
  ASSERT_EQ(toCarol.size(), 3u);
  EXPECT_EQ(toCarol[0].first, sent[0]);
  EXPECT_EQ(toCarol[1].first, sent[kFarIntervalMs / kMoveEveryMs]);
  EXPECT_EQ(toCarol[2].first, sent[2 * kFarIntervalMs / kMoveEveryMs]);

  // A move that comes between the turns is not lost to the far player: the
  // newest goes at its next turn even without another move.
  link.sent.clear();
  Move(kAlice, 40, 0);  // Carol's turn has come: sent
  now += 100;
  Move(kAlice, 41, 0);  // within her second: held back
  EXPECT_EQ(PositionsTo(kCarol).size(), 1u);
  Step(kFarIntervalMs - 101);
  EXPECT_EQ(PositionsTo(kCarol).size(), 1u);
  Step(1);
  // (Alice has stopped by then, so it goes reliably: it settles her position.)
  EXPECT_EQ(PositionsTo(kCarol), (std::vector<std::pair<std::string, bool>>{{MoveText(40, 0) + " 0", false},
                                                                           {MoveText(41, 0) + " 0", true}}));
}

TEST_F(NearRelayTest, TheLastPositionSettlesReliablyWithNearAndFar) {
  ThreePlayersPlaced();
  for (int k = 1; k <= 10; ++k) {
    Move(kAlice, static_cast<float>(k), 0);
    now += kMoveEveryMs;
  }
  link.sent.clear();
  const std::string last = MoveText(10, 0) + " 0";
  Step(kSettleAfterMs);
  ASSERT_EQ(PositionsTo(kBob), (std::vector<std::pair<std::string, bool>>{{last, true}}));
  Step(kFarIntervalMs);
  ASSERT_EQ(PositionsTo(kCarol), (std::vector<std::pair<std::string, bool>>{{last, true}}));
  // Settled is settled: nothing more goes out.
  link.sent.clear();
  Step(5 * kFarIntervalMs);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(NearRelayTest, PlayersThatComeNearGetEachOthersNewestAtOnce) {
  ThreePlayersPlaced();
  // Carol walks about far away, Alice walks towards her; each hears the
  // other only once a second until they are near.
  for (int k = 0; k < 10; ++k) {
    Move(kCarol, 1000, static_cast<float>(k));
    Move(kAlice, 800 + static_cast<float>(k), 0);
    now += kMoveEveryMs;
  }
  link.sent.clear();
  Move(kAlice, 950, 0);  // within 100 of Carol at (1000, 9)
  EXPECT_EQ(PositionsTo(kCarol), (std::vector<std::pair<std::string, bool>>{{MoveText(950, 0) + " 0", true}}));
  EXPECT_EQ(PositionsTo(kAlice), (std::vector<std::pair<std::string, bool>>{{MoveText(1000, 9) + " 2", true}}));
  // From now on every move of either reaches the other.
  link.sent.clear();
  Move(kCarol, 1000, 10);
  Move(kAlice, 951, 0);
  EXPECT_EQ(PositionsTo(kAlice).size(), 1u);
  EXPECT_EQ(PositionsTo(kCarol).size(), 1u);
}

TEST_F(NearRelayTest, DuckAndJumpReachTheNearOnlyEverythingElseReachesAll) {
  ThreePlayersPlaced();
  link.QueueText(kAlice, "duck 1");
  link.QueueText(kAlice, "jump");
  link.QueueText(kAlice, "hello");
  server_->RunPass(0);
  EXPECT_EQ(link.TextsTo(kBob), (std::vector<std::string>{"duck 1 0", "jump 0", "alice: hello"}));
  EXPECT_EQ(link.TextsTo(kCarol), (std::vector<std::string>{"alice: hello"}));
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok", "ok", "ok", "alice: hello"}));

  // A newcomer is introduced to all, and all to it, then gets every
  // player's newest position (reliably: they stand still), far ones too.
  link.sent.clear();
  const net::Address dave{0x0100007f, 40004};
  Join(dave, "dave");
  Step(0);
  EXPECT_EQ(link.TextsTo(kCarol), (std::vector<std::string>{"connect 3 dave", "Connected player with name dave"}));
  EXPECT_EQ(PositionsTo(dave), (std::vector<std::pair<std::string, bool>>{{MoveText(0, 0) + " 0", true},
                                                                         {MoveText(50, 0) + " 1", true},
                                                                         {MoveText(1000, 0) + " 2", true}}));
  link.sent.clear();
  link.QueueText(kCarol, "disconnect");
  server_->RunPass(0);
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"disconnect 2"});
  EXPECT_EQ(link.TextsTo(dave), std::vector<std::string>{"disconnect 2"});
}

// Two hundred places: the 201st newcomer is told the server is full, and the
// per-address limit on connections that have not joined still holds.
TEST_F(GuardTest, AServerOfTwoHundredIsFullAtTwoHundred) {
  ServerSettings big;
  big.maxPlayers = kMostPlayers;
  ScriptedLink bigLink;
  Server full(bigLink, console, big, [this] { return now; });
  auto from = [](int k) { return net::Address{0x0100007f + (static_cast<std::uint32_t>(k) << 8), 40000}; };
  for (int k = 0; k < kMostPlayers; ++k) {
    bigLink.Queue(from(k), {net::ID_NEW_INCOMING_CONNECTION});
    bigLink.QueueText(from(k), "connect");
    bigLink.QueueText(from(k), "name p" + std::to_string(k));
  }
  full.RunPass(0);
  EXPECT_EQ(full.slots().LowestFree(), -1);
  EXPECT_TRUE(full.slots().InUse(kMostPlayers - 1));
  EXPECT_EQ(std::string(full.slots()[kMostPlayers - 1].name), "p199");

  const net::Address late = from(kMostPlayers);
  bigLink.sent.clear();
  bigLink.Queue(late, {net::ID_NEW_INCOMING_CONNECTION});
  bigLink.QueueText(late, "connect");
  full.RunPass(0);
  EXPECT_EQ(bigLink.TextsTo(late),
            std::vector<std::string>{"Server: the server is full (200/200 players); try again later"});
  EXPECT_EQ(bigLink.closed, std::vector<net::Address>{late});

  for (int k = 0; k <= kMaxJoiningPerHost; ++k) {
    bigLink.Queue(net::Address{kHostile.host, static_cast<std::uint16_t>(50000 + k)}, {net::ID_NEW_INCOMING_CONNECTION});
  }
  full.RunPass(0);
  EXPECT_EQ(bigLink.dropped, (std::vector<net::Address>{{kHostile.host, 50000 + kMaxJoiningPerHost}}));
}

// Bans, the moderation log and what players are told, with files in a folder
// of the test's own and a wall clock it sets.
class ModerationTest : public OperatorTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvaned-moderation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    bans = std::make_unique<BanList>(dir + "/bans", reader);
    std::string error;
    ASSERT_TRUE(log.Open(dir + "/moderation.log", &error)) << error;
    Moderation moderation;
    moderation.bans = bans.get();
    moderation.log = &log;
    moderation.wallNow = [this] { return wall; };
    server.SetModeration(moderation);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // "reload" as the operator types it, then the pass that takes the new list.
  void ReloadAndTake() {
    ASSERT_TRUE(server.RunCommand("reload"));
    ASSERT_TRUE(bans->WaitForRead(kGuardMs));
    server.RunPass(0);
    ASSERT_FALSE(bans->Reloading());
  }
  // The log's lines without their time stamps (all at `wall`).
  std::vector<std::string> LogEntries() const {
    std::vector<std::string> entries;
    std::istringstream in(Read(dir + "/moderation.log"));
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.rfind(FormatUtc(wall) + " ", 0), 0u) << line;
      entries.push_back(line.substr(FormatUtc(wall).size() + 1));
    }
    return entries;
  }

  static constexpr int kGuardMs = 10000;  // hang guard for a reload's reading
  std::string dir;
  BanList::Reader reader = ReadBanFile;  // a fixture may slow the reading down
  std::unique_ptr<BanList> bans;
  ModerationLog log;
  UnixSeconds wall = 1797507605;  // 2026-12-17T11:40:05Z
};

const net::Address kMallory{0x0500000a, 50001};  // 10.0.0.5

TEST_F(ModerationTest, ABannedPlayerIsKickedToldWhyAndRefusedAtTheDoorFromThenOn) {
  Join(kAlice, "alice");
  Join(kMallory, "mallory");
  ClearAll();
  ASSERT_TRUE(server.RunCommand("ban 1 spoke only in insults"));
  EXPECT_EQ(link.TextsTo(kMallory), (std::vector<std::string>{
                                        "Server: you are banned from this server: spoke only in insults",
                                        "disconnect 999"}));
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
  EXPECT_EQ(link.closed, std::vector<net::Address>{kMallory});
  EXPECT_EQ(ConsoleText(), "Banned 10.0.0.5: spoke only in insults\nPlayer 1 mallory (10.0.0.5:50001) was kicked\n");
  EXPECT_EQ(Read(dir + "/bans").substr(Read(dir + "/bans").find("\n10.0.0.5")),
            "\n10.0.0.5  2026-12-17T11:40:05Z  spoke only in insults\n");

  // Another port of the same address: told, closed, never seated.
  ClearAll();
  link.closed.clear();
  const net::Address again{kMallory.host, 50002};
  link.QueueConnect(again);
  link.QueueText(again, "name mallory");
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(again),
            std::vector<std::string>{"Server: you are banned from this server: spoke only in insults"});
  EXPECT_EQ(link.closed, std::vector<net::Address>{again});
  EXPECT_FALSE(server.slots().InUse(1));
  EXPECT_EQ(ConsoleText().rfind("Refused 10.0.0.5:50002: the address is banned\n", 0), 0u) << ConsoleText();

  // Unbanned, the address may join again.
  ASSERT_TRUE(server.RunCommand("unban 10.0.0.5"));
  Join(From(kMallory.host, 50003), "mallory");
  EXPECT_TRUE(server.slots().InUse(1));
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{
                              "join 0 alice (127.0.0.1:40001)",
                              "join 1 mallory (10.0.0.5:50001)",
                              "ban 10.0.0.5 (player 1 mallory (10.0.0.5:50001)): spoke only in insults",
                              "kick 1 mallory (10.0.0.5:50001)",
                              "unban 10.0.0.5",
                              "join 1 mallory (10.0.0.5:50003)",
                          }));
}

// A kick may say why, as a ban does: the player is told, the console and the
// moderation log keep it; a reason with control bytes cannot drive a screen.
TEST_F(ModerationTest, AKickWithAReasonTellsThePlayerWhyAndTheConsoleAndLogKeepIt) {
  Join(kAlice, "alice");
  Join(kMallory, "mallory");
  Join(kBob, "bob");
  ClearAll();
  ASSERT_TRUE(server.RunCommand("kick 1   cool down \x1b[2J for a minute  "));
  EXPECT_EQ(link.TextsTo(kMallory), (std::vector<std::string>{
                                        "Server: you were kicked from this server: cool down ?[2J for a minute",
                                        "disconnect 999"}));
  EXPECT_EQ(link.TextsTo(kAlice), std::vector<std::string>{"disconnect 1"});
  EXPECT_EQ(link.closed, std::vector<net::Address>{kMallory});
  EXPECT_EQ(ConsoleText(), "Player 1 mallory (10.0.0.5:50001) was kicked: cool down ?[2J for a minute\n");

  // Without a reason nothing is said but the end of the game.
  ClearAll();
  ASSERT_TRUE(server.RunCommand("kick 2"));
  EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>{"disconnect 999"});
  EXPECT_EQ(ConsoleText(), "Player 2 bob (127.0.0.1:40002) was kicked\n");
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{
                              "join 0 alice (127.0.0.1:40001)",
                              "join 1 mallory (10.0.0.5:50001)",
                              "join 2 bob (127.0.0.1:40002)",
                              "kick 1 mallory (10.0.0.5:50001): cool down ?[2J for a minute",
                              "kick 2 bob (127.0.0.1:40002)",
                          }));
}

TEST_F(ModerationTest, BanAndUnbanByAddressTheListAndWhatIsWrongWithACommand) {
  const struct {
    const char* command;
    const char* console;
  } rows[] = {
      {"ban 10.0.0.5", "Banned 10.0.0.5\n"},
      {"ban 10.0.0.6 cheating", "Banned 10.0.0.6: cheating\n"},
      {"ban 10.0.0.6 aimbot\x1b[2J", "Banned 10.0.0.6: aimbot?[2J\n"},
      {"bans", "2 bans (BANS)\n  10.0.0.5  2026-12-17T11:40:05Z  (no reason given)\n"
               "  10.0.0.6  2026-12-17T11:40:05Z  aimbot?[2J\n"},
      {"ban 7", "No player with id '7' and not an IPv4 address; see \"players\"\n"},
      {"ban localhost", "No player with id 'localhost' and not an IPv4 address; see \"players\"\n"},
      {"unban 10.0.0.7", "10.0.0.7 is not banned; see \"bans\"\n"},
      {"unban x", "Not an IPv4 address: 'x'\n"},
      {"unban 10.0.0.5", "Unbanned 10.0.0.5\n"},
      {"bans", "1 bans (BANS)\n  10.0.0.6  2026-12-17T11:40:05Z  aimbot?[2J\n"},
  };
  for (const auto& row : rows) {
    ClearAll();
    EXPECT_TRUE(server.RunCommand(row.command));
    std::string expected = row.console;
    const std::size_t at = expected.find("BANS");
    if (at != std::string::npos) expected.replace(at, 4, dir + "/bans");
    EXPECT_EQ(ConsoleText(), expected) << row.command;
  }
  // What the file holds reads back the same.
  BanList reread(dir + "/bans");
  std::vector<std::string> problems;
  ASSERT_TRUE(reread.Load(&problems));
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(reread.bans().size(), 1u);
  EXPECT_EQ(reread.bans()[0].reason, "aimbot?[2J");
}

TEST_F(ModerationTest, AHandEditedFileIsReadAgainOnReloadAndABadLineIsNamedAndSkipped) {
  std::ofstream(dir + "/bans") << "# by hand\n"
                                  "10.0.0.5\n"
                                  "\n"
                                  "10.0.0.300  2026-01-01T00:00:00Z  typo\n"
                                  "10.0.0.6 2026-02-30T00:00:00Z not a date, so part of the reason\r\n"
                                  "  10.0.0.7\t2026-03-01T10:00:00Z\tflood\n";
  ReloadAndTake();
  EXPECT_EQ(ConsoleText(), dir + "/bans:4: skipped: '10.0.0.300' is not an IPv4 address\nBans: 3 in force (" + dir +
                               "/bans)\n");
  const std::vector<Ban>& list = bans->bans();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].since, 0);
  EXPECT_EQ(list[1].reason, "2026-02-30T00:00:00Z not a date, so part of the reason");
  EXPECT_EQ(FormatBanLine(list[2]), "10.0.0.7  2026-03-01T10:00:00Z  flood");

  // A file that cannot be read keeps the bans in force.
  std::filesystem::remove(dir + "/bans");
  std::filesystem::create_directory(dir + "/bans");
  ClearAll();
  ReloadAndTake();
  EXPECT_NE(ConsoleText().find("Bans: 3 still in force, the file was not read"), std::string::npos) << ConsoleText();
}

std::vector<std::string> Hosts(const std::vector<Ban>& list) {
  std::vector<std::string> hosts;
  for (const Ban& ban : list) hosts.push_back(DottedHost(ban.host));
  return hosts;
}

const net::Address kSeven{0x0700000a, 50007};  // 10.0.0.7

// The new file cannot be made (its ".new" name is a folder, which stops root
// too, as a folder without write permission stops anyone else): the changes
// hold through reloads, as logrotate's SIGHUP asks for them, until a save
// succeeds; from then on the file is what counts.
TEST_F(ModerationTest, BanChangesThatCouldNotBeSavedOutliveReloadsAndAreSavedOnceTheyCanBe) {
  std::ofstream(dir + "/bans") << "10.0.0.7  2026-03-01T10:00:00Z  flood\n";
  ReloadAndTake();
  std::filesystem::create_directory(dir + "/bans.new");
  ClearAll();
  ASSERT_TRUE(server.RunCommand("ban 10.0.0.5 griefing"));
  ASSERT_TRUE(server.RunCommand("unban 10.0.0.7"));
  const std::string cannot = "cannot create " + dir + "/bans.new (Is a directory)";
  EXPECT_EQ(ConsoleText(), "Banned 10.0.0.5: griefing\nThe ban holds until the server stops: " + cannot +
                               "\nUnbanned 10.0.0.7 until the server stops: " + cannot + "\n");
  EXPECT_TRUE(bans->HasUnsavedChanges());

  for (int reload = 0; reload < 2; ++reload) {
    ClearAll();
    ReloadAndTake();
    EXPECT_EQ(ConsoleText(), "Bans: 1 in force (" + dir + "/bans)\n"
                             "The bans changed since the last good save hold until the server stops: " + cannot + "\n");
  }
  link.QueueConnect(kMallory);
  link.QueueText(kMallory, "name mallory");
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kMallory), std::vector<std::string>{"Server: you are banned from this server: griefing"});
  Join(kSeven, "seven");
  EXPECT_TRUE(server.slots().InUse(0));

  std::filesystem::remove(dir + "/bans.new");
  ClearAll();
  ReloadAndTake();
  EXPECT_EQ(ConsoleText(), "Bans: 1 in force (" + dir + "/bans)\nThe bans changed since the last good save are saved now\n");
  EXPECT_FALSE(bans->HasUnsavedChanges());
  BanList reread(dir + "/bans");
  std::vector<std::string> problems;
  ASSERT_TRUE(reread.Load(&problems));
  EXPECT_EQ(Hosts(reread.bans()), std::vector<std::string>{"10.0.0.5"});

  // Saved, the changes are the file's: an edit by hand that lifts the ban wins.
  std::ofstream(dir + "/bans") << "# lifted by hand\n";
  ReloadAndTake();
  EXPECT_TRUE(bans->bans().empty());
}

// Opens once; a wait for it has a time limit.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return opened_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A reload whose reading lasts as long as the test wants: it reads the file
// at once, as a slow one may have, and hands its result over once `release`
// opens.
class SlowReloadTest : public ModerationTest {
 protected:
  SlowReloadTest() {
    reader = [this](const std::string& path) {
      BanFileRead read = ReadBanFile(path);
      hasRead.Open();
      release.Wait(kGuardMs);
      return read;
    };
  }
  void TearDown() override {
    release.Open();
    bans.reset();  // its worker may wait on the gates
    ModerationTest::TearDown();
  }

  Gate hasRead;
  Gate release;
};

TEST_F(SlowReloadTest, TheRelayGoesOnWhileAReloadReadsAndItsListTakesEffectInOnePassWithTheChangesMadeMeanwhile) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  ASSERT_TRUE(server.RunCommand("ban 10.0.0.5 old"));
  ASSERT_TRUE(server.RunCommand("ban 10.0.0.7 old"));
  std::ofstream(dir + "/bans", std::ios::app) << "10.0.0.8  added by hand\n";
  ASSERT_TRUE(server.RunCommand("reload"));
  ASSERT_TRUE(hasRead.Wait(kGuardMs));

  // While the reading is under way: a ban and an unban (each saves the list
  // in force, without the hand's line), and passes that relay as ever.
  ClearAll();
  ASSERT_TRUE(server.RunCommand("ban 10.0.0.9 meanwhile"));
  ASSERT_TRUE(server.RunCommand("unban 10.0.0.5"));
  constexpr int kPasses = 3;
  for (int pass = 0; pass < kPasses; ++pass) {
    link.QueueText(kAlice, "jump");
    EXPECT_EQ(server.RunPass(0), 1);
  }
  EXPECT_EQ(link.TextsTo(kBob), std::vector<std::string>(kPasses, "jump 0"));
  EXPECT_TRUE(bans->Reloading());
  EXPECT_EQ(Hosts(bans->bans()), (std::vector<std::string>{"10.0.0.7", "10.0.0.9"}));

  // Read: the list in force is still the old one until the pass that takes it.
  release.Open();
  ASSERT_TRUE(bans->WaitForRead(kGuardMs));
  EXPECT_EQ(Hosts(bans->bans()), (std::vector<std::string>{"10.0.0.7", "10.0.0.9"}));
  EXPECT_EQ(ConsoleText(), "Banned 10.0.0.9: meanwhile\nUnbanned 10.0.0.5\n");
  server.RunPass(0);
  EXPECT_EQ(Hosts(bans->bans()), (std::vector<std::string>{"10.0.0.7", "10.0.0.8", "10.0.0.9"}));
  EXPECT_EQ(ConsoleText(), "Banned 10.0.0.9: meanwhile\nUnbanned 10.0.0.5\nBans: 3 in force (" + dir + "/bans)\n");
  // The file has the hand's line back, with both changes.
  BanList reread(dir + "/bans");
  std::vector<std::string> problems;
  ASSERT_TRUE(reread.Load(&problems));
  EXPECT_EQ(Hosts(reread.bans()), Hosts(bans->bans()));

  // A reload asked for while one reads follows it: the file may have changed since.
  ClearAll();
  ASSERT_TRUE(server.RunCommand("reload"));
  ASSERT_TRUE(server.RunCommand("reload"));
  for (int taken = 0; taken < 2; ++taken) {
    ASSERT_TRUE(bans->Reloading());
    ASSERT_TRUE(bans->WaitForRead(kGuardMs));
    server.RunPass(0);
  }
  EXPECT_FALSE(bans->Reloading());
  EXPECT_EQ(ConsoleCount("Bans: 3 in force"), 2u);
}

TEST_F(ModerationTest, ARenamedPlayerIsToldItsNameAndTheLogKeepsEveryKindOfEntryOnOneLine) {
  Join(kAlice, "alice");
  link.sent.clear();
  Join(kBob, "Alice");
  EXPECT_EQ(link.TextsTo(kBob), (std::vector<std::string>{"accept", "ok", "Connected .. ok", kOffer,
                                                          "Server: your name here is Alice(2)", "connect 0 alice"}));
  link.QueueText(kBob, "hi \x1b[31mred\x9b\nnext");
  link.QueueText(kBob, "name bob");
  link.QueueText(kBob, "disconnect");
  server.RunPass(0);
  ASSERT_TRUE(server.RunCommand("say Restart in 5 minutes"));
  ASSERT_TRUE(server.RunCommand("kick 0"));
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{
                              "join 0 alice (127.0.0.1:40001)",
                              "join 1 Alice(2) (127.0.0.1:40002)",
                              "chat 1 Alice(2): hi ?[31mred›?next",
                              "name 1 Alice(2) is now bob",
                              "leave 1 bob (127.0.0.1:40002) left",
                              "say Restart in 5 minutes",
                              "kick 0 alice (127.0.0.1:40001)",
                          }));
}

// The game's text is Windows-1251; operators read and type UTF-8. Each row is
// one thing that happens: a player's message or an operator's command, what
// the players get (the game's bytes), and what the console and the log say.
TEST_F(ModerationTest, OperatorsReadAndTypeUtf8WhileThePlayersKeepWindows1251) {
  const std::string alyosha = "\xC0\xEB\xB8\xF8\xE0";      // Алёша
  const std::string mallory = "\xCC\xFD\xEB\xEE\xF0\xE8";  // Мэлори
  Join(kAlice, alyosha);
  Join(kMallory, mallory);
  EXPECT_EQ(ConsoleCount("New player name is Алёша\n"), 1u) << ConsoleText();
  EXPECT_EQ(ConsoleCount("New player name is Мэлори\n"), 1u) << ConsoleText();
  const net::Address malloryAgain{kMallory.host, 50002};
  const struct {
    net::Address from;  // a player's message (a new connection when empty), or with port 0 a command
    std::string input;
    net::Address to;  // whose texts are looked at
    std::vector<std::string> texts;
    std::string console;
    std::vector<std::string> log;
  } rows[] = {
      {kAlice, "\xCF\xF0\xE8\xE2\xE5\xF2 \x9B\x98", kMallory, {alyosha + ": \xCF\xF0\xE8\xE2\xE5\xF2 \x9B\x98"},
       "Chat 0 Алёша: Привет ›\\x98\n", {"chat 0 Алёша: Привет ›\\x98"}},
      {{}, "say Привет, мир ★", kAlice, {"Server: \xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0 ?"},
       "Server: Привет, мир ★\n", {"say Привет, мир ★"}},
      {{}, "say \xCF\xF0\x9B\x1B[2J", kAlice, {"Server: ????[2J"}, "Server: \\xcf\\xf0\\x9b\\x1b[2J\n",
       {"say \\xcf\\xf0\\x9b\\x1b[2J"}},  // not UTF-8: never raw on the console, '?' in the game
      {{}, "players", kAlice, {},
       "2 of 32 players\n  0 Алёша (127.0.0.1:40001)  rtt ? ms  connected 0 s\n"
       "  1 Мэлори (10.0.0.5:50001)  rtt ? ms  connected 0 s\n",
       {}},
      {{}, "kick Жди", kAlice, {}, "No player with id 'Жди'; see \"players\"\n", {}},
      {{}, "ban 1 Читер №1", kMallory,
       {"Server: you are banned from this server: \xD7\xE8\xF2\xE5\xF0 \xB9" "1", "disconnect 999"},
       "Banned 10.0.0.5: Читер №1\nPlayer 1 Мэлори (10.0.0.5:50001) was kicked\n",
       {"ban 10.0.0.5 (player 1 Мэлори (10.0.0.5:50001)): Читер №1", "kick 1 Мэлори (10.0.0.5:50001)"}},
      {{}, "bans", kAlice, {}, "1 bans (BANS)\n  10.0.0.5  2026-12-17T11:40:05Z  Читер №1\n", {}},
      {malloryAgain, "", malloryAgain, {"Server: you are banned from this server: \xD7\xE8\xF2\xE5\xF0 \xB9" "1"},
       "Refused 10.0.0.5:50002: the address is banned\n", {}},
  };
  std::vector<std::string> logged = {"join 0 Алёша (127.0.0.1:40001)", "join 1 Мэлори (10.0.0.5:50001)"};
  EXPECT_EQ(LogEntries(), logged);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    ClearAll();
    if (row.from.port == 0) {
      ASSERT_TRUE(server.RunCommand(row.input));
    } else if (row.input.empty()) {
      Incoming(row.from);
      server.RunPass(0);
    } else {
      link.QueueText(row.from, row.input);
      server.RunPass(0);
    }
    std::vector<std::string> texts = link.TextsTo(row.to);
    texts.erase(std::remove(texts.begin(), texts.end(), "ok"), texts.end());
    EXPECT_EQ(texts, row.texts);
    std::string expected = row.console;
    const std::size_t at = expected.find("BANS");
    if (at != std::string::npos) expected.replace(at, 4, dir + "/bans");
    EXPECT_EQ(ConsoleText(), expected);
    logged.insert(logged.end(), row.log.begin(), row.log.end());
    EXPECT_EQ(LogEntries(), logged);
  }
  // The ban file is the operator's: the reason stays as it was typed.
  EXPECT_NE(Read(dir + "/bans").find("10.0.0.5  2026-12-17T11:40:05Z  Читер №1\n"), std::string::npos);
}

TEST_F(ModerationTest, ShutdownTellsEveryPlayerAndClosesEveryConnectionGracefully) {
  Join(kAlice, "alice");
  Join(kBob, "bob");
  Incoming(kCarol);  // connected, not joined yet
  server.RunPass(0);
  ClearAll();
  server.Shutdown();
  for (const net::Address& player : {kAlice, kBob}) {
    EXPECT_EQ(link.TextsTo(player), std::vector<std::string>{"Server: the server is shutting down"});
  }
  ASSERT_FALSE(link.flushedAfter.empty());
  EXPECT_EQ(link.flushedAfter.back(), link.sent.size()) << "the line leaves before the closes";
  std::vector<net::Address> closed = link.closed;
  std::sort(closed.begin(), closed.end(), [](const net::Address& a, const net::Address& b) { return a.port < b.port; });
  EXPECT_EQ(closed, (std::vector<net::Address>{kAlice, kBob, kCarol}));
  EXPECT_TRUE(link.dropped.empty());
  EXPECT_EQ(server.slots().LowestFree(), 0);
}

}  // namespace
}  // namespace orv::server
