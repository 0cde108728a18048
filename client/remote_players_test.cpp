#include "client/remote_players.h"

#include <gtest/gtest.h>

#include "client/test_game.h"

namespace orv::client {
namespace {

using testing::AsFloat;
using testing::FakeGame;

PendingEvent Event(int code, int id, float x = 0, float y = 0, float z = 0) {
  PendingEvent event;
  event.code = code;
  (code == kEventJoin ? event.joinedId : event.playerId) = id;
  event.x = x;
  event.y = y;
  event.z = z;
  return event;
}

class RemotePlayersTest : public ::testing::Test {
 protected:
  // A join runs to its end as the loop would step it, one step an iteration;
  // returns the steps it took.
  int Apply(const PendingEvent& event) {
    if (event.code != kEventJoin) {
      ApplyEvent(event, players_);
      return 0;
    }
    Join join;
    if (!join.Begin(event.joinedId, players_)) return 0;
    int steps = 1;
    for (int budget = 1; !join.Step(players_, &budget); budget = 1) ++steps;
    return steps;
  }
  int ErrorLines() const {
    int n = 0;
    for (const auto& [level, text] : game_.logLines) n += level == "ERROR";
    return n;
  }
  // A live character for id, standing at the origin.
  std::int32_t Place(int id, std::int32_t ped) {
    *players_.PedOf(id) = ped;
    game_.world.live.insert(ped);
    for (auto& axis : game_.world.position) axis[ped] = 0;
    return ped;
  }
  FakeGame game_;
  RemotePlayers players_;
};

TEST_F(RemotePlayersTest, JoinWaitsForTheModelThenCreatesAMarkedCharacterAtTheSpawn) {
  int modelChecks = 0;
  game_.On("HAS_MODEL_LOADED", [&](NativeCallContext& c) { c.argArea[0] = ++modelChecks >= 3 ? 1 : 0; });
  EXPECT_EQ(Apply(Event(kEventJoin, 4)), 3);
  const std::int32_t ped = *players_.PedOf(4);
  EXPECT_TRUE(game_.world.live.count(ped));
  const auto create = game_.CallsOf("CREATE_CHAR").at(0).args;
  EXPECT_FLOAT_EQ(AsFloat(create[2]), 893.944f);
  EXPECT_FLOAT_EQ(AsFloat(create[3]), -573.338f);
  EXPECT_FLOAT_EQ(AsFloat(create[4]), 13.3952f);
  EXPECT_EQ(game_.CallsOf("ADD_BLIP_FOR_CHAR").at(0).args[0], static_cast<std::uint32_t>(ped));
  EXPECT_EQ(game_.CallsOf("REQUEST_MODEL").size(), 3u);
}

// The game may never load the model, or never make the character (its
// DOES_CHAR_EXIST answers no): either way the join ends, with one ERROR line,
// instead of holding the loop or filling the world.
TEST_F(RemotePlayersTest, AJoinThatTheGameNeverCompletesGivesUpWithAReason) {
  game_.world.modelLoaded = false;
  EXPECT_EQ(Apply(Event(kEventJoin, 4)), kModelWaitIterations);
  EXPECT_EQ(game_.CallsOf("CREATE_CHAR").size(), 0u);
  EXPECT_EQ(ErrorLines(), 1);

  game_.world.modelLoaded = true;
  game_.On("DOES_CHAR_EXIST", [](NativeCallContext& c) { c.argArea[0] = 0; });
  EXPECT_EQ(Apply(Event(kEventJoin, 5)), kCreateAttempts);
  EXPECT_EQ(game_.CallsOf("CREATE_CHAR").size(), static_cast<std::size_t>(kCreateAttempts));
  EXPECT_EQ(ErrorLines(), 2);
}

// Creations spend the iteration's budget; without one the join waits.
TEST_F(RemotePlayersTest, AJoinWithoutBudgetWaitsForTheNextIteration) {
  Join join;
  ASSERT_TRUE(join.Begin(9, players_));
  int budget = 0;
  EXPECT_FALSE(join.Step(players_, &budget));
  EXPECT_EQ(game_.CallsOf("CREATE_CHAR").size(), 0u);
  budget = 2;
  EXPECT_TRUE(join.Step(players_, &budget));
  EXPECT_EQ(budget, 1);
  EXPECT_TRUE(game_.world.live.count(*players_.PedOf(9)));
  EXPECT_FALSE(join.Begin(200, players_));
}

TEST_F(RemotePlayersTest, ARejoinDeletesTheOldCharacterFirst) {
  const std::int32_t old = Place(6, 55);
  Apply(Event(kEventJoin, 6));
  EXPECT_FALSE(game_.world.live.count(old));
  EXPECT_NE(*players_.PedOf(6), old);
  EXPECT_EQ(game_.world.live.size(), 1u);
}

TEST_F(RemotePlayersTest, MoveWalksDrivesOrTeleportsByDistance) {
  const struct {
    const char* what;
    float x, y, z;
    bool inCar;
    const char* native;
  } cases[] = {
      {"near, on foot", 9.5f, -9.5f, 9.9f, false, "TASK_GO_STRAIGHT_TO_COORD"},
      {"near, in a car", 3, 3, 3, true, "TASK_CAR_MISSION_COORS_TARGET"},
      {"far on one axis", 0, 0, 10.5f, false, "SET_CHAR_COORDINATES"},
      {"far, in a car", 50, 0, 0, true, "SET_CHAR_COORDINATES"},
  };
  for (const auto& c : cases) {
    const std::int32_t ped = Place(1, 30);
    if (c.inCar) game_.world.inCar.insert(ped); else game_.world.inCar.erase(ped);
    game_.ClearCalls();
    Apply(Event(kEventMove, 1, c.x, c.y, c.z));
    const auto calls = game_.CallsOf(c.native);
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_FLOAT_EQ(AsFloat(calls[0].args[c.inCar && calls[0].args.size() == 10 ? 4 : 3]), c.z) << c.what;
    const auto box = game_.CallsOf("IS_CHAR_IN_AREA_3D").at(0).args;
    EXPECT_FLOAT_EQ(AsFloat(box[1]), c.x - 10) << c.what;
    EXPECT_FLOAT_EQ(AsFloat(box[6]), c.z + 10) << c.what;
  }
}

TEST_F(RemotePlayersTest, DuckJumpPositionAndLeaveActOnTheLiveCharacter) {
  const std::int32_t ped = Place(3, 40);
  PendingEvent duck = Event(kEventDuck, 3);
  duck.duck = 0x101;  // only the low byte counts
  Apply(duck);
  duck.duck = 0x100;
  Apply(duck);
  Apply(Event(kEventJump, 3));
  Apply(Event(kEventPosition, 3, 1, 2, 3));
  Apply(Event(kEventLeave, 3));
  const auto ducks = game_.CallsOf("TASK_TOGGLE_DUCK");
  ASSERT_EQ(ducks.size(), 2u);
  EXPECT_EQ(ducks[0].args, std::vector<std::uint32_t>({40, 1}));
  EXPECT_EQ(ducks[1].args, std::vector<std::uint32_t>({40, 0}));
  EXPECT_EQ(game_.CallsOf("TASK_JUMP").at(0).args, std::vector<std::uint32_t>({40, 1}));
  EXPECT_FLOAT_EQ(game_.world.position[2][ped], 3.0f);
  // DELETE_CHAR gets the table's own handle variable.
  EXPECT_EQ(testing::PointerIn<std::int32_t>(game_.CallsOf("DELETE_CHAR").at(0).args[0]), players_.PedOf(3));
  EXPECT_FALSE(game_.world.live.count(ped));
}

TEST_F(RemotePlayersTest, EventsForMissingCharactersOrBadIdsChangeNothing) {
  Place(5, 70);
  Apply(Event(kEventLeave, 5));
  game_.ClearCalls();
  for (int code : {kEventMove, kEventPosition, kEventDuck, kEventJump, kEventLeave}) Apply(Event(code, 5, 99));
  for (int id : {-1, 200, 100000}) {
    for (int code : {kEventJoin, kEventMove, kEventPosition, kEventDuck, kEventJump, kEventLeave}) {
      Apply(Event(code, id, 99));
    }
  }
  for (const auto& name : game_.Names()) EXPECT_EQ(name, "DOES_CHAR_EXIST");
  EXPECT_FALSE(players_.SetName(200, "x"));
  EXPECT_TRUE(players_.SetName(199, "Last"));
}

}  // namespace
}  // namespace orv::client
