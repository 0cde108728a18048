/*
 * Checks how ParseAtServer and ParseAtClient classify text. Table cases pair a message with its
 * expected kind and every parsed field, and lists of near misses must all come back as chat. On
 * the client side the tests also require the parsed text to equal the input and relays built by
 * MakeChatRelay to stay chat whatever name and line they carry. Bare payloads are classified by
 * their first byte as transport events.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/messages.h"

namespace orv::protocol {
namespace {

// Counts the terminating NUL in the length, unlike the transport-event payloads further down,
// which are passed as bare bytes.
ParsedAtClient AtClient(const std::string& text) { return ParseAtClient(text.c_str(), text.size() + 1); }

// One expected server-side parse. Fields a case leaves out default to zero and an empty name, and
// the parser must report exactly those values; "duck 0" therefore expects flag 0 and all
// coordinates 0.
struct ServerCase {
  ServerCase(std::string t, ServerInbound k, float xx = 0, float yy = 0, float zz = 0, int f = 0,
             std::string n = "")
      : text(std::move(t)), kind(k), x(xx), y(yy), z(zz), flag(f), name(std::move(n)) {}
  std::string text;
  ServerInbound kind;
  float x, y, z;
  int flag;
  std::string name;
};

TEST(RecognitionAtServer, GameMessagesAndTheirFields) {
  const std::vector<ServerCase> cases = {
      {"connect", ServerInbound::Connect},
      {"name Niko", ServerInbound::Name, 0, 0, 0, 0, "Niko"},
      {"name okay", ServerInbound::Name, 0, 0, 0, 0, "okay"},
      {"move 1.500000 -2.250000 30.000000 1", ServerInbound::Move, 1.5f, -2.25f, 30.0f, 1},
      {"move 1 2 3 0", ServerInbound::Move, 1, 2, 3, 0},
      {"duck 1", ServerInbound::Duck, 0, 0, 0, 1},
      {"duck 0", ServerInbound::Duck},
      {"jump", ServerInbound::Jump},
      {"pos 1.5 +2.5 -3.5e1", ServerInbound::Pos, 1.5f, 2.5f, -35.0f},
      {"disconnect", ServerInbound::Disconnect},
  };
  // Every field is compared for every case, so a parser that fills fields its kind does not use
  // fails too.
  for (const ServerCase& c : cases) {
    const ParsedAtServer p = ParseAtServer(c.text.c_str());
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.x, c.x) << c.text;
    EXPECT_EQ(p.y, c.y) << c.text;
    EXPECT_EQ(p.z, c.z) << c.text;
    EXPECT_EQ(p.flag, c.flag) << c.text;
    EXPECT_EQ(std::string(p.name), c.name) << c.text;
  }
}

// Each text starts like a game message but breaks its exact shape. The breaks are extra or missing
// tokens, doubled or leading spaces, tabs or newlines, wrong case, non-decimal or non-finite
// numbers, an out-of-range integer, or a flag other than 0 and 1. Each must fall back to chat.
TEST(RecognitionAtServer, TextsThatOnlyBeginLikeAGameMessageAreChat) {
  const std::vector<std::string> chat = {
      "disconnect now", "disconnect ", "disconnect 3", "jump!", "jump 1", "jumping jack",
      "move there", "move 1 2 3", "move 1 2 3 1 5", "move 1 2 3 1 ", "move  1 2 3 1",
      "move 1 2 3 1.5", "move 1 2 3 one", "pos nan 0 0", "pos 0 inf 0", "pos 0 0 -INF",
      "pos 0x1p3 0 0", "pos 1e39 0 0", "pos 1,5 0 0", "duck 2147483648", "duck 0x1", "duck +",
      "duck", "connect me", "connect 3 bob", "Connect", " jump", "jump\n", "jump\t", "name",
      "name ", "name a b", "name\tbob", "ok", "accept", "okay: hi", "",
  };
  for (const std::string& text : chat) {
    EXPECT_EQ(ParseAtServer(text.c_str()).kind, ServerInbound::Chat) << "'" << text << "'";
  }
  // A null text is classified as chat.
  EXPECT_EQ(ParseAtServer(nullptr).kind, ServerInbound::Chat);
}

// Like ServerCase, plus the player id a relayed message carries.
struct ClientCase {
  ClientCase(std::string t, ClientInbound k, int id = 0, float xx = 0, float yy = 0, float zz = 0,
             int f = 0, std::string n = "")
      : text(std::move(t)), kind(k), playerId(id), x(xx), y(yy), z(zz), flag(f), name(std::move(n)) {}
  std::string text;
  ClientInbound kind;
  int playerId;
  float x, y, z;
  int flag;
  std::string name;
};

TEST(RecognitionAtClient, GameMessagesAndTheirFields) {
  // "disconnect 999" must come back as kOwnDisconnectId rather than as player id 999.
  const std::vector<ClientCase> cases = {
      {"connect 3 Roman", ClientInbound::Connect, 3, 0, 0, 0, 0, "Roman"},
      {"move 1.500000 -2.250000 30.000000 1 7", ClientInbound::Move, 7, 1.5f, -2.25f, 30.0f, 1},
      {"move 1.000000 2.000000 3.000000 0 0", ClientInbound::Move, 0, 1, 2, 3, 0},
      {"pos 1.000000 2.000000 3.000000 2", ClientInbound::Pos, 2, 1, 2, 3},
      {"duck 1 31", ClientInbound::Duck, 31, 0, 0, 0, 1},
      {"jump 0", ClientInbound::Jump, 0},
      {"disconnect 4", ClientInbound::Disconnect, 4},
      {"disconnect 999", ClientInbound::Disconnect, kOwnDisconnectId},
      {"accept", ClientInbound::Accept},
      {"ok", ClientInbound::Ok},
  };
  for (const ClientCase& c : cases) {
    const ParsedAtClient p = AtClient(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.playerId, c.playerId) << c.text;
    EXPECT_EQ(p.x, c.x) << c.text;
    EXPECT_EQ(p.y, c.y) << c.text;
    EXPECT_EQ(p.z, c.z) << c.text;
    EXPECT_EQ(p.flag, c.flag) << c.text;
    EXPECT_EQ(std::string(p.name), c.name) << c.text;
    // The parsed text must equal the input for game messages as well as for chat.
    EXPECT_EQ(std::string(p.text.text), c.text);
  }
}

// Server-bound shapes such as "move 1 2 3 1" or a bare "disconnect" lack the id a relay carries,
// so at the client they are chat. So are lines that merely begin with a keyword, and empty or
// space-only text.
TEST(RecognitionAtClient, AnnouncementsRelaysAndNearMissesAreChat) {
  const std::vector<std::string> chat = {
      "okay: hi", "oks", "jumper: hi", "jump: 5", "jump", "movers: go", "Connected .. ok",
      "Connected player with name X", "connect 3", "connect 3 a b", "connect", "disconnect",
      "disconnect me", "move 1 2 3 1", "pos 1 2 3", "duck 1", "accept me", "Niko: disconnect 5",
      "", " ",
  };
  for (const std::string& text : chat) {
    const ParsedAtClient p = AtClient(text);
    EXPECT_EQ(p.kind, ClientInbound::Chat) << "'" << text << "'";
    EXPECT_EQ(std::string(p.text.text), text);
  }
}

// Every name is paired with every line, 8 × 6 = 48 relays, including an empty name and lines
// shaped like ids or a whole move body; none may parse as a game message.
TEST(RecognitionAtClient, ChatRelaysOfKeywordNamesStayChat) {
  const char* names[] = {"ok", "okay", "jump", "jumper", "disconnect", "accept", "connect", ""};
  const char* lines[] = {"", "hi", "5", "999", "1 2 3 1 4", "Roman"};
  for (const char* name : names) {
    for (const char* line : lines) {
      const Message relay = MakeChatRelay(name, line);
      EXPECT_EQ(ParseAtClient(relay.data(), relay.size()).kind, ClientInbound::Chat) << relay.text;
    }
  }
}

TEST(RecognitionAtClient, TransportEventsGoByTheirFirstByte) {
  struct Case {
    std::string payload;
    ClientInbound kind;
  };
  // Only the first byte decides: the second case has message text after the byte and is still
  // classified by it, while the printable bytes at the end are chat.
  const std::vector<Case> cases = {
      {"\x0e", ClientInbound::ConnectionAccepted},
      {"\x0e" "connect 1 x", ClientInbound::ConnectionAccepted},
      {"\x0f", ClientInbound::ConnectionFailed},
      {"\x11", ClientInbound::OtherEvent},
      {"\x13", ClientInbound::OtherEvent},
      {"\x14", ClientInbound::OtherEvent},
      {"\x01", ClientInbound::OtherEvent},
      {"\x1f", ClientInbound::OtherEvent},
      {" ", ClientInbound::Chat},
      {"\x7f", ClientInbound::Chat},
  };
  for (const Case& c : cases) {
    // Events come as bare bytes, without a NUL.
    EXPECT_EQ(ParseAtClient(c.payload.data(), c.payload.size()).kind, c.kind)
        << static_cast<int>(static_cast<unsigned char>(c.payload[0]));
  }
  // An empty payload is chat.
  EXPECT_EQ(ParseAtClient(nullptr, 0).kind, ClientInbound::Chat);
  // Neither an empty buffer nor a single NUL counts as a transport event.
  EXPECT_FALSE(IsTransportEvent("", 0));
  EXPECT_FALSE(IsTransportEvent("\0", 1));
}

}  // namespace
}  // namespace orv::protocol
