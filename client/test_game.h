// Test support for what meets the game itself (the native bindings and
// NativeWorld): a game stand-in whose natives record every call with its
// argument slots, over a small world of characters, and the log lines kept
// (KeptLog of client/test_world.h). It has every native of the table
// (client/native_table.h), and a call whose slots do not fit the native's row
// (another count, a boolean other than 0 or 1, a null address) fails the
// running test. One FakeGame at a time. The client's logic is tested against
// client/test_world.h instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/test_world.h"
#include "gamehost/game_host.h"
#include "vantor/log.h"
#include "vantor/native_call_context.h"

namespace orv::client::testing {

struct NativeCallRecord {
  std::string name;
  std::vector<std::uint32_t> args;  // the slots as the native found them
  std::string text;                 // the last string argument, copied at the call
};

inline float AsFloat(std::uint32_t slot) {
  float value;
  std::memcpy(&value, &slot, sizeof value);
  return value;
}
inline std::uint32_t Bits(float value) {
  std::uint32_t slot;
  std::memcpy(&slot, &value, sizeof slot);
  return slot;
}
template <typename T>
T* PointerIn(std::uint32_t slot) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(slot));
}

// What the fake natives know of the world.
struct FakeWorld {
  std::set<std::int32_t> live;                 // characters that exist
  std::set<std::int32_t> onScreen;
  std::set<std::int32_t> inCar;
  std::map<std::int32_t, float> position[3];   // x, y, z by character
  std::int32_t nextHandle = 100;
  bool modelLoaded = true;
  std::int32_t localPed = 7;
};

class FakeGame {
 public:
  FakeGame();
  ~FakeGame();
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  // Replaces what a native does (after its call is recorded).
  void On(const std::string& name, std::function<void(NativeCallContext&)> behaviour);
  // The game has no native of that name any more.
  void Remove(const std::string& name);

  std::vector<NativeCallRecord> CallsOf(const std::string& name) const;
  std::vector<std::string> Names() const;  // every call's name, in order
  void ClearCalls() { calls.clear(); }

  std::vector<NativeCallRecord> calls;
  FakeWorld world;
  KeptLog log;  // the log lines written while the stand-in lives

  static FakeGame* Current();
  void Handle(int index, NativeCallContext* context);

 private:
  void InstallWorld();

  std::unique_ptr<gamehost::GameHost> host_;
  std::map<std::string, std::function<void(NativeCallContext&)>> behaviours_;
};

}  // namespace orv::client::testing
