#include "client/event_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/remote_players.h"

namespace orv::client {
namespace {

PendingEvent Event(int code, int id, float x = 0) {
  PendingEvent event;
  event.code = code;
  (code == kEventJoin ? event.joinedId : event.playerId) = id;
  event.x = x;
  return event;
}

std::vector<PendingEvent> Drain(EventQueue& queue) {
  std::vector<PendingEvent> events;
  PendingEvent event;
  while (queue.Take(&event)) events.push_back(event);
  return events;
}

TEST(EventQueue, KeepsJoinsAndLeavesInOrderAndMergesTargets) {
  EventQueue queue;
  queue.Post(Event(kEventJoin, 1));
  queue.Post(Event(kEventJoin, 2));
  PostMoveTarget(queue, 1, 10, 0, 0);
  PostMoveTarget(queue, 2, 20, 0, 0);
  PostMoveTarget(queue, 1, 11, 0, 0);  // merges into player 1's move
  queue.Post(Event(kEventLeave, 1));
  PostMoveTarget(queue, 1, 12, 0, 0);  // after the leave: kept apart
  queue.Post(Event(kEventPosition, 2, 5));
  queue.Post(Event(kEventPosition, 2, 6));  // merges
  queue.Post(Event(kEventJoin, 3));
  EXPECT_EQ(queue.Merged(), 2u);

  const auto events = Drain(queue);
  const std::vector<std::pair<int, float>> expected = {
      {kEventJoin, 0}, {kEventJoin, 0}, {kEventMove, 11}, {kEventMove, 20}, {kEventLeave, 0},
      {kEventMove, 12}, {kEventPosition, 6}, {kEventJoin, 0}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].code, expected[i].first) << i;
    EXPECT_EQ(events[i].x, expected[i].second) << i;
  }
  EXPECT_EQ(events[0].joinedId, 1);
  EXPECT_EQ(events[1].joinedId, 2);
  EXPECT_EQ(events[7].joinedId, 3);
}

TEST(EventQueue, AFloodIsBoundedButJoinsAndLeavesGetThrough) {
  EventQueue queue;
  for (int round = 0; round < 100; ++round) {
    for (int id = 0; id < kRemotePlayerCount; ++id) PostMoveTarget(queue, id, static_cast<float>(round), 0, 0);
  }
  EXPECT_EQ(queue.Size(), static_cast<std::size_t>(kRemotePlayerCount));  // one move per player

  for (std::size_t i = 0; i < 2 * EventQueue::kMaxQueuedEvents; ++i) queue.Post(Event(kEventJump, 3));
  EXPECT_EQ(queue.Size(), EventQueue::kMaxQueuedEvents);
  EXPECT_TRUE(queue.Post(Event(kEventLeave, 4)));
  EXPECT_TRUE(queue.Post(Event(kEventJoin, 4)));
  EXPECT_FALSE(queue.Post(Event(kEventDuck, 4)));

  const auto events = Drain(queue);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].code, kEventLeave);
  EXPECT_EQ(events.back().code, kEventJoin);
}

// The arrival time is the post's, and a merged target carries the newer one:
// the time an event waited is measured from the data it now holds.
TEST(EventQueue, StampsEachPostAndAMergeTakesTheNewerArrival) {
  SteppedClock clock;
  EventQueue queue(clock.AsClock());
  PendingEvent stale = Event(kEventJump, 5);
  stale.arrivalUs = 1;  // whatever the caller left there is replaced
  const std::uint64_t first = clock.NowUs();
  queue.Post(stale);
  PostMoveTarget(queue, 1, 10, 0, 0);
  clock.Advance(2000);
  PostMoveTarget(queue, 1, 11, 0, 0);

  const auto events = Drain(queue);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].arrivalUs, first);
  EXPECT_EQ(events[1].x, 11);
  EXPECT_EQ(events[1].arrivalUs, first + 2000);
}

}  // namespace
}  // namespace orv::client
