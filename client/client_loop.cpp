#include "client/client_loop.h"

#include <cstring>

#include "client/config.h"
#include "client/natives.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

bool Pressed(const KeyStateFn& keyState, int vk) {
  return (keyState(vk) & platform::kKeyPressedSinceLastQuery) != 0;
}

}  // namespace

std::int32_t LocalPlayerIndex() {
  return CONVERT_INT_TO_PLAYERINDEX(static_cast<std::int32_t>(CallNoArguments(native_name::kGetPlayerId)));
}

std::int32_t LocalCharacter() {
  std::int32_t ped = 0;
  GET_PLAYER_CHAR(LocalPlayerIndex(), &ped);
  return ped;
}

void SetWorldForMultiplayer() {
  CallSwitch(native_name::kSwitchRandomTrains, false);
  CallSwitch(native_name::kSwitchRandomBoats, false);
  CallSwitch(native_name::kSwitchArrowAboveBlippedPickups, false);
  CallSwitch(native_name::kSwitchAmbientPlanes, false);
  CallNoArguments(native_name::kClearPedNonCreationArea);
  CallNoArguments(native_name::kClearPedNonRemovalArea);
  CallSwitch(native_name::kAllowEmergencyServices, false);
  CallSwitch(native_name::kSetNoResprays, true);
}

ClientLoop::ClientLoop(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
                       NetworkControl& network, LoopHooks hooks)
    : state_(state), events_(events), players_(players), chat_(chat), network_(network), hooks_(std::move(hooks)) {}

void ClientLoop::Begin(const char* configPath) {
  ReadConfigFile(configPath, &state_.config);
  state_.accepted = 0;
  state_.leaving = false;
}

void ClientLoop::SetDispatchObserver(std::function<void(const PendingEvent&)> observer) {
  dispatchObserver_ = std::move(observer);
}

void ClientLoop::Iteration() {
  DispatchEvents();
  if (state_.accepted != 0) Draw();
  PollChatOrGiveControl();
  RunKeyChain();
}

void ClientLoop::End() {
  if (network_.Started()) network_.Finish();
}

// Only the events waiting now: a join waits for its character across frames,
// and events arriving meanwhile belong to the next iteration.
void ClientLoop::DispatchEvents() {
  if (state_.accepted != 1) return;
  PendingEvent event;
  for (std::size_t n = events_.Size(); n > 0 && events_.Take(&event); --n) {
    if (dispatchObserver_) dispatchObserver_(event);
    ApplyEvent(event, players_, hooks_.wait);
  }
}

void ClientLoop::Draw() {
  char typed[kChatLineSize];
  bool typing;
  {
    platform::ScopedLock guard(state_.chatLock);
    typing = state_.chatState == kChatTyping;
    std::memcpy(typed, state_.chatOutLine, sizeof typed);
  }
  DrawChatBox(chat_.Snapshot(), typing, typed);
  DrawPlayerList(players_);
}

void ClientLoop::PollChatOrGiveControl() {
  {
    platform::ScopedLock guard(state_.chatLock);
    if (state_.chatState == kChatTyping) {
      PollLineEditor(hooks_.keyState, hooks_.charTable(), state_.chatOutLine, &state_.chatState);
      return;
    }
  }
  SET_PLAYER_CONTROL(LocalPlayerIndex(), true);
}

// The first test that applies is taken; a key whose other conditions fail has
// its press consumed and the chain goes on.
void ClientLoop::RunKeyChain() {
  if (Pressed(hooks_.keyState, kVkF1) && state_.accepted == 0) {
    StartMultiplayer();
  } else if (Pressed(hooks_.keyState, kVkOem3) && state_.accepted == 1 && ChatState() == kChatIdle) {
    OpenChatLine();
  } else if (hooks_.inputPending() && state_.accepted == 1) {
    TakeSample();
    network_.StartSendPass();
  }
}

void ClientLoop::StartMultiplayer() {
  Log::Info("MultiPlayer start");
  SET_CHAR_COORDINATES(LocalCharacter(), SpawnPoint::kX, SpawnPoint::kY, SpawnPoint::kZ);
  network_.Start();
  SetWorldForMultiplayer();
}

void ClientLoop::OpenChatLine() {
  {
    platform::ScopedLock guard(state_.chatLock);
    state_.chatOutLine[0] = '\0';
    state_.chatState = kChatTyping;
  }
  SET_PLAYER_CONTROL(LocalPlayerIndex(), false);
}

void ClientLoop::TakeSample() {
  const std::int32_t ped = LocalCharacter();
  LocalSample sample;
  GET_CHAR_COORDINATES(ped, &sample.localX, &sample.localY, &sample.localZ);
  sample.localDucking = CallCharTest(native_name::kIsCharDucking, ped) ? 1 : 0;
  sample.localOnFoot = CallCharTest(native_name::kIsCharOnFoot, ped) ? 1 : 0;
  sample.localInAir = CallCharTest(native_name::kIsCharInAir, ped) ? 1 : 0;
  platform::ScopedLock guard(state_.sampleLock);
  state_.sample = sample;
}

int ClientLoop::ChatState() {
  platform::ScopedLock guard(state_.chatLock);
  return state_.chatState;
}

}  // namespace orv::client
