// One call of a game native: fills a NativeCallContext on the caller's stack,
// calls the handler, copies the vector results back and gives slot 0. The
// layer's own calls and every plug-in's bindings use this one builder.
//
// Header-only: nothing crosses the module boundary but Game::GetNativeAddress,
// so a plug-in built by another compiler gets the same code. No heap
// allocation; a call object is used by one thread, once.
//
// Threading: natives run on the game's main thread only; the layer's
// installer thread also calls its gate natives here. Failures: a native the
// game does not have is not called, and Invoke gives 0 (false for a boolean),
// whatever the first argument was, so a caller never mistakes its own
// argument for a result.
#pragma once

#include <stdint.h>

#include "vantor/game.h"
#include "vantor/native_call_context.h"

class NativeCall {
 public:
  static constexpr uint32_t kBoolMask = 0xFF;  // a boolean lives in a slot's lowest byte
  static constexpr int kVectorFloats = 3;      // x, y, z of one vector result

  // No arguments yet; result and arguments both in argArea.
  NativeCall() : m_Context() {
    m_Context.result = m_Context.argArea;
    m_Context.args = m_Context.argArea;
  }

  // Arguments in the native's order; beyond the record's 16 slots they are dropped.
  NativeCall& Int(uint32_t value) {
    if (m_Context.argCount < NativeCallContext::kMaxArgs) m_Context.argArea[m_Context.argCount++] = value;
    return *this;
  }
  // The float's bits as they are (every compiler the layer supports reads a
  // union member other than the one last written as the same bytes).
  NativeCall& Float(float value) {
    union {
      float f;
      uint32_t word;
    } bits;
    bits.f = value;
    return Int(bits.word);
  }
  // The slot is cleared first and only its lowest byte carries the value.
  NativeCall& Bool(bool value) { return Int(value ? 1u : 0u); }
  NativeCall& Pointer(const void* address) {
    return Int(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
  }

  // Looks the native up by name (on every call: the game owns its table) and
  // runs it as InvokeAt does.
  uint32_t Invoke(const char* name) { return InvokeAt(Game::GetNativeAddress(name)); }

  // Calls the handler at `entry` when there is one, then copies the pending
  // vector results back, the last one first, and returns slot 0 (0 without a
  // handler). The copy runs either way.
  uint32_t InvokeAt(void* entry) {
    if (entry != nullptr) reinterpret_cast<NativeHandler>(entry)(&m_Context);
    CopyVectorsBack();
    return entry != nullptr ? m_Context.argArea[0] : 0;
  }

  static bool AsBool(uint32_t slot) { return (slot & kBoolMask) != 0; }

  const NativeCallContext& Context() const { return m_Context; }

 private:
  // The handler is the game's: never trust its count beyond the record's
  // room, and skip destinations that were never given.
  void CopyVectorsBack() {
    if (m_Context.vectorCount > NativeCallContext::kMaxVectors) m_Context.vectorCount = NativeCallContext::kMaxVectors;
    while (m_Context.vectorCount > 0) {
      const uint32_t n = --m_Context.vectorCount;
      float* dest = m_Context.vectorDest[n];
      if (dest == nullptr) continue;
      for (int i = 0; i < kVectorFloats; ++i) dest[i] = m_Context.vectorTemp[n][i];
    }
  }

  NativeCallContext m_Context;
};

static_assert(sizeof(float) == sizeof(uint32_t), "a float fills one argument slot");
