#include "client/remote_players.h"

#include <cstring>

#include "vantor/log.h"

namespace orv::client {
namespace {

using protocol::Kind;

constexpr std::uint32_t kDuckStateMask = 0xFF;

void MoveTowards(GameWorld& world, Ped ped, Position to) {
  const float d = kMoveBoxHalfSize;
  if (!world.CharacterInBox(ped, {to.x - d, to.y - d, to.z - d}, {to.x + d, to.y + d, to.z + d})) {
    world.PlaceCharacter(ped, to);
  } else if (world.CharacterInAnyCar(ped)) {
    world.DriveTo(ped, world.CarOf(ped), to, kDriveSeventh);
  } else {
    world.WalkTo(ped, to);
  }
}

// Events for a character that is not there are dropped.
void ApplyToCharacter(GameWorld& world, const PendingEvent& event, Ped* ped) {
  if (!world.CharacterExists(*ped)) return;
  const Position at = {event.x, event.y, event.z};
  switch (event.kind) {
    case Kind::Move: MoveTowards(world, *ped, at); break;
    case Kind::Pos: world.PlaceCharacter(*ped, at); break;
    case Kind::Duck: world.ToggleDuck(*ped, (static_cast<std::uint32_t>(event.flag) & kDuckStateMask) != 0); break;
    case Kind::Jump: world.Jump(*ped); break;
    case Kind::Disconnect: world.DeleteCharacter(ped); break;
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

Ped* RemotePlayers::PedOf(int id) { return IsValidId(id) ? &players_[id].ped : nullptr; }

bool Join::Begin(GameWorld& world, int id, RemotePlayers& players) {
  Ped* ped = players.PedOf(id);
  if (ped == nullptr) return false;
  Log::Info("New player connected with id '%d'", id);
  if (*ped != 0 && world.CharacterExists(*ped)) world.DeleteCharacter(ped);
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

void ApplyEvent(GameWorld& world, const PendingEvent& event, RemotePlayers& players) {
  Ped* ped = players.PedOf(event.playerId);
  if (ped != nullptr) ApplyToCharacter(world, event, ped);
}

void DeleteAllCharacters(GameWorld& world, RemotePlayers& players) {
  for (int id = 0; id < kRemotePlayerCount; ++id) {
    Ped* ped = players.PedOf(id);
    if (*ped != 0 && world.CharacterExists(*ped)) world.DeleteCharacter(ped);
    *ped = 0;
  }
}

}  // namespace orv::client
