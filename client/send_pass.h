// One send pass: the local-state sample as "move", "duck" and "jump" on
// change, and a finished chat line; or, once the script has ended, only
// "disconnect". Written over a small Sender seam so that tests run it without
// a socket.
//
// Threading: the session runs passes on the script thread, into the sender
// thread's mailbox; overlapping passes are still safe. The duck and in-air
// states are compared with the last-sent ones and updated under the sample
// lock, so each change is sent by one pass only; the chat line is claimed
// under the chat lock, so one pass sends it. Nothing here waits for the
// network.
#pragma once

#include "client/client_state.h"
#include "protocol/messages.h"

namespace orv::client {

class Sender {
 public:
  virtual ~Sender() = default;
  // Sends one message to the server; results are not examined.
  virtual void Send(const protocol::Message& message) = 0;
};

void RunSendPass(ClientState& state, Sender& sender);

}  // namespace orv::client
