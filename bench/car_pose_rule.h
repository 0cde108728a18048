// The client's rule for sending its car pose ("ext car HEADING MODEL",
// protocol/car_pose.h), as the benchmark models it on the load generator's
// paths: a pose goes at once when the model changes (into a car, out of one,
// another car), and otherwise when the heading has turned by at least
// kCarPoseTurnDegrees since the last pose sent, at most kCarPosesPerSecond a
// second. A turn held back by that limit goes as soon as the limit allows,
// if the heading still differs by as much then.
//
// Threading: a value type; one thread.
#pragma once

#include <cstdint>

#include "protocol/car_pose.h"

namespace orv::bench {

constexpr int kCarPoseTurnDegrees = 10;
constexpr int kCarPosesPerSecond = 2;
constexpr std::int64_t kCarPoseGapMs = 1000 / kCarPosesPerSecond;  // between two poses of the same model

// The smaller angle between two whole headings, 0 to 180 degrees.
int HeadingDifference(int a, int b);

class CarPoseRule {
 public:
  // Whether a client whose pose is `pose` at `nowMs` (a monotonic clock) sends
  // it now; when it does, it is the last pose sent from then on. Before its
  // first pose a client counts as on foot facing heading 0.
  bool Due(const protocol::CarPose& pose, std::int64_t nowMs);

 private:
  protocol::CarPose sent_;  // on foot until the first pose goes
  std::int64_t sentAtMs_ = 0;
  bool anySent_ = false;
};

}  // namespace orv::bench
