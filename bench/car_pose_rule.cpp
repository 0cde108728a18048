/*
 * Decides, pose by pose, whether a modelled client sends its car pose now, remembering the last
 * pose sent and when.
 */
#include "bench/car_pose_rule.h"

#include <cstdlib>

namespace orv::bench {

int HeadingDifference(int a, int b) {
  // For 350 and 10: 340 % 360 is 340, over 180, so the result is 20.
  const int d = std::abs(a - b) % protocol::kFullTurnDegrees;
  return d > protocol::kFullTurnDegrees / 2 ? protocol::kFullTurnDegrees - d : d;
}

bool CarPoseRule::Due(const protocol::CarPose& pose, std::int64_t nowMs) {
  const bool modelChanged = pose.model != sent_.model;
  const bool turned = HeadingDifference(pose.headingDegrees, sent_.headingDegrees) >= kCarPoseTurnDegrees;
  const bool limitOver = !anySent_ || nowMs - sentAtMs_ >= kCarPoseGapMs;
  if (!modelChanged && !(turned && limitOver)) return false;
  sent_ = pose;
  sentAtMs_ = nowMs;
  anySent_ = true;
  return true;
}

}  // namespace orv::bench
