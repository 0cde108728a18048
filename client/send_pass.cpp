#include "client/send_pass.h"

#include <cstring>

#include "protocol/extension.h"

namespace orv::client {
namespace {

struct PassPlan {
  LocalSample sample;
  bool sendDuck = false;
  bool sendJump = false;
  bool sendPose = false;
  protocol::CarPose pose;
};

bool CarTaken(const ClientState& state) {
  return protocol::FeatureSet::FromBits(state.serverFeatures.load()).Has(protocol::Feature::kCar);
}

PassPlan PlanUnderLock(ClientState& state) {
  platform::ScopedLock guard(state.sampleLock);
  PassPlan plan;
  plan.sample = state.sample;
  plan.sendDuck = state.sample.localDucking != state.sentDucking;
  state.sentDucking = state.sample.localDucking;
  plan.sendJump = state.sample.localInAir != state.sentInAir;
  state.sentInAir = state.sample.localInAir;
  // A sample taken before the take carries no pose; features are cleared
  // when the connection ends, so no pose outlives the server that took it.
  const PoseSample& now = state.poseSample;
  const PoseTiming timing =
      now.posed && CarTaken(state) ? TimePose(state.sentPose, now.pose, now.sampledUs) : PoseTiming::kNone;
  plan.sendPose = timing == PoseTiming::kNow;
  state.poseHeldBack = timing == PoseTiming::kHeldBack;
  if (plan.sendPose) state.sentPose = SentPose{true, now.pose, now.sampledUs};
  plan.pose = now.pose;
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

void SendPose(const protocol::CarPose& pose, Sender& sender) {
  protocol::Message message;
  if (protocol::MakeClientFeatureMessage(protocol::Feature::kCar, protocol::CarPoseBody(pose), &message)) {
    sender.Send(message);
  }
}

}  // namespace

bool HeldPoseDue(ClientState& state, std::uint64_t nowUs) {
  platform::ScopedLock guard(state.sampleLock);
  return state.poseHeldBack && nowUs >= state.sentPose.atUs + kPoseIntervalUs;
}

void RunSendPass(ClientState& state, Sender& sender) {
  if (state.leaving) {
    sender.Send(protocol::MakeDisconnect());
    return;
  }
  const PassPlan plan = PlanUnderLock(state);
  sender.Send(protocol::MakeMove(plan.sample.localX, plan.sample.localY, plan.sample.localZ, plan.sample.localOnFoot));
  if (plan.sendDuck) sender.Send(protocol::MakeDuck(plan.sample.localDucking));
  if (plan.sendJump) sender.Send(protocol::MakeJump());
  if (plan.sendPose) SendPose(plan.pose, sender);
  char line[kChatLineSize];
  if (ClaimChatLine(state, line)) sender.Send(protocol::MakeChat(line));
}

}  // namespace orv::client
