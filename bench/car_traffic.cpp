#include "bench/car_traffic.h"

#include <cstdio>

namespace orv::bench {
namespace {

Flow Reliable(const CarPoseCounts& counts, std::int64_t textBytes, double seconds, double perPlayer) {
  Flow flow;
  const double messages = static_cast<double>(counts.poses);
  flow.messages = messages / seconds / perPlayer;
  flow.textBytes = static_cast<double>(textBytes) / seconds / perPlayer;
  flow.wireBytes = flow.textBytes + flow.messages * (kEnetReliableBytes + kEnetAcknowledgementBytes);
  return flow;
}

CarPoseCounts Sum(const CarPoseCounts& a, const CarPoseCounts& b) {
  return CarPoseCounts{a.poses + b.poses, a.bytes + b.bytes, a.relayedBytes + b.relayedBytes};
}

std::string Row(const char* who, const Flow& flow, double todayBytes) {
  char line[256];
  std::snprintf(line, sizeof line, "| %s | %.2f | %.0f | %.0f | %.0f | %+.1f%% |\n", who, flow.messages,
                flow.textBytes, flow.wireBytes, todayBytes, todayBytes > 0 ? 100.0 * flow.wireBytes / todayBytes : 0.0);
  return line;
}

}  // namespace

CarTraffic CarTrafficFromRule(const WorldConfig& config, const WorldResult& run) {
  CarTraffic t;
  const double seconds = config.seconds;
  const double drivers = run.drivers, walkers = config.players - run.drivers;
  t.players = config.players + 1;
  if (drivers > 0) t.driverSends = Reliable(run.driverPoses, run.driverPoses.bytes, seconds, drivers);
  if (walkers > 0) t.walkerSends = Reliable(run.walkerPoses, run.walkerPoses.bytes, seconds, walkers);
  t.receivesDrivers = Reliable(run.driverPoses, run.driverPoses.relayedBytes, seconds, 1);
  const CarPoseCounts all = Sum(run.driverPoses, run.walkerPoses);
  t.receivesAll = Reliable(all, all.relayedBytes, seconds, 1);
  const double players = config.players;
  t.moveSends.messages = static_cast<double>(run.movesSent) / seconds / players;
  t.moveSends.textBytes = static_cast<double>(run.moveBytesSent) / seconds / players;
  t.moveSends.wireBytes = t.moveSends.textBytes + t.moveSends.messages * kEnetUnreliableBytes;
  t.receivedTodayBytes = static_cast<double>(run.oneClientBytes) / seconds;
  return t;
}

std::string CarTrafficTable(const CarTraffic& t) {
  std::string table = t.measured ? "Measured: the poses went through the relay.\n\n"
                                 : "Computed, not measured: the poses the client's sending rule would send on the "
                                   "load's paths (nothing relays them yet), each alone in a reliable ENet datagram "
                                   "with its acknowledgement.\n\n";
  table +=
      "| per player per second | poses | text B (with NUL) | ENet B | today, ENet B | car feature adds |\n"
      "|---|---|---|---|---|---|\n";
  table += Row("a driver sends", t.driverSends, t.moveSends.wireBytes);
  table += Row("a walker sends (if headings on foot go too)", t.walkerSends, t.moveSends.wireBytes);
  char who[96];
  std::snprintf(who, sizeof who, "one client receives (%d others): drivers' poses", t.players - 1);
  table += Row(who, t.receivesDrivers, t.receivedTodayBytes);
  table += Row("...everyone's poses (if headings on foot go too)", t.receivesAll, t.receivedTodayBytes);
  table +=
      "\nToday: what a player's moves cost it to send (each alone in an unreliable datagram); what one "
      "player received in all during the run (ENet's count: moves and chat).\n";
  return table;
}

}  // namespace orv::bench
