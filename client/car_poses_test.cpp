#include "client/car_poses.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orv::client {
namespace {

using protocol::CarPose;

TEST(CarPoses, TheNewestPoseIsKeptPerIdAndEachChangeIsTakenOnce) {
  CarPoses poses;
  CarPose got;
  EXPECT_FALSE(poses.Get(3, &got));
  poses.Set(3, {90, 7});
  poses.Set(1, {10, 0});
  poses.Set(3, {95, 7});
  ASSERT_TRUE(poses.Get(3, &got));
  EXPECT_EQ(got, (CarPose{95, 7}));
  EXPECT_EQ(poses.TakeChanged(), std::vector<int>({1, 3}));
  EXPECT_TRUE(poses.TakeChanged().empty());
  poses.Set(3, {95, 7});  // the same again is no change
  EXPECT_TRUE(poses.TakeChanged().empty());

  poses.Forget(3);
  EXPECT_FALSE(poses.Get(3, &got));
  poses.Set(3, {95, 7});  // a newcomer's first pose is a change, whatever the last one was
  EXPECT_EQ(poses.TakeChanged(), std::vector<int>({3}));
  poses.Clear();
  EXPECT_FALSE(poses.Get(1, &got));
  EXPECT_TRUE(poses.TakeChanged().empty());

  poses.Set(-1, {1, 1});
  poses.Set(kCarPoseSlots, {1, 1});
  EXPECT_FALSE(poses.Get(kCarPoseSlots, &got));
  EXPECT_TRUE(poses.TakeChanged().empty());
}

// A relayed body is the server's text: only the format's own is stored.
TEST(CarPoses, OnlyAWellFormedRelayForAnIdOfTheTableIsStored) {
  const struct {
    std::string body;
    bool stored;
  } cases[] = {
      {"7 90 1264745248", true}, {"0 0 0", true},     {"199 359 4294967295", true},
      {"200 90 1", false},       {"7 360 1", false},  {"7 -1 1", false},
      {"7 90", false},           {"7 90 1 2", false}, {"", false},
      {"7 090 1", false},        {"x 90 1", false},   {"7 90 4294967296", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CarPoses poses;
    EXPECT_EQ(ReceiveCarPose(c.body, poses), c.stored);
    EXPECT_EQ(poses.TakeChanged().size(), c.stored ? 1u : 0u);
  }
  CarPoses poses;
  ASSERT_TRUE(ReceiveCarPose("7 90 1264745248", poses));
  CarPose got;
  ASSERT_TRUE(poses.Get(7, &got));
  EXPECT_EQ(got, (CarPose{90, 1264745248u}));
}

// The receive thread writes while the script loop reads: every pose read is
// one that was written whole.
TEST(CarPoses, AReaderOnAnotherThreadSeesOnlyWholePoses) {
  CarPoses poses;
  std::thread writer([&poses] {
    for (int n = 0; n < 20000; ++n) poses.Set(5, {n % 360, static_cast<std::uint32_t>(n % 360)});
  });
  for (int n = 0; n < 20000; ++n) {
    CarPose got;
    if (poses.Get(5, &got)) {
      ASSERT_EQ(static_cast<std::uint32_t>(got.headingDegrees), got.model);
    }
    poses.TakeChanged();
  }
  writer.join();
}

}  // namespace
}  // namespace orv::client
