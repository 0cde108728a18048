// Seeded random round trips: whatever our peers write, the other side reads
// back as the same message; whatever arrives, reading it stays in bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace orv::protocol {
namespace {

// 20000 rounds from a fixed seed give the same inputs on every run, so any failure repeats.
constexpr int kRounds = 20000;
constexpr std::uint32_t kSeed = 20240611;

// Every input comes from one engine seeded with kSeed, so the values depend on the order of calls;
// adding a draw anywhere shifts every later input.
class Random {
 public:
  Random() : engine_(kSeed) {}

  // Inclusive range 0 to n - 1, so n must be at least 1.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  // The full 32-bit engine output cast to int, so negative ids occur as well.
  int AnyInt() { return static_cast<int>(engine_()); }
  // Game-sized coordinates most of the time, any finite float now and then.
  float Coordinate() {
    // Three draws in four are game-sized. The fourth reinterprets random bits as a float and
    // retries until the value is finite, so huge and tiny values reach the writers but NaN and
    // infinities never do.
    if (Below(4) != 0) return std::uniform_real_distribution<float>(-5000.0f, 5000.0f)(engine_);
    for (;;) {
      const std::uint32_t bits = static_cast<std::uint32_t>(engine_());
      float value;
      std::memcpy(&value, &bits, sizeof value);
      if (std::isfinite(value)) return value;
    }
  }
  // One word: printable ASCII without the space, and bytes of other alphabets.
  std::string Name() {
    // 1 to 40 bytes, each either a non-space printable ASCII character (33 to 126) or a byte from
    // 128 to 255; having no space keeps the name a single token.
    std::string name(1 + Below(40), 'x');
    for (char& c : name) c = static_cast<char>(Below(2) ? 33 + Below(94) : 128 + Below(128));
    return name;
  }
  std::string Line() {
    static const char* const kPieces[] = {"connect", "name", "move", "duck", "jump", "pos",
                                          "disconnect", "ok", "accept", "1", "-2.5", "999",
                                          "nan", "bob", " ", "  ", ":", "!"};
    std::string line;
    // Up to 7 pieces, about two thirds from kPieces (18 entries) and the rest single printable
    // characters, so lines often start like game messages; about one line in 20 gets a
    // 150-character tail.
    const int pieces = Below(8);
    for (int i = 0; i < pieces; ++i) {
      line += Below(3) ? kPieces[Below(sizeof kPieces / sizeof kPieces[0])] : std::string(1, Printable());
    }
    if (Below(20) == 0) line += std::string(150, 'z');
    return line;
  }
  std::vector<char> Bytes() {
    // 0 to 599 bytes, seven in eight printable and one in eight any byte, NUL and bytes above 127
    // included.
    std::vector<char> bytes(Below(600));
    for (char& c : bytes) c = static_cast<char>(Below(8) ? 32 + Below(95) : Below(256));
    return bytes;
  }

 private:
  char Printable() { return static_cast<char>(32 + Below(95)); }
  std::mt19937 engine_;
};

// What the other side must read: the value "%f" printed.
float AsPrinted(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return std::strtof(text, nullptr);
}

// A byte-wise cut; names and lines are expected back cut at the same byte counts.
std::string Cut(const std::string& text, std::size_t chars) { return text.substr(0, chars); }

ParsedAtClient Receive(const Message& m) { return ParseAtClient(m.data(), m.size()); }

void CheckClientToServer(Random& r) {
  const float x = r.Coordinate(), y = r.Coordinate(), z = r.Coordinate();
  const int flag = r.Below(2);
  const std::string name = r.Name();
  const ParsedAtServer move = ParseAtServer(MakeMove(x, y, z, flag).text);
  ASSERT_EQ(move.kind, ServerInbound::Move);
  EXPECT_EQ(move.x, AsPrinted(x));
  EXPECT_EQ(move.y, AsPrinted(y));
  EXPECT_EQ(move.z, AsPrinted(z));
  EXPECT_EQ(move.flag, flag);
  const ParsedAtServer pos = ParseAtServer(MakePos(x, y, z).text);
  ASSERT_EQ(pos.kind, ServerInbound::Pos);
  EXPECT_EQ(pos.z, AsPrinted(z));
  const ParsedAtServer named = ParseAtServer(MakeName(name.c_str()).text);
  ASSERT_EQ(named.kind, ServerInbound::Name);
  // Names longer than kMaxNameChars come back cut to that many bytes.
  EXPECT_EQ(std::string(named.name), Cut(name, kMaxNameChars));
  EXPECT_EQ(ParseAtServer(MakeDuck(flag).text).flag, flag);
  const std::string line = r.Line();
  const Message chat = MakeChat(line.c_str());
  // Even a line built from keywords must never read as a game message once MakeChat has written
  // it.
  EXPECT_EQ(ParseAtServer(chat.text).kind, ServerInbound::Chat) << line;
  const std::string typed = Cut(line, kMaxChatLineChars);
  // The written chat may carry one trailing space after the cut line, so both forms pass.
  EXPECT_TRUE(chat.text == typed || chat.text == typed + " ") << chat.text;
}

void CheckServerToClient(Random& r) {
  const float x = r.Coordinate(), y = r.Coordinate(), z = r.Coordinate();
  // AnyInt gives any int, negative included, so relayed ids are checked over the whole range.
  const int flag = r.Below(2), id = r.AnyInt();
  const std::string name = r.Name();
  const ParsedAtClient move = Receive(MakeRelay(MakeMove(x, y, z, flag).text, id));
  ASSERT_EQ(move.kind, ClientInbound::Move);
  EXPECT_EQ(move.x, AsPrinted(x));
  EXPECT_EQ(move.y, AsPrinted(y));
  EXPECT_EQ(move.z, AsPrinted(z));
  EXPECT_EQ(move.flag, flag);
  EXPECT_EQ(move.playerId, id);
  const ParsedAtClient pos = Receive(MakeRelay(MakePos(x, y, z).text, id));
  ASSERT_EQ(pos.kind, ClientInbound::Pos);
  EXPECT_EQ(pos.y, AsPrinted(y));
  EXPECT_EQ(pos.playerId, id);
  const ParsedAtClient duck = Receive(MakeRelay(MakeDuck(flag).text, id));
  ASSERT_EQ(duck.kind, ClientInbound::Duck);
  EXPECT_EQ(duck.flag, flag);
  EXPECT_EQ(duck.playerId, id);
  EXPECT_EQ(Receive(MakeRelay(MakeJump().text, id)).playerId, id);
  const ParsedAtClient about = Receive(MakeConnectAbout(id, name.c_str()));
  ASSERT_EQ(about.kind, ClientInbound::Connect);
  EXPECT_EQ(about.playerId, id);
  EXPECT_EQ(std::string(about.name), Cut(name, kMaxNameChars));
  const ParsedAtClient gone = Receive(MakeDisconnectOf(id));
  ASSERT_EQ(gone.kind, ClientInbound::Disconnect);
  EXPECT_EQ(gone.playerId, id);
  // Chat relays and connected-player announcements carrying random names must stay chat.
  EXPECT_EQ(Receive(MakeChatRelay(name.c_str(), r.Line().c_str())).kind, ClientInbound::Chat);
  EXPECT_EQ(Receive(MakeConnectedPlayer(name.c_str())).kind, ClientInbound::Chat);
}

TEST(RoundTrip, EveryMessageReadsBackAsItWasWritten) {
  Random r;
  // Stops at the first failing round, so a failure is reported once instead of in every remaining
  // round.
  for (int round = 0; round < kRounds && !HasFatalFailure() && !HasFailure(); ++round) {
    CheckClientToServer(r);
    CheckServerToClient(r);
  }
  EXPECT_EQ(Receive(MakeAccept()).kind, ClientInbound::Accept);
  EXPECT_EQ(Receive(MakeOk()).kind, ClientInbound::Ok);
  // MakeConnectedOk must read as chat at the client, unlike MakeOk.
  EXPECT_EQ(Receive(MakeConnectedOk()).kind, ClientInbound::Chat);
  // These carry no fields, so only their kind is checked: none may read as chat at the server.
  for (const Message& m : {MakeConnect(), MakeJump(), MakeDisconnect()}) {
    EXPECT_NE(ParseAtServer(m.text).kind, ServerInbound::Chat) << m.text;
  }
}

TEST(RoundTrip, AnyPayloadReadsAsABoundedText) {
  Random r;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const std::vector<char> bytes = r.Bytes();
    const ParsedAtClient p = ParseAtClient(bytes.data(), bytes.size());
    ASSERT_LE(p.text.length, kMaxMessageChars);
    // strlen equal to the length means the text has no NUL inside and ends right after its
    // content.
    ASSERT_EQ(std::strlen(p.text.text), p.text.length);
    ASSERT_LT(std::strlen(p.name), kNameFieldSize);
    // The same bytes as a C string at the server.
    std::vector<char> text(bytes);
    text.push_back('\0');
    const ParsedAtServer s = ParseAtServer(text.data());
    ASSERT_LT(std::strlen(s.name), kNameFieldSize);
  }
}

}  // namespace
}  // namespace orv::protocol
