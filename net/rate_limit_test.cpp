#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/log_sink.h"

namespace orv::net {
namespace {

// Which takes at which times a bucket allows.
TEST(RateLimitTest, TokenBucketAllowsItsBurstThenItsRate) {
  const struct {
    const char* what;
    int capacity;
    int perSecond;
    std::vector<Millis> takes;
    std::vector<bool> allowed;
  } rows[] = {
      {"a burst, then nothing at the same moment", 3, 1, {0, 0, 0, 0}, {true, true, true, false}},
      {"one token back a second", 2, 1, {0, 0, 0, 999, 1000, 1000}, {true, true, false, false, true, false}},
      {"refills no further than the burst", 2, 10, {0, 0, 60000, 60000, 60000}, {true, true, true, true, false}},
      {"time that runs back refills nothing", 1, 1, {5000, 0, 5999, 6000}, {true, false, false, true}},
      {"capacity 0: no limit", 0, 0, {0, 0, 0, 0}, {true, true, true, true}},
  };
  for (const auto& row : rows) {
    TokenBucket bucket(row.capacity, row.perSecond);
    std::vector<bool> got;
    for (Millis at : row.takes) got.push_back(bucket.Take(at));
    EXPECT_EQ(got, row.allowed) << row.what;
  }
}

TEST(RateLimitTest, LineThrottleLetsAFewThroughAWindowAndCountsTheRest) {
  LineThrottle throttle;
  for (int k = 0; k < kLinesPerWindow; ++k) EXPECT_TRUE(throttle.Admit(100)) << k;
  for (int k = 0; k < 7; ++k) EXPECT_FALSE(throttle.Admit(100 + k));
  EXPECT_EQ(throttle.TakeHeldBack(100 + kLineThrottleWindowMs - 1), 0) << "told only once the window ended";
  EXPECT_EQ(throttle.TakeHeldBack(100 + kLineThrottleWindowMs), 7);
  EXPECT_EQ(throttle.TakeHeldBack(100 + 5 * kLineThrottleWindowMs), 0) << "told once";
  // The count was a line of the new window, which has room for the rest.
  for (int k = 1; k < kLinesPerWindow; ++k) EXPECT_TRUE(throttle.Admit(100 + kLineThrottleWindowMs)) << k;
  EXPECT_FALSE(throttle.Admit(100 + kLineThrottleWindowMs));
}

std::vector<std::string> gLines;
void Collect(const char* line) { gLines.push_back(line); }

// Each kind on its own: a flood of one neither hides the other nor goes
// untold, and its count comes before the next line of its kind.
TEST(RateLimitTest, ThrottledLogLimitsEachKindAndTellsWhatItHeldBack) {
  gLines.clear();
  SetLogSink(&Collect);
  ThrottledLog log({"first things", "second things"});
  int written = 0;
  for (int k = 0; k < 3 * kLinesPerWindow; ++k) written += log.Admit(0, 10) ? 1 : 0;
  EXPECT_EQ(written, kLinesPerWindow);
  EXPECT_TRUE(log.Admit(1, 20)) << "the other kind has a window of its own";
  log.ReportHeldBack(10 + kLineThrottleWindowMs - 1);
  EXPECT_TRUE(gLines.empty());
  log.ReportHeldBack(10 + kLineThrottleWindowMs);
  EXPECT_TRUE(log.Admit(0, 10 + 2 * kLineThrottleWindowMs));
  SetLogSink(nullptr);
  EXPECT_EQ(gLines, std::vector<std::string>{"net: ... 10 more like this (first things)"});
  EXPECT_EQ(log.reported(), 2 * kLinesPerWindow);
}

}  // namespace
}  // namespace orv::net
