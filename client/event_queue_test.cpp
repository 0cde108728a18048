/*
 * Checks EventQueue through its public calls: events built by Event are posted, drained in order
 * by Drain, and compared. The tests cover three things. First, joins and leaves keep their order
 * around merged targets. Second, a flood stays bounded while joins and leaves still get past the
 * soft limit. Third, a post and a merge leave the right arrival stamps, read from a SteppedClock.
 */
#include "client/event_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/remote_players.h"

namespace orv::client {
namespace {

using protocol::Kind;

// Only kind, player and x are set, and x alone tells a merged target apart from the one it
// replaced.
PendingEvent Event(Kind kind, int id, float x = 0) {
  PendingEvent event;
  event.kind = kind;
  event.playerId = id;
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
  queue.Post(Event(Kind::Connect, 1));
  queue.Post(Event(Kind::Connect, 2));
  queue.Post(Event(Kind::Move, 1, 10));
  queue.Post(Event(Kind::Move, 2, 20));
  queue.Post(Event(Kind::Move, 1, 11));  // merges into player 1's move
  queue.Post(Event(Kind::Disconnect, 1));
  queue.Post(Event(Kind::Move, 1, 12));  // after the leave: kept apart
  queue.Post(Event(Kind::Pos, 2, 5));
  queue.Post(Event(Kind::Pos, 2, 6));  // merges
  queue.Post(Event(Kind::Connect, 3));
  // Two merges happen: player 1's move at 11 over 10, and player 2's position at 6 over 5. The
  // move after player 1's leave is appended. So is the first position, because player 2's newest
  // pending event was then a move.
  EXPECT_EQ(queue.Merged(), 2u);

  const auto events = Drain(queue);
  // A merge overwrites the event in place, so player 1's move keeps its third slot but carries 11.
  const std::vector<std::pair<Kind, float>> expected = {
      {Kind::Connect, 0},    {Kind::Connect, 0}, {Kind::Move, 11},   {Kind::Move, 20},
      {Kind::Disconnect, 0}, {Kind::Move, 12},   {Kind::Pos, 6},     {Kind::Connect, 0}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].first) << i;
    EXPECT_EQ(events[i].x, expected[i].second) << i;
  }
  EXPECT_EQ(events[0].playerId, 1);
  EXPECT_EQ(events[1].playerId, 2);
  EXPECT_EQ(events[7].playerId, 3);
}

TEST(EventQueue, AFloodIsBoundedButJoinsAndLeavesGetThrough) {
  EventQueue queue;
  for (int round = 0; round < 100; ++round) {
    for (int id = 0; id < kRemotePlayerCount; ++id) queue.Post(Event(Kind::Move, id, static_cast<float>(round)));
  }
  EXPECT_EQ(queue.Size(), static_cast<std::size_t>(kRemotePlayerCount));  // one move per player

  // Jumps never merge, so they fill the queue up to kMaxQueuedEvents and the rest are dropped,
  // leaving the queue at the soft limit for the posts below.
  for (std::size_t i = 0; i < 2 * EventQueue::kMaxQueuedEvents; ++i) queue.Post(Event(Kind::Jump, 3));
  EXPECT_EQ(queue.Size(), EventQueue::kMaxQueuedEvents);
  EXPECT_TRUE(queue.Post(Event(Kind::Disconnect, 4)));
  EXPECT_TRUE(queue.Post(Event(Kind::Connect, 4)));
  // A duck is not a join or leave, so with 1026 events waiting it meets the soft limit and Post
  // returns false.
  EXPECT_FALSE(queue.Post(Event(Kind::Duck, 4)));

  const auto events = Drain(queue);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, Kind::Disconnect);
  EXPECT_EQ(events.back().kind, Kind::Connect);
}

// The arrival time is the post's, and a merged target carries the newer one:
// the time an event waited is measured from the data it now holds.
TEST(EventQueue, StampsEachPostAndAMergeTakesTheNewerArrival) {
  SteppedClock clock;
  EventQueue queue(clock.AsClock());
  PendingEvent stale = Event(Kind::Jump, 5);
  stale.arrivalUs = 1;  // whatever the caller left there is replaced
  const std::uint64_t first = clock.NowUs();
  queue.Post(stale);
  queue.Post(Event(Kind::Move, 1, 10));
  clock.Advance(2000);
  queue.Post(Event(Kind::Move, 1, 11));

  const auto events = Drain(queue);
  ASSERT_EQ(events.size(), 2u);
  // The jump and the first move were both stamped at first; the merge replaced the move's stamp
  // with first + 2000.
  EXPECT_EQ(events[0].arrivalUs, first);
  EXPECT_EQ(events[1].x, 11);
  EXPECT_EQ(events[1].arrivalUs, first + 2000);
}

}  // namespace
}  // namespace orv::client
