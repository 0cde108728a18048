/*
 * Keeps the newest car pose of each remote player id under one lock, so the receive thread can
 * store relayed poses while the script loop reads them. Set marks a slot changed only when its
 * pose is new or differs, TakeChanged returns and clears those marks in id order, and Forget and
 * Clear reset slots to empty.
 */
#include "client/car_poses.h"

namespace orv::client {
namespace {

bool InTable(int id) { return id >= 0 && id < kCarPoseSlots; }

}  // namespace

CarPoses::CarPoses() : lock_(platform::CreateMutex()) {}

CarPoses::~CarPoses() { platform::DestroyMutex(lock_); }

void CarPoses::Set(int id, const protocol::CarPose& pose) {
  if (!InTable(id)) return;
  platform::ScopedLock guard(lock_);
  Slot& slot = slots_[id];
  // After Forget the slot is unknown, so even an identical pose counts as a change.
  if (slot.known && slot.pose == pose) return;
  slot.pose = pose;
  slot.known = true;
  slot.changed = true;
}

bool CarPoses::Get(int id, protocol::CarPose* pose) const {
  if (!InTable(id)) return false;
  platform::ScopedLock guard(lock_);
  if (!slots_[id].known) return false;
  *pose = slots_[id].pose;
  return true;
}

void CarPoses::Forget(int id) {
  if (!InTable(id)) return;
  platform::ScopedLock guard(lock_);
  slots_[id] = Slot{};
}

void CarPoses::Clear() {
  platform::ScopedLock guard(lock_);
  for (Slot& slot : slots_) slot = Slot{};
}

std::vector<int> CarPoses::TakeChanged() {
  std::vector<int> changed;
  platform::ScopedLock guard(lock_);
  for (int id = 0; id < kCarPoseSlots; ++id) {
    if (!slots_[id].changed) continue;
    slots_[id].changed = false;
    changed.push_back(id);
  }
  return changed;
}

bool ReceiveCarPose(const std::string& body, CarPoses& poses) {
  int id = 0;
  protocol::CarPose pose;
  // Checking the id here lets the caller get false, where Set would silently drop it.
  if (!protocol::ReadRelayedCarPoseBody(body, &id, &pose) || !InTable(id)) return false;
  poses.Set(id, pose);
  return true;
}

}  // namespace orv::client
