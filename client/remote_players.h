// The other players: one RemotePlayer per player id (0 to 199) and the
// handlers the script loop runs for each event (through the GameWorld): what
// a received message about another player does to the game.
//
// Threading: names are written by the receive thread and read by the script
// loop, both under the table's name lock; `ped` belongs to the script loop
// (the game's main thread) alone. Events about ids outside the table change
// nothing. Handlers and joins act on the game world, so they run on the script
// fiber only; none of them waits (a join is stepped once per iteration).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/client_state.h"
#include "client/event_queue.h"
#include "client/game_world.h"
#include "platform/platform.h"

namespace orv::client {

constexpr int kRemotePlayerCount = 200;

// Where the local player is put at the start of multiplayer mode and where
// every remote player's character is made.
constexpr Position kSpawnPoint = {893.944f, -573.338f, 13.3952f};

struct RemotePlayer {
  char name[kPlayerNameSize] = {};  // under RemotePlayers' name lock
  Ped ped = 0;                      // 0: no character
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
  Ped* PedOf(int id);

 private:
  platform::Mutex* nameLock_;
  RemotePlayer players_[kRemotePlayerCount];
};

constexpr float kMoveBoxHalfSize = 10.0f;  // world units on each axis
constexpr float kDriveSeventh = 100.0f;

// Characters made in one iteration of the script loop at most: 199 players
// joining at once are made over several frames, and the loop goes on drawing.
constexpr int kCreatesPerIteration = 10;
// Iterations a join waits for the character model before it gives up (about
// 10 s at the loop's pace and more on a slow game).
constexpr int kModelWaitIterations = 1000;
// CREATE_CHAR calls whose character does not exist before a join gives up.
constexpr int kCreateAttempts = 3;

// A join's character in the making: the model is requested until it has
// loaded, then the character is created and marked on the map. It never waits
// itself: the script loop steps it once per iteration and dispatches no later
// event until it is done, so the events about a player still follow its join.
// Both waits are bounded; a join that gives up leaves the player without a
// character and logs why.
class Join {
 public:
  // Begins the join of `id`, deleting a character it still has (a re-join
  // without a leave leaves no ghost). False for an id outside the table.
  bool Begin(GameWorld& world, int id, RemotePlayers& players);
  bool Busy() const { return id_ >= 0; }
  // One step; true once the join is over (made or given up). Each creation
  // spends one of *createBudget; none left: the step waits.
  bool Step(GameWorld& world, RemotePlayers& players, int* createBudget);
  void Cancel() { id_ = -1; }

 private:
  bool GiveUp(const char* why, int tries);

  int id_ = -1;
  int modelWaits_ = 0;
  int createAttempts_ = 0;
};

// Applies one event other than a join to the game world: move, position,
// duck, jump, leave ("disconnect"); other kinds and invalid ids do nothing.
void ApplyEvent(GameWorld& world, const PendingEvent& event, RemotePlayers& players);
// Deletes every remote player's character (the end of multiplayer mode).
void DeleteAllCharacters(GameWorld& world, RemotePlayers& players);

}  // namespace orv::client
