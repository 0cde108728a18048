#include "client/natives.h"

#include <gtest/gtest.h>

#include <cstring>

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
  volatile unsigned char junk[2048];
  for (auto& byte : junk) byte = 0xFF;
}

TEST(NativeBindings, FixedArgumentsAndEncodingReachTheNative) {
  FakeGame game;
  int out = 0;
  float fx = 0, fy = 0, fz = 0;
  DirtyTheStack();
  CREATE_CHAR(1.5f, -2.25f, 3.0f, &out);
  IS_CHAR_IN_AREA_3D(5, 1, 2, 3, 4, 5, 6);
  TASK_GO_STRAIGHT_TO_COORD(5, 1, 2, 3);
  TASK_CAR_MISSION_COORS_TARGET(5, 9, 1, 2, 3, 100.0f);
  GET_CHAR_COORDINATES(5, &fx, &fy, &fz);
  SET_PLAYER_CONTROL(3, true);
  CallSwitch(native_name::kSetNoResprays, true);
  CallCharAndBool(native_name::kTaskJump, 5, true);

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
  const auto display = game.CallsOf("DISPLAY_TEXT_WITH_LITERAL_STRING").at(0).args;
  ASSERT_EQ(display.size(), 4u);
  EXPECT_EQ(AsFloat(display[0]), 0.25f);
  EXPECT_STREQ(PointerIn<const char>(display[2]), "STRING");
  EXPECT_STREQ(PointerIn<const char>(display[3]), "hello");
  const auto print = game.CallsOf("PRINT_STRING_WITH_LITERAL_STRING_NOW").at(0).args;
  ASSERT_EQ(print.size(), 4u);
  EXPECT_STREQ(PointerIn<const char>(print[0]), "STRING");
  EXPECT_STREQ(PointerIn<const char>(print[1]), "MultiPlayer starting");
  EXPECT_EQ(print[2], 2500u);
  EXPECT_EQ(print[3], 0u);
}

TEST(NativeBindings, ResultsComeFromSlotZeroAndBooleansFromItsLowByte) {
  FakeGame game;
  game.On("CONVERT_INT_TO_PLAYERINDEX", [](NativeCallContext& c) { c.argArea[0] = 0x12345; });
  EXPECT_EQ(CONVERT_INT_TO_PLAYERINDEX(4), 0x12345);
  // A boolean result with garbage above its low byte.
  game.On("IS_CHAR_DUCKING", [](NativeCallContext& c) { c.argArea[0] = 0xABCD00; });
  EXPECT_FALSE(CallCharTest(native_name::kIsCharDucking, 1));
  game.On("IS_CHAR_DUCKING", [](NativeCallContext& c) { c.argArea[0] = 0xABCD01; });
  EXPECT_TRUE(CallCharTest(native_name::kIsCharDucking, 1));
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
  CallNoArguments(native_name::kGetPlayerId);
  EXPECT_EQ(shared[0], 1.0f);
  EXPECT_EQ(shared[2], 3.0f);

  game.On("GET_PLAYER_ID", [&](NativeCallContext& c) {
    c.vectorTemp[0][0] = 7;
    c.vectorDest[0] = first;
    c.vectorCount = 1;
  });
  CallNoArguments(native_name::kGetPlayerId);
  EXPECT_EQ(first[0], 7.0f);
}

TEST(NativeBindings, AMissingNativeIsSkippedAndAnswersZero) {
  FakeGame game;
  game.Remove("DOES_CHAR_EXIST");
  game.Remove("CONVERT_INT_TO_PLAYERINDEX");
  EXPECT_FALSE(CallCharTest(native_name::kDoesCharExist, 0x101));
  EXPECT_EQ(CONVERT_INT_TO_PLAYERINDEX(9), 0);
  EXPECT_TRUE(game.calls.empty());
}

}  // namespace
}  // namespace orv::client
