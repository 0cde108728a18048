#include "client/send_pass.h"

#include <cstring>

namespace orv::client {
namespace {

struct PassPlan {
  LocalSample sample;
  bool sendDuck = false;
  bool sendJump = false;
};

PassPlan PlanUnderLock(ClientState& state) {
  platform::ScopedLock guard(state.sampleLock);
  PassPlan plan;
  plan.sample = state.sample;
  plan.sendDuck = state.sample.ducking != state.sentDucking;
  state.sentDucking = state.sample.ducking;
  plan.sendJump = state.sample.inAir != state.sentInAir;
  state.sentInAir = state.sample.inAir;
  return plan;
}

// The line is copied out and the state set back to idle in one step, so no
// other pass finds it and the editor may reuse the buffer at once.
bool ClaimChatLine(ClientState& state, char (&line)[kChatLineSize]) {
  platform::ScopedLock guard(state.chatLock);
  if (state.chatState != kChatReady) return false;
  std::memcpy(line, state.chatOutLine, sizeof line);
  state.chatOutLine[0] = '\0';
  state.chatState = kChatIdle;
  return line[0] != '\0';
}

}  // namespace

void RunSendPass(ClientState& state, Sender& sender) {
  if (state.leaving) {
    sender.Send(protocol::MakeDisconnect());
    return;
  }
  const PassPlan plan = PlanUnderLock(state);
  sender.Send(protocol::MakeMove(plan.sample.x, plan.sample.y, plan.sample.z, plan.sample.onFoot));
  if (plan.sendDuck) sender.Send(protocol::MakeDuck(plan.sample.ducking));
  if (plan.sendJump) sender.Send(protocol::MakeJump());
  char line[kChatLineSize];
  if (ClaimChatLine(state, line)) sender.Send(protocol::MakeChat(line));
}

}  // namespace orv::client
