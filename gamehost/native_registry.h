// The game's natives by name hash, behind the native lookup routine.
// Threading: Register runs on any thread (tests, the client issue's set-up);
// Find runs on the game's main thread and on the layer's installer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "vantor/native_call_context.h"

namespace gamehost {

class NativeRegistry {
 public:
  // A later registration under the same hash replaces the earlier one; a null
  // handler removes the native.
  void Register(std::uint32_t hash, NativeHandler handler);
  // The handler, or null when the game has no native with that hash. Counts
  // every lookup and those of the three gate natives, found or not.
  NativeHandler Find(std::uint32_t hash);
  int GateLookups() const { return m_nGateLookups.load(); }
  std::int64_t Lookups() const { return m_nLookups.load(std::memory_order_relaxed); }

 private:
  std::mutex m_Lock;
  std::unordered_map<std::uint32_t, NativeHandler> m_Natives;
  std::atomic<int> m_nGateLookups{0};
  std::atomic<std::int64_t> m_nLookups{0};
};

}  // namespace gamehost
