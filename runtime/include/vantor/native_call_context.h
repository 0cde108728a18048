// The record that every call of a game native receives, in the game's layout.
// The game's handlers read and write it directly, so the offsets are fixed.
// Built on the caller's stack; no state is shared between calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct NativeCallContext {
  static constexpr int kMaxArgs = 16;
  static constexpr int kMaxVectors = 4;

  void* result;                      // 0   where the native writes its result: &argArea
  uint32_t argCount;                 // 4   arguments placed
  void* args;                        // 8   first argument: &argArea
  uint32_t vectorCount;              // 12  vector results left in vectorTemp
  float* vectorDest[kMaxVectors];    // 16  the caller's three-float destinations
  float vectorTemp[kMaxVectors][4];  // 32  x, y, z and one unused float each
  uint32_t argArea[kMaxArgs];        // 96  one 4-byte slot per argument; result in slot 0
};
static_assert(sizeof(void*) == 4, "the game's records are 32-bit layouts");
static_assert(sizeof(NativeCallContext) == 160, "game layout");
static_assert(offsetof(NativeCallContext, result) == 0, "game layout");
static_assert(offsetof(NativeCallContext, argCount) == 4, "game layout");
static_assert(offsetof(NativeCallContext, args) == 8, "game layout");
static_assert(offsetof(NativeCallContext, vectorCount) == 12, "game layout");
static_assert(offsetof(NativeCallContext, vectorDest) == 16, "game layout");
static_assert(offsetof(NativeCallContext, vectorTemp) == 32, "game layout");
static_assert(offsetof(NativeCallContext, argArea) == 96, "game layout");

// A native handler: called with the context's address, C convention.
using NativeHandler = void (*)(NativeCallContext* context);
