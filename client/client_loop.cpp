#include "client/client_loop.h"

#include <cstdio>
#include <cstring>

#include "client/natives.h"
#include "client/receive.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

bool Pressed(const KeyStateFn& keyState, int vk) {
  return (keyState(vk) & platform::kKeyPressedSinceLastQuery) != 0;
}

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
constexpr char kMissingNativeFormat[] = "Can't start multiplayer: the game lacks %s";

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
  configPath_ = configPath;
  config_ = ReadConfigFile(configPath, &state_.config);
  if (const char* problem = ConfigProblemText(config_)) state_.notice.Post(problem);
  state_.accepted = 0;
  state_.leaving = false;
}

void ClientLoop::SetDispatchObserver(std::function<void(const PendingEvent&)> observer) {
  dispatchObserver_ = std::move(observer);
}

void ClientLoop::Iteration() {
  TidyAfterModeEnd();
  ShowNotice();
  DispatchEvents();
  if (state_.accepted != 0) Draw();
  PollChatOrGiveControl();
  RunKeyChain();
}

void ClientLoop::End() {
  if (network_.Started()) network_.Finish();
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
  DeleteAllCharacters(players_);
  {
    platform::ScopedLock guard(state_.chatLock);
    if (state_.chatState == kChatTyping) state_.chatState = kChatIdle;
  }
  Log::Warn("%s", text);
  PRINT_STRING_WITH_LITERAL_STRING_NOW(text);
}

void ClientLoop::ShowNotice() {
  char line[kNoticeSize];
  if (state_.notice.Take(line)) PRINT_STRING_WITH_LITERAL_STRING_NOW(line);
}

// Only the events waiting now; events arriving meanwhile belong to the next
// iteration. While a join waits for its character, later events wait too.
void ClientLoop::DispatchEvents() {
  if (state_.accepted != 1) return;
  int createBudget = kCreatesPerIteration;
  if (!join_.Step(players_, &createBudget)) return;
  PendingEvent event;
  for (std::size_t n = events_.Size(); n > 0 && events_.Take(&event); --n) {
    if (dispatchObserver_) dispatchObserver_(event);
    if (event.code != kEventJoin) {
      ApplyEvent(event, players_);
    } else if (join_.Begin(event.joinedId, players_) && !join_.Step(players_, &createBudget)) {
      return;
    }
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

// A mode that could not work is refused with its reason rather than started:
// without some natives the join and the list would run on without end.
bool ClientLoop::MayStart() {
  if (const char* missing = FirstMissingNative()) {
    char text[kRefusalSize];
    std::snprintf(text, sizeof text, kMissingNativeFormat, missing);
    Log::Error("%s", text);
    PRINT_STRING_WITH_LITERAL_STRING_NOW(text);
    return false;
  }
  // A file put in place since is read now.
  if (config_ == ConfigResult::Unreadable) config_ = ReadConfigFile(configPath_.c_str(), &state_.config);
  if (config_ == ConfigResult::Unreadable) {
    PRINT_STRING_WITH_LITERAL_STRING_NOW(ConfigProblemText(config_));
    return false;
  }
  return true;
}

void ClientLoop::StartMultiplayer() {
  if (!MayStart()) return;
  // An end that arrived since this iteration began belongs to the old
  // connection: tidied now, it cannot touch what the new one brings.
  TidyAfterModeEnd();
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
