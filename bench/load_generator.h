// The simulated players of the benchmark: ENet clients in this one process,
// each with its own ENet host and connection, all driven by the calling thread
// (poll on their sockets, no busy waiting), so that the generator takes as
// little CPU as possible from the relay it measures.
//
// Each player joins with the full hand-shake ("connect", "accept", "name %s",
// "ok"), then sends "move %f %f %f %d" at a fixed rate. A move carries its
// sequence number in x (exact in a float below 2^24) and its sender's index in
// y, so a receiver finds the send time of every relay it gets; sender and
// receiver share one monotonic clock, which makes the latency one-way.
//
// Threading: RunLoad runs on the calling thread and returns when the run ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bench/latency_summary.h"

namespace orv::bench {

constexpr int kMinPlayers = 2;
constexpr int kMaxPlayers = 32;                    // the relays' slot count
constexpr std::int64_t kMaxMovesPerPlayer = 1 << 24;  // sequence numbers stay exact in x

struct LoadConfig {
  std::uint16_t port = 0;  // the relay's UDP port on 127.0.0.1
  int players = kMaxPlayers;
  int ratePerPlayer = 100;  // moves a second from each player
  int seconds = 10;         // length of the send phase
  pid_t relayPid = 0;       // the relay's process, whose CPU use is measured; 0: none
};

struct LoadResult {
  bool ok = false;            // every player joined and the load ran
  std::string error;          // why not, when !ok
  std::int64_t sent = 0;      // moves sent
  std::int64_t expected = 0;  // relays due: every move to every other player
  std::int64_t received = 0;  // relays received, each at most once
  std::int64_t anomalies = 0;  // relays not ours, of our own moves, repeated or out of order
  std::int64_t okReplies = 0;  // "ok" received for moves
  std::int64_t dropped = 0;    // player connections that ended during the run
  double loadSeconds = 0;      // first send to last send
  double deliverySeconds = 0;  // first send to last relay received
  double generatorCpuPercent = 0;  // this process over the send phase, % of one core
  double relayCpuPercent = -1;     // the relay over the same window; -1: not measured
  LatencySummary latency;      // send to receipt, over every relay received
};

// Joins config.players players to the relay, runs the send phase, waits until
// every due relay has arrived or kDrainMs passed, and closes the connections.
// Fails (result.ok false) when a player cannot be created or does not join
// within kJoinTimeoutMs, or when the configuration is out of range.
LoadResult RunLoad(const LoadConfig& config);

constexpr int kJoinTimeoutMs = 15000;
constexpr int kSettleMs = 500;   // after the joins, for the relay's announcements to pass
constexpr int kDrainMs = 3000;   // after the last send, for relays still on their way

}  // namespace orv::bench
