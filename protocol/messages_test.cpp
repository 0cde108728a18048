/*
 * Tests for the message module. They pin the exact bytes of every built message and check that
 * each message carries the kind its receiving side parses it as. They also check that Write
 * follows every row of kKindRows for both readers, and that received and written texts are cut to
 * their limits. Bytes and AtClient compare and feed texts with their terminating NUL, as they
 * travel.
 */
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace orv::protocol {
namespace {

// size() is length + 1, so the string ends with the NUL; the comparison below appends '\0' to each
// expected text for that reason.
std::string Bytes(const Message& m) {
  return std::string(static_cast<const char*>(m.data()), m.size());
}

// A text as it arrives: its characters and the NUL.
ParsedAtClient AtClient(const std::string& text) { return ParseAtClient(text.c_str(), text.size() + 1); }

TEST(MessageBytes, EveryMessageHasItsExactBytes) {
  struct Case {
    Message message;
    std::string text;
  };
  // Kept in a variable because the same text is the received input of a relay case below, whose
  // result must be it plus " 7".
  const std::string move = "move 1.500000 -2.250000 30.000000 1";
  // "%f" prints the float widened to double, so 1000.3f shows as 1000.299988. "disconnect now"
  // does not match the disconnect format whole, so MakeChat adds no trailing space to it.
  const std::vector<Case> cases = {
      {MakeConnect(), "connect"},
      {MakeName("Niko"), "name Niko"},
      {MakeMove(1.5f, -2.25f, 30.0f, 1), move},
      {MakeMove(-0.1f, 1000.3f, 0.0f, 0), "move -0.100000 1000.299988 0.000000 0"},
      {MakeDuck(1), "duck 1"},
      {MakeDuck(0), "duck 0"},
      {MakeJump(), "jump"},
      {MakePos(1.0f, 2.0f, -3.0f), "pos 1.000000 2.000000 -3.000000"},
      {MakeDisconnect(), "disconnect"},
      {MakeChat("hello there"), "hello there"},
      {MakeChat("disconnect now"), "disconnect now"},
      {MakeAccept(), "accept"},
      {MakeOk(), "ok"},
      {MakeConnectedOk(), "Connected .. ok"},
      {MakeConnectAbout(3, "Roman"), "connect 3 Roman"},
      {MakeConnectedPlayer("Roman"), "Connected player with name Roman"},
      {MakeRelay(move.c_str(), 7), move + " 7"},
      {MakeRelay("duck 1", 31), "duck 1 31"},
      {MakeRelay("jump", 0), "jump 0"},
      {MakeRelay("pos 1.000000 2.000000 -3.000000", 2), "pos 1.000000 2.000000 -3.000000 2"},
      {MakeDisconnectOf(4), "disconnect 4"},
      {MakeChatRelay("Niko", "hi all"), "Niko: hi all"},
  };
  for (const Case& c : cases) {
    // Checks both the bytes and the stored length, since senders use size() and the length must
    // match the text.
    EXPECT_EQ(Bytes(c.message), c.text + std::string(1, '\0')) << c.text;
    EXPECT_EQ(c.message.length, c.text.size()) << c.text;
  }
}

// A built message carries its kind, and senders take its delivery from that
// kind alone: it must be the kind the receiving side reads the text as.
TEST(MessageKinds, EveryBuiltMessageCarriesTheKindItIsReadAs) {
  struct Case {
    Message message;
    Reader readBy;
  };
  // The chat cases read as Chat because MakeChat appends a space to a line the server would take.
  // "move: 1 2 3 1 4" and the name-here line stay chat at the client because their text matches no
  // row.
  const Case cases[] = {
      {MakeConnect(), Reader::kServer},
      {MakeName("Niko"), Reader::kServer},
      {MakeMove(1, 2, 3, 1), Reader::kServer},
      {MakeDuck(1), Reader::kServer},
      {MakeJump(), Reader::kServer},
      {MakePos(1, 2, 3), Reader::kServer},
      {MakeDisconnect(), Reader::kServer},
      {MakeChat("move 1.000000 2.000000 3.000000 1"), Reader::kServer},
      {MakeChat("jump"), Reader::kServer},
      {MakeAccept(), Reader::kClient},
      {MakeOk(), Reader::kClient},
      {MakeConnectedOk(), Reader::kClient},
      {MakeConnectAbout(3, "bob"), Reader::kClient},
      {MakeConnectedPlayer("bob"), Reader::kClient},
      {MakeRelay(MakeMove(1, 2, 3, 0).text, 7), Reader::kClient},
      {MakeRelay(Kind::Pos, MakePos(1, 2, 3).text, 7), Reader::kClient},
      {MakeRelay(MakeDuck(1).text, 7), Reader::kClient},
      {MakeRelay(Kind::Jump, "jump", 0), Reader::kClient},
      {MakeDisconnectOf(4), Reader::kClient},
      {MakeChatRelay("move", "1 2 3 1 4"), Reader::kClient},
      {MakeNameHere("bob(2)"), Reader::kClient},
  };
  for (const Case& c : cases) {
    // Each message goes through the parser of the side it is written for, the way a sender relies
    // on its kind for delivery.
    const Kind read = c.readBy == Reader::kServer ? ParseAtServer(c.message.text).kind
                                                  : ParseAtClient(c.message.data(), c.message.size()).kind;
    EXPECT_EQ(c.message.kind, read) << c.message.text;
  }
}

// Write follows the row: every kind a side recognises, written for that side
// with any fields, reads back as that kind; a side that never takes a kind
// gets nothing that could pass for it.
TEST(MessageKinds, WriteFollowsEachRowForEachReader) {
  for (const KindRow& row : kKindRows) {
    for (const Reader reader : {Reader::kServer, Reader::kClient}) {
      const char* letters = reader == Reader::kServer ? row.atServer : row.atClient;
      // A kind without a keyword, or one this side never reads, must give an empty Chat message
      // whatever fields are passed.
      if (row.keyword == nullptr || letters == nullptr) {
        const Message none = Write(row.kind, reader, {Field(1)});
        EXPECT_EQ(none.length, 0u) << row.name;
        EXPECT_EQ(none.kind, Kind::Chat) << row.name;
        continue;
      }
      // One value of every type: each letter takes its own from it.
      Field any(7);
      any.f = -1.25f;
      any.word = "Roman";
      const Message written = Write(row.kind, reader, {any, any, any, any, any});
      EXPECT_EQ(written.kind, row.kind) << written.text;
      if (reader == Reader::kServer) {
        EXPECT_EQ(ParseAtServer(written.text).kind, row.kind) << written.text;
      } else {
        const ParsedAtClient p = ParseAtClient(written.data(), written.size());
        EXPECT_EQ(p.kind, row.kind) << written.text;
        // playerId is the last int field; with every int written as 7 it must come back as 7
        // whenever the row has any 'i' letter.
        if (std::strchr(letters, 'i') != nullptr) {
          EXPECT_EQ(p.playerId, 7) << written.text;
        }
      }
    }
  }
}

TEST(MessageBytes, FixedLengthMessagesHaveTheirSizes) {
  // Each size is the keyword's characters plus the NUL: "connect" is 7 + 1 = 8 and "Connected ..
  // ok" is 15 + 1 = 16.
  EXPECT_EQ(MakeConnect().size(), 8u);
  EXPECT_EQ(MakeJump().size(), 5u);
  EXPECT_EQ(MakeDisconnect().size(), 11u);
  EXPECT_EQ(MakeAccept().size(), 7u);
  EXPECT_EQ(MakeOk().size(), 3u);
  EXPECT_EQ(MakeConnectedOk().size(), 16u);
}

TEST(MessageBytes, SentTextsStayReadable) {
  // Coordinates that are not finite would turn a move into a chat line at the
  // server; names are written as the one word a reader takes.
  EXPECT_EQ(MakeMove(NAN, INFINITY, -INFINITY, 1).text, std::string("move 0.000000 0.000000 0.000000 1"));
  EXPECT_EQ(MakePos(NAN, 1.0f, 2.0f).text, std::string("pos 0.000000 1.000000 2.000000"));
  // The name is written as its first word with leading blanks skipped, the same word a reader
  // would take.
  EXPECT_EQ(MakeName("  Niko Bellic").text, std::string("name Niko"));
  EXPECT_EQ(MakeConnectAbout(1, "Roman Bellic").text, std::string("connect 1 Roman"));
  // A NaN written as 0.000000 still parses as a Move.
  EXPECT_EQ(ParseAtServer(MakeMove(NAN, 0, 0, 1).text).kind, ServerInbound::Move);
}

TEST(MessageBytes, TypedLinesThatReadAsGameMessagesStayChat) {
  // Each line matches a server row whole (plain integers pass as %f tokens), so each must come
  // back with one trailing space and read as Chat.
  for (const char* line : {"disconnect", "jump", "connect", "name bob", "move 1 2 3 1", "duck 1",
                           "pos 1 2 3"}) {
    const Message chat = MakeChat(line);
    EXPECT_EQ(chat.text, std::string(line) + " ");
    EXPECT_EQ(ParseAtServer(chat.text).kind, ServerInbound::Chat) << line;
  }
}

TEST(Limits, ReceivedPayloadsAreCutAtTheFirstNulAnd255Characters) {
  const std::string longText(300, 'a');
  struct Case {
    std::string payload;
    std::string text;
  };
  // A 300-character payload keeps 255, and exactly 255 stays whole. Bytes after an embedded NUL
  // are dropped; a leading NUL or an empty payload gives an empty text.
  const std::vector<Case> cases = {
      {longText, longText.substr(0, 255)},
      {longText.substr(0, 255), longText.substr(0, 255)},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0x", 2), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const Text text = TextFromPayload(c.payload.data(), c.payload.size());
    EXPECT_EQ(text.length, c.text.size());
    EXPECT_EQ(std::string(text.text), c.text);
  }
  EXPECT_EQ(TextFromPayload(nullptr, 10).length, 0u);
  // ParseAtClient goes through TextFromPayload, so its text is cut the same way.
  EXPECT_EQ(ParseAtClient(longText.data(), longText.size()).text.length, 255u);
}

TEST(Limits, WrittenTextsAreCutToTheirBuffers) {
  const std::string longName(40, 'n');
  const std::string name31(31, 'n');
  const std::string longLine(200, 'l');
  EXPECT_EQ(MakeName(longName.c_str()).text, "name " + name31);
  EXPECT_EQ(MakeConnectAbout(5, longName.c_str()).text, "connect 5 " + name31);
  EXPECT_EQ(MakeConnectedPlayer(longName.c_str()).text, "Connected player with name " + name31);
  EXPECT_EQ(MakeChat(longLine.c_str()).text, longLine.substr(0, 127));
  const Message relay = MakeChatRelay(longName.c_str(), longLine.c_str());
  // A chat relay is cut to kMaxAnnouncementChars, 127, after the name and ": " are joined.
  EXPECT_EQ(relay.text, (name31 + ": " + longLine).substr(0, 127));
  EXPECT_EQ(ParseAtServer(("name " + longName).c_str()).name, name31);
  EXPECT_EQ(std::string(AtClient("connect 2 " + longName).name), name31);
}

TEST(Limits, RelayKeepsTheSenderIdWhole) {
  struct Case {
    std::size_t receivedChars;
    int senderId;
    std::size_t keptChars;
  };
  // Room is 255 minus the suffix: " 5" leaves 253 and " 31" leaves 252. The expression gives
  // INT_MIN, whose " -2147483648" is 12 characters and leaves 243.
  const std::vector<Case> cases = {
      {253, 5, 253},   // fits exactly: 253 + " 5"
      {254, 5, 253},
      {255, 31, 252},
      {300, -2147483647 - 1, 243},
  };
  for (const Case& c : cases) {
    const std::string received(c.receivedChars, 'r');
    const Message relay = MakeRelay(received.c_str(), c.senderId);
    EXPECT_EQ(relay.text, received.substr(0, c.keptChars) + " " + std::to_string(c.senderId));
    EXPECT_LE(relay.length, kMaxMessageChars);
  }
}

}  // namespace
}  // namespace orv::protocol
