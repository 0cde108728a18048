/*
 * Decides when a car pose goes out. The first pose or a model change goes at once, a large enough
 * turn goes at the allowed rate, and anything else does not go at all.
 */
#include "protocol/car_pose_timing.h"

#include <cstdlib>

namespace orv::protocol {
namespace {

// The smaller angle between two headings, 0 .. 180.
int TurnBetween(int a, int b) {
  const int d = std::abs(a - b) % kFullTurnDegrees;
  // From 350 to 0, d is 350, which is past 180, so the turn is 10 degrees.
  return d > kFullTurnDegrees / 2 ? kFullTurnDegrees - d : d;
}

}  // namespace

PoseTiming TimePose(const SentPose& last, const CarPose& now, std::uint64_t nowUs) {
  if (!last.sent || now.model != last.pose.model) return PoseTiming::kNow;
  if (TurnBetween(now.headingDegrees, last.pose.headingDegrees) < kPoseTurnDegrees) return PoseTiming::kNone;
  return nowUs >= last.atUs + kPoseIntervalUs ? PoseTiming::kNow : PoseTiming::kHeldBack;
}

}  // namespace orv::protocol
