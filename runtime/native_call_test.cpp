#include "vantor/native_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

NativeCallContext g_Seen;  // what the last handler received
float g_Dest[NativeCallContext::kMaxVectors][3];

// Leaves a vector in every slot and claims more than the record holds; slot 2
// has no destination.
void LeavesTooManyVectors(NativeCallContext* context) {
  std::memcpy(&g_Seen, context, sizeof g_Seen);
  for (int n = 0; n < NativeCallContext::kMaxVectors; ++n) {
    for (int i = 0; i < 3; ++i) context->vectorTemp[n][i] = static_cast<float>(10 * n + i);
    context->vectorDest[n] = n == 2 ? nullptr : g_Dest[n];
  }
  context->vectorCount = 1000;
  context->argArea[0] = 0x12345600;  // an integer result whose low byte is 0
}

TEST(NativeCall, ArgumentsFillTheSlotsInOrderAndStopAtTheRecordsRoom) {
  NativeCall call;
  call.Int(7).Float(1.5f).Bool(true).Pointer(&g_Dest);
  for (int i = 0; i < 20; ++i) call.Int(100 + i);
  const std::uint32_t result = call.InvokeAt(reinterpret_cast<void*>(&LeavesTooManyVectors));

  EXPECT_EQ(g_Seen.argCount, 16u);
  EXPECT_EQ(g_Seen.argArea[0], 7u);
  EXPECT_EQ(g_Seen.argArea[1], 0x3FC00000u);  // 1.5f
  EXPECT_EQ(g_Seen.argArea[2], 1u);
  EXPECT_EQ(g_Seen.argArea[3], static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&g_Dest)));
  EXPECT_EQ(g_Seen.argArea[15], 111u);
  EXPECT_EQ(g_Seen.vectorCount, 0u);
  EXPECT_EQ(g_Seen.result, call.Context().argArea);
  EXPECT_EQ(g_Seen.args, call.Context().argArea);

  EXPECT_EQ(result, 0x12345600u);
  EXPECT_FALSE(NativeCall::AsBool(result));
  // Only the record's four slots are copied back, and only where the game
  // gave a destination.
  EXPECT_EQ(call.Context().vectorCount, 0u);
  EXPECT_EQ(g_Dest[0][2], 2.0f);
  EXPECT_EQ(g_Dest[3][0], 30.0f);
  EXPECT_EQ(g_Dest[1][1], 11.0f);
}

TEST(NativeCall, WithoutAHandlerNothingIsCalledAndTheAnswerIsZero) {
  NativeCall call;
  EXPECT_EQ(call.Int(42).InvokeAt(nullptr), 0u);
  EXPECT_EQ(call.Context().argArea[0], 42u);
}

}  // namespace
