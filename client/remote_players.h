// The other players: one RemotePlayer per player id (0 to 199), the handlers
// the script loop runs for each event, and PostMoveTarget for the receive
// thread.
//
// Threading: names are written by the receive thread and read by the script
// loop, both under the table's name lock; `ped` belongs to the script loop
// (the game's main thread) alone. Events about ids outside the table change
// nothing. Handlers call natives and may wait (a join waits until its
// character exists), so they run on the script fiber only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "client/client_state.h"
#include "platform/platform.h"

namespace orv::client {

constexpr int kRemotePlayerCount = 200;

struct SpawnPoint {
  static constexpr float kX = 893.944f;
  static constexpr float kY = -573.338f;
  static constexpr float kZ = 13.3952f;
};

struct RemotePlayer {
  char name[kPlayerNameSize] = {};  // under RemotePlayers' name lock
  std::int32_t ped = 0;             // 0: no character
};

class RemotePlayers {
 public:
  RemotePlayers();
  ~RemotePlayers();
  RemotePlayers(const RemotePlayers&) = delete;
  RemotePlayers& operator=(const RemotePlayers&) = delete;

  static bool IsValidId(int id) { return id >= 0 && id < kRemotePlayerCount; }
  // False for an id outside the table. The name is cut to its field.
  bool SetName(int id, const char* name);
  // Copies the name (empty for an id outside the table).
  void CopyName(int id, char (&out)[kPlayerNameSize]) const;
  // The script loop's own handle of a valid id; null otherwise.
  std::int32_t* PedOf(int id);

 private:
  platform::Mutex* nameLock_;
  RemotePlayer players_[kRemotePlayerCount];
};

// Suspends the script body for a number of milliseconds (the fiber's Wait).
using WaitFn = std::function<void(std::uint32_t milliseconds)>;
constexpr std::uint32_t kJoinRetryWaitMs = 10;
constexpr float kMoveBoxHalfSize = 10.0f;  // world units on each axis
constexpr float kDriveSeventh = 100.0f;

// Posts a move target (code 2); called by the receive thread.
void PostMoveTarget(EventQueue& queue, int playerId, float x, float y, float z);

// Applies one event to the game world: join, move, position, duck, jump,
// leave; other codes and invalid ids do nothing.
void ApplyEvent(const PendingEvent& event, RemotePlayers& players, const WaitFn& wait);

}  // namespace orv::client
