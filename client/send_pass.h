// One send pass: the local-state sample as "move", "duck" and "jump" on
// change, the car pose as "ext car HEADING MODEL" (only to a server that took
// "car": a base server would show it to everyone as chat), and a finished
// chat line; or, once the script has ended, only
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

#include <cstdint>

#include "client/client_state.h"
#include "protocol/car_pose.h"
#include "protocol/car_pose_timing.h"
#include "protocol/messages.h"

namespace orv::client {

class Sender {
 public:
  virtual ~Sender() = default;
  // Sends one message to the server; results are not examined.
  virtual void Send(const protocol::Message& message) = 0;
};

// When the car pose goes: the rule the benchmark's players follow too
// (protocol/car_pose_timing.h).
using protocol::kPoseIntervalUs;
using protocol::kPoseTurnDegrees;
using protocol::PoseTiming;
using protocol::TimePose;

// True once a turn the rate held back may go: the script loop then samples
// and runs a pass without input, so the end of a quick turn is not lost when
// the player stops. Takes the sample lock.
bool HeldPoseDue(ClientState& state, std::uint64_t nowUs);

void RunSendPass(ClientState& state, Sender& sender);

}  // namespace orv::client
