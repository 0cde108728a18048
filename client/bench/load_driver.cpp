// client_load_driver: puts the client plug-in under a full server. For every
// rate R (moves a second per player), with the distance relay off and (given
// --near D) on, it starts orvaned on a free loopback port, starts
// client_server_bench (through the 32-bit emulator when one is given) and
// waits until the server has accepted it, then joins the other players from
// the relay benchmark's world (bench/world_load.h), which walk in groups and
// send R moves a second each. The client stands in the first group's area and
// reports its position once a second. It prints one row of a Markdown table
// per run from the client's figures, with the server's CPU beside them.
// With --drivers each run is made twice, all on foot and with half of the
// others driving (the client waits until their cars exist) and every other
// player taking the car feature and sending its poses by the client's rule,
// and a second table gives what those poses add to each client's traffic,
// measured (bench/car_traffic.h), from the half-driving run without the
// distance relay.
//
// Usage: client_load_driver --server PATH --client PATH [--emulator WORDS]
//                           [--players N] [--seconds S] [--near D] [--drivers] R...
// Exit: 0 every rate measured, 1 a run failed (the reason on standard error),
// 2 bad arguments. A benchmark, not a test.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/car_traffic.h"
#include "bench/relay_process.h"
#include "bench/world_load.h"
#include "testing/child_process.h"

namespace {

constexpr int kAcceptGuardMs = 60000;   // the emulator starts programs slowly
constexpr int kFiguresGuardMs = 60000;  // after the load: warm-up leftovers and the print
constexpr int kExitGuardMs = 15000;
constexpr int kLoadMarginSeconds = 6;   // the load outlasts the client's window: joins, warm-up
constexpr int kNoCpuPin = -1;
constexpr int kPositionEveryMs = 1000;  // how often the client reports where it stands
constexpr int kMinPlayers = 2;
constexpr int kMostOthers = orv::bench::kWorldMaxPlayers - 1;  // the client takes the first slot

struct Options {
  std::string server, client, emulator;
  int players = kMostOthers;
  int seconds = 10;
  int near = 0;  // world units; 0: the distance relay is not measured
  bool drivers = false;
  std::vector<int> rates;
};

bool ParseInt(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--server" && hasValue) {
      o->server = argv[++i];
    } else if (arg == "--client" && hasValue) {
      o->client = argv[++i];
    } else if (arg == "--emulator" && hasValue) {
      o->emulator = argv[++i];
    } else if (arg == "--players" && hasValue) {
      if (!ParseInt(argv[++i], kMinPlayers, kMostOthers, &o->players)) return false;
    } else if (arg == "--seconds" && hasValue) {
      if (!ParseInt(argv[++i], 1, 3600, &o->seconds)) return false;
    } else if (arg == "--near" && hasValue) {
      if (!ParseInt(argv[++i], 1, 1000000, &o->near)) return false;
    } else if (arg == "--drivers") {
      o->drivers = true;
    } else {
      int rate = 0;
      if (!ParseInt(argv[i], 1, 100000, &rate)) return false;
      o->rates.push_back(rate);
    }
  }
  return !o->server.empty() && !o->client.empty() && !o->rates.empty();
}

// "figures a=1 b=2 ..." into its pairs.
std::map<std::string, std::string> ParseFigures(const std::string& line) {
  std::map<std::string, std::string> figures;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) figures[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return figures;
}

// The client's lines up to the figures; other lines (its status lines) are skipped.
std::optional<std::string> ReadFigures(orv::testing::ChildProcess& client) {
  while (std::optional<std::string> line = client.ReadLine(kFiguresGuardMs)) {
    if (line->rfind("figures ", 0) == 0) return line;
  }
  return std::nullopt;
}

bool WaitAccepted(orv::testing::ChildProcess& client) {
  while (std::optional<std::string> line = client.ReadLine(kAcceptGuardMs)) {
    if (*line == "accepted") return true;
  }
  return false;
}

bool Fail(const std::string& why) {
  std::fprintf(stderr, "client_load_driver: %s\n", why.c_str());
  return false;
}

void PrintRow(int rate, const std::string& relay, int drivers, const std::string& figuresLine,
              double serverCpuPercent) {
  auto f = ParseFigures(figuresLine);
  std::printf("| %d | %s | %d | %s | %s | %s | %s / %s | %s / %s / %s | %s / %s | %s | %.0f |\n", rate,
              relay.c_str(), drivers, f["received_per_s"].c_str(), f["merged_per_s"].c_str(),
              f["dispatched_moves_per_s"].c_str(), f["wait_p50_ms"].c_str(), f["wait_p99_ms"].c_str(),
              f["frame_p50_ms"].c_str(), f["frame_p99_ms"].c_str(), f["frame_max_ms"].c_str(),
              f["natives_mean"].c_str(), f["natives_max"].c_str(), f["receive_cpu_percent"].c_str(),
              serverCpuPercent);
  std::fflush(stdout);
}

bool StartClient(const Options& o, std::uint16_t port, bool halfDrive, orv::testing::ChildProcess* client) {
  if (!client->Start(o.emulator, {o.client, "--port", std::to_string(port), "--players", std::to_string(o.players),
                                  "--seconds", std::to_string(o.seconds), "--position-every",
                                  std::to_string(kPositionEveryMs), "--cars",
                                  std::to_string(halfDrive ? orv::bench::DriversAmong(o.players) : 0)})) {
    return Fail("cannot start " + o.client);
  }
  if (!WaitAccepted(*client)) return Fail("the client was not accepted:\n" + client->ErrorOutput());
  return true;
}

// The client joins first, so that it sees every other player join. A
// half-driving run without the distance relay also leaves its car traffic in
// *traffic.
bool MeasureRate(const Options& o, int rate, int near, bool halfDrive, std::optional<orv::bench::CarTraffic>* traffic) {
  orv::bench::WorldConfig load;
  load.halfDrive = halfDrive;
  load.takeCar = halfDrive;
  load.port = orv::testing::FreeUdpPort();
  load.players = o.players;
  load.ratePerPlayer = rate;
  load.seconds = o.seconds + kLoadMarginSeconds;
  load.nearDistance = near > 0 ? static_cast<float>(near) : 100.0f;
  load.processes = (o.players + 49) / 50;
  orv::bench::RelayProcess server;
  std::string error;
  std::vector<std::string> extra = {"--max-players", std::to_string(o.players + 1)};
  if (near > 0) extra.insert(extra.end(), {"--near", std::to_string(near)});
  if (!server.Start(o.server, load.port, kNoCpuPin, extra, &error)) return Fail("orvaned: " + error);
  load.relayPid = server.pid();
  orv::testing::ChildProcess client;
  if (!StartClient(o, load.port, halfDrive, &client)) return false;
  const orv::bench::WorldResult result = orv::bench::RunWorld(load);
  if (!result.ok) return Fail("load: " + result.error + "\n" + server.OutputTail());
  const std::optional<std::string> line = ReadFigures(client);
  if (!line) return Fail("the client printed no figures:\n" + client.ErrorOutput());
  if (client.WaitExit(kExitGuardMs) != 0) return Fail("the client failed:\n" + client.ErrorOutput());
  PrintRow(rate, near > 0 ? "orvaned --near " + std::to_string(near) : "orvaned", result.drivers, *line,
           result.relayCpuPercent);
  if (halfDrive && near == 0 && !traffic->has_value()) *traffic = orv::bench::CarTrafficFromRun(load, result);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: client_load_driver --server PATH --client PATH [--emulator WORDS] "
                 "[--players N] [--seconds S] [--near D] [--drivers] R...\n");
    return 2;
  }
  std::printf("Client under a full server: 1 client and %d other players, %d s measured per rate%s\n\n",
              options.players, options.seconds,
              options.emulator.empty() ? "" : ("; client run through " + options.emulator).c_str());
  std::printf("| R /s per player | server | others driving | received msg/s | merged /s | moves dispatched /s | "
              "arrival to dispatch p50 / p99 ms | frame p50 / p99 / max ms | natives per frame mean / max | "
              "receive thread CPU %% | orvaned CPU %% |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::optional<orv::bench::CarTraffic> traffic;
  for (int rate : options.rates) {
    for (bool halfDrive : {false, true}) {
      if (halfDrive && !options.drivers) continue;
      if (!MeasureRate(options, rate, 0, halfDrive, &traffic)) return 1;
      if (options.near > 0 && !MeasureRate(options, rate, options.near, halfDrive, &traffic)) return 1;
    }
  }
  if (traffic) {
    std::printf("\nWhat the car feature adds at %d players (the client and %d others, %d of them driving), "
                "R = %d:\n\n%s",
                traffic->players, options.players, orv::bench::DriversAmong(options.players), options.rates.front(),
                orv::bench::CarTrafficTable(*traffic).c_str());
  }
  return 0;
}
