/*
 * Table test of TimePose against one last pose, heading 350 sent at kAt: each row gives a new
 * pose, its sample time and the timing expected.
 */
#include "protocol/car_pose_timing.h"

#include <gtest/gtest.h>

namespace orv::protocol {
namespace {

TEST(TimePose, AModelChangeGoesAtOnceATurnOfTenDegreesAtMostTwiceASecond) {
  constexpr std::uint64_t kAt = 10 * 1000 * 1000;
  constexpr std::uint32_t kCar = 1264745248;
  // Heading 350 sits near north, so the (350 + kPoseTurnDegrees) % 360 rows wrap to 0 and 359.
  // Against 350, 0 is a 10-degree turn (kNow) and 359 only a 9-degree one (kNone). 170 is a
  // 180-degree turn, but at kAt + 1 the rate holds it back.
  const SentPose last{true, {350, kCar}, kAt};
  constexpr PoseTiming kNow = PoseTiming::kNow, kNone = PoseTiming::kNone, kHeld = PoseTiming::kHeldBack;
  const struct {
    const char* name;
    SentPose last;
    CarPose now;
    std::uint64_t nowUs;
    PoseTiming timing;
  } cases[] = {
      {"the first pose", SentPose{}, {0, kOnFootModel}, 0, kNow},
      {"unchanged", last, {350, kCar}, kAt + kPoseIntervalUs, kNone},
      {"into another car, at once", last, {350, kCar + 1}, kAt + 1, kNow},
      {"out of the car, at once", last, {350, kOnFootModel}, kAt + 1, kNow},
      {"a small turn", last, {350 - kPoseTurnDegrees + 1, kCar}, kAt + 10 * kPoseIntervalUs, kNone},
      {"a large turn, soon after the last", last, {350 - kPoseTurnDegrees, kCar}, kAt + kPoseIntervalUs - 1, kHeld},
      {"a large turn, once the interval passed", last, {350 - kPoseTurnDegrees, kCar}, kAt + kPoseIntervalUs, kNow},
      {"a large turn across north", last, {(350 + kPoseTurnDegrees) % 360, kCar}, kAt + kPoseIntervalUs, kNow},
      {"a small turn across north", last, {(350 + kPoseTurnDegrees - 1) % 360, kCar}, kAt + kPoseIntervalUs, kNone},
      {"turned right round", last, {170, kCar}, kAt + 1, kHeld},
  };
  for (const auto& c : cases) {
    // Every row shares the one EXPECT below, so the trace names the row that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimePose(c.last, c.now, c.nowUs), c.timing);
  }
}

}  // namespace
}  // namespace orv::protocol
