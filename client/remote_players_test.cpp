#include "client/remote_players.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// "move X Y Z F ID": F is 1 on foot, 0 in a vehicle.
PendingEvent MoveEvent(int id, Position to, int onFoot) {
  PendingEvent event = Event(Kind::Move, id, to.x, to.y, to.z);
  event.flag = onFoot;
  return event;
}

class RemotePlayersTest : public ::testing::Test {
 protected:
  // Whatever a test did, no car is left and the world saw no wrong order.
  void TearDown() override { EXPECT_EQ(world_.EndCheck(), ""); }

  // A join runs to its end as the loop would step it, one step a pass;
  // returns the steps it took. Another event gets a pass's budget.
  int Apply(const PendingEvent& event) {
    if (event.kind != Kind::Connect) {
      int budget = kCreatesPerIteration;
      ApplyEvent(world_, event, players_, &budget);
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
  // The orders of the last events, without the box questions.
  Lines Orders() const {
    Lines orders;
    for (const auto& op : world_.ops) {
      if (op.rfind("CharacterInBox", 0) != 0) orders.push_back(op);
    }
    return orders;
  }
  // A live character for id at the origin, in a world with cars; the record cleared.
  Ped Driver(int id, Ped ped) {
    players_.SetCarsAvailable(true);
    Place(id, ped);
    world_.ClearRecord();
    return ped;
  }
  KeptLog log_;
  TestWorld world_;
  RemotePlayers players_;
};

const std::string kCarModel = "0x4b5c5320";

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

// A driver's life: into a car made where its character stands, facing the
// target; driven to each target; placed with its driver when far behind; out
// and the car deleted when on foot again; a new car for the next drive.
TEST_F(RemotePlayersTest, ADriverGetsACarDrivesItIsPlacedWhenFarAndLeavesItOnFoot) {
  const Ped ped = Driver(2, 30);
  Apply(MoveEvent(2, {-5, 0, 0}, 0));
  EXPECT_EQ(Orders(), Lines({"RequestModel " + kCarModel, "CreateCar 900 " + kCarModel + " 0 0 0",
                             "SetCarHeading 900 90", "WarpIntoCar 30 900", "DriveTo 30 900 -5 0 0 100"}));
  EXPECT_EQ(world_.CarDrivenBy(ped), 900);

  world_.ClearRecord();
  Apply(MoveEvent(2, {-8, 1, 0}, 0));
  Apply(MoveEvent(2, {50, 0, 0}, 0));
  EXPECT_EQ(Orders(), Lines({"DriveTo 30 900 -8 1 0 100", "PlaceCar 900 50 0 0"}));
  EXPECT_EQ(world_.cars.at(900).at.x, 50.0f);

  world_.ClearRecord();
  Apply(MoveEvent(2, {52, 0, 0}, 1));
  EXPECT_EQ(Orders(), Lines({"LeaveCar 30 900", "DeleteCar 900", "WalkTo 30 52 0 0"}));
  EXPECT_TRUE(world_.cars.empty());
  EXPECT_EQ(players_.AvatarOf(2)->car, 0);

  world_.ClearRecord();
  Apply(MoveEvent(2, {50, 5, 0}, 0));
  EXPECT_EQ(world_.Ops("CreateCar"), Lines({"CreateCar 901 " + kCarModel + " 50 0 0"}));
  EXPECT_EQ(world_.cars.at(901).heading, 0.0f);  // straight along +y
  DeleteAllCharacters(world_, players_);
}

// A "pos" puts a driver's car there; a car the game took away is replaced,
// and a driver the game took out of its car is put back in.
TEST_F(RemotePlayersTest, ADriversCarFollowsPositionsAndIsMadeAgainWhenTheGameTookIt) {
  const Ped ped = Driver(3, 31);
  Apply(MoveEvent(3, {1, 1, 0}, 0));
  world_.ClearRecord();
  Apply(Event(Kind::Pos, 3, 7, 8, 9));
  EXPECT_EQ(Orders(), Lines({"PlaceCar 900 7 8 9"}));

  world_.cars.at(900).driver = 0;  // the game took the driver out
  world_.ClearRecord();
  Apply(MoveEvent(3, {7, 9, 9}, 0));
  EXPECT_EQ(Orders(), Lines({"WarpIntoCar 31 900", "DriveTo 31 900 7 9 9 100"}));

  world_.cars.erase(900);  // and then the car
  world_.ClearRecord();
  Apply(MoveEvent(3, {7, 10, 9}, 0));
  EXPECT_EQ(world_.Ops("CreateCar"), Lines({"CreateCar 901 " + kCarModel + " 7 8 9"}));
  EXPECT_EQ(world_.CarDrivenBy(ped), 901);
  DeleteAllCharacters(world_, players_);
}

// The car's model loads without holding anything up: the driver goes on foot
// meanwhile and its next move asks again. Cars are made within the pass's
// budget. A model that never loads, or a game that never makes the car, ends
// in one ERROR and the driver on foot until it walks again.
TEST_F(RemotePlayersTest, ACarWaitsForItsModelAndTheBudgetAndGivesUpWithAReason) {
  Driver(4, 32);
  world_.loadsAfter[kDefaultCarModel] = 2;
  Apply(MoveEvent(4, {1, 0, 0}, 0));
  Apply(MoveEvent(4, {2, 0, 0}, 0));
  EXPECT_EQ(Orders(), Lines({"RequestModel " + kCarModel, "WalkTo 32 1 0 0", "RequestModel " + kCarModel,
                             "WalkTo 32 2 0 0"}));
  int budget = 0;
  ApplyEvent(world_, MoveEvent(4, {3, 0, 0}, 0), players_, &budget);
  EXPECT_EQ(world_.Count("CreateCar"), 0u);
  EXPECT_EQ(world_.Ops("WalkTo").back(), "WalkTo 32 3 0 0");
  budget = 2;
  ApplyEvent(world_, MoveEvent(4, {4, 0, 0}, 0), players_, &budget);
  EXPECT_EQ(world_.Count("CreateCar"), 1u);
  EXPECT_EQ(budget, 1);
  Apply(MoveEvent(4, {4, 0, 0}, 1));

  Driver(5, 33);
  world_.loadsAfter[kDefaultCarModel] = -1;
  for (int move = 0; move < kModelWaitIterations + 5; ++move) Apply(MoveEvent(5, {1, 0, 0}, 0));
  EXPECT_EQ(world_.Count("RequestModel"), static_cast<std::size_t>(kModelWaitIterations));
  EXPECT_EQ(world_.Count("WalkTo"), static_cast<std::size_t>(kModelWaitIterations + 5));
  EXPECT_EQ(log_.Count("ERROR"), 1);
  Apply(MoveEvent(5, {1, 0, 0}, 1));  // on foot: the next drive tries again
  world_.ClearRecord();
  Apply(MoveEvent(5, {1, 0, 0}, 0));
  EXPECT_EQ(world_.Count("RequestModel"), 1u);

  world_.loadsAfter[kDefaultCarModel] = 0;
  world_.createsCars = false;
  Driver(6, 34);
  for (int move = 0; move < kCreateAttempts + 2; ++move) Apply(MoveEvent(6, {1, 0, 0}, 0));
  EXPECT_EQ(world_.Count("CreateCar"), static_cast<std::size_t>(kCreateAttempts));
  EXPECT_EQ(world_.Count("WarpIntoCar"), 0u);
  EXPECT_EQ(log_.Count("ERROR"), 2);
  DeleteAllCharacters(world_, players_);
}

// Every way a player's character goes gets it out of its car and takes the
// car first (never deleted under its driver), also when the game lost the
// character already; a car the game took away is not deleted
// again.
TEST_F(RemotePlayersTest, EveryPathThatDeletesACharacterDeletesItsCarFirst) {
  const struct {
    const char* what;
    std::function<void()> end;
    Lines orders;
  } cases[] = {
      {"leave", [this] { Apply(Event(Kind::Disconnect, 2)); },
       {"LeaveCar 30 900", "DeleteCar 900", "DeleteCharacter 30"}},
      {"re-join without a leave", [this] { Apply(Event(Kind::Connect, 2)); },
       {"LeaveCar 30 900", "DeleteCar 900", "DeleteCharacter 30", "RequestModel 0x98e29920",
        "CreateCharacter 100 893.944 -573.338 13.3952", "MarkOnMap 100"}},
      {"the end of the mode", [this] { DeleteAllCharacters(world_, players_); },
       {"LeaveCar 30 900", "DeleteCar 900", "DeleteCharacter 30"}},
      {"leave of a character the game lost",
       [this] {
         world_.live.erase(30);
         Apply(Event(Kind::Disconnect, 2));
       },
       {"DeleteCar 900"}},
      {"leave after the game took the car",
       [this] {
         world_.cars.erase(900);
         Apply(Event(Kind::Disconnect, 2));
       },
       {"DeleteCharacter 30"}},
  };
  for (const auto& c : cases) {
    world_ = TestWorld{};
    Driver(2, 30);
    Apply(MoveEvent(2, {1, 0, 0}, 0));
    ASSERT_EQ(world_.cars.size(), 1u) << c.what;
    world_.ClearRecord();
    c.end();
    EXPECT_EQ(Orders(), c.orders) << c.what;
    EXPECT_EQ(world_.EndCheck(), "") << c.what;
    EXPECT_EQ(players_.AvatarOf(2)->car, 0) << c.what;
    DeleteAllCharacters(world_, players_);
  }
}

// A game without the cars feature sees today's calls: a driver's moves walk,
// drive only a car the game put it in, and teleport.
TEST_F(RemotePlayersTest, WithoutCarsADriverMovesAsAlways) {
  Place(1, 30);
  world_.ClearRecord();
  Apply(MoveEvent(1, {1, 0, 0}, 0));
  Apply(MoveEvent(1, {50, 0, 0}, 0));
  Apply(MoveEvent(1, {51, 0, 0}, 1));
  Apply(Event(Kind::Pos, 1, 5, 5, 5));
  Apply(Event(Kind::Disconnect, 1));
  EXPECT_EQ(Orders(), Lines({"WalkTo 30 1 0 0", "PlaceCharacter 30 50 0 0", "WalkTo 30 51 0 0",
                             "PlaceCharacter 30 5 5 5", "DeleteCharacter 30"}));
}

// The extension's car poses: the model a driver's car is made of, how long
// its model is waited for, and where cars and characters face.
constexpr std::uint32_t kSportsModel = 0x2B26F456;  // any model other than the default
const std::string kSportsHex = "0x2b26f456";

class PosedPlayersTest : public RemotePlayersTest {
 protected:
  void Pose(int id, int heading, std::uint32_t model) { players_.Poses().Set(id, protocol::CarPose{heading, model}); }
};

TEST_F(PosedPlayersTest, TheCarIsOfThePosesModelFacingItsHeadingOrTheDefaultWithoutAPose) {
  const struct {
    const char* name;
    bool posed;
    std::uint32_t model;
    std::string madeOf;
    std::string heading;  // SetCarHeading's degrees
  } cases[] = {
      {"no pose: the default, facing the target", false, 0, kCarModel, "90"},
      {"the pose's model and heading", true, kSportsModel, kSportsHex, "200"},
      {"the default named by the pose", true, kDefaultCarModel, kCarModel, "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver(2, 30);
    if (c.posed) Pose(2, 200, c.model);
    Apply(MoveEvent(2, {-5, 0, 0}, 0));
    EXPECT_EQ(world_.Ops("CreateCar"), Lines({"CreateCar 900 " + c.madeOf + " 0 0 0"}));
    EXPECT_EQ(world_.Ops("SetCarHeading"), Lines({"SetCarHeading 900 " + c.heading}));
    EXPECT_EQ(world_.CarDrivenBy(30), 900);
    Apply(MoveEvent(2, {60, 0, 0}, 0));  // far behind: placed, facing the pose again
    EXPECT_EQ(world_.Ops("SetCarHeading").size(), c.posed ? 2u : 1u);
    DeleteAllCharacters(world_, players_);
    world_.nextCar = 900;
  }
}

// A model that is slow to load is waited for on foot; one that never loads
// (or a pose that never says the player drives) ends in the default car
// after kPoseModelWaits moves, with one warning for the model.
TEST_F(PosedPlayersTest, ThePosesModelIsAwaitedABoundedTimeThenTheDefaultCarIsMade) {
  Driver(2, 30);
  Pose(2, 0, kSportsModel);
  world_.loadsAfter[kSportsModel] = 3;
  for (int move = 0; move < 3; ++move) Apply(MoveEvent(2, {1, 0, 0}, 0));
  EXPECT_EQ(world_.Count("CreateCar"), 0u);
  EXPECT_EQ(world_.Count("WalkTo"), 3u);
  Apply(MoveEvent(2, {1, 0, 0}, 0));
  EXPECT_EQ(world_.Ops("CreateCar"), Lines({"CreateCar 900 " + kSportsHex + " 0 0 0"}));
  DeleteAllCharacters(world_, players_);

  const struct {
    const char* name;
    std::uint32_t posedModel;
    int warnings;
  } cases[] = {{"a model that never loads", kSportsModel, 1}, {"a pose that says on foot", protocol::kOnFootModel, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Driver(3, 31);
    Pose(3, 0, c.posedModel);
    world_.loadsAfter[kSportsModel] = -1;
    for (int move = 1; move < kPoseModelWaits; ++move) Apply(MoveEvent(3, {1, 0, 0}, 0));
    EXPECT_EQ(world_.Count("CreateCar"), 0u);
    Apply(MoveEvent(3, {1, 0, 0}, 0));
    Apply(MoveEvent(3, {1, 0, 0}, 0));
    EXPECT_EQ(world_.Ops("CreateCar"), Lines({"CreateCar 901 " + kCarModel + " 0 0 0"}));
    EXPECT_EQ(log_.Count("WARN"), c.warnings);
    DeleteAllCharacters(world_, players_);
    world_.nextCar = 901;
  }
}

// A pose naming another model while the player drives changes its car where
// it sits: the new one is made and entered before the old one goes, the old
// one kept while the new model loads; a pose that says on foot before the
// move does keeps the car.
TEST_F(PosedPlayersTest, ADriverWhosePoseNamesAnotherModelChangesCarsWithoutLeavingOneBehind) {
  Driver(2, 30);
  Apply(MoveEvent(2, {1, 0, 0}, 0));
  ASSERT_EQ(world_.CarDrivenBy(30), 900);
  world_.positions[30] = {1, 0, 0};
  Pose(2, 45, kSportsModel);
  world_.loadsAfter[kSportsModel] = 1;
  world_.ClearRecord();
  Apply(MoveEvent(2, {2, 0, 0}, 0));
  EXPECT_EQ(Orders(), Lines({"RequestModel " + kSportsHex, "DriveTo 30 900 2 0 0 100"}));
  world_.ClearRecord();
  Apply(MoveEvent(2, {3, 0, 0}, 0));
  EXPECT_EQ(Orders(), Lines({"RequestModel " + kSportsHex, "RequestModel " + kSportsHex,
                             "CreateCar 901 " + kSportsHex + " 1 0 0", "SetCarHeading 901 45", "WarpIntoCar 30 901",
                             "DeleteCar 900", "DriveTo 30 901 3 0 0 100"}));
  EXPECT_EQ(world_.cars.size(), 1u);
  EXPECT_EQ(world_.CarDrivenBy(30), 901);
  world_.ClearRecord();
  Apply(MoveEvent(2, {3, 1, 0}, 0));  // its model asks nothing more of the game
  EXPECT_EQ(Orders(), Lines({"DriveTo 30 901 3 1 0 100"}));

  Pose(2, 45, protocol::kOnFootModel);  // the pose outran the move
  world_.ClearRecord();
  Apply(MoveEvent(2, {4, 0, 0}, 0));
  EXPECT_EQ(Orders(), Lines({"DriveTo 30 901 4 0 0 100"}));
  Apply(MoveEvent(2, {4, 0, 0}, 1));
  EXPECT_TRUE(world_.cars.empty());
  DeleteAllCharacters(world_, players_);
}

// On foot, a character that stands at its target faces its pose's heading,
// once per new heading, whether the move or the pose came last; one still
// walking is left to its walk, and a game without headings is not asked.
TEST_F(PosedPlayersTest, AStillCharacterOnFootFacesItsPosesHeadingOncePerChange) {
  players_.SetHeadingsAvailable(true);
  Place(2, 30);
  Pose(2, 120, protocol::kOnFootModel);
  world_.ClearRecord();
  Apply(MoveEvent(2, {0.2f, 0, 0}, 1));
  Apply(MoveEvent(2, {0.2f, 0, 0}, 1));
  EXPECT_EQ(world_.Ops("SetCharacterHeading"), Lines({"SetCharacterHeading 30 120"}));

  ApplyPoseChanges(world_, players_);  // the change was shown already by the move
  Pose(2, 130, protocol::kOnFootModel);
  ApplyPoseChanges(world_, players_);
  ApplyPoseChanges(world_, players_);
  EXPECT_EQ(world_.Ops("SetCharacterHeading"), Lines({"SetCharacterHeading 30 120", "SetCharacterHeading 30 130"}));

  world_.ClearRecord();
  Apply(MoveEvent(2, {5, 0, 0}, 1));  // walking away
  Pose(2, 200, protocol::kOnFootModel);
  ApplyPoseChanges(world_, players_);
  EXPECT_EQ(world_.Count("SetCharacterHeading"), 0u);
  world_.positions[30] = {5, 0, 0};  // arrived; the settling move repeats the target
  Apply(MoveEvent(2, {5, 0, 0}, 1));
  EXPECT_EQ(world_.Ops("SetCharacterHeading"), Lines({"SetCharacterHeading 30 200"}));

  players_.SetHeadingsAvailable(false);
  Pose(2, 10, protocol::kOnFootModel);
  world_.ClearRecord();
  ApplyPoseChanges(world_, players_);
  Apply(MoveEvent(2, {5, 0, 0}, 1));
  EXPECT_EQ(Orders(), Lines({"WalkTo 30 5 0 0"}));
  DeleteAllCharacters(world_, players_);
  protocol::CarPose forgotten;
  EXPECT_FALSE(players_.Poses().Get(2, &forgotten));
}

}  // namespace
}  // namespace orv::client
