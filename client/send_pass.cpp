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
  plan.sendDuck = state.sample.localDucking != state.sentDucking;
  state.sentDucking = state.sample.localDucking;
  plan.sendJump = state.sample.localInAir != state.sentInAir;
  state.sentInAir = state.sample.localInAir;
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
  sender.Send(protocol::MakeMove(plan.sample.localX, plan.sample.localY, plan.sample.localZ, plan.sample.localOnFoot));
  if (plan.sendDuck) sender.Send(protocol::MakeDuck(plan.sample.localDucking));
  if (plan.sendJump) sender.Send(protocol::MakeJump());
  char line[kChatLineSize];
  if (ClaimChatLine(state, line)) sender.Send(protocol::MakeChat(line));
}

}  // namespace orv::client
