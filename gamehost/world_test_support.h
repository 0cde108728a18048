// Calls the world's natives the way the client does: looked up by name through
// the game's own lookup routine, called with a call record whose result and
// argument pointers both point at the argument area.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "gamehost/game_host.h"
#include "gamehost/game_places.h"
#include "vantor/native_call.h"

namespace gamehost {

// The native's entry by name through the lookup routine (hash in ESI).
inline NativeHandler LookUpNative(const GameHost& host, GameVersion version, const char* name) {
  void* entry = host.At(PlacesOf(version).row->findNative);
  std::uint32_t esi = GameHost::Hash(name), ecx, edx;
  void* found;
  asm volatile("call *%[fn]" : "=a"(found), "=c"(ecx), "=d"(edx), "+S"(esi) : [fn] "m"(entry) : "memory", "cc");
  return reinterpret_cast<NativeHandler>(found);
}

inline std::uint32_t F(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

template <typename T>
std::uint32_t P(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

inline std::uint32_t P(const char* text) { return P<const char>(text); }

// Calls a native of a V104 host; slot 0 afterwards, or the first argument
// untouched when the game lacks the native.
inline std::uint32_t CallNative(const GameHost& host, const char* name, std::initializer_list<std::uint32_t> args) {
  NativeCall call;
  for (std::uint32_t word : args) call.Int(word);
  call.InvokeAt(reinterpret_cast<void*>(LookUpNative(host, GameVersion::V104, name)));
  return call.Context().argArea[0];
}

}  // namespace gamehost
