#include "client/remote_players.h"

#include <cstring>

#include "client/natives.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

constexpr std::uint32_t kDuckStateMask = 0xFF;

bool CharExists(std::int32_t ped) { return CallCharTest(native_name::kDoesCharExist, ped); }

// A join for an id whose character still stands (a re-join without a leave)
// deletes that character first, so no ghost remains in the world.
void Join(std::int32_t* ped, const WaitFn& wait) {
  if (*ped != 0 && CharExists(*ped)) DELETE_CHAR(ped);
  std::int32_t handle = 0;
  while (!CharExists(handle)) {
    Log::Info("WHILE");
    REQUEST_MODEL(kRemotePlayerModel);
    if (HAS_MODEL_LOADED(kRemotePlayerModel)) {
      CREATE_CHAR(SpawnPoint::kX, SpawnPoint::kY, SpawnPoint::kZ, &handle);
      Log::Info(".. Player create ..");
      *ped = handle;
      std::int32_t blip = 0;
      ADD_BLIP_FOR_CHAR(handle, &blip);
    }
    wait(kJoinRetryWaitMs);
  }
}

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

void ApplyEvent(const PendingEvent& event, RemotePlayers& players, const WaitFn& wait) {
  if (event.code == kEventJoin) {
    std::int32_t* ped = players.PedOf(event.joinedId);
    if (ped == nullptr) return;
    Log::Info("New player connected with id '%d'", event.joinedId);
    Join(ped, wait);
    return;
  }
  std::int32_t* ped = players.PedOf(event.playerId);
  if (ped != nullptr) ApplyToCharacter(event, ped);
}

}  // namespace orv::client
