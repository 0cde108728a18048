/*
 * Checks that NativeWorld reaches the game as the expected natives, in order, with the expected
 * argument slots, using FakeGame as the game. Handlers set with On answer a native by writing slot
 * 0 or writing through a pointer slot; calls, CallsOf and Names show what reached the game. Remove
 * makes a native lacking, which the last two tests use to check FirstMissingNative, its log lines
 * and the features it turns off.
 */
#include "client/native_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/native_table.h"
#include "client/test_game.h"

namespace orv::client {
namespace {

using testing::Bits;
using testing::FakeGame;
using testing::PointerIn;
using Names = std::vector<std::string>;
using Slots = std::vector<std::uint32_t>;

// Cuts an address to 32 bits, one argument slot's width, to compare it with a slot that carried a
// handle pointer.
std::uint32_t Address(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Each order and question of the client's logic reaches the game as the
// natives it always was, in this order, with these arguments (the last
// native's slots shown; the player index 2 and character 7 come from the
// stand-in's answers).
TEST(NativeWorld, EachOperationIsItsNatives) {
  FakeGame game;
  // Player id 0 maps to index 2, which is why the control case expects slots {2, 0}.
  game.On("GET_PLAYER_ID", [](NativeCallContext& c) { c.argArea[0] = 0; });
  game.On("CONVERT_INT_TO_PLAYERINDEX", [](NativeCallContext& c) { c.argArea[0] = 2; });
  NativeWorld world;
  // Each case names what it runs, the natives expected in order, and the last call's expected
  // slots; an empty slot list skips that check.
  const struct {
    const char* what;
    std::function<void()> run;
    Names natives;
    Slots lastSlots;
  } cases[] = {
      {"local character", [&] { EXPECT_EQ(world.LocalCharacter(), 7); },
       {"GET_PLAYER_ID", "CONVERT_INT_TO_PLAYERINDEX", "GET_PLAYER_CHAR"}, {}},
      {"control", [&] { world.SetLocalControl(false); },
       {"GET_PLAYER_ID", "CONVERT_INT_TO_PLAYERINDEX", "SET_PLAYER_CONTROL"}, {2, 0}},
      {"sample", [&] { world.SampleLocalPlayer(); },
       {"GET_PLAYER_ID", "CONVERT_INT_TO_PLAYERINDEX", "GET_PLAYER_CHAR", "GET_CHAR_COORDINATES", "IS_CHAR_DUCKING",
        "IS_CHAR_ON_FOOT", "IS_CHAR_IN_AIR"},
       {7}},
      {"exists", [&] { world.CharacterExists(5); }, {"DOES_CHAR_EXIST"}, {5}},
      {"on screen", [&] { world.CharacterOnScreen(5); }, {"IS_CHAR_ON_SCREEN"}, {5}},
      {"in a car", [&] { world.CharacterInAnyCar(5); }, {"IS_CHAR_IN_ANY_CAR"}, {5}},
      {"box", [&] { world.CharacterInBox(5, {1, 2, 3}, {4, 5, 6}); }, {"IS_CHAR_IN_AREA_3D"},
       {5, Bits(1), Bits(2), Bits(3), Bits(4), Bits(5), Bits(6), 0}},
      {"request", [&] { world.RequestModel(kRemotePlayerModel); }, {"REQUEST_MODEL"}, {kRemotePlayerModel}},
      {"loaded", [&] { EXPECT_TRUE(world.ModelLoaded(kRemotePlayerModel)); }, {"HAS_MODEL_LOADED"},
       {kRemotePlayerModel}},
      {"create", [&] { EXPECT_EQ(world.CreateCharacter({1.5f, -2.25f, 3}), 100); }, {"CREATE_CHAR"}, {}},
      {"mark", [&] { world.MarkOnMap(100); }, {"ADD_BLIP_FOR_CHAR"}, {}},
      {"place", [&] { world.PlaceCharacter(5, {1, 2, 3}); }, {"SET_CHAR_COORDINATES"},
       {5, Bits(1), Bits(2), Bits(3)}},
      {"walk", [&] { world.WalkTo(5, {1, 2, 3}); }, {"TASK_GO_STRAIGHT_TO_COORD"},
       {5, Bits(1), Bits(2), Bits(3), 2, 45000}},
      {"car", [&] { world.CarOf(5); }, {"GET_CAR_CHAR_IS_USING"}, {}},
      {"drive", [&] { world.DriveTo(5, 9, {1, 2, 3}, 100.0f); }, {"TASK_CAR_MISSION_COORS_TARGET"},
       {5, 9, Bits(1), Bits(2), Bits(3), 4, Bits(100.0f), 1, 5, 10}},
      {"position", [&] { world.CharacterPosition(5); }, {"GET_CHAR_COORDINATES"}, {}},
      {"car exists", [&] { world.CarExists(9); }, {"DOES_VEHICLE_EXIST"}, {9}},
      {"warp", [&] { world.WarpIntoCar(5, 9); }, {"WARP_CHAR_INTO_CAR"}, {5, 9}},
      {"in the car", [&] { world.CharacterInCar(5, 9); }, {"IS_CHAR_IN_CAR"}, {5, 9}},
      {"leave the car", [&] { world.LeaveCar(5, 9); }, {"TASK_LEAVE_CAR"}, {5, 9}},
      {"car heading", [&] { world.SetCarHeading(9, 90.0f); }, {"SET_CAR_HEADING"}, {9, Bits(90.0f)}},
      {"place car", [&] { world.PlaceCar(9, {1, 2, 3}); }, {"SET_CAR_COORDINATES"},
       {9, Bits(1), Bits(2), Bits(3)}},
      {"duck", [&] { world.ToggleDuck(5, false); }, {"TASK_TOGGLE_DUCK"}, {5, 0}},
      {"jump", [&] { world.Jump(5); }, {"TASK_JUMP"}, {5, 1}},
      {"character heading", [&] { world.SetCharacterHeading(5, 90.0f); }, {"SET_CHAR_HEADING"}, {5, Bits(90.0f)}},
      {"pose on foot", [&] { world.LocalPose(); },
       {"GET_PLAYER_ID", "CONVERT_INT_TO_PLAYERINDEX", "GET_PLAYER_CHAR", "IS_CHAR_IN_ANY_CAR", "GET_CHAR_HEADING"},
       {}},
      {"world", [&] { world.SetWorldForMultiplayer(); },
       {"SWITCH_RANDOM_TRAINS", "SWITCH_RANDOM_BOATS", "SWITCH_ARROW_ABOVE_BLIPPED_PICKUPS", "SWITCH_AMBIENT_PLANES",
        "CLEAR_PED_NON_CREATION_AREA", "CLEAR_PED_NON_REMOVAL_AREA", "ALLOW_EMERGENCY_SERVICES", "SET_NO_RESPRAYS"},
       {1}},
      {"scale", [&] { world.SetTextScale(0.2f, 0.23f); }, {"SET_TEXT_SCALE"}, {Bits(0.2f), Bits(0.23f)}},
      {"colour", [&] { world.SetTextColour({0, 0, 0, 128}); }, {"SET_TEXT_COLOUR"}, {0, 0, 0, 128}},
      {"centre", [&] { world.SetTextCentre(true); }, {"SET_TEXT_CENTRE"}, {1}},
      {"heading", [&] { world.SetCharacterHeading(5, 270.0f); }, {"SET_CHAR_HEADING"}, {5, Bits(270.0f)}},
      {"marker", [&] { world.AddPlaceMarker({1, 2, 3}); }, {"ADD_BLIP_FOR_COORD"}, {}},
      {"marker colour", [&] { world.SetMarkerColour(12, 5); }, {"CHANGE_BLIP_COLOUR"}, {12, 5}},
      {"no marker", [&] { world.RemoveMarker(12); }, {"REMOVE_BLIP"}, {12}},
  };
  // Clearing the record first makes Names list only this case's natives.
  for (const auto& c : cases) {
    game.ClearCalls();
    c.run();
    EXPECT_EQ(game.Names(), c.natives) << c.what;
    // Cases with no expected slots end with a native writing through a pointer, whose slot holds
    // the address of a local the test cannot name.
    if (!c.lastSlots.empty() && !game.calls.empty()) {
      EXPECT_EQ(game.calls.back().args, c.lastSlots) << c.what;
    }
  }
  // The world switches: everything off, resprays off by a true.
  game.ClearCalls();
  // Run again to see every call's slots, which the loop checked only for the last call: 0 for the
  // four switches and emergency services, none for the two CLEAR_PED natives, and 1 for
  // SET_NO_RESPRAYS.
  world.SetWorldForMultiplayer();
  std::vector<Slots> switches;
  for (const auto& call : game.calls) switches.push_back(call.args);
  EXPECT_EQ(switches, std::vector<Slots>({{0}, {0}, {0}, {0}, {}, {}, {0}, {1}}));
}

// In a car the pose is the car's model and heading; on foot, no model and
// the character's heading; either in whole degrees within a turn.
TEST(NativeWorld, TheLocalPoseIsTheCarsInACarAndTheCharactersOnFoot) {
  FakeGame game;
  bool inCar = true;
  // Captured by reference, so setting inCar to false later moves the same world onto the on-foot
  // branch.
  game.On("IS_CHAR_IN_ANY_CAR", [&inCar](NativeCallContext& c) { c.argArea[0] = inCar ? 1 : 0; });
  // Car handle 900 is written through the second slot; the checks below show LocalPose passes it
  // on to GET_CAR_MODEL and GET_CAR_HEADING.
  game.On("GET_CAR_CHAR_IS_USING", [](NativeCallContext& c) { *PointerIn<std::int32_t>(c.argArea[1]) = 900; });
  game.On("GET_CAR_MODEL", [](NativeCallContext& c) { *PointerIn<std::uint32_t>(c.argArea[1]) = kDefaultCarModel; });
  game.On("GET_CAR_HEADING", [](NativeCallContext& c) { *PointerIn<float>(c.argArea[1]) = 359.7f; });
  game.On("GET_CHAR_HEADING", [](NativeCallContext& c) { *PointerIn<float>(c.argArea[1]) = -90.2f; });
  NativeWorld world;
  EXPECT_EQ(world.LocalPose(), (protocol::CarPose{0, kDefaultCarModel}));
  EXPECT_EQ(game.CallsOf("GET_CAR_MODEL").at(0).args.at(0), 900u);
  EXPECT_EQ(game.CallsOf("GET_CAR_HEADING").at(0).args.at(0), 900u);
  inCar = false;
  // On foot GET_CAR_MODEL is never called, so kOnFootModel here is the pose's default model.
  EXPECT_EQ(world.LocalPose(), (protocol::CarPose{270, protocol::kOnFootModel}));
}

// The game's own handle variables reach the natives that write or clear them.
TEST(NativeWorld, HandleVariablesAndTextsReachTheGame) {
  FakeGame game;
  NativeWorld world;
  Ped ped = world.CreateCharacter({1.5f, -2.25f, 3});
  const auto create = game.CallsOf("CREATE_CHAR").at(0).args;
  // Slots 0 to 4 are 26, the model and the three coordinates; slot 5 holds the Ped pointer's
  // address and is skipped, and slot 6, the bool, is 0.
  EXPECT_EQ(Slots(create.begin(), create.begin() + 5), Slots({26, kRemotePlayerModel, Bits(1.5f), Bits(-2.25f), Bits(3)}));
  EXPECT_EQ(create.at(6), 0u);
  EXPECT_TRUE(game.world.live.count(ped));
  world.DeleteCharacter(&ped);
  EXPECT_EQ(game.CallsOf("DELETE_CHAR").at(0).args, Slots({Address(&ped)}));
  EXPECT_FALSE(game.world.live.count(ped));

  // Writes 0, 0.5 and 1.0 through the three coordinate pointers, so the sum is 1.5 and z is 1.0.
  game.On("GET_CHAR_COORDINATES", [](NativeCallContext& c) {
    for (int axis = 0; axis < 3; ++axis) *PointerIn<float>(c.argArea[1 + axis]) = 0.5f * static_cast<float>(axis);
  });
  const Position at = world.CharacterPosition(5);
  EXPECT_EQ(at.x + at.y + at.z, 1.5f);
  EXPECT_EQ(at.z, 1.0f);

  // Slot 4 is CREATE_CAR's car pointer ('V' in "ufffVb"); the 900 written through it is what
  // CreateCar returns.
  game.On("CREATE_CAR", [](NativeCallContext& c) { *PointerIn<std::int32_t>(c.argArea[4]) = 900; });
  Car car = world.CreateCar(kDefaultCarModel, {1.5f, -2.25f, 3});
  EXPECT_EQ(car, 900);
  // Slot 5, the row's final bool, arrives as 1.
  EXPECT_EQ(game.CallsOf("CREATE_CAR").at(0).args.at(5), 1u);
  const auto createCar = game.CallsOf("CREATE_CAR").at(0).args;
  EXPECT_EQ(Slots(createCar.begin(), createCar.begin() + 4),
            Slots({kDefaultCarModel, Bits(1.5f), Bits(-2.25f), Bits(3)}));
  world.DeleteCar(&car);
  EXPECT_EQ(game.CallsOf("DELETE_CAR").at(0).args, Slots({Address(&car)}));

  // Slot 3 is the blip pointer of "fffL"; the 31 written there becomes AddPlaceMarker's result.
  game.On("ADD_BLIP_FOR_COORD", [](NativeCallContext& c) { *PointerIn<std::int32_t>(c.argArea[3]) = 31; });
  EXPECT_EQ(world.AddPlaceMarker({1.5f, -2.25f, 3}), 31);
  const auto marker = game.CallsOf("ADD_BLIP_FOR_COORD").at(0).args;
  EXPECT_EQ(Slots(marker.begin(), marker.begin() + 3), Slots({Bits(1.5f), Bits(-2.25f), Bits(3)}));

  world.DrawText(0.25f, 0.5f, "hello");
  world.PrintNow("status");
  EXPECT_EQ(game.CallsOf("DISPLAY_TEXT_WITH_LITERAL_STRING").at(0).text, "hello");
  EXPECT_EQ(game.CallsOf("PRINT_STRING_WITH_LITERAL_STRING_NOW").at(0).text, "status");
}

// A full FakeGame lacks nothing, so the answer is null; then each of three required natives is
// removed on its own and must be the one named.
TEST(NativeWorld, NamesTheFirstNativeTheModeNeedsThatTheGameLacks) {
  {
    FakeGame game;
    EXPECT_EQ(NativeWorld().FirstMissingNative(), nullptr);
  }
  for (const char* missing : {"DOES_CHAR_EXIST", "HAS_MODEL_LOADED", "IS_CHAR_ON_SCREEN"}) {
    FakeGame game;
    game.Remove(missing);
    const char* named = NativeWorld().FirstMissingNative();
    ASSERT_NE(named, nullptr) << missing;
    EXPECT_STREQ(named, missing);
  }
}

// The check at F1 names every native of the table once: found, lacking for a
// feature (which is off), or lacking for the mode (the first such is the
// answer, in the order of the rows).
TEST(NativeWorld, TheCheckLogsEachNativeFoundOrLackingAndTurnsFeaturesOff) {
  FakeGame game;
  // One native of cars and one of centred texts are removed; both are optional, so the check still
  // answers null.
  game.Remove("CREATE_CAR");
  game.Remove("SET_TEXT_CENTRE");
  NativeWorld world;
  // Drops earlier log lines so the counts below see only the check's lines.
  game.log.Clear();
  EXPECT_EQ(world.FirstMissingNative(), nullptr);
  EXPECT_EQ(game.log.Count("INFO", "native GET_PLAYER_ID: found"), 1);
  EXPECT_EQ(game.log.Count("INFO", "native DELETE_CAR: found"), 1);
  EXPECT_EQ(game.log.Count("WARN", "native CREATE_CAR: lacking; cars off"), 1);
  EXPECT_EQ(game.log.Count("WARN", "native SET_TEXT_CENTRE: lacking; centred texts off"), 1);
  // Every row except the two removed logs INFO once, as found.
  EXPECT_EQ(game.log.Count("INFO"), static_cast<int>(kNativeCount) - 2);
  EXPECT_EQ(game.log.Count("WARN"), 2);
  EXPECT_EQ(game.log.Count("ERROR"), 0);
  // DELETE_CAR is found, yet cars is off because CREATE_CAR, another native of that feature, is
  // lacking.
  EXPECT_FALSE(world.FeatureAvailable(kCars));
  EXPECT_FALSE(world.FeatureAvailable(kCentredTexts));
  EXPECT_TRUE(world.FeatureAvailable(kHeadings));
  EXPECT_TRUE(world.FeatureAvailable(kMapMarkers));
  // A name that no row carries is not available.
  EXPECT_FALSE(world.FeatureAvailable("no such feature"));

  // IS_CHAR_ON_SCREEN is removed first, but HAS_MODEL_LOADED's row comes earlier, so
  // HAS_MODEL_LOADED is the answer.
  game.Remove("IS_CHAR_ON_SCREEN");
  game.Remove("HAS_MODEL_LOADED");
  game.log.Clear();
  EXPECT_STREQ(world.FirstMissingNative(), "HAS_MODEL_LOADED");
  EXPECT_EQ(game.log.Count("WARN", "native HAS_MODEL_LOADED: lacking; multiplayer mode needs it"), 1);
  EXPECT_EQ(game.log.Count("WARN", "native IS_CHAR_ON_SCREEN: lacking; multiplayer mode needs it"), 1);
  // The check goes on past the first lacking required native: every row still logs one line, four
  // of them WARN.
  EXPECT_EQ(game.log.Count("INFO") + game.log.Count("WARN"), static_cast<int>(kNativeCount));
}

}  // namespace
}  // namespace orv::client
