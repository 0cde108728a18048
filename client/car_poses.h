// The newest car pose ("car" feature of the extension, protocol/car_pose.h)
// of each other player: which car model it drives (or none) and which way it
// faces. The receive side fills it from the server's relays; the script loop
// reads it when it shows a player, and learns which players' poses changed
// since it last looked, so a player who only turns is turned too.
//
// Threading: every member takes the table's own lock (a platform ScopedLock),
// so the receive thread and the script loop use it at once. Ids outside
// 0 .. kCarPoseSlots - 1 are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/car_pose.h"

namespace orv::client {

constexpr int kCarPoseSlots = 200;  // one per remote player id

class CarPoses {
 public:
  CarPoses();
  ~CarPoses();
  CarPoses(const CarPoses&) = delete;
  CarPoses& operator=(const CarPoses&) = delete;

  // The newest pose of `id`; marks it changed when it differs from the one held.
  void Set(int id, const protocol::CarPose& pose);
  // The pose of `id`; false while none came (or it was forgotten).
  bool Get(int id, protocol::CarPose* pose) const;
  // The player left, or its id was taken by a newcomer: no pose until it sends one.
  void Forget(int id);
  // Every pose goes (the end of multiplayer mode, a new start).
  void Clear();
  // The ids whose pose changed since the last call, in id order; their marks are cleared.
  std::vector<int> TakeChanged();

 private:
  struct Slot {
    protocol::CarPose pose;
    bool known = false;
    bool changed = false;
  };
  platform::Mutex* lock_;
  Slot slots_[kCarPoseSlots];  // under lock_
};

// Reads a relayed "car" body ("ID HEADING MODEL") into the table; false (and
// nothing stored) for a body off the format or an id outside the table.
bool ReceiveCarPose(const std::string& body, CarPoses& poses);

}  // namespace orv::client
