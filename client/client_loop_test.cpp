#include "client/client_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/native_table.h"
#include "client/receive.h"
#include "client/send_pass.h"
#include "client/test_world.h"
#include "protocol/extension.h"

namespace orv::client {
namespace {

using protocol::Kind;

using testing::KeptLog;
using testing::TestWorld;
using Lines = std::vector<std::string>;

class FakeNetwork final : public NetworkControl {
 public:
  void Start(GameWorld&) override { starts++; }
  bool Started() const override { return starts > 0; }
  void StartSendPass() override { passes++; }
  void Finish() override { finishes++; }
  int starts = 0, passes = 0, finishes = 0;
};

class ClientLoopTest : public ::testing::Test {
 protected:
  ClientLoopTest() : loop_(state_, events_, players_, chat_, network_, world_) {}
  // Whatever a test did, no car is left and the world saw no wrong order.
  void TearDown() override { EXPECT_EQ(world_.EndCheck(), ""); }

  // One pass with these keys pressed since the last; the record shows that
  // pass alone.
  void Run(std::initializer_list<int> keys) {
    for (int vk : keys) input_.keys.Press(vk);
    world_.ClearRecord();
    now_ += kLoopWaitMs * 1000;
    loop_.Step(now_, input_);
  }
  Lines OrdersBut(const std::string& except) const {
    Lines orders;
    for (const auto& op : world_.ops) {
      if (op.rfind(except, 0) != 0) orders.push_back(op);
    }
    return orders;
  }
  int ChatState() {
    platform::ScopedLock guard(state_.chatLock);
    return state_.chatState;
  }

  KeptLog log_;
  TestWorld world_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
  FakeNetwork network_;
  LoopInput input_;
  std::uint64_t now_ = 0;
  ClientLoop loop_;
};

TEST_F(ClientLoopTest, F1WhileIdleStartsMultiplayerAtTheSpawnAndSwitchesTheWorld) {
  Run({});
  EXPECT_EQ(world_.ops, Lines({"SetLocalControl 1"}));
  EXPECT_TRUE(world_.drawn.empty());

  Run({kVkF1});
  EXPECT_EQ(network_.starts, 1);
  EXPECT_EQ(world_.ops, Lines({"SetLocalControl 1", "PlaceCharacter 7 893.944 -573.338 13.3952",
                               "SetWorldForMultiplayer"}));
  EXPECT_EQ(log_.Count("INFO", "MultiPlayer start"), 1);
  Run({kVkF1});  // not accepted yet: a second start
  EXPECT_EQ(network_.starts, 2);
}

TEST_F(ClientLoopTest, TheKeyChainWhileActive) {
  state_.accepted = 1;
  Run({kVkOem3});  // the chat key is ignored while inactive, not here
  EXPECT_EQ(ChatState(), kChatTyping);
  EXPECT_EQ(world_.Ops("SetLocalControl"), Lines({"SetLocalControl 1", "SetLocalControl 0"}));

  Run({kVkOem3, 'A'});  // while typing the chat key is a character, polled first
  EXPECT_STREQ(state_.chatOutLine, "a");
  EXPECT_FALSE(input_.keys.Pending(kVkOem3));
  EXPECT_FALSE(input_.keys.Pending('A'));
  EXPECT_EQ(world_.Count("SetLocalControl"), 0u);  // no control while typing

  Run({kVkReturn});
  EXPECT_EQ(ChatState(), kChatReady);

  // F1 while active is used up and the chain goes on to the input test.
  input_.inputPending = true;
  world_.local = LocalSample{1, 42, 3, 1, 0, 1};
  Run({kVkF1});
  EXPECT_EQ(network_.starts, 0);
  EXPECT_EQ(network_.passes, 1);
  EXPECT_FALSE(input_.keys.Pending(kVkF1));
  platform::ScopedLock guard(state_.sampleLock);
  EXPECT_EQ(state_.sample.localY, 42.0f);
  EXPECT_EQ(state_.sample.localInAir, 1);
  EXPECT_EQ(state_.sample.localDucking, 0);
  EXPECT_EQ(state_.sample.localOnFoot, 1);
}

// The pose is asked of the game only for a server that took "car"; the
// others' new poses turn their characters in the pass that finds them.
TEST_F(ClientLoopTest, ThePoseIsSampledWhileTheServerTookCarAndTheOthersPosesAreShown) {
  state_.accepted = 1;
  input_.inputPending = true;
  world_.localPose = {123, kDefaultCarModel};
  Run({});
  {
    platform::ScopedLock guard(state_.sampleLock);
    EXPECT_FALSE(state_.poseSample.posed);
    EXPECT_EQ(state_.poseSample.sampledUs, now_);
  }
  state_.serverFeatures = protocol::FeatureSet::All().bits();
  Run({});
  {
    platform::ScopedLock guard(state_.sampleLock);
    EXPECT_TRUE(state_.poseSample.posed);
    EXPECT_EQ(state_.poseSample.pose, world_.localPose);
  }
  // A turn the rate held back gets its pass without input once it may go.
  input_.inputPending = false;
  {
    platform::ScopedLock guard(state_.sampleLock);
    state_.sentPose = SentPose{true, {0, kDefaultCarModel}, now_};
    state_.poseHeldBack = true;
  }
  const int passes = network_.passes;
  Run({});
  EXPECT_EQ(network_.passes, passes);
  now_ += kPoseIntervalUs;
  Run({});
  EXPECT_EQ(network_.passes, passes + 1);

  players_.SetHeadingsAvailable(true);
  *players_.PedOf(2) = world_.Place(30);
  players_.Poses().Set(2, {200, protocol::kOnFootModel});
  Run({});
  EXPECT_EQ(world_.Ops("SetCharacterHeading"), Lines({"SetCharacterHeading 30 200"}));
  Run({});
  EXPECT_EQ(world_.Count("SetCharacterHeading"), 0u);
  DeleteAllCharacters(world_, players_);
}

// The editor reads the table the pass was given: the layout active when the
// keys were read.
TEST_F(ClientLoopTest, TheChatLineTypesInThePassesTable) {
  state_.accepted = 1;
  Run({kVkOem3});
  input_.table = CharTable::Cyrillic;
  Run({kVkShift, '2'});
  input_.table = CharTable::Latin;
  Run({kVkShift, '2'});
  EXPECT_STREQ(state_.chatOutLine, "\"@");
}

// Letters pressed while the line was closed (walking with W, A, S, D) and an
// Enter from then stay marked until someone asks: the opened line must not
// type or send them.
TEST_F(ClientLoopTest, TheChatLineOpensWithoutThePressesMadeBeforeIt) {
  state_.accepted = 1;
  Run({'W', 'A', 'S', 'D', kVkShift, kVkReturn});
  Run({kVkOem3});
  for (int pass = 0; pass < 6; ++pass) Run({});
  EXPECT_EQ(ChatState(), kChatTyping);
  EXPECT_STREQ(state_.chatOutLine, "");
  Run({'W'});  // pressed while the line is open: typed
  EXPECT_STREQ(state_.chatOutLine, "w");
}

TEST_F(ClientLoopTest, IdleLoopIgnoresTheChatKeyInputAndEvents) {
  input_.inputPending = true;
  PendingEvent join;
  join.kind = Kind::Connect;
  join.playerId = 4;
  events_.Post(join);
  Run({kVkOem3});
  EXPECT_EQ(ChatState(), kChatIdle);
  EXPECT_EQ(network_.passes, 0);
  EXPECT_EQ(events_.Size(), 1u);  // kept for when the mode becomes active

  state_.accepted = 1;
  input_.inputPending = false;
  PendingEvent leave;
  leave.kind = Kind::Disconnect;
  leave.playerId = 4;
  events_.Post(leave);
  Run({});
  EXPECT_EQ(events_.Size(), 0u);  // both dispatched in one pass, in order
  EXPECT_EQ(world_.Count("CreateCharacter"), 1u);
  EXPECT_EQ(world_.Count("DeleteCharacter"), 1u);
  EXPECT_TRUE(world_.live.empty());
}

TEST_F(ClientLoopTest, EndSaysGoodbyeOnlyWhenTheNetworkWasStarted) {
  loop_.End();
  EXPECT_EQ(network_.finishes, 0);
  Run({kVkF1});
  loop_.End();
  EXPECT_EQ(network_.finishes, 1);
}

// The network ended the mode (the server went, closed, or said 999): the
// others' characters go, what waited for them is dropped, an open chat line
// closes, the reason is on screen and in the log, and F1 starts again.
TEST_F(ClientLoopTest, TheNetworksEndOfTheModeDeletesTheCharactersAndSaysWhy) {
  for (Ped id : {0, 5, 199}) *players_.PedOf(id) = world_.Place(500 + id);
  {
    platform::ScopedLock guard(state_.chatLock);
    state_.chatState = kChatTyping;
  }
  PendingEvent move;
  move.kind = Kind::Move;
  move.playerId = 5;
  events_.Post(move);
  state_.accepted = 0;
  state_.modeEnd = static_cast<int>(ModeEnd::ConnectionLost);
  Run({});
  EXPECT_TRUE(world_.live.empty());
  EXPECT_EQ(*players_.PedOf(5), 0);
  EXPECT_EQ(events_.Size(), 0u);
  EXPECT_EQ(ChatState(), kChatIdle);
  EXPECT_EQ(world_.printed, Lines({kConnectionLost}));
  EXPECT_EQ(log_.Count("WARN", kConnectionLost), 1);

  Run({kVkF1});
  EXPECT_EQ(network_.starts, 1);
  EXPECT_TRUE(world_.printed.empty());  // said once
}

// The server's reason comes first, drawn as any text from outside is, then
// how the mode ended; the log has the same line.
TEST_F(ClientLoopTest, TheServersReasonIsShownAndLoggedWithTheEnd) {
  state_.endReason.Post("Server: you are banned from this server: ~r~grief\x07");
  state_.modeEnd = static_cast<int>(ModeEnd::ClosedByServer);
  Run({});
  const std::string said = std::string("Server: you are banned from this server: -r-grief? - ") + kClosedByServer;
  EXPECT_EQ(world_.printed, Lines({said}));
  EXPECT_EQ(log_.Count("WARN", said), 1);

  state_.modeEnd = static_cast<int>(ModeEnd::ConnectionLost);  // a later end without a reason
  Run({});
  EXPECT_EQ(world_.printed, Lines({kConnectionLost}));
}

// A status line posted by another thread is shown once, by the loop.
TEST_F(ClientLoopTest, AWaitingNoticeIsPrintedOnce) {
  state_.notice.Post("Can't connect to server");
  Run({});
  EXPECT_EQ(world_.printed, Lines({"Can't connect to server"}));
  Run({});
  EXPECT_TRUE(world_.printed.empty());
}

TEST_F(ClientLoopTest, F1IsRefusedWithOneErrorWhenTheGameLacksANeededNative) {
  world_.missingNative = "IS_CHAR_ON_SCREEN";
  Run({kVkF1});
  const std::string text = "Can't start multiplayer: the game lacks IS_CHAR_ON_SCREEN";
  EXPECT_EQ(network_.starts, 0);
  EXPECT_EQ(world_.printed, Lines({text}));
  EXPECT_EQ(log_.Count("ERROR", text), 1);
  EXPECT_EQ(world_.Count("PlaceCharacter"), 0u);
}

TEST_F(ClientLoopTest, AnUnreadableConfigurationIsShownAndRefusesF1UntilItCanBeRead) {
  const std::string path = ::testing::TempDir() + "/orv-missing-mp.ini";
  std::remove(path.c_str());
  loop_.Begin(path.c_str());
  Run({});
  const Lines said = {"Can't read mp.ini: multiplayer needs it in the game's folder"};
  EXPECT_EQ(world_.printed, said);
  Run({kVkF1});
  EXPECT_EQ(world_.printed, said);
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

// A wrong line is said on screen at the start; while the file names no server
// F1 says it again instead of starting, and once put right F1 starts. A file
// that still names one starts despite its wrong line.
TEST_F(ClientLoopTest, AWrongLineInTheConfigurationIsShownAndF1StartsOnlyWithAServer) {
  const std::string path = ::testing::TempDir() + "/orv-wrong-mp.ini";
  const auto write = [&path](const char* text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::fclose(file);
  };
  write("Port: 7777\nServerIP=127.0.0.1\nPlayerName=Me\n");
  loop_.Begin(path.c_str());
  Run({});
  const Lines said = {"mp.ini line 1: not KEY=VALUE (the keys: Port, ServerIP, PlayerName)"};
  EXPECT_EQ(world_.printed, said);
  EXPECT_EQ(log_.Count("WARN", "\"" + path + "\" line 1: not KEY=VALUE (the keys: Port, ServerIP, PlayerName)"), 1);
  Run({kVkF1});
  EXPECT_EQ(world_.printed, said);
  EXPECT_EQ(network_.starts, 0);

  write("Port = 7777\nServerIP=127.0.0.1\nPlayerName=Me Too\n");
  Run({kVkF1});
  EXPECT_EQ(network_.starts, 1);
  EXPECT_EQ(state_.config.serverPort, 7777);
  EXPECT_STREQ(state_.config.playerName, "Me");
  std::remove(path.c_str());
}

// 199 players join at once: their characters are made a few per pass, the
// chat box is drawn in every pass meanwhile, and an event after a join still
// waits for that join's character. The observer sees each event with the
// time of its pass.
TEST_F(ClientLoopTest, ManyJoinsAreMadeOverSeveralPassesWhileTheLoopDraws) {
  state_.accepted = 1;
  for (int id = 1; id <= 199; ++id) {
    PendingEvent join;
    join.kind = Kind::Connect;
    join.playerId = id;
    events_.Post(join);
  }
  PendingEvent jump;
  jump.kind = Kind::Jump;
  jump.playerId = 199;
  events_.Post(jump);
  std::uint64_t jumpSeenAt = 0;
  loop_.SetDispatchObserver([&](const PendingEvent& event, std::uint64_t nowUs) {
    if (event.kind == Kind::Jump) jumpSeenAt = nowUs;
  });
  int passes = 0;
  while (world_.live.size() < 199 && passes < 100) {
    Run({});
    ++passes;
    EXPECT_LE(world_.Count("CreateCharacter"), static_cast<std::size_t>(kCreatesPerIteration));
    EXPECT_EQ(world_.drawn.at(0).text, "ORVANE MULTIPLAYER CHAT");
  }
  EXPECT_EQ(passes, (199 + kCreatesPerIteration - 1) / kCreatesPerIteration);
  EXPECT_EQ(world_.Count("Jump"), 1u);  // after the last join, in the same pass
  EXPECT_EQ(jumpSeenAt, now_);
  EXPECT_EQ(events_.Size(), 0u);
}

// A driving player's car goes with its character by every path that ends
// either: its leave, the server's "disconnect 999" (a kick), the server
// closing or lost, F1 in the pass the mode ended, a re-join without a leave.
// Without the cars feature the same moves make no car.
TEST_F(ClientLoopTest, NoRemoteCarOutlivesItsPlayerByAnyPath) {
  const auto post = [this](Kind kind, int onFoot) {
    PendingEvent event;
    event.kind = kind;
    event.playerId = 4;
    event.x = 1;
    event.flag = onFoot;
    events_.Post(event);
  };
  const auto endMode = [this](ModeEnd why) {
    state_.accepted = 0;
    state_.modeEnd = static_cast<int>(why);
  };
  // Ends what a start before left, starts the mode in a world with these
  // features, then player 4 joins and drives.
  const auto startAndDrive = [&](std::set<std::string> features) {
    state_.accepted = 0;
    DeleteAllCharacters(world_, players_);
    world_ = TestWorld{};
    world_.features = std::move(features);
    Run({kVkF1});
    state_.accepted = 1;
    post(Kind::Connect, 0);
    post(Kind::Move, 0);
    Run({});
  };
  startAndDrive({});
  EXPECT_EQ(world_.ops, Lines({"RequestModel 0x98e29920", "CreateCharacter 100 893.944 -573.338 13.3952",
                               "MarkOnMap 100", "CharacterInBox 100 -9 -10 -10 11 10 10",
                               "PlaceCharacter 100 1 0 0", "SetLocalControl 1"}));
  const struct {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"disconnect 4", [&] { post(Kind::Disconnect, 0); Run({}); }},
      {"disconnect 999 (kicked)", [&] { endMode(ModeEnd::EndedByServer); Run({}); }},
      {"the server closed", [&] { endMode(ModeEnd::ClosedByServer); Run({}); }},
      {"the server lost", [&] { endMode(ModeEnd::ConnectionLost); Run({}); }},
      {"F1 in the pass the mode ended",
       [&] {
         loop_.SetDispatchObserver([&](const PendingEvent&, std::uint64_t) { endMode(ModeEnd::ConnectionLost); });
         post(Kind::Jump, 0);
         Run({kVkF1});
         loop_.SetDispatchObserver(nullptr);
       }},
      {"a re-join without a leave", [&] { post(Kind::Connect, 0); Run({}); }},
  };
  for (const auto& c : cases) {
    startAndDrive({kCars});
    ASSERT_EQ(world_.cars.size(), 1u) << c.what;
    c.end();
    EXPECT_EQ(world_.EndCheck(), "") << c.what;
  }
  DeleteAllCharacters(world_, players_);
}

}  // namespace
}  // namespace orv::client
