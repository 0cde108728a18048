// The host's C++ parts without Lua: area membership, timers, bot paths.
#include "scripting/areas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/bot_paths.h"
#include "scripting/timers.h"

namespace orv::scripting {
namespace {

// "+1:3 " means player 3 entered area 1; "-" marks an exit.
std::string Describe(const std::vector<AreaChange>& changes) {
  std::string text;
  for (const AreaChange& change : changes) {
    text += (change.entered ? "+" : "-") + std::to_string(change.area) + ":" + std::to_string(change.player) + " ";
  }
  return text;
}

TEST(AreaSetTest, EdgesCountAsInsideAndEveryChangeIsReportedOnce) {
  struct Case {
    AreaShape shape;
    Point at;
    bool inside;
  };
  // Sphere radius 2: (2,0,0) lies on the edge, but (1.5,1.5,0) has squared distance 4.5 > 4. The
  // reversed box still holds its face point, and z = 1.01 exceeds the high of 1.
  const std::vector<Case> cases = {
      {SphereShape({0, 0, 0}, 2), {2, 0, 0}, true},       {SphereShape({0, 0, 0}, 2), {1.5f, 1.5f, 0}, false},
      {SphereShape({1, 1, 1}, 0), {1, 1, 1}, true},       {BoxShape({5, 5, 5}, {-5, -5, -5}), {5, -5, 0}, true},
      {BoxShape({0, 0, 0}, {1, 1, 1}), {0.5f, 0.5f, 1.01f}, false},
  };
  for (const Case& c : cases) {
    // A fresh set per case, so the id is always 1, as the expected "+1:3 " assumes.
    AreaSet areas;
    const std::int64_t id = areas.Add(c.shape);
    Positions positions{{3, c.at}};
    std::vector<AreaChange> changes;
    areas.Moved(3, c.at, positions, changes);
    areas.Moved(3, c.at, positions, changes);  // the same place again changes nothing
    EXPECT_EQ(Describe(changes), c.inside ? "+1:3 " : "") << c.at.x << " " << c.at.y << " " << c.at.z;
    EXPECT_EQ(areas.Inside(id, 3), c.inside);
    EXPECT_EQ(areas.Covers(id, 3, c.at), c.inside);
  }
}

TEST(AreaSetTest, AnAreaAroundAPlayerMovesWithItAndGoesWithIt) {
  AreaSet areas;
  Positions positions{{1, {0, 0, 0}}, {2, {3, 0, 0}}, {3, {50, 0, 0}}};
  const std::int64_t around = areas.Add(AroundShape(1, 5));
  const std::int64_t far = areas.Add(SphereShape({50, 0, 0}, 1));
  std::vector<AreaChange> changes;
  // Area 1 follows player 1 with radius 5: player 2, 3 away, enters; area 2 holds player 3.
  areas.Settle(positions, changes);
  EXPECT_EQ(Describe(changes), "+1:2 +2:3 ") << "the followed player is never inside its own area";
  changes.clear();
  positions[1] = {48, 0, 0};
  // At 48, player 2 is 45 away and exits, while player 3, 2 away, enters; player 1 stays outside
  // area 2, whose radius is 1.
  areas.Moved(1, positions[1], positions, changes);
  EXPECT_EQ(Describe(changes), "-1:2 +1:3 ");
  changes.clear();
  areas.Left(1, changes);
  EXPECT_EQ(Describe(changes), "-1:3 ");
  EXPECT_FALSE(areas.Exists(around));
  EXPECT_TRUE(areas.Exists(far));
  changes.clear();
  EXPECT_TRUE(areas.Remove(far, changes));
  // A second removal fails and adds no changes.
  EXPECT_FALSE(areas.Remove(far, changes));
  EXPECT_EQ(Describe(changes), "-2:3 ");
}

TEST(TimerQueueTest, RepeatingTimersKeepTheirPhaseAndDoNotBurstAfterALateRun) {
  TimerQueue timers;
  const std::int64_t every = timers.Add(100, 100);
  const std::int64_t once = timers.Add(100, 0);
  const std::int64_t later = timers.Add(250, 0);
  EXPECT_EQ(timers.NextDue(), 100);
  EXPECT_EQ(timers.Due(99), std::vector<std::int64_t>{});
  EXPECT_EQ(timers.Due(100), (std::vector<std::int64_t>{every, once}));
  // A run at 130 keeps the rhythm: next due 200, not 230.
  timers.Ran(every, 130);
  timers.Ran(once, 130);
  EXPECT_FALSE(timers.Pending(once));
  EXPECT_EQ(timers.NextDue(), 200);
  // Half a second late: one run, and the next one on the old rhythm.
  EXPECT_EQ(timers.Due(760), (std::vector<std::int64_t>{every, later}));
  // One late run moves the repeating timer to 800, skipping 300 to 700 without catching up.
  timers.Ran(every, 760);
  EXPECT_EQ(timers.NextDue(), 250);
  EXPECT_TRUE(timers.Cancel(later));
  EXPECT_FALSE(timers.Cancel(later));
  EXPECT_EQ(timers.NextDue(), 800);
  // Moves the due times forward by 1000.
  timers.Shift(1000);
  EXPECT_EQ(timers.NextDue(), 1800);
}

TEST(BotPathTest, WalksAtItsSpeedThroughThePointsAndLoopsOrStops) {
  BotPath line({0, 0, 0}, {{10, 0, 0}, {10, 10, 0}}, 10, false);
  EXPECT_FALSE(line.arrived());
  // Speed 10 per second for 500 ms covers 5.
  Point at = line.Advance(500);
  EXPECT_FLOAT_EQ(at.x, 5);
  // 10 more: 5 to the corner, then 5 along y.
  at = line.Advance(1000);  // round the corner
  EXPECT_FLOAT_EQ(at.x, 10);
  EXPECT_FLOAT_EQ(at.y, 5);
  at = line.Advance(60000);
  EXPECT_TRUE(line.arrived());
  EXPECT_FLOAT_EQ(at.y, 10);

  // A square of 40 walked at 10 a second: 41 s after the start it is 10 past its first corner again.
  BotPath loop({0, 0, 0}, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, 10, true);
  // 410 units: 380 reach the last corner, the wrap leaves fmod(380, 40) = 20, which ends at
  // (10,0,0).
  at = loop.Advance(41000);
  EXPECT_FALSE(loop.arrived());
  EXPECT_NEAR(at.x, 10, 1e-3);
  EXPECT_NEAR(at.y, 0, 1e-3);

  // One long step through two corners names them, not the point it ends at.
  BotPath fast({0, 0, 0}, {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, 100, false);
  std::vector<Point> passed;
  // 25 units at 100 per second: 10 to each of the two corners, then 5 toward (0,10,0).
  at = fast.Advance(250, &passed);
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_FLOAT_EQ(passed[0].x, 10);
  EXPECT_FLOAT_EQ(passed[0].y, 0);
  EXPECT_FLOAT_EQ(passed[1].y, 10);
  EXPECT_FLOAT_EQ(at.x, 5);
  passed.clear();
  // The remaining 5 reach the final point, which ends the path and is not listed.
  at = fast.Advance(1000, &passed);
  EXPECT_TRUE(passed.empty()) << "the last point is where it stops, not one it passed";
  EXPECT_FLOAT_EQ(at.x, 0);

  // The loop's length is 0, so it is made a one-way path that ends on its point.
  BotPath still({1, 1, 1}, {{1, 1, 1}}, 5, true);  // a loop of no length ends at once
  still.Advance(100);
  EXPECT_TRUE(still.arrived());
}

}  // namespace
}  // namespace orv::scripting
