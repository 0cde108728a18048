/*
 * Keeps natives in a hash-keyed map under one mutex; Find counts lookups atomically before taking
 * the lock.
 */
#include "gamehost/native_registry.h"

#include "gamehost/game_host.h"

namespace gamehost {

void NativeRegistry::Register(std::uint32_t hash, NativeHandler handler) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (handler == nullptr) {
    m_Natives.erase(hash);
  } else {
    m_Natives[hash] = handler;
  }
}

NativeHandler NativeRegistry::Find(std::uint32_t hash) {
  m_nLookups.fetch_add(1, std::memory_order_relaxed);
  // A gate hash counts whether or not it is registered.
  if (hash == kGateNative1 || hash == kGateNative2 || hash == kGateNative3) ++m_nGateLookups;
  std::lock_guard<std::mutex> hold(m_Lock);
  auto it = m_Natives.find(hash);
  return it == m_Natives.end() ? nullptr : it->second;
}

}  // namespace gamehost
