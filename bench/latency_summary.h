// Order statistics of the relay latencies of one run.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::bench {

struct LatencySummary {
  double p50Ms = 0;  // nearest-rank percentiles, in milliseconds
  double p99Ms = 0;
  double maxMs = 0;
};

// Summarises one-way latencies given in microseconds. Reorders `samplesUs`;
// all zero when it is empty.
LatencySummary Summarize(std::vector<std::uint32_t>& samplesUs);

}  // namespace orv::bench
