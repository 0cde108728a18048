#include "client/remote_players.h"

#include <cmath>
#include <cstring>

#include "vantor/log.h"

namespace orv::client {
namespace {

using protocol::Kind;

constexpr std::uint32_t kDuckStateMask = 0xFF;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kFullTurnDegrees = 360.0f;

// The game's heading of a direction: degrees anticlockwise from +y, as its
// script community documents headings (assumed: it cannot be checked here).
float HeadingOf(float dx, float dy) {
  const float degrees = std::atan2(-dx, dy) * kDegreesPerRadian;
  return degrees < 0 ? degrees + kFullTurnDegrees : degrees;
}

bool WithinReach(GameWorld& world, Ped ped, Position to) {
  const float d = kMoveBoxHalfSize;
  return world.CharacterInBox(ped, {to.x - d, to.y - d, to.z - d}, {to.x + d, to.y + d, to.z + d});
}

void MoveTowards(GameWorld& world, Ped ped, Position to) {
  if (!WithinReach(world, ped, to)) {
    world.PlaceCharacter(ped, to);
  } else if (world.CharacterInAnyCar(ped)) {
    world.DriveTo(ped, world.CarOf(ped), to, kDriveSeventh);
  } else {
    world.WalkTo(ped, to);
  }
}

// A car far behind is placed at the target with its driver.
void DriveTowards(GameWorld& world, const Avatar& avatar, Position to) {
  if (!WithinReach(world, avatar.ped, to)) {
    world.PlaceCar(avatar.car, to);
  } else {
    world.DriveTo(avatar.ped, avatar.car, to, kDriveSeventh);
  }
}

// A player back on foot gets out, its car goes, and its next drive may try
// for a car afresh.
void LeaveCarOf(GameWorld& world, Avatar& avatar) {
  if (avatar.car != 0 && world.CarExists(avatar.car) && world.CharacterExists(avatar.ped) &&
      world.CharacterInCar(avatar.ped, avatar.car)) {
    world.LeaveCar(avatar.ped, avatar.car);
  }
  DeleteCarOf(world, avatar);
  avatar.carModelWaits = 0;
  avatar.carCreateAttempts = 0;
  avatar.carGivenUp = false;
}

// "move X Y Z F ID": F is 0 while the player is not on foot (in a vehicle).
void Move(GameWorld& world, const PendingEvent& event, const RemotePlayers& players, Avatar& avatar,
          int* createBudget) {
  const Position to = {event.x, event.y, event.z};
  if (players.CarsAvailable() && event.flag == 0) {
    if (EnterCar(world, event.playerId, avatar, kDefaultCarModel, to, createBudget)) {
      DriveTowards(world, avatar, to);
      return;
    }
  } else {
    LeaveCarOf(world, avatar);
  }
  MoveTowards(world, avatar.ped, to);
}

void PlaceAvatar(GameWorld& world, const Avatar& avatar, Position at) {
  if (avatar.car != 0 && world.CarExists(avatar.car)) {
    world.PlaceCar(avatar.car, at);
  } else {
    world.PlaceCharacter(avatar.ped, at);
  }
}

// The character gets out and its car goes first: a character deleted at the
// wheel would leave its car behind in the world, and the game takes a car
// deleted under its driver for a fault.
void DeleteAvatar(GameWorld& world, Avatar& avatar) {
  LeaveCarOf(world, avatar);
  if (avatar.ped != 0 && world.CharacterExists(avatar.ped)) world.DeleteCharacter(&avatar.ped);
}

bool GiveUpCar(int id, Avatar& avatar, const char* why, int tries) {
  Log::Error("Player %d drives on foot: %s (%d tries)", id, why, tries);
  avatar.carGivenUp = true;
  return false;
}

// Events for a character that is not there are dropped; its car still goes
// with a leave.
void ApplyToAvatar(GameWorld& world, const PendingEvent& event, RemotePlayers& players, Avatar& avatar,
                   int* createBudget) {
  if (event.kind == Kind::Disconnect) return DeleteAvatar(world, avatar);
  if (!world.CharacterExists(avatar.ped)) return;
  const Position at = {event.x, event.y, event.z};
  const Ped ped = avatar.ped;
  switch (event.kind) {
    case Kind::Move: Move(world, event, players, avatar, createBudget); break;
    case Kind::Pos: PlaceAvatar(world, avatar, at); break;
    case Kind::Duck: world.ToggleDuck(ped, (static_cast<std::uint32_t>(event.flag) & kDuckStateMask) != 0); break;
    case Kind::Jump: world.Jump(ped); break;
    default: break;
  }
}

}  // namespace

RemotePlayers::RemotePlayers() : nameLock_(platform::CreateMutex()) {}

RemotePlayers::~RemotePlayers() { platform::DestroyMutex(nameLock_); }

bool RemotePlayers::SetName(int id, const char* name) {
  if (!IsValidId(id)) return false;
  platform::ScopedLock guard(nameLock_);
  char* field = players_[id].name;
  std::strncpy(field, name != nullptr ? name : "", kPlayerNameSize - 1);
  field[kPlayerNameSize - 1] = '\0';
  return true;
}

void RemotePlayers::CopyName(int id, char (&out)[kPlayerNameSize]) const {
  out[0] = '\0';
  if (!IsValidId(id)) return;
  platform::ScopedLock guard(nameLock_);
  std::memcpy(out, players_[id].name, kPlayerNameSize);
}

bool Join::Begin(GameWorld& world, int id, RemotePlayers& players) {
  Avatar* avatar = players.AvatarOf(id);
  if (avatar == nullptr) return false;
  Log::Info("New player connected with id '%d'", id);
  DeleteAvatar(world, *avatar);
  *avatar = Avatar{};
  id_ = id;
  modelWaits_ = 0;
  createAttempts_ = 0;
  return true;
}

bool Join::Step(GameWorld& world, RemotePlayers& players, int* createBudget) {
  if (!Busy()) return true;
  Log::Info("WHILE");
  world.RequestModel(kRemotePlayerModel);
  if (!world.ModelLoaded(kRemotePlayerModel)) {
    return ++modelWaits_ >= kModelWaitIterations && GiveUp("its model did not load", modelWaits_);
  }
  if (*createBudget <= 0) return false;
  --*createBudget;
  const Ped handle = world.CreateCharacter(kSpawnPoint);
  Log::Info(".. Player create ..");
  *players.PedOf(id_) = handle;
  if (world.CharacterExists(handle)) {
    world.MarkOnMap(handle);
    id_ = -1;
    return true;
  }
  return ++createAttempts_ >= kCreateAttempts && GiveUp("the game did not create its character", createAttempts_);
}

bool Join::GiveUp(const char* why, int tries) {
  Log::Error("Player %d is left without a character: %s (%d tries)", id_, why, tries);
  id_ = -1;
  return true;
}

void ApplyEvent(GameWorld& world, const PendingEvent& event, RemotePlayers& players, int* createBudget) {
  Avatar* avatar = players.AvatarOf(event.playerId);
  if (avatar != nullptr) ApplyToAvatar(world, event, players, *avatar, createBudget);
}

bool EnterCar(GameWorld& world, int id, Avatar& avatar, std::uint32_t model, Position towards, int* createBudget) {
  if (avatar.car != 0 && !world.CarExists(avatar.car)) avatar.car = 0;  // the game took it away
  if (avatar.car != 0) {
    if (!world.CharacterInCar(avatar.ped, avatar.car)) world.WarpIntoCar(avatar.ped, avatar.car);
    return true;
  }
  if (avatar.carGivenUp) return false;
  world.RequestModel(model);
  if (!world.ModelLoaded(model)) {
    return ++avatar.carModelWaits >= kModelWaitIterations &&
           GiveUpCar(id, avatar, "its car model did not load", avatar.carModelWaits);
  }
  if (*createBudget <= 0) return false;
  --*createBudget;
  const Position at = world.CharacterPosition(avatar.ped);
  const Car car = world.CreateCar(model, at);
  if (!world.CarExists(car)) {
    return ++avatar.carCreateAttempts >= kCreateAttempts &&
           GiveUpCar(id, avatar, "the game did not create its car", avatar.carCreateAttempts);
  }
  avatar.car = car;
  world.SetCarHeading(car, HeadingOf(towards.x - at.x, towards.y - at.y));
  world.WarpIntoCar(avatar.ped, car);
  return true;
}

void DeleteCarOf(GameWorld& world, Avatar& avatar) {
  if (avatar.car != 0 && world.CarExists(avatar.car)) world.DeleteCar(&avatar.car);
  avatar.car = 0;
}

void DeleteAllCharacters(GameWorld& world, RemotePlayers& players) {
  for (int id = 0; id < kRemotePlayerCount; ++id) {
    Avatar& avatar = *players.AvatarOf(id);
    DeleteAvatar(world, avatar);
    avatar = Avatar{};
  }
}

}  // namespace orv::client
