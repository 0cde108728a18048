// Players in a world, for the benchmark: N players in groups of kGroupSize,
// each walking about its group's area and now and then walking over to
// another group, sending "move" R times a second, as a real client sends it
// (unreliable on the move channel), and a chat line every kChatEveryMs
// (reliable), whose loss is counted.
//
// The players are spread over `processes` forked worker processes (one ENet
// host per player, driven by poll, no threads), so that one process is not
// the limit; they share one monotonic clock and a shared-memory table of send
// times, so every latency is one way. A move's fourth field, which no relay
// reads, carries the sender's index and the move's sequence number
// (index * kSequenceSpan + sequence); its x, y, z are the walker's position.
//
// What is measured, per receiver, for each move relayed from another player:
// near (within `nearDistance` of the receiver's last reported position, as a
// relay judges it): its one-way latency;
// far: how old the newest position this receiver had of that player was when
// this one replaced it (staleness).
//
// With halfDrive, every second player (odd index) drives instead: its moves
// say not on foot (flag 0, so they carry no index and are not timed), and it
// drives at kDriveSpeed about its group's centre, turning at most
// kDriveTurnDegreesPerSecond, from one point of its roads to the next.
//
// With takeCar, every player answers the server's offer of the extension
// ("ok ext 1 car screen", protocol/extension.h) with the take "ext 1 car",
// only once the offer came, and from then on sends its car pose ("ext car
// HEADING MODEL") by the client's own rule (protocol/car_pose_timing.h),
// looked at with every move: a driver in its car facing its way, a walker on
// foot facing the way it went last. The first pose goes with the take, before
// the load window (a driver's entry into its car is not counted). What was
// sent in the window, and the relayed poses player 0 received in it, are
// counted from the messages themselves.
//
// Threading: RunWorld runs on the calling thread and forks; the workers have
// ended when it returns.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bench/latency_summary.h"

namespace orv::bench {

constexpr int kWorldMaxPlayers = 200;
constexpr int kGroupSize = 8;                 // players per group: the crowd density stays fixed as N grows
constexpr float kGroupSpacing = 500;          // world units between the centres of neighbouring groups
constexpr float kAreaRadius = 30;             // a group's area
constexpr float kWalkSpeed = 5;               // world units a second within the area
constexpr float kTravelSpeed = 60;            // on the way to another group
constexpr int kMeanStayMs = 30000;            // mean time in a group before walking to another
constexpr int kChatEveryMs = 5000;            // per player
constexpr float kDriveSpeed = 20;             // world units a second: a car in town
constexpr float kDriveTurnDegreesPerSecond = 60;
constexpr float kDriveAreaRadius = 150;       // a driver's roads about its group's centre
constexpr int kDriveLegMs = 15000;            // a point not reached by then is given up for the next
// The car every driver drives: the client's default car model (client/game_world.h).
constexpr std::uint32_t kDriversCarModel = 0x4B5C5320;
constexpr std::int64_t kSequenceSpan = 1 << 20;  // moves per player a run may send

struct WorldConfig {
  std::uint16_t port = 0;  // the relay on 127.0.0.1
  int players = 32;
  int ratePerPlayer = 20;
  int seconds = 10;
  float nearDistance = 100;  // what counts as near for the figures (the relay's own option is separate)
  int processes = 1;
  pid_t relayPid = 0;        // whose CPU is measured; 0: none
  int workerCpu = -1;        // pin the workers to this core; -1: no pinning
  bool halfDrive = false;    // every second player drives (see above)
  bool takeCar = false;      // every player takes the car feature and sends its pose (see above)
};

// How many of `players` drive in a half-driving world: those of odd index.
constexpr int DriversAmong(int players) { return players / 2; }

// The car feature's poses over the load window, as they went over the wire,
// each text with its NUL.
struct CarPoseCounts {
  std::int64_t poses = 0;          // "ext car HEADING MODEL" the players sent
  std::int64_t bytes = 0;          // ...their texts
  std::int64_t received = 0;       // "ok ext car ID HEADING MODEL" player 0 received (of another's pose)
  std::int64_t receivedBytes = 0;  // ...their texts
};

struct WorldResult {
  bool ok = false;
  std::string error;
  double seconds = 0;                  // of load, first send to last
  std::int64_t movesSent = 0;
  std::int64_t moveBytesSent = 0;      // the moves' texts with their NULs
  int drivers = 0;
  CarPoseCounts driverPoses, walkerPoses;  // with takeCar; a relayed pose is a driver's when it names a car
  std::int64_t movesReceived = 0;      // relays of moves, each counted once
  std::int64_t movesDue = 0;           // every move to every other player (what a relay to all would send)
  std::int64_t oneClientMessages = 0;  // every message player 0 received during the load
  std::int64_t oneClientBytes = 0;     // ...and its bytes on the wire (ENet's count), poses included
  std::int64_t chatsSent = 0;
  std::int64_t chatsDue = 0;           // every chat line to every other player
  std::int64_t chatsReceived = 0;
  std::int64_t connectionsLost = 0;    // player connections that ended during the run
  std::int64_t backwards = 0;          // a move older than one already received: must be 0
  LatencySummary nearLatency;
  LatencySummary farStaleness;
  std::int64_t nearSamples = 0, farSamples = 0;
  double generatorCpuPercent = 0;      // all workers together, % of one core
  double busiestWorkerCpuPercent = 0;
  double relayCpuPercent = -1;
};

// Joins the players (full hand-shake), runs the load, waits for the relays
// still on their way, and closes. Fails when a player cannot join in time.
WorldResult RunWorld(const WorldConfig& config);

}  // namespace orv::bench
