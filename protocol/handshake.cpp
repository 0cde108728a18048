/*
 * Maps an inbound kind to a hand-shake step: transport acceptance answers "connect", a first
 * accept answers the name, a repeated accept answers nothing, and any other kind returns the
 * default with no reply.
 */
#include "protocol/handshake.h"

namespace orv::protocol {

HandshakeAnswer AnswerHandshake(ClientInbound kind, bool alreadyAccepted, const char* name) {
  HandshakeAnswer answer;
  if (kind == ClientInbound::ConnectionAccepted) {
    answer.step = HandshakeStep::Connected;
    answer.hasReply = true;
    answer.reply = MakeConnect();
  } else if (kind == ClientInbound::Accept) {
    answer.step = alreadyAccepted ? HandshakeStep::Repeated : HandshakeStep::Accepted;
    answer.hasReply = !alreadyAccepted;
    if (answer.hasReply) answer.reply = MakeName(name);
  }
  return answer;
}

}  // namespace orv::protocol
