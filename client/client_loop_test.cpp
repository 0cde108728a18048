#include "client/client_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "client/receive.h"
#include "client/test_game.h"

namespace orv::client {
namespace {

using testing::AsFloat;
using testing::FakeGame;

class FakeNetwork final : public NetworkControl {
 public:
  void Start() override { starts++; }
  bool Started() const override { return starts > 0; }
  void StartSendPass() override { passes++; }
  void Finish() override { finishes++; }
  int starts = 0, passes = 0, finishes = 0;
};

class ClientLoopTest : public ::testing::Test {
 protected:
  ClientLoopTest()
      : loop_(state_, events_, players_, chat_, network_,
              LoopHooks{[this](int vk) -> std::uint16_t { return pressed_.erase(vk) != 0 ? 0x8001 : 0; },
                        [this] { return inputPending_; }, [] { return CharTable::Latin; }}) {
    game_.world.localPed = 7;
    game_.On("GET_PLAYER_ID", [](NativeCallContext& c) { c.argArea[0] = 0; });
    game_.On("CONVERT_INT_TO_PLAYERINDEX", [](NativeCallContext& c) { c.argArea[0] = 2; });
  }
  void Run(std::initializer_list<int> keys) {
    pressed_.insert(keys);
    game_.ClearCalls();
    loop_.Iteration();
  }
  std::vector<std::uint32_t> ControlCalls() const {
    std::vector<std::uint32_t> enables;
    for (const auto& call : game_.CallsOf("SET_PLAYER_CONTROL")) enables.push_back(call.args.at(1));
    return enables;
  }
  int ChatState() {
    platform::ScopedLock guard(state_.chatLock);
    return state_.chatState;
  }

  FakeGame game_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
  FakeNetwork network_;
  std::set<int> pressed_;
  bool inputPending_ = false;
  ClientLoop loop_;
};

TEST_F(ClientLoopTest, F1WhileIdleStartsMultiplayerAndSwitchesTheWorld) {
  Run({});
  EXPECT_EQ(ControlCalls(), std::vector<std::uint32_t>({1}));
  EXPECT_EQ(game_.CallsOf("DISPLAY_TEXT_WITH_LITERAL_STRING").size(), 0u);

  Run({kVkF1});
  EXPECT_EQ(network_.starts, 1);
  const auto spawn = game_.CallsOf("SET_CHAR_COORDINATES").at(0).args;
  EXPECT_EQ(spawn[0], 7u);
  EXPECT_FLOAT_EQ(AsFloat(spawn[1]), 893.944f);
  std::vector<std::string> world;
  for (const auto& call : game_.calls) {
    if (call.name.rfind("SWITCH_", 0) == 0 || call.name.rfind("CLEAR_PED", 0) == 0 || call.name == "ALLOW_EMERGENCY_SERVICES" ||
        call.name == "SET_NO_RESPRAYS") {
      world.push_back(call.name + "=" + (call.args.empty() ? "-" : std::to_string(call.args[0])));
    }
  }
  EXPECT_EQ(world, std::vector<std::string>({"SWITCH_RANDOM_TRAINS=0", "SWITCH_RANDOM_BOATS=0",
                                             "SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS=0", "SWITCH_AMBIENT_PLANES=0",
                                             "CLEAR_PED_NON_CREATION_AREA=-", "CLEAR_PED_NON_REMOVAL_AREA=-",
                                             "ALLOW_EMERGENCY_SERVICES=0", "SET_NO_RESPRAYS=1"}));
  Run({kVkF1});  // not accepted yet: a second start
  EXPECT_EQ(network_.starts, 2);
}

TEST_F(ClientLoopTest, TheKeyChainWhileActive) {
  state_.accepted = 1;
  Run({kVkOem3});  // the chat key is ignored while inactive, not here
  EXPECT_EQ(ChatState(), kChatTyping);
  EXPECT_EQ(ControlCalls(), std::vector<std::uint32_t>({1, 0}));

  Run({kVkOem3, 'A'});  // while typing the chat key is a character, polled first
  EXPECT_STREQ(state_.chatOutLine, "a");
  EXPECT_TRUE(pressed_.empty());

  Run({kVkReturn});
  EXPECT_EQ(ChatState(), kChatReady);

  // F1 while active is consumed and the chain goes on to the input test.
  inputPending_ = true;
  game_.world.live.insert(7);
  game_.On("IS_CHAR_IN_AIR", [](NativeCallContext& c) { c.argArea[0] = 1; });
  game_.On("IS_CHAR_DUCKING", [](NativeCallContext& c) { c.argArea[0] = 0; });
  game_.On("IS_CHAR_ON_FOOT", [](NativeCallContext& c) { c.argArea[0] = 1; });
  game_.On("GET_CHAR_COORDINATES", [](NativeCallContext& c) { *testing::PointerIn<float>(c.argArea[2]) = 42.0f; });
  Run({kVkF1});
  EXPECT_EQ(network_.starts, 0);
  EXPECT_EQ(network_.passes, 1);
  EXPECT_FALSE(pressed_.count(kVkF1));
  platform::ScopedLock guard(state_.sampleLock);
  EXPECT_EQ(state_.sample.localY, 42.0f);
  EXPECT_EQ(state_.sample.localInAir, 1);
  EXPECT_EQ(state_.sample.localDucking, 0);
  EXPECT_EQ(state_.sample.localOnFoot, 1);
}

TEST_F(ClientLoopTest, IdleLoopIgnoresTheChatKeyInputAndEvents) {
  inputPending_ = true;
  PendingEvent join;
  join.code = kEventJoin;
  join.joinedId = 4;
  events_.Post(join);
  Run({kVkOem3});
  EXPECT_EQ(ChatState(), kChatIdle);
  EXPECT_EQ(network_.passes, 0);
  EXPECT_EQ(events_.Size(), 1u);  // kept for when the mode becomes active

  state_.accepted = 1;
  inputPending_ = false;
  PendingEvent leave;
  leave.code = kEventLeave;
  leave.playerId = 4;
  events_.Post(leave);
  Run({});
  EXPECT_EQ(events_.Size(), 0u);  // both dispatched in one iteration, in order
  EXPECT_EQ(game_.CallsOf("CREATE_CHAR").size(), 1u);
  EXPECT_EQ(game_.CallsOf("DELETE_CHAR").size(), 1u);
  EXPECT_TRUE(game_.world.live.empty());
}

TEST_F(ClientLoopTest, EndSaysGoodbyeOnlyWhenTheNetworkWasStarted) {
  loop_.End();
  EXPECT_EQ(network_.finishes, 0);
  Run({kVkF1});
  loop_.End();
  EXPECT_EQ(network_.finishes, 1);
}

std::vector<std::string> Printed(const FakeGame& game) {
  std::vector<std::string> texts;
  for (const auto& call : game.CallsOf("PRINT_STRING_WITH_LITERAL_STRING_NOW")) texts.push_back(call.text);
  return texts;
}

int LinesAt(const FakeGame& game, const std::string& level, const std::string& text) {
  int n = 0;
  for (const auto& [l, t] : game.logLines) n += l == level && t == text;
  return n;
}

// The network ended the mode (the server went, closed, or said 999): the
// others' characters go, what waited for them is dropped, an open chat line
// closes, the reason is on screen and in the log, and F1 starts again.
TEST_F(ClientLoopTest, TheNetworksEndOfTheModeDeletesTheCharactersAndSaysWhy) {
  for (std::int32_t id : {0, 5, 199}) {
    *players_.PedOf(id) = 500 + id;
    game_.world.live.insert(500 + id);
  }
  {
    platform::ScopedLock guard(state_.chatLock);
    state_.chatState = kChatTyping;
  }
  PendingEvent move;
  move.code = kEventMove;
  move.playerId = 5;
  events_.Post(move);
  state_.accepted = 0;
  state_.modeEnd = static_cast<int>(ModeEnd::ConnectionLost);
  Run({});
  EXPECT_TRUE(game_.world.live.empty());
  EXPECT_EQ(*players_.PedOf(5), 0);
  EXPECT_EQ(events_.Size(), 0u);
  EXPECT_EQ(ChatState(), kChatIdle);
  EXPECT_EQ(Printed(game_), std::vector<std::string>({kConnectionLost}));
  EXPECT_EQ(LinesAt(game_, "WARN", kConnectionLost), 1);

  Run({kVkF1});
  EXPECT_EQ(network_.starts, 1);
  EXPECT_TRUE(Printed(game_).empty());  // said once
}

TEST(ClientLoopNatives, F1IsRefusedWithOneErrorWhenTheGameLacksANeededNative) {
  for (const char* missing : {"DOES_CHAR_EXIST", "HAS_MODEL_LOADED", "IS_CHAR_ON_SCREEN"}) {
    FakeGame game;
    game.Remove(missing);
    ClientState state;
    EventQueue events;
    RemotePlayers players;
    ChatHistory chat;
    FakeNetwork network;
    ClientLoop loop(state, events, players, chat, network,
                    LoopHooks{[](int vk) -> std::uint16_t { return vk == kVkF1 ? 1 : 0; },
                              [] { return false; }, [] { return CharTable::Latin; }});
    loop.Iteration();
    const std::string text = std::string("Can't start multiplayer: the game lacks ") + missing;
    EXPECT_EQ(network.starts, 0) << missing;
    EXPECT_EQ(Printed(game), std::vector<std::string>({text}));
    EXPECT_EQ(LinesAt(game, "ERROR", text), 1) << missing;
    EXPECT_TRUE(game.CallsOf("SET_CHAR_COORDINATES").empty()) << missing;
  }
}

TEST_F(ClientLoopTest, AnUnreadableConfigurationIsShownAndRefusesF1UntilItCanBeRead) {
  const std::string path = ::testing::TempDir() + "/orv-missing-mp.ini";
  std::remove(path.c_str());
  loop_.Begin(path.c_str());
  Run({});
  const std::vector<std::string> said = {"Can't read mp.ini: multiplayer needs it in the game's folder"};
  EXPECT_EQ(Printed(game_), said);
  Run({kVkF1});
  EXPECT_EQ(Printed(game_), said);
  EXPECT_EQ(network_.starts, 0);

  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("Port=7777\nServerIP=127.0.0.1\nPlayerName=Me\n", file);
  std::fclose(file);
  Run({kVkF1});
  EXPECT_EQ(network_.starts, 1);
  EXPECT_STREQ(state_.config.playerName, "Me");
  std::remove(path.c_str());
}

// 199 players join at once: their characters are made a few per iteration,
// the chat box is drawn in every iteration meanwhile, and an event after a
// join still waits for that join's character.
TEST_F(ClientLoopTest, ManyJoinsAreMadeOverSeveralIterationsWhileTheLoopDraws) {
  state_.accepted = 1;
  for (int id = 1; id <= 199; ++id) {
    PendingEvent join;
    join.code = kEventJoin;
    join.joinedId = id;
    events_.Post(join);
  }
  PendingEvent jump;
  jump.code = kEventJump;
  jump.playerId = 199;
  events_.Post(jump);
  int iterations = 0;
  while (game_.world.live.size() < 199 && iterations < 100) {
    Run({});
    ++iterations;
    EXPECT_LE(game_.CallsOf("CREATE_CHAR").size(), static_cast<std::size_t>(kCreatesPerIteration));
    EXPECT_FALSE(game_.CallsOf("DISPLAY_TEXT_WITH_LITERAL_STRING").empty());
  }
  EXPECT_EQ(iterations, (199 + kCreatesPerIteration - 1) / kCreatesPerIteration);
  EXPECT_EQ(game_.CallsOf("TASK_JUMP").size(), 1u);  // after the last join, in the same iteration
  EXPECT_EQ(events_.Size(), 0u);
}

}  // namespace
}  // namespace orv::client
