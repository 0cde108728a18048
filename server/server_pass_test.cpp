// Server passes against a scripted link: what a pass takes, when it waits, and
// how transport events are treated. No sockets, so counts are exact.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "server/server.h"

namespace orv::server {
namespace {

struct Sent {
  net::Address to;
  std::string text;
  bool reliable = true;
};

class ScriptedLink final : public Link {
 public:
  void Queue(const net::Address& from, std::vector<std::uint8_t> data) {
    auto* packet = new net::Packet;
    packet->systemAddress = from;
    packet->data = std::move(data);
    waiting.push_back(packet);
  }
  void QueueText(const net::Address& from, const std::string& text) {
    Queue(from, std::vector<std::uint8_t>(text.c_str(), text.c_str() + text.size() + 1));
  }
  ~ScriptedLink() override {
    for (net::Packet* p : waiting) delete p;
  }

  net::Packet* Receive() override {
    if (waiting.empty()) return nullptr;
    net::Packet* p = waiting.front();
    waiting.pop_front();
    return p;
  }
  void Release(net::Packet* packet) override { delete packet; }
  bool WaitForPacket(int timeoutMs) override {
    waits.push_back({timeoutMs, waiting.size(), flushedAfter.size()});
    return !waiting.empty();
  }
  void Send(const protocol::Message& message, const net::Address& to, const protocol::Delivery& delivery) override {
    sent.push_back({to, message.text, delivery.reliable});
  }
  void Flush() override { flushedAfter.push_back(sent.size()); }
  void Close(const net::Address& to) override { closed.push_back(to); }

  std::vector<std::string> TextsTo(const net::Address& to) const {
    std::vector<std::string> texts;
    for (const Sent& s : sent) {
      if (s.to == to) texts.push_back(s.text);
    }
    return texts;
  }

  struct Wait {
    int timeoutMs;
    std::size_t waitingThen;
    std::size_t flushesThen;
  };
  std::deque<net::Packet*> waiting;
  std::vector<Wait> waits;
  std::vector<Sent> sent;
  std::vector<std::size_t> flushedAfter;  // how many sends each Flush found made
  std::vector<net::Address> closed;
};

const net::Address kAlice{0x0100007f, 40001};
const net::Address kBob{0x0100007f, 40002};

class ServerPassTest : public ::testing::Test {
 protected:
  // Alice in slot 0, Bob in slot 1, and nothing left over from getting there.
  void SeatTwoPlayers() {
    link.QueueText(kAlice, "connect");
    link.QueueText(kBob, "connect");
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
      {net::ID_NEW_INCOMING_CONNECTION, false},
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
    fresh.QueueText(kAlice, "connect");
    fresh.QueueText(kBob, "connect");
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

TEST_F(ServerPassTest, ReusedSlotDoesNotLendTheLastHoldersName) {
  SeatTwoPlayers();
  link.QueueText(kBob, "name bob");
  link.QueueText(kBob, "disconnect");
  const net::Address carol{0x0100007f, 40003};
  link.QueueText(carol, "connect");
  link.QueueText(carol, "hi");
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(carol), (std::vector<std::string>{"accept", "ok", ": hi"}));
}

TEST_F(ServerPassTest, PlayerWithoutANameYetIsIntroducedOnlyOnceNamed) {
  SeatTwoPlayers();  // both in, neither named
  link.QueueText(kAlice, "name alice");
  server.RunPass(0);
  // Bob has no name yet: Alice hears nothing about him, he nothing about her.
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"ok", "Connected .. ok"}));
  EXPECT_TRUE(link.TextsTo(kBob).empty());

  link.sent.clear();
  link.QueueText(kBob, "name bob");
  server.RunPass(0);
  EXPECT_EQ(link.TextsTo(kBob), (std::vector<std::string>{"ok", "Connected .. ok", "connect 0 alice"}));
  EXPECT_EQ(link.TextsTo(kAlice), (std::vector<std::string>{"connect 1 bob", "Connected player with name bob"}));
}

}  // namespace
}  // namespace orv::server
