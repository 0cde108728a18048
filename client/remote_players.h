// The other players: one RemotePlayer per player id (0 to 199) and the
// handlers the script loop runs for each event (through the GameWorld): what
// a received message about another player does to the game.
//
// Threading: names are written by the receive thread and read by the script
// loop, both under the table's name lock; the car poses guard themselves
// (client/car_poses.h); `ped` belongs to the script loop
// (the game's main thread) alone. Events about ids outside the table change
// nothing. Handlers and joins act on the game world, so they run on the script
// fiber only; none of them waits (a join is stepped once per iteration, a car
// whose model is loading is asked for again at the player's next move).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/car_poses.h"
#include "client/client_state.h"
#include "client/event_queue.h"
#include "client/game_world.h"
#include "platform/platform.h"

namespace orv::client {

constexpr int kRemotePlayerCount = 200;
static_assert(kCarPoseSlots == kRemotePlayerCount, "a pose for every remote player");

// No heading given to a character yet.
constexpr int kNoHeading = -1;

// Where the local player is put at the start of multiplayer mode and where
// every remote player's character is made.
constexpr Position kSpawnPoint = {893.944f, -573.338f, 13.3952f};

// What the script loop made in the game for one player, and its way into a
// car while it has none.
struct Avatar {
  Ped ped = 0;  // 0: no character
  Car car = 0;  // the car its character drives; 0: none
  // Since it last went on foot: moves that found the car model not loaded,
  // cars the game did not make, and whether it gave up (on foot until then).
  int carModelWaits = 0;
  int carCreateAttempts = 0;
  bool carGivenUp = false;
  std::uint32_t carModel = 0;  // the model of `car`
  // The pose's model being waited for, moves spent waiting, and the model
  // given up on (shown as kDefaultCarModel instead) while the pose names it.
  std::uint32_t awaitedModel = 0;
  int poseModelWaits = 0;
  std::uint32_t unloadableModel = 0;
  // The newest move's target, and the pose heading last given to the
  // character on foot (kNoHeading: none), so it turns only on a change.
  Position target;
  int shownHeading = kNoHeading;
};

struct RemotePlayer {
  char name[kPlayerNameSize] = {};  // under RemotePlayers' name lock
  Avatar avatar;                    // the script loop's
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
  Ped* PedOf(int id) { return IsValidId(id) ? &players_[id].avatar.ped : nullptr; }
  // The script loop's own part of a valid id; null otherwise.
  Avatar* AvatarOf(int id) { return IsValidId(id) ? &players_[id].avatar : nullptr; }
  // Whether drivers get cars (the game has the cars feature); asked of the
  // game at each start of multiplayer mode. Off until then.
  void SetCarsAvailable(bool available) { carsAvailable_ = available; }
  bool CarsAvailable() const { return carsAvailable_; }
  // Whether characters on foot are turned to their poses' headings (the game
  // has the headings feature); asked at each start too. Off until then.
  void SetHeadingsAvailable(bool available) { headingsAvailable_ = available; }
  bool HeadingsAvailable() const { return headingsAvailable_; }
  // The players' newest car poses: written by the receive side, read by the
  // script loop; empty while the server did not take "car".
  CarPoses& Poses() { return poses_; }
  const CarPoses& Poses() const { return poses_; }

 private:
  platform::Mutex* nameLock_;
  RemotePlayer players_[kRemotePlayerCount];
  CarPoses poses_;
  bool carsAvailable_ = false;      // the script loop's
  bool headingsAvailable_ = false;  // the script loop's
};

constexpr float kMoveBoxHalfSize = 10.0f;  // world units on each axis
constexpr float kDriveSeventh = 100.0f;

// Characters and cars made in one iteration of the script loop at most: 199
// players joining (or starting to drive) at once are made over several
// frames, and the loop goes on drawing.
constexpr int kCreatesPerIteration = 10;
// Iterations a join waits for the character model before it gives up (about
// 10 s at the loop's pace and more on a slow game); also the moves a driver
// waits for its car model.
constexpr int kModelWaitIterations = 1000;
// Moves a driver waits for the model its pose names (or for a pose that says
// it drives at all) before it is shown in a kDefaultCarModel car instead: a
// driver sends a move with each frame of input, so about 2 s.
constexpr int kPoseModelWaits = 100;
// A character on foot within this many world units of its newest target (on
// each axis) stands still: only then is it turned to its pose's heading,
// which a walk would turn away again.
constexpr float kStandingReach = 0.5f;
// Creations whose character (or car) does not exist before a join (or a
// driver's car) gives up.
constexpr int kCreateAttempts = 3;

// A join's character in the making: the model is requested until it has
// loaded, then the character is created and marked on the map. It never waits
// itself: the script loop steps it once per iteration and dispatches no later
// event until it is done, so the events about a player still follow its join.
// Both waits are bounded; a join that gives up leaves the player without a
// character and logs why.
class Join {
 public:
  // Begins the join of `id`, deleting a car and a character it still has (a
  // re-join without a leave leaves no ghost). False for an id outside the table.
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
// A move that says not on foot, while cars are available, puts the character
// into a car (EnterCar, spending *createBudget) and drives it to the target,
// or places car and driver there when it is beyond kMoveBoxHalfSize; one
// that says on foot takes the character out and deletes the car. Without a
// car yet, or cars unavailable, the character moves on foot as always. A
// position places the car when the character drives one.
//
// With the player's pose (RemotePlayers::Poses) the car is of the pose's
// model: awaited for kPoseModelWaits moves (on foot, or in the car it has,
// meanwhile), then kDefaultCarModel; without a pose, kDefaultCarModel at
// once. A driver whose pose names another model changes cars where it is. A
// car made or placed faces the pose's heading, and a character on foot that
// stands still (kStandingReach) is turned to it once per new heading.
void ApplyEvent(GameWorld& world, const PendingEvent& event, RemotePlayers& players, int* createBudget);
// Puts the avatar's character into a car of `model` as its driver: the car it
// has, or a new one made where the character stands, facing `towards` (or
// `headingDegrees` when it is not kNoHeading). True
// once it sits in one. Never waits: a model not loaded yet is requested and
// false answered (the next move asks again); a creation spends one of
// *createBudget, and with none left the answer is false. After
// kModelWaitIterations moves without the model, or kCreateAttempts cars the
// game did not make, it gives up (one ERROR line naming `id`) until the
// player goes on foot. The character must exist.
bool EnterCar(GameWorld& world, int id, Avatar& avatar, std::uint32_t model, Position towards, int* createBudget,
              int headingDegrees = kNoHeading);
// Turns the characters on foot whose poses changed since the last call and
// who stand still (the script loop calls it once per pass, after the events).
void ApplyPoseChanges(GameWorld& world, RemotePlayers& players);
// Deletes the avatar's car, when the game still has it, and forgets it.
void DeleteCarOf(GameWorld& world, Avatar& avatar);
// Deletes every remote player's car and character and forgets their poses
// (the end of multiplayer mode).
void DeleteAllCharacters(GameWorld& world, RemotePlayers& players);

}  // namespace orv::client
