// The lossy run: players on orvaned through a LossyProxy, measuring how late
// moves arrive and whether every event (join, chat line, leave) arrives
// exactly once and in order, and how soon a player who stopped is shown at
// the last position.
//
// The players are orvbot's clients (BotClient), so they send with the same
// deliveries as every real client. A move carries its sequence number in x
// and its sender's index in y; senders and receivers share one clock.
//
// Threading: RunLossy runs on the calling thread plus one receiving thread
// per player, all joined before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "bench/latency_summary.h"

namespace orv::bench {

struct LossyConfig {
  std::uint16_t serverPort = 0;  // orvaned on 127.0.0.1
  int players = 8;
  int movesPerSecond = 50;  // per player
  int seconds = 10;         // of moves and chat
  double lossRatio = 0.10;  // each way
  int delayMs = 50;         // each way
  int chatEveryMs = 1000;   // per player; within the server's default chat limit
};

struct EventTally {
  std::int64_t expected = 0;
  std::int64_t once = 0;       // arrived exactly once and in its place
  std::int64_t anomalies = 0;  // missing, repeated or out of order
};

struct LossyResult {
  bool ok = false;
  std::string error;
  std::int64_t movesSent = 0;
  std::int64_t movesDue = 0;       // every move to every other player
  std::int64_t movesArrived = 0;   // first arrivals
  std::int64_t movesBackwards = 0;  // older than one already shown: must be 0
  LatencySummary moveLatency;
  EventTally joins, chats, leaves;
  std::int64_t stopsDue = 0;
  std::int64_t stopsShownInTime = 0;  // last position within kStopShownMs
  double stopMaxMs = 0;               // slowest last position (of those that came)
  std::int64_t proxyLost = 0;
  std::int64_t proxyForwarded = 0;
};

constexpr int kStopShownMs = 1000;

LossyResult RunLossy(const LossyConfig& config);

}  // namespace orv::bench
