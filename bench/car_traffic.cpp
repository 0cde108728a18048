/*
 * Turns one world run's counted poses and moves into per-player, per-second flows, adds ENet's
 * framing bytes to each, and sets them beside what a player's moves and receipts cost without the
 * poses, as a Markdown table. CarTrafficFromRun fills a CarTraffic value that CarTrafficTable then
 * formats; the table reads only that value.
 */
#include "bench/car_traffic.h"

#include <cstdio>

namespace orv::bench {
namespace {

Flow Reliable(std::int64_t messages, std::int64_t textBytes, double seconds, double perPlayer) {
  Flow flow;
  flow.messages = static_cast<double>(messages) / seconds / perPlayer;
  flow.textBytes = static_cast<double>(textBytes) / seconds / perPlayer;
  // Each message is charged its reliable framing and the acknowledgement datagram: 2 poses a
  // second of 20 text bytes give 40 + 2 × (10 + 12) = 84 wire bytes.
  flow.wireBytes = flow.textBytes + flow.messages * (kEnetReliableBytes + kEnetAcknowledgementBytes);
  return flow;
}

std::string Row(const char* who, const Flow& flow, double todayBytes) {
  char line[256];
  // The last cell is the wire bytes as a percentage of today's bytes: 84 against 840 prints
  // +10.0%; with no bytes today it prints +0.0%.
  std::snprintf(line, sizeof line, "| %s | %.2f | %.0f | %.0f | %.0f | %+.1f%% |\n", who, flow.messages,
                flow.textBytes, flow.wireBytes, todayBytes, todayBytes > 0 ? 100.0 * flow.wireBytes / todayBytes : 0.0);
  return line;
}

}  // namespace

CarTraffic CarTrafficFromRun(const WorldConfig& config, const WorldResult& run) {
  CarTraffic t;
  t.measured = true;
  const double seconds = config.seconds;
  // Walkers are the configured players that did not drive, so drivers plus walkers is always
  // config.players.
  const double drivers = run.drivers, walkers = config.players - run.drivers;
  const CarPoseCounts& d = run.driverPoses;
  const CarPoseCounts& w = run.walkerPoses;
  // The client counts as one more player beside the configured ones, so the table names players -
  // 1 others.
  t.players = config.players + 1;
  if (drivers > 0) t.driverSends = Reliable(d.poses, d.bytes, seconds, drivers);
  if (walkers > 0) t.walkerSends = Reliable(w.poses, w.bytes, seconds, walkers);
  // The divisor is 1 because the received counts are those of one client, already per player.
  t.receivesDrivers = Reliable(d.received, d.receivedBytes, seconds, 1);
  t.receivesAll = Reliable(d.received + w.received, d.receivedBytes + w.receivedBytes, seconds, 1);
  const double players = config.players;
  t.moveSends.messages = static_cast<double>(run.movesSent) / seconds / players;
  t.moveSends.textBytes = static_cast<double>(run.moveBytesSent) / seconds / players;
  t.moveSends.wireBytes = t.moveSends.textBytes + t.moveSends.messages * kEnetUnreliableBytes;
  // The poses as they arrived: each text in its reliable command and datagram.
  const double poseBytesIn = t.receivesAll.textBytes + t.receivesAll.messages * kEnetReliableBytes;
  // Today's bytes are ENet's per-second total for that client less its poses' text and reliable
  // framing; their acknowledgements are not taken off.
  t.receivedTodayBytes = static_cast<double>(run.oneClientBytes) / seconds - poseBytesIn;
  return t;
}

std::string CarTrafficTable(const CarTraffic& t) {
  // The lead line says whether the figures were counted from a run or only computed, according to
  // measured.
  std::string table = t.measured ? "Measured: the poses the players sent by the client's rule and the relays one "
                                   "of them received, counted from the messages; ENet B adds ENet's bytes around "
                                   "each, alone in a reliable datagram with its acknowledgement.\n\n"
                                 : "Computed, not measured: the poses the client's sending rule would send on the "
                                   "load's paths, each alone in a reliable ENet datagram with its "
                                   "acknowledgement.\n\n";
  table +=
      "| per player per second | poses | text B (with NUL) | ENet B | today, ENet B | car feature adds |\n"
      "|---|---|---|---|---|---|\n";
  table += Row("a driver sends", t.driverSends, t.moveSends.wireBytes);
  table += Row("a walker sends (its heading on foot)", t.walkerSends, t.moveSends.wireBytes);
  char who[96];
  std::snprintf(who, sizeof who, "one client receives (%d others): drivers' poses", t.players - 1);
  table += Row(who, t.receivesDrivers, t.receivedTodayBytes);
  table += Row("...everyone's poses (walkers' headings too)", t.receivesAll, t.receivedTodayBytes);
  table +=
      "\nToday: what a player's moves cost it to send (each alone in an unreliable datagram); what one "
      "player received in all during the run but the poses (ENet's count: moves and chat).\n";
  return table;
}

}  // namespace orv::bench
