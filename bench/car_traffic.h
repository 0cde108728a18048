// What the car feature adds to each client's traffic, per second, set beside
// what its moves cost today, from one run of the world (bench/world_load.h)
// whose players took "car" and sent their poses by the client's rule.
//
// The poses and their texts are counted from the messages that went: those
// the players sent, and the relays one of them received. The bytes on the
// wire are those texts with ENet's bytes around each, reckoned as if every
// pose went alone in its datagram (the load generator and the client flush
// every send), reliably, with the acknowledgement it costs: ENet's own count
// of a player's bytes cannot tell a pose from a move. What one player
// received today is ENet's count of everything it received less its poses.
//
// Threading: pure functions.
#pragma once

#include <string>

#include "bench/world_load.h"

namespace orv::bench {

// ENet's bytes around one message alone in its datagram: the protocol header
// (peer id; the sent time too when it carries a reliable command) and the
// send command; and the datagram that acknowledges a reliable one.
constexpr int kEnetUnreliableBytes = 2 + 8;
constexpr int kEnetReliableBytes = 4 + 6;
constexpr int kEnetAcknowledgementBytes = 4 + 8;

// Per second.
struct Flow {
  double messages = 0;
  double textBytes = 0;  // with each NUL
  double wireBytes = 0;  // with ENet's bytes (an acknowledgement counted with what it acknowledges)
};

struct CarTraffic {
  bool measured = false;
  int players = 0;             // the client and the others
  Flow driverSends, walkerSends;  // one player's poses
  Flow receivesDrivers;        // one client, the poses of the drivers among the others
  Flow receivesAll;            // ...of every other player, walkers' headings too
  Flow moveSends;              // one player's moves today
  double receivedTodayBytes = 0;  // one client, everything but the poses (ENet's count less theirs)
};

// The figures of a half-driving run that took "car" (the load window of
// `config`) with the client as one more player; measured is true.
CarTraffic CarTrafficFromRun(const WorldConfig& config, const WorldResult& run);

// The Markdown table of the figures, with a line saying how they were had.
std::string CarTrafficTable(const CarTraffic& traffic);

}  // namespace orv::bench
