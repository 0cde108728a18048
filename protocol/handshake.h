// The client's side of the hand-shake as a pure step: given what arrived and
// whether the server has accepted us yet, it says what to answer. The orvbot
// client and the game plug-in both answer through it, so the hand-shake is
// written once. No sockets: the caller sends the reply to the packet's sender.
//
// Threading: pure; any thread.
#pragma once

#include "protocol/messages.h"

namespace orv::protocol {

enum class HandshakeStep {
  None,       // not part of the hand-shake
  Connected,  // the transport's acceptance: answer "connect"
  Accepted,   // the first "accept": answer "name %s"; the client is accepted now
  Repeated,   // "accept" once already accepted (the server repeats it for a
              // repeated "connect"): nothing to answer, the name is known
};

struct HandshakeAnswer {
  HandshakeStep step = HandshakeStep::None;
  bool hasReply = false;
  Message reply;  // meaningful when hasReply
};

// `name` is the player's name (cut as MakeName cuts it).
HandshakeAnswer AnswerHandshake(ClientInbound kind, bool alreadyAccepted, const char* name);

}  // namespace orv::protocol
