#include "client/remote_players.h"

#include <cstring>

#include "client/natives.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

constexpr std::uint32_t kDuckStateMask = 0xFF;

bool CharExists(std::int32_t ped) { return CallCharTest(native_name::kDoesCharExist, ped); }


void MoveTowards(std::int32_t ped, float x, float y, float z) {
  const float d = kMoveBoxHalfSize;
  if (!IS_CHAR_IN_AREA_3D(ped, x - d, y - d, z - d, x + d, y + d, z + d)) {
    SET_CHAR_COORDINATES(ped, x, y, z);
  } else if (CallCharTest(native_name::kIsCharInAnyCar, ped)) {
    std::int32_t car = 0;
    GET_CAR_CHAR_IS_USING(ped, &car);
    TASK_CAR_MISSION_COORS_TARGET(ped, car, x, y, z, kDriveSeventh);
  } else {
    TASK_GO_STRAIGHT_TO_COORD(ped, x, y, z);
  }
}

// Events for a character that is not there are dropped.
void ApplyToCharacter(const PendingEvent& event, std::int32_t* ped) {
  if (!CharExists(*ped)) return;
  switch (event.code) {
    case kEventMove: MoveTowards(*ped, event.x, event.y, event.z); break;
    case kEventPosition: SET_CHAR_COORDINATES(*ped, event.x, event.y, event.z); break;
    case kEventDuck:
      CallCharAndBool(native_name::kTaskToggleDuck, *ped, (static_cast<std::uint32_t>(event.duck) & kDuckStateMask) != 0);
      break;
    case kEventJump: CallCharAndBool(native_name::kTaskJump, *ped, true); break;
    case kEventLeave: DELETE_CHAR(ped); break;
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

std::int32_t* RemotePlayers::PedOf(int id) { return IsValidId(id) ? &players_[id].ped : nullptr; }

void PostMoveTarget(EventQueue& queue, int playerId, float x, float y, float z) {
  PendingEvent event;
  event.code = kEventMove;
  event.playerId = playerId;
  event.x = x;
  event.y = y;
  event.z = z;
  queue.Post(event);
}

bool Join::Begin(int id, RemotePlayers& players) {
  std::int32_t* ped = players.PedOf(id);
  if (ped == nullptr) return false;
  Log::Info("New player connected with id '%d'", id);
  if (*ped != 0 && CharExists(*ped)) DELETE_CHAR(ped);
  id_ = id;
  modelWaits_ = 0;
  createAttempts_ = 0;
  return true;
}

bool Join::Step(RemotePlayers& players, int* createBudget) {
  if (!Busy()) return true;
  Log::Info("WHILE");
  REQUEST_MODEL(kRemotePlayerModel);
  if (!HAS_MODEL_LOADED(kRemotePlayerModel)) {
    return ++modelWaits_ >= kModelWaitIterations && GiveUp("its model did not load", modelWaits_);
  }
  if (*createBudget <= 0) return false;
  --*createBudget;
  std::int32_t* ped = players.PedOf(id_);
  std::int32_t handle = 0;
  CREATE_CHAR(SpawnPoint::kX, SpawnPoint::kY, SpawnPoint::kZ, &handle);
  Log::Info(".. Player create ..");
  *ped = handle;
  if (CharExists(handle)) {
    std::int32_t blip = 0;
    ADD_BLIP_FOR_CHAR(handle, &blip);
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

void ApplyEvent(const PendingEvent& event, RemotePlayers& players) {
  std::int32_t* ped = players.PedOf(event.playerId);
  if (ped != nullptr) ApplyToCharacter(event, ped);
}

void DeleteAllCharacters(RemotePlayers& players) {
  for (int id = 0; id < kRemotePlayerCount; ++id) {
    std::int32_t* ped = players.PedOf(id);
    if (*ped != 0 && CharExists(*ped)) DELETE_CHAR(ped);
    *ped = 0;
  }
}

}  // namespace orv::client
