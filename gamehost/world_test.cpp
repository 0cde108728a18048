// The world's natives as the client calls them: their effects on the world
// over frames, and a game that lacks one.
#include "gamehost/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "client/native_table.h"
#include "gamehost/game_host.h"
#include "gamehost/world_natives.h"
#include "gamehost/world_test_support.h"

namespace gamehost {
namespace {

// One step of Frames() advances the world by this many milliseconds, so a speed in units a second
// becomes a distance a frame: at 5 units a second, 5 × 16 / 1000 = 0.08 units a frame.
constexpr std::uint32_t kFrameMs = 16;
constexpr std::uint32_t kRemoteModel = 0x98E29920;
constexpr Vec3 kSpawn{893.944f, -573.338f, 13.3952f};
constexpr std::uint32_t kCarModel = 0x4B5C5320;

class WorldTest : public ::testing::Test {
 protected:
  // PlayerTest and MissingNativeTest pass their own WorldOptions through here; the rest take the
  // defaults.
  explicit WorldTest(WorldOptions options = {}) : m_World(m_Host, options) {}

  // The result is the word left in slot 0 after the call, which is also how the tests read a
  // native's return value.
  std::uint32_t Call(const char* name, std::initializer_list<std::uint32_t> args) {
    return CallNative(m_Host, name, args);
  }
  // Only the low byte of a boolean result counts, so a word such as 0x100 reads as false.
  bool Ask(const char* question, int handle) { return (Call(question, {static_cast<std::uint32_t>(handle)}) & 0xFF) != 0; }
  // Faults are not cleared here; only BeginFrame() clears them, so faults build up over these
  // steps.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) m_World.Step(kFrameMs);
  }
  // A remote player's character as the client makes one: request, wait, create.
  int Create(const Vec3& at = kSpawn) {
    // The first test shows that kModelLoadSteps steps after the request are exactly enough: one
    // fewer and HAS_MODEL_LOADED still answers false.
    Call("REQUEST_MODEL", {kRemoteModel});
    Frames(kModelLoadSteps);
    // If CREATE_CHAR refuses, it writes 0 through the pointer, so a failed creation returns 0.
    std::int32_t handle = 0;
    Call("CREATE_CHAR", {26, kRemoteModel, F(at.x), F(at.y), F(at.z), P(&handle), 0});
    return handle;
  }
  // A car as the client makes one: request, wait, create.
  int CreateCar(const Vec3& at = kSpawn) {
    // Same request, wait and create order as Create(); CREATE_CAR before the model has loaded
    // writes 0 and adds a fault.
    Call("REQUEST_MODEL", {kCarModel});
    Frames(kModelLoadSteps);
    std::int32_t handle = 0;
    // FewerArgumentsThanTheNativeTakesChangeNothing shows CREATE_CAR needs all six arguments, so
    // none of these can be dropped.
    Call("CREATE_CAR", {kCarModel, F(at.x), F(at.y), F(at.z), P(&handle), 1});
    return handle;
  }
  float Heading(const char* native, int handle) {
    // Starts at -1, outside the [0, 360) range headings are kept in, so a handler that writes
    // nothing shows up in the check.
    float heading = -1;
    Call(native, {static_cast<std::uint32_t>(handle), P(&heading)});
    return heading;
  }
  Vec3 Where(int handle) {
    // Each coordinate starts at -1, so one that the native never wrote stands out from a real
    // position.
    Vec3 at{-1, -1, -1};
    Call("GET_CHAR_COORDINATES", {static_cast<std::uint32_t>(handle), P(&at.x), P(&at.y), P(&at.z)});
    return at;
  }

  // Declared before m_World, so it is built first and destroyed last; the World registers its
  // natives on this host when built and removes them when destroyed, as
  // NativesComeAndLeaveWithTheWorld shows.
  GameHost m_Host{HostOptions{}};
  World m_World;
};

TEST_F(WorldTest, CharacterIsCreatedOnceItsModelHasLoadedAndDeletedThroughTheHandlesAddress) {
  std::int32_t early = -1;
  Call("REQUEST_MODEL", {kRemoteModel});
  EXPECT_FALSE(Call("HAS_MODEL_LOADED", {kRemoteModel}) & 0xFF);
  // Made before the model has loaded, so the native writes 0 over the -1 and records exactly one
  // fault.
  Call("CREATE_CHAR", {26, kRemoteModel, F(kSpawn.x), F(kSpawn.y), F(kSpawn.z), P(&early), 0});
  EXPECT_EQ(early, 0) << "no character before the model has loaded";
  EXPECT_EQ(m_World.Faults().size(), 1u);
  // Clears the fault from the early creation, so the later checks that Faults() is empty see only
  // what happens afterwards.
  m_World.BeginFrame();
  // One step short of kModelLoadSteps: the model is still not loaded, and the step after loads it.
  Frames(kModelLoadSteps - 1);
  EXPECT_FALSE(Call("HAS_MODEL_LOADED", {kRemoteModel}) & 0xFF);
  Frames(1);
  EXPECT_TRUE(Call("HAS_MODEL_LOADED", {kRemoteModel}) & 0xFF);

  std::int32_t ped = 0, blip = 0;
  Call("CREATE_CHAR", {26, kRemoteModel, F(kSpawn.x), F(kSpawn.y), F(kSpawn.z), P(&ped), 0});
  ASSERT_NE(ped, 0);
  EXPECT_NE(ped, m_World.LocalCharacter());
  EXPECT_TRUE(Ask("DOES_CHAR_EXIST", ped));
  const Vec3 at = Where(ped);
  EXPECT_EQ(at.x, kSpawn.x);
  EXPECT_EQ(at.y, kSpawn.y);
  EXPECT_EQ(at.z, kSpawn.z);
  Call("ADD_BLIP_FOR_CHAR", {static_cast<std::uint32_t>(ped), P(&blip)});
  ASSERT_NE(blip, 0);
  // The character's record keeps the handle of the blip that ADD_BLIP_FOR_CHAR gave back.
  EXPECT_EQ(m_World.FindCharacter(ped)->blip, blip);

  const std::int32_t was = ped;
  // DELETE_CHAR takes the address of the caller's handle variable, not the handle itself, so it
  // can clear that variable.
  Call("DELETE_CHAR", {P(&ped)});
  EXPECT_EQ(ped, 0) << "the caller's handle variable is cleared";
  EXPECT_FALSE(Ask("DOES_CHAR_EXIST", was));
  // Deleting the character also removes its blip, which is why no fault is left for the blip.
  EXPECT_TRUE(m_World.Blips().empty()) << "its marker goes with it";
  EXPECT_TRUE(m_World.Faults().empty());
  // Deleting again through the cleared variable names nothing.
  Call("DELETE_CHAR", {P(&ped)});
  EXPECT_EQ(m_World.Faults().size(), 1u);
}

TEST_F(WorldTest, CarIsMadeDrivenLeftAndDeletedThroughTheNatives) {
  std::int32_t early = -1;
  Call("CREATE_CAR", {kCarModel, F(kSpawn.x), F(kSpawn.y), F(kSpawn.z), P(&early), 1});
  EXPECT_EQ(early, 0) << "no car before its model has loaded";
  ASSERT_EQ(m_World.Faults().size(), 1u);
  // The fault names the model in decimal, as std::to_string writes it.
  EXPECT_EQ(m_World.Faults()[0], "CREATE_CAR: model " + std::to_string(kCarModel) + " has not loaded");
  // Clears that fault so the final check that Faults() is empty covers only the rest of the test.
  m_World.BeginFrame();

  std::int32_t car = CreateCar({kSpawn.x + 3.0f, kSpawn.y, kSpawn.z});
  ASSERT_NE(car, 0);
  const auto car32 = static_cast<std::uint32_t>(car);
  EXPECT_TRUE(Ask("DOES_VEHICLE_EXIST", car));
  std::uint32_t model = 0;
  Call("GET_CAR_MODEL", {car32, P(&model)});
  EXPECT_EQ(model, kCarModel);
  Call("SET_CAR_HEADING", {car32, F(-90.0f)});
  // -90 is brought into range by adding 360, giving 270.
  EXPECT_EQ(Heading("GET_CAR_HEADING", car), 270.0f) << "headings are kept in [0, 360)";

  const int ped = Create();
  const auto ped32 = static_cast<std::uint32_t>(ped);
  EXPECT_FALSE(Ask("IS_CHAR_IN_ANY_CAR", ped));
  EXPECT_FALSE(Call("IS_CHAR_IN_CAR", {ped32, car32}) & 0xFF);
  // Warping makes the character the car's driver, moves it to the car's position and turns it to
  // the car's heading, as the next checks show.
  Call("WARP_CHAR_INTO_CAR", {ped32, car32});
  EXPECT_TRUE(Call("IS_CHAR_IN_CAR", {ped32, car32}) & 0xFF);
  EXPECT_TRUE(Ask("IS_CHAR_IN_ANY_CAR", ped));
  EXPECT_FALSE(Ask("IS_CHAR_ON_FOOT", ped));
  std::int32_t using_ = 0;
  Call("GET_CAR_CHAR_IS_USING", {ped32, P(&using_)});
  EXPECT_EQ(using_, car);
  EXPECT_EQ(m_World.FindCar(car)->driver, ped);
  EXPECT_EQ(Where(ped).x, kSpawn.x + 3.0f) << "the driver sits where the car is";
  EXPECT_EQ(Heading("GET_CHAR_HEADING", ped), 270.0f) << "the driver faces the car's way";

  // Put somewhere, the car takes its driver along; turned, the driver turns.
  Call("SET_CAR_COORDINATES", {car32, F(100.0f), F(200.0f), F(30.0f)});
  EXPECT_EQ(Where(ped).x, 100.0f);
  EXPECT_EQ(Where(ped).z, 30.0f);
  Call("SET_CAR_HEADING", {car32, F(45.0f)});
  EXPECT_EQ(Heading("GET_CHAR_HEADING", ped), 45.0f);

  Call("TASK_LEAVE_CAR", {ped32, car32});
  EXPECT_TRUE(Ask("IS_CHAR_ON_FOOT", ped));
  EXPECT_EQ(m_World.FindCar(car)->driver, 0);
  EXPECT_EQ(Where(ped).x, 100.0f) << "it gets out where the car stands";

  Call("DELETE_CAR", {P(&car)});
  EXPECT_EQ(car, 0) << "the caller's handle variable is cleared";
  EXPECT_FALSE(Ask("DOES_VEHICLE_EXIST", static_cast<int>(car32)));
  EXPECT_TRUE(m_World.Vehicles().empty());
  // The streamed message is built only when the check fails, that is when Faults() has an element,
  // so reading element 0 there always finds one.
  EXPECT_TRUE(m_World.Faults().empty()) << m_World.Faults()[0];
}

// Each misuse of a car is a fault of its own, named as the tests see it.
TEST_F(WorldTest, EveryMisuseOfACarIsAFault) {
  using Act = std::function<std::string(std::int32_t car, int ped)>;
  // One row per misuse; each row runs against a new car and character and must cause exactly one
  // fault.
  struct Misuse {
    const char* name;
    Act act;  // does the misuse to a fresh car and character; gives the fault it must cause
  };
  // Turns a signed handle into the unsigned word the native's arguments take.
  const auto u = [](int handle) { return static_cast<std::uint32_t>(handle); };
  const Misuse kMisuses[] = {
      {"into a car that does not exist",
       [&](std::int32_t car, int ped) {
         // DELETE_CAR clears the variable it is given, so the handle is saved first in order to
         // reuse it after the deletion.
         const std::int32_t was = car;
         Call("DELETE_CAR", {P(&car)});
         Call("WARP_CHAR_INTO_CAR", {u(ped), u(was)});
         EXPECT_TRUE(Ask("IS_CHAR_ON_FOOT", ped));
         return "WARP_CHAR_INTO_CAR: no car " + std::to_string(was);
       }},
      {"used after deletion",
       [&](std::int32_t car, int) {
         const std::int32_t was = car;
         Call("DELETE_CAR", {P(&car)});
         Call("SET_CAR_COORDINATES", {u(was), F(1.0f), F(2.0f), F(3.0f)});
         return "SET_CAR_COORDINATES: no car " + std::to_string(was);
       }},
      {"deleted twice",
       [&](std::int32_t car, int) {
         const std::int32_t was = car;
         // The copy still holds the handle after the first delete clears car, so the second delete
         // names a car that no longer exists.
         std::int32_t copy = car;
         Call("DELETE_CAR", {P(&car)});
         Call("DELETE_CAR", {P(&copy)});
         return "DELETE_CAR: no car " + std::to_string(was);
       }},
      {"deleted under its driver",
       [&](std::int32_t car, int ped) {
         const std::int32_t was = car;
         Call("WARP_CHAR_INTO_CAR", {u(ped), u(car)});
         Call("DELETE_CAR", {P(&car)});
         EXPECT_TRUE(Ask("IS_CHAR_ON_FOOT", ped)) << "no driver is left in a car that is gone";
         // One fault covers both the car and its driver, and the driver is left on foot rather
         // than in a car that is gone.
         return "car " + std::to_string(was) + " deleted under its driver, character " + std::to_string(ped);
       }},
      {"left by a character not in it",
       [&](std::int32_t car, int ped) {
         Call("TASK_LEAVE_CAR", {u(ped), u(car)});
         return "TASK_LEAVE_CAR: character " + std::to_string(ped) + " is not in car " + std::to_string(car);
       }},
      {"left in the world when the scripts ended",
       [&](std::int32_t car, int) {
         // With the car still in the world when the scripts end, it is named as a fault at once.
         m_World.ScriptsEnded();
         return "car " + std::to_string(car) + " left in the world when the scripts ended";
       }},
  };
  // Each row opens a frame before making its car and character, then another before acting, so
  // only the misuse's own fault is counted.
  for (const Misuse& m : kMisuses) {
    m_World.BeginFrame();
    const std::int32_t car = CreateCar();
    const int ped = Create();
    ASSERT_NE(car, 0);
    m_World.BeginFrame();
    const std::string expected = m.act(car, ped);
    ASSERT_EQ(m_World.Faults().size(), 1u) << m.name;
    EXPECT_EQ(m_World.Faults()[0], expected) << m.name;
    // car is const, so a mutable copy is passed to DELETE_CAR; a car that still exists is removed
    // so it cannot appear in a later row, such as the one that ends the scripts.
    std::int32_t rest = car;
    if (m_World.FindCar(rest) != nullptr) Call("DELETE_CAR", {P(&rest)});
  }
}

// A car the caller deleted, and a car made through EnterNewVehicle rather than through the
// natives, are both outside the end-of-run check.
TEST_F(WorldTest, OnlyTheCarsACallerMadeAndLeftAreFaultsAtTheEnd) {
  std::int32_t deleted = CreateCar();
  Call("DELETE_CAR", {P(&deleted)});
  const int ped = Create();
  ASSERT_TRUE(m_World.EnterNewVehicle(*m_World.FindCharacter(ped)));  // the player's own, not the caller's
  // Scripts are ended first so that EndRun would report any car the caller left; BeginFrame then
  // clears earlier faults so the empty result means something.
  m_Host.EndAllScripts();
  m_World.BeginFrame();
  m_World.EndRun();
  EXPECT_TRUE(m_World.Faults().empty());
}

// A plug-in's car is its live state while the game's scripts run, so a run
// may end with it; once they ended nothing can delete it, and it is named
// once, when they end or at the end of a run without them.
TEST_F(WorldTest, ACallersCarIsAFaultOnlyOnceNoScriptCanDeleteIt) {
  // Steps the host at most ten frames while waiting for the trigger scripts to start; the
  // assertion below stops the test if they never do.
  for (int frame = 0; frame < 10 && !m_Host.TriggerScriptsRunning(); ++frame) m_Host.Frame();
  ASSERT_TRUE(m_Host.TriggerScriptsRunning());
  const std::int32_t car = CreateCar();
  const std::string left = "car " + std::to_string(car) + " left in the world ";
  m_World.BeginFrame();
  // A car left while scripts still run is their live state, so ending the run reports nothing.
  m_World.EndRun();
  EXPECT_TRUE(m_World.Faults().empty()) << "the scripts still run";
  m_Host.EndAllScripts();
  // The host ends the scripts and the world is told; the car is named at that moment, with the
  // "when the scripts ended" wording.
  m_World.ScriptsEnded();
  EXPECT_EQ(m_World.Faults(), std::vector<std::string>{left + "when the scripts ended"});
  m_World.BeginFrame();
  // The same car is not named again at the end of the run.
  m_World.EndRun();
  EXPECT_TRUE(m_World.Faults().empty()) << "named once";

  // A car made after the scripts have ended is named at the end of the run instead, with the other
  // wording.
  const std::int32_t later = CreateCar();
  m_World.BeginFrame();
  m_World.EndRun();
  EXPECT_EQ(m_World.Faults(),
            std::vector<std::string>{"car " + std::to_string(later) + " left in the world at the end of the run"});
}

TEST_F(WorldTest, DrivingMovesTheCarAndItsDriverAndBothFaceTheWay) {
  const int car = CreateCar();
  const int ped = Create();
  const auto ped32 = static_cast<std::uint32_t>(ped), car32 = static_cast<std::uint32_t>(car);
  Call("WARP_CHAR_INTO_CAR", {ped32, car32});
  // North-west: a heading of 45 degrees.
  const Vec3 target{kSpawn.x - 6.0f, kSpawn.y + 6.0f, kSpawn.z};
  Call("TASK_CAR_MISSION_COORS_TARGET",
       {ped32, car32, F(target.x), F(target.y), F(target.z), 4, F(100.0f), 1, 5, 10});
  Frames(1);
  // A reference into the world's car, read again after later frames to see where it has moved.
  const Vehicle& v = *m_World.FindCar(car);
  EXPECT_LT(v.pos.x, kSpawn.x);
  EXPECT_GT(v.pos.y, kSpawn.y);
  EXPECT_NEAR(Heading("GET_CAR_HEADING", car), 45.0f, 1e-3);
  EXPECT_NEAR(Heading("GET_CHAR_HEADING", ped), 45.0f, 1e-3);
  // Enough frames to cover the diagonal of about 8.49 units; the exact comparisons below show the
  // car stops on the target rather than passing it.
  Frames(60);
  EXPECT_EQ(v.pos.x, target.x);
  EXPECT_EQ(v.pos.y, target.y);
  EXPECT_EQ(Where(ped).x, target.x);

  // A walk faces its way too, and a set heading holds until the next step.
  Call("TASK_LEAVE_CAR", {ped32, car32});
  // 450 is brought into range by taking away 360, giving 90.
  Call("SET_CHAR_HEADING", {ped32, F(450.0f)});
  EXPECT_EQ(Heading("GET_CHAR_HEADING", ped), 90.0f);
  EXPECT_EQ(v.heading, 45.0f) << "out of the car, the character turns alone";
  // The first step of the walk sets the heading toward the target, replacing the 90 that was set
  // above.
  Call("TASK_GO_STRAIGHT_TO_COORD", {ped32, F(target.x), F(target.y - 5.0f), F(target.z), 2, 45000});
  Frames(1);
  EXPECT_EQ(Heading("GET_CHAR_HEADING", ped), 180.0f) << "south";
  EXPECT_EQ(v.pos.y, target.y) << "the car stays where it was left";
  EXPECT_TRUE(m_World.Faults().empty());
}

// One parameter row: whether the character drives a car to the target or walks there, and the
// speed it must move at.
struct MoveCase {
  const char* name;
  bool inVehicle;
  float unitsPerSecond;
};

class MoveTest : public WorldTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, TaskReachesTheTargetAtItsSpeedOverFrames) {
  const MoveCase& c = GetParam();
  const int ped = Create();
  if (c.inVehicle) {
    ASSERT_TRUE(m_World.EnterNewVehicle(*m_World.FindCharacter(ped)));
  }
  std::int32_t car = 0;
  Call("GET_CAR_CHAR_IS_USING", {static_cast<std::uint32_t>(ped), P(&car)});
  EXPECT_EQ(car != 0, c.inVehicle);
  EXPECT_EQ(Ask("IS_CHAR_IN_ANY_CAR", ped), c.inVehicle);
  EXPECT_EQ(Ask("IS_CHAR_ON_FOOT", ped), !c.inVehicle);

  // A target 8.1 units along +x, so the last frame's step has to be shortened to land exactly on
  // it.
  const Vec3 target{kSpawn.x + 8.1f, kSpawn.y, kSpawn.z};
  const auto ped32 = static_cast<std::uint32_t>(ped);
  if (c.inVehicle) {
    Call("TASK_CAR_MISSION_COORS_TARGET", {ped32, static_cast<std::uint32_t>(car), F(target.x), F(target.y),
                                           F(target.z), 4, F(100.0f), 1, 5, 10});
  } else {
    Call("TASK_GO_STRAIGHT_TO_COORD", {ped32, F(target.x), F(target.y), F(target.z), 2, 45000});
  }
  // The distance covered in one frame; with 0.08 a frame, the first step moves the character 0.08
  // along x.
  const float perFrame = c.unitsPerSecond * kFrameMs / 1000.0f;
  Frames(1);
  EXPECT_NEAR(Where(ped).x - kSpawn.x, perFrame, 1e-3);
  // With 0.08 a frame, 8.1 / 0.08 = 101.25, rounded up to 102 frames to arrive.
  const int framesNeeded = static_cast<int>(std::ceil(8.1f / perFrame));
  // One frame has already been run, so after this the character has had one frame fewer than it
  // needs and must still be short of the target.
  Frames(framesNeeded - 2);
  EXPECT_LT(Where(ped).x, target.x) << "not there a frame early";
  Frames(1);
  EXPECT_EQ(Where(ped).x, target.x);
  // Further frames leave it on the target; the task does not move it past.
  Frames(5);
  EXPECT_EQ(Where(ped).x, target.x) << "it stops at the target";
  if (c.inVehicle) {
    EXPECT_EQ(m_World.Vehicles().at(car).pos.x, target.x) << "the vehicle goes with its driver";
  }
  EXPECT_TRUE(m_World.Faults().empty());
}

// The instance names come from each row's name, giving "walk" and "drive".
INSTANTIATE_TEST_SUITE_P(Speeds, MoveTest,
                         ::testing::Values(MoveCase{"walk", false, kWalkUnitsPerSecond},
                                           MoveCase{"drive", true, kDriveUnitsPerSecond}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorldTest, DrivingOnFootIsRefusedAndTeleportEndsTheWalk) {
  const int ped = Create();
  const auto ped32 = static_cast<std::uint32_t>(ped);
  // The character is on foot and the car handle is 0, so the driving task is refused: the
  // character does not move and one fault is recorded.
  Call("TASK_CAR_MISSION_COORS_TARGET", {ped32, 0, F(kSpawn.x + 5), F(kSpawn.y), F(kSpawn.z), 4, F(100.0f), 1, 5, 10});
  Frames(10);
  EXPECT_EQ(Where(ped).x, kSpawn.x);
  EXPECT_EQ(m_World.Faults().size(), 1u);

  Call("TASK_GO_STRAIGHT_TO_COORD", {ped32, F(kSpawn.x + 5), F(kSpawn.y), F(kSpawn.z), 2, 45000});
  Frames(2);
  // Setting the position places the character at once and ends the walk that had started, so it
  // does not keep walking toward the old target.
  Call("SET_CHAR_COORDINATES", {ped32, F(100.0f), F(200.0f), F(30.0f)});
  Frames(10);
  EXPECT_EQ(Where(ped).x, 100.0f) << "placed at once, and the walk is over";
  EXPECT_EQ(Where(ped).z, 30.0f);
}

TEST_F(WorldTest, AreaBoxHoldsItsEdgesWhicheverCornerComesFirst) {
  const int ped = Create({10.0f, 20.0f, 30.0f});
  struct Box {
    Vec3 a, b;
    bool inside;
  } boxes[] = {
      {{0, 10, 20}, {20, 30, 40}, true},      {{20, 30, 40}, {0, 10, 20}, true},
      {{10, 20, 30}, {11, 21, 31}, true},     {{10.01f, 0, 0}, {20, 30, 40}, false},
      {{0, 10, 20}, {20, 30, 29.99f}, false}, {{0, 21, 20}, {20, 30, 40}, false},
  };
  for (const Box& box : boxes) {
    const std::uint32_t inside = Call("IS_CHAR_IN_AREA_3D", {static_cast<std::uint32_t>(ped), F(box.a.x), F(box.a.y),
                                                             F(box.a.z), F(box.b.x), F(box.b.y), F(box.b.z), 0});
    EXPECT_EQ((inside & 0xFF) != 0, box.inside) << box.a.x << "," << box.a.y << "," << box.a.z;
  }
}

// near is placed 0.5 inside kDefaultOnScreenDistance along +x and far 0.5 beyond it along -y, both
// measured from the local character.
TEST_F(WorldTest, OnScreenWithinTheDistanceOfTheLocalCharacter) {
  const Vec3 me = m_World.FindCharacter(m_World.LocalCharacter())->pos;
  const int near = Create({me.x + kDefaultOnScreenDistance - 0.5f, me.y, me.z});
  const int far = Create({me.x, me.y - kDefaultOnScreenDistance - 0.5f, me.z});
  EXPECT_TRUE(Ask("IS_CHAR_ON_SCREEN", m_World.LocalCharacter()));
  EXPECT_TRUE(Ask("IS_CHAR_ON_SCREEN", near));
  EXPECT_FALSE(Ask("IS_CHAR_ON_SCREEN", far));
  // The view follows the local character.
  m_World.Place(*m_World.FindCharacter(m_World.LocalCharacter()), {me.x, me.y - 10.0f, me.z});
  EXPECT_TRUE(Ask("IS_CHAR_ON_SCREEN", far));
  EXPECT_FALSE(Ask("IS_CHAR_ON_SCREEN", near));
}

TEST_F(WorldTest, DuckFollowsItsBooleanAndAJumpStaysInTheAirForItsTime) {
  const int ped = Create();
  const auto ped32 = static_cast<std::uint32_t>(ped);
  struct Duck {
    std::uint32_t word;
    bool ducking;
  } ducks[] = {{1, true}, {1, true}, {0xFFFFFF00u, false}, {0, false}, {0x101, true}};
  for (const Duck& d : ducks) {
    Call("TASK_TOGGLE_DUCK", {ped32, d.word});
    EXPECT_EQ(Ask("IS_CHAR_DUCKING", ped), d.ducking) << std::hex << d.word;
  }

  Call("TASK_JUMP", {ped32, 1});
  EXPECT_TRUE(Ask("IS_CHAR_IN_AIR", ped));
  // The time in the air in whole frames, rounded down by integer division; the character lands on
  // the last of these frames and not before it.
  const int airFrames = static_cast<int>(kJumpAirMs / kFrameMs);
  Frames(airFrames - 1);
  EXPECT_TRUE(Ask("IS_CHAR_IN_AIR", ped));
  Frames(1);
  EXPECT_FALSE(Ask("IS_CHAR_IN_AIR", ped));

  // Nobody jumps or ducks at the wheel.
  ASSERT_TRUE(m_World.EnterNewVehicle(*m_World.FindCharacter(ped)));
  // Getting into a car ends any ducking.
  EXPECT_FALSE(Ask("IS_CHAR_DUCKING", ped));
  Call("TASK_JUMP", {ped32, 1});
  Call("TASK_TOGGLE_DUCK", {ped32, 1});
  EXPECT_FALSE(Ask("IS_CHAR_IN_AIR", ped));
  EXPECT_FALSE(Ask("IS_CHAR_DUCKING", ped));
}

TEST_F(WorldTest, FewerArgumentsThanTheNativeTakesChangeNothing) {
  const int ped = Create();
  Call("SET_CHAR_COORDINATES", {static_cast<std::uint32_t>(ped), F(1.0f)});
  EXPECT_EQ(Where(ped).x, kSpawn.x);
  ASSERT_EQ(m_World.Faults().size(), 1u);
  // The fault counts the arguments given, here the handle and one coordinate, against the four the
  // native takes.
  EXPECT_EQ(m_World.Faults()[0], "SET_CHAR_COORDINATES: 2 arguments, needs 4");

  // A car's row counts its arguments the same way: no car without the last.
  m_World.BeginFrame();
  Call("REQUEST_MODEL", {kCarModel});
  Frames(kModelLoadSteps);
  std::int32_t car = -1;
  // Only five of CREATE_CAR's six arguments, so the handle keeps its -1 and no car is made.
  Call("CREATE_CAR", {kCarModel, F(kSpawn.x), F(kSpawn.y), F(kSpawn.z), P(&car)});
  EXPECT_EQ(car, -1);
  EXPECT_TRUE(m_World.Vehicles().empty());
  ASSERT_EQ(m_World.Faults().size(), 1u);
  EXPECT_EQ(m_World.Faults()[0], "CREATE_CAR: 5 arguments, needs 6");
}

class PlayerTest : public WorldTest {
 protected:
  // Both the player id and the player index are set to 3, so the checks below can tell them apart
  // from any default.
  static WorldOptions ThirdPlayer() {
    WorldOptions o;
    o.playerId = o.playerIndex = 3;
    return o;
  }
  PlayerTest() : WorldTest(ThirdPlayer()) {}
};

TEST_F(PlayerTest, LocalPlayerHasItsIdIndexCharacterAndControl) {
  const std::uint32_t id = Call("GET_PLAYER_ID", {});
  EXPECT_EQ(id, 3u);
  const std::uint32_t index = Call("CONVERT_INT_TO_PLAYERINDEX", {id});
  EXPECT_EQ(index, 3u);
  std::int32_t me = 0;
  Call("GET_PLAYER_CHAR", {index, P(&me)});
  EXPECT_EQ(me, m_World.LocalCharacter());
  EXPECT_NE(me, 0);

  // Without control the player's steering waits.
  const float startX = Where(me).x;
  // The steering target is set first; while control is off the world does not move the character
  // toward it.
  m_World.SteerLocal({startX + 4.0f, Where(me).y, Where(me).z});
  Call("SET_PLAYER_CONTROL", {index, 0});
  EXPECT_FALSE(m_World.PlayerControl());
  Frames(5);
  EXPECT_EQ(Where(me).x, startX);
  EXPECT_FALSE(m_World.SteeredLastStep());
  Call("SET_PLAYER_CONTROL", {index, 1});
  Frames(1);
  EXPECT_GT(Where(me).x, startX);
  EXPECT_TRUE(m_World.SteeredLastStep());
}

// Blips at places: made, coloured and removed through the natives; every
// misuse a fault the test sees, and one left at the end of the run too.
TEST_F(WorldTest, BlipsAtPlacesAreTheCallersToRemoveAndEveryMisuseIsAFault) {
  std::int32_t blip = 0;
  Call("ADD_BLIP_FOR_COORD", {F(10.5f), F(-20.0f), F(3.0f), P(&blip)});
  ASSERT_NE(blip, 0);
  const auto u = [](int handle) { return static_cast<std::uint32_t>(handle); };
  Call("CHANGE_BLIP_COLOUR", {u(blip), 5});
  const Blip* made = m_World.FindBlip(blip);
  ASSERT_NE(made, nullptr);
  // A blip with character 0 marks a place rather than a character.
  EXPECT_EQ(made->character, 0);
  EXPECT_EQ(made->pos.x, 10.5f);
  EXPECT_EQ(made->pos.y, -20.0f);
  EXPECT_EQ(made->colour, 5);
  EXPECT_TRUE(m_World.Faults().empty());

  m_World.BeginFrame();
  m_World.EndRun();
  // A blip at a place is the caller's to remove, so one still in the world when the run ends is
  // named.
  EXPECT_EQ(m_World.Faults(), std::vector<std::string>({"blip " + std::to_string(blip) +
                                                        " left in the world at the end of the run"}));

  m_World.BeginFrame();
  Call("REMOVE_BLIP", {u(blip)});
  EXPECT_EQ(m_World.FindBlip(blip), nullptr);
  // Removing the blip again and then changing its colour each name a handle that is gone, giving
  // two faults in call order.
  Call("REMOVE_BLIP", {u(blip)});
  Call("CHANGE_BLIP_COLOUR", {u(blip), 2});
  m_World.EndRun();
  EXPECT_EQ(m_World.Faults(), std::vector<std::string>({"REMOVE_BLIP: no blip " + std::to_string(blip),
                                                        "CHANGE_BLIP_COLOUR: no blip " + std::to_string(blip)}));

  // A character's blip may be removed too, and goes with its character.
  const int ped = Create();
  std::int32_t onChar = 0;
  Call("ADD_BLIP_FOR_CHAR", {u(ped), P(&onChar)});
  Call("REMOVE_BLIP", {u(onChar)});
  // Removing a character's blip through REMOVE_BLIP also clears the blip handle held in the
  // character's record.
  EXPECT_EQ(m_World.FindCharacter(ped)->blip, 0);
  Call("ADD_BLIP_FOR_CHAR", {u(ped), P(&onChar)});
  m_World.BeginFrame();
  m_World.EndRun();
  // A blip on a character goes with that character, so leaving one in place is not a fault at the
  // end of the run.
  EXPECT_TRUE(m_World.Faults().empty());
}

TEST_F(WorldTest, TheCentringHoldsForTheNextTextOnly) {
  const char* text = "Go";
  Call("SET_TEXT_CENTRE", {1});
  // SET_TEXT_CENTRE applies to the next text only: the first display here is centred and the
  // second is not.
  Call("DISPLAY_TEXT_WITH_LITERAL_STRING", {F(0.5f), F(0.45f), P("STRING"), P(text)});
  Call("DISPLAY_TEXT_WITH_LITERAL_STRING", {F(0.5f), F(0.5f), P("STRING"), P(text)});
  ASSERT_EQ(m_World.Texts().size(), 2u);
  EXPECT_TRUE(m_World.Texts()[0].centre);
  EXPECT_FALSE(m_World.Texts()[1].centre);
}

class MissingNativeTest : public WorldTest {
 protected:
  static WorldOptions WithoutOnScreen() {
    WorldOptions o;
    // Builds a world without IS_CHAR_ON_SCREEN, so LookUpNative should not find that one native
    // while all the others remain.
    o.missingNatives = {"IS_CHAR_ON_SCREEN"};
    return o;
  }
  MissingNativeTest() : WorldTest(WithoutOnScreen()) {}
};

TEST_F(MissingNativeTest, LeftOutNativeIsUnknownToTheGameAndTheOthersRemain) {
  ASSERT_EQ(WorldNativeNames().size(), orv::client::kNativeCount);
  for (const std::string& name : WorldNativeNames()) {
    const bool found = LookUpNative(m_Host, GameVersion::V104, name.c_str()) != nullptr;
    EXPECT_EQ(found, name != "IS_CHAR_ON_SCREEN") << name;
  }
  // The caller's slot 0 stays as it placed it.
  EXPECT_EQ(Call("IS_CHAR_ON_SCREEN", {static_cast<std::uint32_t>(m_World.LocalCharacter())}),
            static_cast<std::uint32_t>(m_World.LocalCharacter()));
}

// The stand-in answers every row of the client's table of natives; a game
// that lacks one is made with WorldOptions::missingNatives.
TEST(World, AnswersEveryRowOfTheClientsTableOfNatives) {
  EXPECT_TRUE(NativesTheWorldLacks().empty());
  // The world provides a handler for each row of the client's table, so the counts match and no
  // native is missing.
  EXPECT_EQ(WorldNativeNames().size(), orv::client::kNativeCount);
}

TEST(World, NativesComeAndLeaveWithTheWorld) {
  GameHost host{HostOptions{}};
  const std::vector<std::string>& all = WorldNativeNames();
  {
    WorldOptions options;
    options.missingNatives = {"SET_CAR_HEADING"};
    // The World exists only inside this block; while it does, every native except the one left out
    // can be found.
    World world(host, options);
    for (const std::string& name : all)
      EXPECT_EQ(LookUpNative(host, GameVersion::V104, name.c_str()) != nullptr, name != "SET_CAR_HEADING") << name;
  }
  // Once the World has been destroyed, none of its natives can be found on the host.
  for (const std::string& name : all) EXPECT_EQ(LookUpNative(host, GameVersion::V104, name.c_str()), nullptr) << name;
}

}  // namespace
}  // namespace gamehost
