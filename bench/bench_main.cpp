// orv_bench: measures the game server against a bare ENet relay, side by side.
//
// Usage: orv_bench --server PATH --bare PATH [--players N] [--seconds S] [--no-pin] [R ...]
//        orv_bench --server PATH --bare PATH --world [--sizes N,N,...] [--rate R] [--near D]
//                  [--processes K] [--seconds S] [--no-pin]
//        orv_bench --server PATH --bare PATH --overload [--seconds S]
//        orv_bench --server PATH --lossy [--delay MS] [--seconds S]
//        orv_bench --server PATH --idle S
//        orv_bench --server PATH --scripts [--modes DIR] [--rounds K] [--players N] [--rate R] [--near D]
//                  [--seconds S] [--no-pin]
//        orv_bench --server PATH --panel [--players N] [--rate R] [--near D] [--seconds S] [--no-pin]
// For every rate R (moves a second per player; default 20 50 100 150) it runs the
// bare relay and then the server, each as a fresh process on a free loopback
// port, loads it with N players (default 32) for S seconds (default 10), and
// prints one row of a Markdown table per run, then how the server compares.
// --world measures N players in a world (bench/world_load.h) with the bare
// relay, orvaned, and orvaned --near D; --overload runs 32 players at 150
// moves a second with the relay's core shared with a busy process.
// --lossy runs 8 players through a proxy with 10% loss and 50 ms delay each way
// and prints move latency and event delivery; --idle S counts how often an
// idle server wakes over S seconds. --scripts measures orvaned --near D
// under N players in the world (default 200) without game modes, with race
// and tag from DIR (default gamemodes), and with a mode taking every move,
// K rounds of the three in turn (default 3; bench/scripts_bench.h). --panel
// measures orvaned --near D under N players (default 200) with 0, 1 and 10
// pages on its status port, then with bad input there (bench/panel_bench.h).
#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "bench/bench_report.h"
#include "bench/load_generator.h"
#include "bench/lossy_run.h"
#include "bench/panel_bench.h"
#include "bench/relay_process.h"
#include "bench/scripts_bench.h"
#include "bench/world_bench.h"
#include "testing/child_process.h"

namespace orv::bench {
namespace {

constexpr int kDefaultRates[] = {20, 50, 100, 150};
constexpr int kRatesWithoutLoss = 100;   // from this rate on the server must lose nothing
constexpr double kAllowedFactor = 1.5;   // server p99 and CPU against the bare relay's
constexpr std::size_t kFlatColumns = 9;  // of the flat table

struct Options {
  std::string server;
  std::string bare;
  int players = kMaxPlayers;
  int seconds = 10;
  bool pin = true;
  bool lossy = false;
  int lossyDelayMs = 50;  // each way, per crossing of the proxy
  int idleSeconds = 0;
  bool world = false;
  bool overload = false;
  bool scripts = false;
  bool panel = false;
  bool playersGiven = false;
  WorldBenchOptions worldOptions;
  std::vector<int> rates;
};

struct Run {
  std::string relay;
  int rate = 0;
  LoadResult load;
};

bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || parsed <= 0 || parsed > 1000000) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--server" && hasValue) {
      options->server = argv[++i];
    } else if (arg == "--bare" && hasValue) {
      options->bare = argv[++i];
    } else if (arg == "--players" && hasValue) {
      if (!ParseInt(argv[++i], &options->players)) return false;
      options->playersGiven = true;
    } else if (arg == "--seconds" && hasValue) {
      if (!ParseInt(argv[++i], &options->seconds)) return false;
    } else if (arg == "--no-pin") {
      options->pin = false;
    } else if (arg == "--lossy") {
      options->lossy = true;
    } else if (arg == "--delay" && hasValue) {
      if (!ParseInt(argv[++i], &options->lossyDelayMs)) return false;
    } else if (arg == "--idle" && hasValue) {
      if (!ParseInt(argv[++i], &options->idleSeconds)) return false;
    } else if (arg == "--world") {
      options->world = true;
    } else if (arg == "--scripts") {
      options->scripts = true;
    } else if (arg == "--panel") {
      options->panel = true;
    } else if (arg == "--modes" && hasValue) {
      options->worldOptions.gameModes = argv[++i];
    } else if (arg == "--rounds" && hasValue) {
      if (!ParseInt(argv[++i], &options->worldOptions.scriptsRounds)) return false;
    } else if (arg == "--overload") {
      options->overload = true;
    } else if (arg == "--rate" && hasValue) {
      if (!ParseInt(argv[++i], &options->worldOptions.rate)) return false;
    } else if (arg == "--processes" && hasValue) {
      if (!ParseInt(argv[++i], &options->worldOptions.processes)) return false;
    } else if (arg == "--near" && hasValue) {
      int near = 0;
      if (!ParseInt(argv[++i], &near)) return false;
      options->worldOptions.near = static_cast<float>(near);
    } else if (arg == "--sizes" && hasValue) {
      options->worldOptions.sizes.clear();
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        int n = 0;
        if (!ParseInt(list.substr(at, comma - at).c_str(), &n)) return false;
        options->worldOptions.sizes.push_back(n);
        at = comma + 1;
      }
    } else {
      int rate = 0;
      if (!ParseInt(argv[i], &rate)) return false;
      options->rates.push_back(rate);
    }
  }
  if (options->rates.empty()) options->rates.assign(std::begin(kDefaultRates), std::end(kDefaultRates));
  if (options->lossy || options->idleSeconds > 0 || options->scripts || options->panel) return !options->server.empty();
  return !options->server.empty() && !options->bare.empty();
}

// Against the floor of a move's latency: the delays on its path (it crosses
// the proxy twice, to the server and on to the other player).
constexpr int kProxyCrossings = 2;
constexpr double kLossyP50PerFloor = 1.1;
constexpr double kLossyP99PerFloor = 2.5;
constexpr int kIdleWakeUpsTarget = 50;  // a second
constexpr int kIdleWarmUpMs = 1000;     // start-up work is not idling

double Percent(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

int RunLossyBench(const Options& options) {
  LossyConfig config;
  config.serverPort = orv::testing::FreeUdpPort();
  config.seconds = options.seconds;
  config.delayMs = options.lossyDelayMs;
  RelayProcess relay;
  std::string error;
  if (!relay.Start(options.server, config.serverPort, -1, &error)) {
    std::fprintf(stderr, "orvaned did not start: %s\n", error.c_str());
    return 1;
  }
  const LossyResult r = RunLossy(config);
  const std::string relayOutput = relay.OutputTail();
  relay.Stop();
  if (!r.ok) {
    std::fprintf(stderr, "lossy run failed: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("Lossy run: %d players through a proxy with %.0f%% loss and %d ms delay each way, %d moves/s each "
              "for %d s, a chat line each every %d ms (proxy: %lld datagrams forwarded, %lld lost)\n\n",
              config.players, config.lossRatio * 100, config.delayMs, config.movesPerSecond, config.seconds,
              config.chatEveryMs, static_cast<long long>(r.proxyForwarded), static_cast<long long>(r.proxyLost));
  std::printf("| moves arrived | moves out of order | move p50 ms | p99 ms | max ms | joins once | chat lines once, "
              "in order | leaves once | last position within %d ms | slowest last position ms |\n",
              kStopShownMs);
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::printf("| %lld of %lld (%.1f%%) | %lld | %.1f | %.1f | %.1f | %lld of %lld | %lld of %lld | %lld of %lld | "
              "%lld of %lld | %.0f |\n\n",
              static_cast<long long>(r.movesArrived), static_cast<long long>(r.movesDue),
              Percent(r.movesArrived, r.movesDue), static_cast<long long>(r.movesBackwards), r.moveLatency.p50Ms,
              r.moveLatency.p99Ms, r.moveLatency.maxMs, static_cast<long long>(r.joins.once),
              static_cast<long long>(r.joins.expected), static_cast<long long>(r.chats.once),
              static_cast<long long>(r.chats.expected), static_cast<long long>(r.leaves.once),
              static_cast<long long>(r.leaves.expected), static_cast<long long>(r.stopsShownInTime),
              static_cast<long long>(r.stopsDue), r.stopMaxMs);
  const bool eventsOk = r.joins.anomalies == 0 && r.chats.anomalies == 0 && r.leaves.anomalies == 0;
  if (!eventsOk) std::fprintf(stderr, "orvaned's last lines:\n%s\n", relayOutput.c_str());
  const double floorMs = kProxyCrossings * config.delayMs;
  const double p50TargetMs = kLossyP50PerFloor * floorMs;
  const double p99TargetMs = kLossyP99PerFloor * floorMs;
  const bool met = r.moveLatency.p50Ms <= p50TargetMs && r.moveLatency.p99Ms <= p99TargetMs && eventsOk &&
                   r.movesBackwards == 0 && r.stopsShownInTime == r.stopsDue;
  std::printf("lossy: floor %.0f ms (the delays on the path); move p50 %.1f ms (target %.0f: %.1fx the floor), p99 "
              "%.1f ms (target %.0f: %.1fx), events %s, last positions %s: %s\n",
              floorMs, r.moveLatency.p50Ms, p50TargetMs, kLossyP50PerFloor, r.moveLatency.p99Ms, p99TargetMs,
              kLossyP99PerFloor,
              eventsOk ? "all once and in order" : "MISSING, REPEATED OR OUT OF ORDER",
              r.stopsShownInTime == r.stopsDue ? "all in time" : "NOT ALL IN TIME", met ? "target met" : "target missed");
  return 0;
}

int RunIdleBench(const Options& options) {
  RelayProcess relay;
  std::string error;
  if (!relay.Start(options.server, orv::testing::FreeUdpPort(), -1, &error)) {
    std::fprintf(stderr, "orvaned did not start: %s\n", error.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWarmUpMs));
  const std::int64_t wakesBefore = ProcessWakeUps(relay.pid());
  const std::int64_t cpuBefore = ProcessCpuTimeNs(relay.pid());
  std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
  const std::int64_t wakes = ProcessWakeUps(relay.pid()) - wakesBefore;
  const std::int64_t cpuNs = ProcessCpuTimeNs(relay.pid()) - cpuBefore;
  relay.Stop();
  if (wakesBefore < 0 || cpuBefore < 0) {
    std::fprintf(stderr, "the server's /proc entries could not be read\n");
    return 1;
  }
  const double perSecond = static_cast<double>(wakes) / options.idleSeconds;
  const double cpuPercent = 100.0 * static_cast<double>(cpuNs) / (1e9 * options.idleSeconds);
  std::printf("idle orvaned over %d s: %.1f wake-ups a second (context switches of all its threads), %.2f%% of a "
              "core: %s (target under %d a second)\n",
              options.idleSeconds, perSecond, cpuPercent, perSecond < kIdleWakeUpsTarget ? "target met" : "target missed",
              kIdleWakeUpsTarget);
  return 0;
}

Run Measure(const Options& options, const std::string& label, const std::string& program, int rate) {
  Run run;
  run.relay = label;
  run.rate = rate;
  LoadConfig config;
  config.port = orv::testing::FreeUdpPort();
  config.players = options.players;
  config.ratePerPlayer = rate;
  config.seconds = options.seconds;
  run.load = MeasureRelay<LoadResult>(program, config.port, options.pin ? kRelayCpu : -1, {}, [&](pid_t relayPid) {
    config.relayPid = relayPid;
    return RunLoad(config);
  });
  return run;
}

void PrintHeader(const Options& options) {
  std::printf("Relay benchmark, %s: %d players on 127.0.0.1, %d s of moves per run; %s, %ld cores, "
              "load average %s at the start%s\n\n",
              LocalTimeText("%Y-%m-%d").c_str(), options.players, options.seconds, CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              LoadAverage().c_str(), options.pin ? "; relay pinned to core 0, players to core 1" : "");
  std::printf("| R /s per player | relay | offered msg/s | relayed msg/s | loss | p50 ms | p99 ms | max ms "
              "| relay CPU %% of one core |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
}

void PrintRow(const Run& run) {
  const LoadResult& r = run.load;
  if (!r.ok) {
    PrintFailedRow({std::to_string(run.rate), run.relay}, kFlatColumns, run.relay + " at R=" + std::to_string(run.rate),
                   r.error);
    return;
  }
  const double offered = r.loadSeconds > 0 ? static_cast<double>(r.sent) / r.loadSeconds : 0;
  const double relayed = r.deliverySeconds > 0 ? static_cast<double>(r.received) / r.deliverySeconds : 0;
  const std::int64_t lost = r.expected - r.received;
  const double lostPercent = r.expected > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(r.expected) : 0;
  std::printf("| %d | %s | %.0f | %.0f | %lld (%.2f%%) | %.2f | %.2f | %.2f | %.0f |\n", run.rate,
              run.relay.c_str(), offered, relayed, static_cast<long long>(lost), lostPercent, r.latency.p50Ms,
              r.latency.p99Ms, r.latency.maxMs, r.relayCpuPercent);
  std::fflush(stdout);
  if (r.anomalies != 0 || r.dropped != 0 || r.okReplies != r.sent) {
    std::fprintf(stderr, "%s at R=%d: %lld unexpected relays, %lld connections dropped, %lld of %lld \"ok\"\n",
                 run.relay.c_str(), run.rate, static_cast<long long>(r.anomalies),
                 static_cast<long long>(r.dropped), static_cast<long long>(r.okReplies),
                 static_cast<long long>(r.sent));
  }
}

// Whether the server met its target against the bare relay of the same rate.
void PrintVerdict(const Run& bare, const Run& server) {
  if (!bare.load.ok || !server.load.ok) {
    std::printf("R=%d: no comparison (a run failed)\n", server.rate);
    return;
  }
  // A baseline that delivered nothing or whose CPU could not be read gives no
  // factor to judge by; a zero there must not pass for a met target.
  if (bare.load.latency.p99Ms <= 0 || bare.load.relayCpuPercent <= 0 || server.load.relayCpuPercent < 0) {
    std::printf("R=%d: no comparison (a figure is missing)\n", server.rate);
    return;
  }
  const double p99Factor = server.load.latency.p99Ms / bare.load.latency.p99Ms;
  const double cpuFactor = server.load.relayCpuPercent / bare.load.relayCpuPercent;
  const bool lossOk = server.rate < kRatesWithoutLoss || server.load.received == server.load.expected;
  const bool met = lossOk && p99Factor <= kAllowedFactor && cpuFactor <= kAllowedFactor;
  std::printf("R=%d: orvaned p99 %.2fx, CPU %.2fx the bare relay's%s; generator used %.0f%% of a core: %s\n",
              server.rate, p99Factor, cpuFactor, lossOk ? "" : ", with loss", server.load.generatorCpuPercent,
              met ? "target met" : "target missed");
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
  using namespace orv::bench;
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --server PATH --bare PATH [--players N] [--seconds S] [--no-pin] [R ...]\n"
                 "       %s --server PATH --bare PATH --world [--overload] [--sizes N,N,...] [--rate R] [--near D]\n"
                 "                 [--processes K] [--seconds S] [--no-pin]\n"
                 "       %s --server PATH --bare PATH --overload [--seconds S]\n"
                 "       %s --server PATH --lossy [--delay MS] [--seconds S]\n"
                 "       %s --server PATH --idle S\n"
                 "       %s --server PATH --scripts [--modes DIR] [--rounds K] [--players N] [--rate R] [--near D]\n"
                 "                 [--seconds S] [--no-pin]\n"
                 "       %s --server PATH --panel [--players N] [--rate R] [--near D] [--seconds S] [--no-pin]\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  if (options.idleSeconds > 0) return RunIdleBench(options);
  if (options.world || options.overload || options.scripts || options.panel) {
    WorldBenchOptions world = options.worldOptions;
    if (options.playersGiven) world.scriptsPlayers = options.players;
    world.server = options.server;
    world.bare = options.bare;
    world.seconds = options.seconds;
    world.pin = options.pin && sysconf(_SC_NPROCESSORS_ONLN) >= 2;
    if (enet_initialize() != 0) return 1;
    if (options.scripts) return RunScriptsBench(world);
    if (options.panel) return RunPanelBench(world);
    int status = 0;
    if (options.world) status |= RunWorldBench(world);
    if (options.world && options.overload) std::printf("\n");
    if (options.overload) status |= RunOverloadBench(world);
    return status;
  }
  if (options.lossy) return RunLossyBench(options);
  if (enet_initialize() != 0) {
    std::fprintf(stderr, "ENet could not be initialised\n");
    return 1;
  }
  if (options.pin && (sysconf(_SC_NPROCESSORS_ONLN) < 2 || !PinToCpu(kGeneratorCpu))) options.pin = false;
  PrintHeader(options);
  std::vector<std::pair<Run, Run>> runs;
  for (int rate : options.rates) {
    Run bare = Measure(options, "bare relay", options.bare, rate);
    PrintRow(bare);
    Run server = Measure(options, "orvaned", options.server, rate);
    PrintRow(server);
    runs.emplace_back(std::move(bare), std::move(server));
  }
  std::printf("\n");
  bool allRan = true;
  for (const auto& [bare, server] : runs) {
    PrintVerdict(bare, server);
    allRan = allRan && bare.load.ok && server.load.ok;
  }
  enet_deinitialize();
  return allRan ? 0 : 1;
}
