#include "client/test_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orv::client::testing {
namespace {

// The network threads log while the script loop logs and a test reads: no
// line may be lost or torn, and reading must not trip over the writers.
TEST(KeptLogTest, KeepsEveryLineWrittenFromSeveralThreadsWhileItIsRead) {
  constexpr int kWriters = 4;
  constexpr int kLinesEach = 20000;
  KeptLog log;
  std::atomic<int> ready{0}, done{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&ready, &done] {
      // All start together, so that their lines overlap.
      ready++;
      while (ready < kWriters) std::this_thread::yield();
      for (int i = 0; i < kLinesEach; ++i) Log::Info("Connect packet got");
      done++;
    });
  }
  int reads = 0;
  while (done < kWriters) reads += log.Count("INFO", "Connect packet got") >= 0;
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(log.Count("INFO", "Connect packet got"), kWriters * kLinesEach);
  EXPECT_EQ(log.Count("INFO"), kWriters * kLinesEach);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace orv::client::testing
