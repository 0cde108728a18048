/*
 * Tests the bindings against FakeGame, a test double that records each native call by name with
 * its raw 32-bit slots. The double answers through handlers set with On, can Remove a native, and
 * fails calls that do not fit their rows. The tests cover fixed arguments and slot encodings,
 * results read from slot 0, the copy-back order of vector results, the double's row checks and the
 * skipping of a missing native.
 */
#include "client/natives.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/test_game.h"

namespace orv::client {
namespace {

using testing::AsFloat;
using testing::Bits;
using testing::FakeGame;
using testing::PointerIn;

// Leaves the stack below the caller full of ones, where the next call's
// context will be built.
__attribute__((noinline)) void DirtyTheStack() {
  // The array is volatile so the 0xFF writes are kept. A context slot that Invoke left unfilled
  // would then hold ones and fail the comparisons below.
  volatile unsigned char junk[2048];
  for (auto& byte : junk) byte = 0xFF;
}

TEST(NativeBindings, FixedArgumentsAndEncodingReachTheNative) {
  FakeGame game;
  int out = 0;
  float fx = 0, fy = 0, fz = 0;
  // Called just before the first binding, so that binding's context is built over the dirtied
  // bytes.
  DirtyTheStack();
  CREATE_CHAR(1.5f, -2.25f, 3.0f, &out);
  IS_CHAR_IN_AREA_3D(5, 1, 2, 3, 4, 5, 6);
  TASK_GO_STRAIGHT_TO_COORD(5, 1, 2, 3);
  TASK_CAR_MISSION_COORS_TARGET(5, 9, 1, 2, 3, 100.0f);
  Invoke<Native::GET_CHAR_COORDINATES>(5, &fx, &fy, &fz);
  Invoke<Native::SET_PLAYER_CONTROL>(3, true);
  Invoke<Native::SET_NO_RESPRAYS>(true);
  Invoke<Native::TASK_JUMP>(5, true);

  // Floats appear as their bit patterns from Bits, pointers as their addresses cut to 32 bits, and
  // bools as 1 or 0. CREATE_CHAR's fixed 26 comes first and its fixed false last, with
  // kRemotePlayerModel's value second.
  const struct {
    const char* name;
    std::vector<std::uint32_t> args;
  } expected[] = {
      {"CREATE_CHAR", {26, 0x98E29920, Bits(1.5f), Bits(-2.25f), Bits(3.0f),
                       static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&out)), 0}},
      {"IS_CHAR_IN_AREA_3D", {5, Bits(1), Bits(2), Bits(3), Bits(4), Bits(5), Bits(6), 0}},
      {"TASK_GO_STRAIGHT_TO_COORD", {5, Bits(1), Bits(2), Bits(3), 2, 45000}},
      {"TASK_CAR_MISSION_COORS_TARGET", {5, 9, Bits(1), Bits(2), Bits(3), 4, Bits(100.0f), 1, 5, 10}},
      {"GET_CHAR_COORDINATES", {5, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&fx)),
                                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&fy)),
                                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&fz))}},
      {"SET_PLAYER_CONTROL", {3, 1}},
      {"SET_NO_RESPRAYS", {1}},
      {"TASK_JUMP", {5, 1}},
  };
  // ASSERT rather than EXPECT, so the loop never indexes past the shorter list. The calls must
  // also arrive in the order they were made.
  ASSERT_EQ(game.calls.size(), sizeof expected / sizeof expected[0]);
  for (std::size_t i = 0; i < game.calls.size(); ++i) {
    EXPECT_EQ(game.calls[i].name, expected[i].name);
    EXPECT_EQ(game.calls[i].args, expected[i].args) << expected[i].name;
  }
}

TEST(NativeBindings, TextsCarryTheirFixedKeyAndValues) {
  FakeGame game;
  DISPLAY_TEXT_WITH_LITERAL_STRING(0.25f, 0.5f, "hello");
  PRINT_STRING_WITH_LITERAL_STRING_NOW();
  // at(0) throws if the native was never called, which fails the test instead of reading an empty
  // vector.
  const auto display = game.CallsOf("DISPLAY_TEXT_WITH_LITERAL_STRING").at(0).args;
  ASSERT_EQ(display.size(), 4u);
  EXPECT_EQ(AsFloat(display[0]), 0.25f);
  // Slots 2 and 3 hold addresses; PointerIn turns a slot back into a pointer so the text can be
  // read.
  EXPECT_STREQ(PointerIn<const char>(display[2]), "STRING");
  EXPECT_STREQ(PointerIn<const char>(display[3]), "hello");
  const auto print = game.CallsOf("PRINT_STRING_WITH_LITERAL_STRING_NOW").at(0).args;
  ASSERT_EQ(print.size(), 4u);
  EXPECT_STREQ(PointerIn<const char>(print[0]), "STRING");
  // No argument was passed, so the default kStartingText arrives here.
  EXPECT_STREQ(PointerIn<const char>(print[1]), "MultiPlayer starting");
  // These are kStartingTextMs and kPrintLast.
  EXPECT_EQ(print[2], 2500u);
  EXPECT_EQ(print[3], 0u);
}

TEST(NativeBindings, ResultsComeFromSlotZeroAndBooleansFromItsLowByte) {
  FakeGame game;
  // A handler sets the result in argArea[0], the slot Invoke reads back.
  game.On("CONVERT_INT_TO_PLAYERINDEX", [](NativeCallContext& c) { c.argArea[0] = 0x12345; });
  EXPECT_EQ(Invoke<Native::CONVERT_INT_TO_PLAYERINDEX>(4), 0x12345);
  // A boolean result with garbage above its low byte.
  game.On("IS_CHAR_DUCKING", [](NativeCallContext& c) { c.argArea[0] = 0xABCD00; });
  // 0xABCD00 has a low byte of 0 and reads false despite its upper bits; 0xABCD01 has a low byte
  // of 1 and reads true.
  EXPECT_FALSE(Invoke<Native::IS_CHAR_DUCKING>(1));
  game.On("IS_CHAR_DUCKING", [](NativeCallContext& c) { c.argArea[0] = 0xABCD01; });
  EXPECT_TRUE(Invoke<Native::IS_CHAR_DUCKING>(1));
}

// The native leaves two vectors; they are copied back last first, so with
// one destination for both the first vector is what stays.
TEST(NativeBindings, VectorResultsAreCopiedBackLastFirst) {
  FakeGame game;
  float first[3] = {};
  float shared[3] = {};
  game.On("GET_PLAYER_ID", [&](NativeCallContext& c) {
    const float values[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int n = 0; n < 2; ++n) std::memcpy(c.vectorTemp[n], values[n], sizeof values[n]);
    c.vectorDest[0] = shared;
    c.vectorDest[1] = shared;
    c.vectorCount = 2;
  });
  Invoke<Native::GET_PLAYER_ID>();
  // Entry 1 first writes {4,5,6} into shared, then entry 0 overwrites it with {1,2,3}. So
  // shared[0] is 1 and shared[2] is 3.
  EXPECT_EQ(shared[0], 1.0f);
  EXPECT_EQ(shared[2], 3.0f);

  game.On("GET_PLAYER_ID", [&](NativeCallContext& c) {
    c.vectorTemp[0][0] = 7;
    c.vectorDest[0] = first;
    c.vectorCount = 1;
  });
  Invoke<Native::GET_PLAYER_ID>();
  // A single vector with count 1 still reaches its destination.
  EXPECT_EQ(first[0], 7.0f);
}

std::uint32_t Address(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The natives beyond the client's first ones, each as its row says: the
// game's slots in order, the fixed last flag of CREATE_CAR, the results.
TEST(NativeBindings, CarHeadingAndMarkerNativesReachTheGameAsTheirRowsSay) {
  FakeGame game;
  std::int32_t handle = 0;
  std::uint32_t model = 0;
  float heading = 0;
  // The value only has to arrive unchanged as CREATE_CAR's first slot.
  const std::uint32_t model1 = 0x3D961290;
  const struct {
    const char* name;
    std::function<void()> run;
    std::vector<std::uint32_t> args;
  } cases[] = {
      {"CREATE_CAR", [&] { CREATE_CAR(model1, 1.5f, -2.25f, 3, &handle); },
       {model1, Bits(1.5f), Bits(-2.25f), Bits(3), Address(&handle), 1}},
      {"DELETE_CAR", [&] { Invoke<Native::DELETE_CAR>(&handle); }, {Address(&handle)}},
      {"DOES_VEHICLE_EXIST", [&] { Invoke<Native::DOES_VEHICLE_EXIST>(9); }, {9}},
      {"WARP_CHAR_INTO_CAR", [&] { Invoke<Native::WARP_CHAR_INTO_CAR>(5, 9); }, {5, 9}},
      {"TASK_LEAVE_CAR", [&] { Invoke<Native::TASK_LEAVE_CAR>(5, 9); }, {5, 9}},
      {"IS_CHAR_IN_CAR", [&] { Invoke<Native::IS_CHAR_IN_CAR>(5, 9); }, {5, 9}},
      {"GET_CAR_MODEL", [&] { Invoke<Native::GET_CAR_MODEL>(9, &model); }, {9, Address(&model)}},
      {"GET_CAR_HEADING", [&] { Invoke<Native::GET_CAR_HEADING>(9, &heading); }, {9, Address(&heading)}},
      {"SET_CAR_HEADING", [&] { Invoke<Native::SET_CAR_HEADING>(9, 270.5f); }, {9, Bits(270.5f)}},
      {"SET_CAR_COORDINATES", [&] { Invoke<Native::SET_CAR_COORDINATES>(9, 1.0f, 2.0f, 3.0f); },
       {9, Bits(1), Bits(2), Bits(3)}},
      {"GET_CHAR_HEADING", [&] { Invoke<Native::GET_CHAR_HEADING>(5, &heading); }, {5, Address(&heading)}},
      {"SET_CHAR_HEADING", [&] { Invoke<Native::SET_CHAR_HEADING>(5, -90.0f); }, {5, Bits(-90.0f)}},
      {"ADD_BLIP_FOR_COORD", [&] { Invoke<Native::ADD_BLIP_FOR_COORD>(1.0f, 2.0f, 3.0f, &handle); },
       {Bits(1), Bits(2), Bits(3), Address(&handle)}},
      {"REMOVE_BLIP", [&] { Invoke<Native::REMOVE_BLIP>(12); }, {12}},
      {"CHANGE_BLIP_COLOUR", [&] { Invoke<Native::CHANGE_BLIP_COLOUR>(12, 3); }, {12, 3}},
      {"SET_TEXT_CENTRE", [&] { Invoke<Native::SET_TEXT_CENTRE>(true); }, {1}},
  };
  // Each case starts with an empty call list and a dirtied stack. So each case must make exactly
  // one call, with exactly its expected slots.
  for (const auto& c : cases) {
    game.ClearCalls();
    DirtyTheStack();
    c.run();
    ASSERT_EQ(game.calls.size(), 1u) << c.name;
    EXPECT_EQ(game.calls[0].name, c.name);
    EXPECT_EQ(game.calls[0].args, c.args) << c.name;
  }

  // What the game writes and answers reaches the caller.
  game.On("GET_CAR_MODEL", [](NativeCallContext& c) { *PointerIn<std::uint32_t>(c.argArea[1]) = 0xCAFE; });
  // argArea[1] holds the out pointer passed as the second argument. The handler writes through it,
  // so the caller's variable changes without any copy-back step.
  game.On("GET_CHAR_HEADING", [](NativeCallContext& c) { *PointerIn<float>(c.argArea[1]) = 45.0f; });
  // 0x100 is nonzero, but its low byte is 0.
  game.On("IS_CHAR_IN_CAR", [](NativeCallContext& c) { c.argArea[0] = 0x100; });
  Invoke<Native::GET_CAR_MODEL>(9, &model);
  Invoke<Native::GET_CHAR_HEADING>(5, &heading);
  EXPECT_EQ(model, 0xCAFEu);
  EXPECT_EQ(heading, 45.0f);
  EXPECT_FALSE(Invoke<Native::IS_CHAR_IN_CAR>(5, 9));  // only the lowest byte counts
}

// The test double holds every call to its native's row, so a binding that
// drifted from its row fails the test that made the call.
TEST(NativeBindings, TheTestGameFailsACallThatDoesNotFitItsRow) {
  FakeGame game;
  // NativeCall is used directly because Invoke's static_assert would reject these argument lists
  // at compile time. EXPECT_NONFATAL_FAILURE catches the failure the double raises inside the
  // call.
  EXPECT_NONFATAL_FAILURE(NativeCall().Int(5).Invoke("TASK_JUMP"), "TASK_JUMP: 1 arguments, its row has 2");
  EXPECT_NONFATAL_FAILURE(NativeCall().Int(5).Int(2).Invoke("TASK_JUMP"), "argument 1 is no boolean: 2");
  // DELETE_CAR's row takes an address, and the double refuses a null one even though its kind
  // fits.
  EXPECT_NONFATAL_FAILURE(NativeCall().Pointer(nullptr).Invoke("DELETE_CAR"), "argument 0 is a null address");
}

TEST(NativeBindings, AMissingNativeIsSkippedAndAnswersZero) {
  FakeGame game;
  game.Remove("DOES_CHAR_EXIST");
  game.Remove("CONVERT_INT_TO_PLAYERINDEX");
  // A nonzero handle still gives false, because the missing native never runs.
  EXPECT_FALSE(Invoke<Native::DOES_CHAR_EXIST>(0x101));
  EXPECT_EQ(Invoke<Native::CONVERT_INT_TO_PLAYERINDEX>(9), 0);
  // The skip happens before the double is reached, so nothing is recorded.
  EXPECT_TRUE(game.calls.empty());
}

}  // namespace
}  // namespace orv::client
