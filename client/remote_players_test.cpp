#include "client/remote_players.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/test_world.h"

namespace orv::client {
namespace {

using protocol::Kind;

using testing::KeptLog;
using testing::TestWorld;
using Lines = std::vector<std::string>;

PendingEvent Event(Kind kind, int id, float x = 0, float y = 0, float z = 0) {
  PendingEvent event;
  event.kind = kind;
  event.playerId = id;
  event.x = x;
  event.y = y;
  event.z = z;
  return event;
}

class RemotePlayersTest : public ::testing::Test {
 protected:
  // A join runs to its end as the loop would step it, one step a pass;
  // returns the steps it took.
  int Apply(const PendingEvent& event) {
    if (event.kind != Kind::Connect) {
      ApplyEvent(world_, event, players_);
      return 0;
    }
    Join join;
    if (!join.Begin(world_, event.playerId, players_)) return 0;
    int steps = 1;
    for (int budget = 1; !join.Step(world_, players_, &budget); budget = 1) ++steps;
    return steps;
  }
  // A live character for id, standing at the origin.
  Ped Place(int id, Ped ped) {
    *players_.PedOf(id) = ped;
    return world_.Place(ped);
  }
  KeptLog log_;
  TestWorld world_;
  RemotePlayers players_;
};

TEST_F(RemotePlayersTest, JoinWaitsForTheModelThenCreatesAMarkedCharacterAtTheSpawn) {
  world_.modelLoadsAfter = 2;
  EXPECT_EQ(Apply(Event(Kind::Connect, 4)), 3);
  const Ped ped = *players_.PedOf(4);
  EXPECT_TRUE(world_.live.count(ped));
  EXPECT_EQ(world_.Ops("CreateCharacter"), Lines({"CreateCharacter 100 893.944 -573.338 13.3952"}));
  EXPECT_EQ(world_.Ops("MarkOnMap"), Lines({"MarkOnMap 100"}));
  EXPECT_EQ(world_.Ops("RequestModel"), Lines(3, "RequestModel 0x98e29920"));
}

// The game may never load the model, or never make the character: either
// way the join ends, with one ERROR line, instead of holding the loop or
// filling the world.
TEST_F(RemotePlayersTest, AJoinThatTheGameNeverCompletesGivesUpWithAReason) {
  world_.modelLoadsAfter = -1;
  EXPECT_EQ(Apply(Event(Kind::Connect, 4)), kModelWaitIterations);
  EXPECT_EQ(world_.Count("CreateCharacter"), 0u);
  EXPECT_EQ(log_.Count("ERROR"), 1);

  world_.modelLoadsAfter = 0;
  world_.createsCharacters = false;
  EXPECT_EQ(Apply(Event(Kind::Connect, 5)), kCreateAttempts);
  EXPECT_EQ(world_.Count("CreateCharacter"), static_cast<std::size_t>(kCreateAttempts));
  EXPECT_EQ(world_.Count("MarkOnMap"), 0u);
  EXPECT_EQ(log_.Count("ERROR"), 2);
}

// Creations spend the pass's budget; without one the join waits.
TEST_F(RemotePlayersTest, AJoinWithoutBudgetWaitsForTheNextPass) {
  Join join;
  ASSERT_TRUE(join.Begin(world_, 9, players_));
  int budget = 0;
  EXPECT_FALSE(join.Step(world_, players_, &budget));
  EXPECT_EQ(world_.Count("CreateCharacter"), 0u);
  budget = 2;
  EXPECT_TRUE(join.Step(world_, players_, &budget));
  EXPECT_EQ(budget, 1);
  EXPECT_TRUE(world_.live.count(*players_.PedOf(9)));
  EXPECT_FALSE(join.Begin(world_, 200, players_));
}

TEST_F(RemotePlayersTest, ARejoinDeletesTheOldCharacterFirst) {
  const Ped old = Place(6, 55);
  Apply(Event(Kind::Connect, 6));
  EXPECT_FALSE(world_.live.count(old));
  EXPECT_NE(*players_.PedOf(6), old);
  EXPECT_EQ(world_.live.size(), 1u);
}

TEST_F(RemotePlayersTest, MoveWalksDrivesOrTeleportsByDistance) {
  const struct {
    const char* what;
    float x, y, z;
    bool inCar;
    std::string order;
  } cases[] = {
      {"near, on foot", 9.5f, -9.5f, 9.9f, false, "WalkTo 30 9.5 -9.5 9.9"},
      {"near, in a car", 3, 3, 3, true, "DriveTo 30 77 3 3 3 100"},
      {"far on one axis", 0, 0, 10.5f, false, "PlaceCharacter 30 0 0 10.5"},
      {"far, in a car", 50, 0, 0, true, "PlaceCharacter 30 50 0 0"},
  };
  for (const auto& c : cases) {
    const Ped ped = Place(1, 30);
    if (c.inCar) world_.inCar.insert(ped); else world_.inCar.erase(ped);
    world_.ClearRecord();
    Apply(Event(Kind::Move, 1, c.x, c.y, c.z));
    ASSERT_EQ(world_.ops.size(), 2u) << c.what;
    const float d = kMoveBoxHalfSize;
    char box[160];
    std::snprintf(box, sizeof box, "CharacterInBox 30 %g %g %g %g %g %g", double(c.x - d), double(c.y - d),
                  double(c.z - d), double(c.x + d), double(c.y + d), double(c.z + d));
    EXPECT_EQ(world_.ops[0], box) << c.what;
    EXPECT_EQ(world_.ops[1], c.order) << c.what;
  }
}

TEST_F(RemotePlayersTest, DuckJumpPositionAndLeaveActOnTheLiveCharacter) {
  const Ped ped = Place(3, 40);
  PendingEvent duck = Event(Kind::Duck, 3);
  duck.flag = 0x101;  // only the low byte counts
  Apply(duck);
  duck.flag = 0x100;
  Apply(duck);
  Apply(Event(Kind::Jump, 3));
  Apply(Event(Kind::Pos, 3, 1, 2, 3));
  Apply(Event(Kind::Disconnect, 3));
  EXPECT_EQ(world_.ops, Lines({"ToggleDuck 40 1", "ToggleDuck 40 0", "Jump 40", "PlaceCharacter 40 1 2 3",
                               "DeleteCharacter 40"}));
  // The game gets the table's own handle variable.
  EXPECT_EQ(world_.lastDeleted, players_.PedOf(3));
  EXPECT_FALSE(world_.live.count(ped));
}

TEST_F(RemotePlayersTest, EventsForMissingCharactersOrBadIdsChangeNothing) {
  Place(5, 70);
  Apply(Event(Kind::Disconnect, 5));
  world_.ClearRecord();
  for (Kind kind : {Kind::Move, Kind::Pos, Kind::Duck, Kind::Jump, Kind::Disconnect}) Apply(Event(kind, 5, 99));
  for (int id : {-1, 200, 100000}) {
    for (Kind kind : {Kind::Connect, Kind::Move, Kind::Pos, Kind::Duck, Kind::Jump, Kind::Disconnect}) {
      Apply(Event(kind, id, 99));
    }
  }
  EXPECT_TRUE(world_.ops.empty());
  EXPECT_FALSE(players_.SetName(200, "x"));
  EXPECT_TRUE(players_.SetName(199, "Last"));
}

TEST_F(RemotePlayersTest, TheEndOfTheModeDeletesEveryLiveCharacterAndForgetsTheRest) {
  Place(0, 500);
  Place(199, 699);
  *players_.PedOf(7) = 507;  // a handle the game no longer knows
  DeleteAllCharacters(world_, players_);
  EXPECT_EQ(world_.ops, Lines({"DeleteCharacter 500", "DeleteCharacter 699"}));
  for (int id : {0, 7, 199}) EXPECT_EQ(*players_.PedOf(id), 0) << id;
  EXPECT_TRUE(world_.live.empty());
}

}  // namespace
}  // namespace orv::client
