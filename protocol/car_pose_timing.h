// When a client sends its car pose ("ext car HEADING MODEL", protocol/car_pose.h):
// the one rule, shared by the client plug-in (client/send_pass.h) and the
// benchmark's players (bench/world_load.h), so that what the benchmark
// measures is what the client sends.
//
// A pose goes when its car model differs from the last sent one (getting in,
// out, or into another car: at once), or when its heading turned at least
// kPoseTurnDegrees from the last sent one, at most once per kPoseIntervalUs.
// A turn the rate holds back goes once the interval is over, if the heading
// still differs by as much then (the caller asks again).
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

#include "protocol/car_pose.h"

namespace orv::protocol {

constexpr int kPoseTurnDegrees = 10;
constexpr std::uint64_t kPoseIntervalUs = 500 * 1000;  // at most 2 turns a second

// The last car pose sent on a connection (none yet: sent false).
struct SentPose {
  bool sent = false;
  CarPose pose;
  std::uint64_t atUs = 0;  // when it was sent, on the caller's monotonic clock
};

enum class PoseTiming {
  kNone,      // nothing worth sending
  kNow,       // to be sent
  kHeldBack,  // a turn worth sending that the rate holds back until kPoseIntervalUs after the last
};

// When `now` (sampled at nowUs, on the clock of last.atUs) is to be sent after
// `last`; the first pose on a connection goes at once.
PoseTiming TimePose(const SentPose& last, const CarPose& now, std::uint64_t nowUs);

}  // namespace orv::protocol
