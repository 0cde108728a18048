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

// A car far behind is placed at the target with its driver, facing the
// pose's heading when there is one.
void DriveTowards(GameWorld& world, const Avatar& avatar, Position to, int headingDegrees) {
  if (!WithinReach(world, avatar.ped, to)) {
    world.PlaceCar(avatar.car, to);
    if (headingDegrees != kNoHeading) world.SetCarHeading(avatar.car, static_cast<float>(headingDegrees));
  } else {
    world.DriveTo(avatar.ped, avatar.car, to, kDriveSeventh);
  }
}

// No model to make a car of yet: the pose's is loading, or no pose says the
// player drives.
constexpr std::uint32_t kModelPending = 0;

// The model a driver's car is to have. A player whose client sends no poses
// gets the default at once; one whose pose names a model waits for it (and
// for a pose that says it drives: the move may outrun it) a bounded number of
// moves, then gets the default while the pose names that model.
std::uint32_t CarModelFor(GameWorld& world, int id, Avatar& avatar, const protocol::CarPose* pose) {
  if (pose == nullptr || pose->model == kDefaultCarModel ||
      (pose->model != protocol::kOnFootModel && pose->model == avatar.unloadableModel)) {
    return kDefaultCarModel;
  }
  if (avatar.car != 0 && pose->model == avatar.carModel) return pose->model;  // loaded: it drives one
  if (pose->model != avatar.awaitedModel) {
    avatar.awaitedModel = pose->model;
    avatar.poseModelWaits = 0;
  }
  if (pose->model != protocol::kOnFootModel) {
    world.RequestModel(pose->model);
    if (world.ModelLoaded(pose->model)) return pose->model;
  }
  if (avatar.poseModelWaits < kPoseModelWaits && ++avatar.poseModelWaits < kPoseModelWaits) return kModelPending;
  if (pose->model != protocol::kOnFootModel) {
    Log::Warn("Player %d drives a car of model 0x%08x that did not load: shown in the default car", id,
              static_cast<unsigned>(pose->model));
    avatar.unloadableModel = pose->model;
  }
  return kDefaultCarModel;
}

// A driver whose pose names another model changes cars where it sits: the new
// car is made beside it and the driver moved in before the old one goes, so
// no car is deleted under its driver. Meanwhile (no budget, the game made no
// car) it keeps the car it has; a model the game would not make kCreateAttempts
// times is given up.
void SwapCar(GameWorld& world, int id, Avatar& avatar, std::uint32_t model, int headingDegrees, int* createBudget) {
  world.RequestModel(model);
  if (!world.ModelLoaded(model) || *createBudget <= 0) return;
  --*createBudget;
  const Car car = world.CreateCar(model, world.CharacterPosition(avatar.ped));
  if (!world.CarExists(car)) {
    if (++avatar.carCreateAttempts >= kCreateAttempts) {
      Log::Error("Player %d keeps its car: the game did not create one of model 0x%08x (%d tries)", id,
                 static_cast<unsigned>(model), avatar.carCreateAttempts);
      avatar.unloadableModel = model;
    }
    return;
  }
  if (headingDegrees != kNoHeading) world.SetCarHeading(car, static_cast<float>(headingDegrees));
  world.WarpIntoCar(avatar.ped, car);
  DeleteCarOf(world, avatar);
  avatar.car = car;
  avatar.carModel = model;
  avatar.carCreateAttempts = 0;
}

// A move that says the player drives: into (or on in) a car of the model its
// pose names. False while it has none: it goes on foot meanwhile.
bool Drive(GameWorld& world, const RemotePlayers& players, int id, Avatar& avatar, Position to, int* createBudget) {
  protocol::CarPose pose;
  const bool posed = players.Poses().Get(id, &pose);
  const int heading = posed ? pose.headingDegrees : kNoHeading;
  if (avatar.car != 0 && !world.CarExists(avatar.car)) avatar.car = 0;  // the game took it away
  std::uint32_t model = CarModelFor(world, id, avatar, posed ? &pose : nullptr);
  if (model == kModelPending) {
    if (avatar.car == 0) return false;
    model = avatar.carModel;
  }
  if (avatar.car != 0 && model != avatar.carModel && model != avatar.unloadableModel) {
    SwapCar(world, id, avatar, model, heading, createBudget);
  }
  if (!EnterCar(world, id, avatar, model, to, createBudget, heading)) return false;
  DriveTowards(world, avatar, to, heading);
  return true;
}

// A character on foot that stands at its newest target faces its pose's
// heading; only a new heading is given, so a still crowd costs no natives.
void FacePoseHeading(GameWorld& world, const RemotePlayers& players, int id, Avatar& avatar) {
  protocol::CarPose pose;
  if (!players.HeadingsAvailable() || avatar.car != 0 || !players.Poses().Get(id, &pose) ||
      pose.headingDegrees == avatar.shownHeading || !world.CharacterExists(avatar.ped)) {
    return;
  }
  const Position& t = avatar.target;
  const float r = kStandingReach;
  if (!world.CharacterInBox(avatar.ped, {t.x - r, t.y - r, t.z - r}, {t.x + r, t.y + r, t.z + r})) return;
  world.SetCharacterHeading(avatar.ped, static_cast<float>(pose.headingDegrees));
  avatar.shownHeading = pose.headingDegrees;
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
  avatar.poseModelWaits = 0;
  avatar.awaitedModel = 0;
  avatar.unloadableModel = 0;
}

// "move X Y Z F ID": F is 0 while the player is not on foot (in a vehicle).
void Move(GameWorld& world, const PendingEvent& event, const RemotePlayers& players, Avatar& avatar,
          int* createBudget) {
  const Position to = {event.x, event.y, event.z};
  avatar.target = to;
  if (players.CarsAvailable() && event.flag == 0) {
    if (Drive(world, players, event.playerId, avatar, to, createBudget)) return;
  } else {
    LeaveCarOf(world, avatar);
  }
  MoveTowards(world, avatar.ped, to);
  FacePoseHeading(world, players, event.playerId, avatar);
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

bool EnterCar(GameWorld& world, int id, Avatar& avatar, std::uint32_t model, Position towards, int* createBudget,
              int headingDegrees) {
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
  avatar.carModel = model;
  avatar.shownHeading = kNoHeading;  // on foot again, it is turned afresh
  world.SetCarHeading(car, headingDegrees != kNoHeading ? static_cast<float>(headingDegrees)
                                                        : HeadingOf(towards.x - at.x, towards.y - at.y));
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
  players.Poses().Clear();
}

void ApplyPoseChanges(GameWorld& world, RemotePlayers& players) {
  for (const int id : players.Poses().TakeChanged()) {
    if (Avatar* avatar = players.AvatarOf(id)) FacePoseHeading(world, players, id, *avatar);
  }
}

}  // namespace orv::client
