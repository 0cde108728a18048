#include "client/client_loop.h"

#include <cstdio>
#include <cstring>

#include "client/hud.h"
#include "client/native_table.h"
#include "client/receive.h"
#include "client/send_pass.h"
#include "protocol/extension.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

const char* ModeEndText(ModeEnd why) {
  switch (why) {
    case ModeEnd::EndedByServer: return kEndedByServer;
    case ModeEnd::ClosedByServer: return kClosedByServer;
    case ModeEnd::ConnectionLost: return kConnectionLost;
    case ModeEnd::None: break;
  }
  return nullptr;
}

constexpr std::size_t kRefusalSize = 96;
// The server's reason, then how the mode ended.
constexpr char kReasonAndEndFormat[] = "%s - %s";
constexpr std::size_t kEndLineSize = 2 * kNoticeSize;  // room for both whole
constexpr char kMissingNativeFormat[] = "Can't start multiplayer: the game lacks %s";

}  // namespace

KeyPresses GameKeys() { return KeyPresses(&platform::AsyncKeyState); }

void ReadGameInput(LoopInput* input) {
  input->inputPending = platform::InputPending();
  char layout[platform::kKeyboardLayoutNameSize];
  input->table = platform::KeyboardLayoutName(layout, sizeof layout) ? CharTableOf(layout) : CharTable::Latin;
}

ClientLoop::ClientLoop(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
                       NetworkControl& network, GameWorld& world)
    : state_(state),
      events_(events),
      players_(players),
      chat_(chat),
      network_(network),
      world_(world),
      screen_(state.screenShown) {}

void ClientLoop::Begin(const char* configPath) {
  configPath_ = configPath;
  config_ = ReadConfigFile(configPath, &state_.config);
  if (!config_.shown.empty()) state_.notice.Post(config_.shown.c_str());
  state_.accepted = 0;
  state_.leaving = false;
}

void ClientLoop::SetDispatchObserver(std::function<void(const PendingEvent&, std::uint64_t)> observer) {
  dispatchObserver_ = std::move(observer);
}

void ClientLoop::Step(std::uint64_t nowUs, LoopInput& input) {
  TidyAfterModeEnd();
  ShowNotice();
  DispatchEvents(nowUs);
  if (state_.accepted == 1) {
    ApplyPoseChanges(world_, players_);
    screen_.Apply(world_, nowUs);
  }
  if (state_.accepted != 0) Draw(nowUs);
  PollChatOrGiveControl(input);
  RunKeyChain(input, nowUs);
}

void ClientLoop::End() {
  if (network_.Started()) network_.Finish();
  screen_.End(world_);
}

// The network ended the mode (accepted is 0 already): the other players'
// characters go, what waits for them is dropped, an open chat line is closed
// so the player gets control back, and the reason is shown and logged, so F1
// joins again as after any end of the mode.
void ClientLoop::TidyAfterModeEnd() {
  const auto why = static_cast<ModeEnd>(state_.modeEnd.exchange(static_cast<int>(ModeEnd::None)));
  const char* text = ModeEndText(why);
  if (text == nullptr) return;
  join_.Cancel();
  events_.Clear();
  DeleteAllCharacters(world_, players_);
  screen_.End(world_);
  {
    platform::ScopedLock guard(state_.chatLock);
    if (state_.chatState == kChatTyping) state_.chatState = kChatIdle;
  }
  char line[kEndLineSize];
  char reason[kNoticeSize];
  if (state_.endReason.Take(reason)) {
    char shown[kNoticeSize];
    ShownText(reason, shown, sizeof shown);
    std::snprintf(line, sizeof line, kReasonAndEndFormat, shown, text);
  } else {
    std::snprintf(line, sizeof line, "%s", text);
  }
  Log::Warn("%s", line);
  world_.PrintNow(line);
}

void ClientLoop::ShowNotice() {
  char line[kNoticeSize];
  if (state_.notice.Take(line)) world_.PrintNow(line);
}

// Only the events waiting now; events arriving meanwhile belong to the next
// pass. While a join waits for its character, later events wait too.
void ClientLoop::DispatchEvents(std::uint64_t nowUs) {
  if (state_.accepted != 1) return;
  int createBudget = kCreatesPerIteration;
  if (!join_.Step(world_, players_, &createBudget)) return;
  PendingEvent event;
  for (std::size_t n = events_.Size(); n > 0 && events_.Take(&event); --n) {
    if (dispatchObserver_) dispatchObserver_(event, nowUs);
    if (event.kind != protocol::Kind::Connect) {
      ApplyEvent(world_, event, players_, &createBudget);
    } else if (join_.Begin(world_, event.playerId, players_) && !join_.Step(world_, players_, &createBudget)) {
      return;
    }
  }
}

void ClientLoop::Draw(std::uint64_t nowUs) {
  char typed[kChatLineSize];
  bool typing;
  {
    platform::ScopedLock guard(state_.chatLock);
    typing = state_.chatState == kChatTyping;
    std::memcpy(typed, state_.chatOutLine, sizeof typed);
  }
  DrawChatBox(world_, chat_.Snapshot(), typing, typed);
  DrawPlayerList(world_, players_);
  screen_.Draw(world_, nowUs);
}

void ClientLoop::PollChatOrGiveControl(LoopInput& input) {
  {
    platform::ScopedLock guard(state_.chatLock);
    if (state_.chatState == kChatTyping) {
      PollLineEditor(input.keys, input.table, state_.chatOutLine, &state_.chatState);
      return;
    }
  }
  world_.SetLocalControl(!screen_.Frozen());
}

// The first test that applies is taken; a key whose other conditions fail has
// its press consumed and the chain goes on.
void ClientLoop::RunKeyChain(LoopInput& input, std::uint64_t nowUs) {
  if (input.keys.Take(kVkF1) && state_.accepted == 0) {
    StartMultiplayer();
  } else if (input.keys.Take(kVkOem3) && state_.accepted == 1 && ChatState() == kChatIdle) {
    OpenChatLine();
    DiscardLineEditorPresses(input.keys);
  } else if (state_.accepted == 1 && (input.inputPending || HeldPoseDue(state_, nowUs))) {
    TakeSample(nowUs);
    network_.StartSendPass();
  }
}

// A mode that could not work is refused with its reason rather than started:
// without some natives the join and the list would run on without end.
bool ClientLoop::MayStart() {
  if (const char* missing = world_.FirstMissingNative()) {
    char text[kRefusalSize];
    std::snprintf(text, sizeof text, kMissingNativeFormat, missing);
    Log::Error("%s", text);
    world_.PrintNow(text);
    return false;
  }
  // A file put in place or put right since is read now. One that names no
  // server would start a mode that never hears from one: its first problem
  // is said again instead.
  if (config_.result != ConfigResult::Read) config_ = ReadConfigFile(configPath_.c_str(), &state_.config);
  if (config_.result == ConfigResult::Unreadable ||
      (config_.result == ConfigResult::Faulty && !NamesAServer(state_.config))) {
    world_.PrintNow(config_.shown.c_str());
    return false;
  }
  return true;
}

void ClientLoop::StartMultiplayer() {
  if (!MayStart()) return;
  // An end that arrived since this iteration began belongs to the old
  // connection: tidied now, it cannot touch what the new one brings.
  TidyAfterModeEnd();
  players_.SetCarsAvailable(world_.FeatureAvailable(kCars));
  screen_.Begin(world_);
  players_.SetHeadingsAvailable(world_.FeatureAvailable(kHeadings));
  Log::Info("MultiPlayer start");
  world_.PlaceCharacter(world_.LocalCharacter(), kSpawnPoint);
  network_.Start(world_);
  world_.SetWorldForMultiplayer();
}

void ClientLoop::OpenChatLine() {
  {
    platform::ScopedLock guard(state_.chatLock);
    state_.chatOutLine[0] = '\0';
    state_.chatState = kChatTyping;
  }
  world_.SetLocalControl(false);
}

// The pose is asked of the game only for a server that took "car": a base
// server never gets one, and its players' games pay no natives for it.
void ClientLoop::TakeSample(std::uint64_t nowUs) {
  const LocalSample sample = world_.SampleLocalPlayer();
  PoseSample pose;
  pose.sampledUs = nowUs;
  if (protocol::FeatureSet::FromBits(state_.serverFeatures.load()).Has(protocol::Feature::kCar)) {
    pose.pose = world_.LocalPose();
    pose.posed = true;
  }
  platform::ScopedLock guard(state_.sampleLock);
  state_.sample = sample;
  state_.poseSample = pose;
}

int ClientLoop::ChatState() {
  platform::ScopedLock guard(state_.chatLock);
  return state_.chatState;
}

}  // namespace orv::client
