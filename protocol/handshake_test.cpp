/*
 * Checks each hand-shake step's answer for a table of inbound kinds, and that replies keep their
 * NUL and cut a long name.
 */
#include "protocol/handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv::protocol {
namespace {

std::string ReplyText(const HandshakeAnswer& answer) {
  return answer.hasReply ? std::string(answer.reply.text, answer.reply.length) : "<none>";
}

TEST(Handshake, AnswersEachStepOnceAndNothingElse) {
  const struct {
    ClientInbound kind;
    bool accepted;
    HandshakeStep step;
    const char* reply;
  } cases[] = {
      {ClientInbound::ConnectionAccepted, false, HandshakeStep::Connected, "connect"},
      {ClientInbound::Accept, false, HandshakeStep::Accepted, "name Alice"},
      {ClientInbound::Accept, true, HandshakeStep::Repeated, "<none>"},
      {ClientInbound::ConnectionFailed, false, HandshakeStep::None, "<none>"},
      {ClientInbound::Ok, true, HandshakeStep::None, "<none>"},
      {ClientInbound::Chat, false, HandshakeStep::None, "<none>"},
      {ClientInbound::Connect, true, HandshakeStep::None, "<none>"},
  };
  for (const auto& c : cases) {
    const HandshakeAnswer answer = AnswerHandshake(c.kind, c.accepted, "Alice");
    EXPECT_EQ(answer.step, c.step) << static_cast<int>(c.kind);
    EXPECT_EQ(ReplyText(answer), c.reply) << static_cast<int>(c.kind);
  }
}

TEST(Handshake, RepliesCarryTheirNulAndACutName) {
  const HandshakeAnswer connect = AnswerHandshake(ClientInbound::ConnectionAccepted, false, "x");
  // Eight is the seven letters of "connect" plus the NUL that the test expects a reply to carry.
  EXPECT_EQ(connect.reply.size(), 8u);
  const std::string longName(40, 'n');
  const HandshakeAnswer name = AnswerHandshake(ClientInbound::Accept, false, longName.c_str());
  // A 40-character name must come back cut to kMaxNameChars.
  EXPECT_EQ(std::string(name.reply.text), "name " + std::string(kMaxNameChars, 'n'));
  EXPECT_EQ(name.reply.text[name.reply.length], '\0');
}

}  // namespace
}  // namespace orv::protocol
