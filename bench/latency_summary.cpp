/*
 * Turns a run's microsecond latencies into nearest-rank p50, p99 and maximum in milliseconds,
 * partially sorting the caller's vector in place with nth_element rather than sorting it fully.
 */
#include "bench/latency_summary.h"

#include <algorithm>
#include <cmath>

namespace orv::bench {
namespace {

constexpr double kUsPerMs = 1e3;

// The sample at nearest rank ceil(fraction * n), counting from 1.
double PercentileMs(std::vector<std::uint32_t>& samples, double fraction) {
  const double rank = std::ceil(fraction * static_cast<double>(samples.size()));
  // Example: 10 samples at fraction 0.99 give rank ceil(9.9) = 10, index 9, the largest; 0.50
  // gives rank 5, index 4. A rank below 1 is clamped to index 0.
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
  return samples[index] / kUsPerMs;
}

}  // namespace

LatencySummary Summarize(std::vector<std::uint32_t>& samplesUs) {
  LatencySummary summary;
  if (samplesUs.empty()) return summary;
  summary.p50Ms = PercentileMs(samplesUs, 0.50);
  summary.p99Ms = PercentileMs(samplesUs, 0.99);
  summary.maxMs = *std::max_element(samplesUs.begin(), samplesUs.end()) / kUsPerMs;
  return summary;
}

}  // namespace orv::bench
