/*
 * Runs a relay program under the world load from bench/world_load.h and prints the results as
 * Markdown tables. RunWorldBench measures three setups for each player count: the bare relay,
 * orvaned, and orvaned with --near. RunOverloadBench measures the bare relay and orvaned while a
 * spinning child process of its own holds the relay's core. Each measurement goes through Measure:
 * WorldRunConfig builds the run's settings, MeasureRelay supplies the relay's pid to a callback,
 * and the callback calls RunWorld. Both tables return 1 if any run failed, so a script can tell a
 * broken run from a slow one.
 */
#include "bench/world_bench.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_report.h"
#include "bench/relay_process.h"
#include "bench/world_load.h"
#include "testing/child_process.h"

namespace orv::bench {
namespace {

constexpr int kPlayersPerProcess = 50;
constexpr int kBusyMarginSeconds = 60;  // the busy process ends by itself this long after its run should have
constexpr double kGeneratorBoundPercent = 90;  // of one core: above it the generator, not the relay, may be the limit
constexpr std::size_t kWorldColumns = 11;      // of the world table
constexpr std::size_t kOverloadColumns = 7;    // of the overload table

struct Row {
  std::string relay;
  int players = 0;
  WorldResult world;
};

// An explicit process count wins; otherwise it is a ceiling division, so 128 players need (128 +
// 49) / 50 = 3 processes and 200 players need 4.
int ProcessesFor(const WorldBenchOptions& o, int players) {
  if (o.processes > 0) return o.processes;
  return (players + kPlayersPerProcess - 1) / kPlayersPerProcess;
}

// The label and the player count are filled in before measuring, so that a failed run still has a
// row to print.
Row Measure(const WorldBenchOptions& o, const std::string& label, const std::string& program,
            const std::vector<std::string>& extra, int players, int rate, int relayCpu) {
  Row row;
  row.relay = label;
  row.players = players;
  WorldConfig config = WorldRunConfig(o, players, rate);
  row.world = MeasureRelay<WorldResult>(program, config.port, relayCpu, extra, [&](pid_t relayPid) {
    // RunWorld samples this pid's CPU time across the load window to fill relayCpuPercent.
    config.relayPid = relayPid;
    return RunWorld(config);
  });
  return row;
}

// The seconds are the span from the first send to the last send, not the configured length; a zero
// span prints 0 instead of dividing by it.
double PerSecond(std::int64_t count, double seconds) { return seconds > 0 ? static_cast<double>(count) / seconds : 0; }

void PrintWorldRow(const Row& row, int processes, bool pinned) {
  const WorldResult& r = row.world;
  if (!r.ok) {
    PrintFailedRow({std::to_string(row.players), row.relay}, kWorldColumns,
                   row.relay + " with " + std::to_string(row.players) + " players", r.error);
    return;
  }
  // chatsDue is each chat sent times the players who should get it. For example, 10 chats among 32
  // players gives 310 due; if 305 arrive, the row shows "5 of 310".
  const std::int64_t reliableLost = r.chatsDue - r.chatsReceived;
  // Pinned, every generator process shares one core; unpinned, each may have one.
  const double generatorLoad = pinned ? r.generatorCpuPercent : r.busiestWorkerCpuPercent;
  // For example, pinned workers that use 93% of their one shared core together mark the row
  // "generator-bound", because the figures may then reflect the load generator rather than the
  // relay.
  const bool generatorBound = generatorLoad >= kGeneratorBoundPercent;
  // There are eleven cells, in the same order as the header printed by RunWorldBench and as
  // counted by kWorldColumns.
  std::printf("| %d | %s | %.0f | %.0f | %.0f | %.2f / %.2f / %.2f | %.0f / %.0f | %.0f | %lld of %lld | %lld | %.0f (%d proc.)%s |\n",
              row.players, row.relay.c_str(), PerSecond(r.movesReceived, r.seconds),
              PerSecond(r.oneClientMessages, r.seconds), r.relayCpuPercent, r.nearLatency.p50Ms, r.nearLatency.p99Ms,
              r.nearLatency.maxMs, r.farStaleness.p99Ms, r.farStaleness.maxMs, PerSecond(r.oneClientBytes, r.seconds),
              static_cast<long long>(reliableLost), static_cast<long long>(r.chatsDue),
              static_cast<long long>(r.connectionsLost), r.generatorCpuPercent, processes,
              generatorBound ? " generator-bound" : "");
  // The count goes to stderr so that the Markdown on stdout stays a clean table.
  if (r.backwards != 0) std::fprintf(stderr, "%s: %lld moves older than one already received\n", row.relay.c_str(),
                                     static_cast<long long>(r.backwards));
  // The row is flushed now, so that it shows before the next run, which can take many seconds.
  std::fflush(stdout);
}

// A process that keeps core `cpu` busy until it is stopped, or at most `seconds`.
pid_t StartBusy(int cpu, int seconds) {
  // Buffers are flushed before the fork; otherwise the child would inherit pending output and
  // could print it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 if fork failed; StopBusy ignores any pid of 0 or below.
  if (pid != 0) return pid;
  if (cpu >= 0) PinToCpu(cpu);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The counter is volatile so that the compiler keeps the loop, which exists only to burn CPU.
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < end) {
    // The clock is read only once every 100000 increments, so nearly all of the time goes into the
    // spin.
    for (int k = 0; k < 100000; ++k) spin = spin + 1;
  }
  // _exit ends the child without running the parent's exit handlers or flushing its copied stdio
  // state.
  _exit(0);
}

void StopBusy(pid_t pid) {
  if (pid <= 0) return;
  // SIGKILL stops the spinner at once; waitpid then reaps it, so that no zombie is left for the
  // next relay's run.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// The workers pin to kGeneratorCpu only when o.pin is set; -1 tells RunWorld not to pin them at
// all.
WorldConfig WorldRunConfig(const WorldBenchOptions& o, int players, int rate) {
  WorldConfig config;
  // Every run gets its own free port, so that a relay from an earlier run cannot receive this
  // run's traffic.
  config.port = orv::testing::FreeUdpPort();
  config.players = players;
  config.ratePerPlayer = rate;
  config.seconds = o.seconds;
  config.nearDistance = o.near;
  config.processes = ProcessesFor(o, players);
  config.workerCpu = o.pin ? kGeneratorCpu : -1;
  return config;
}

int RunWorldBench(const WorldBenchOptions& o) {
  std::printf("World benchmark, %s: N players in groups of %d (areas of radius %.0f, %.0f apart; now and then one "
              "walks to another group), %d moves/s each, a chat line each every %d s, %d s per run; near = within "
              "%.0f units; load average %s at the start%s\n\n",
              LocalTimeText("%Y-%m-%d %H:%M").c_str(), kGroupSize, kAreaRadius, kGroupSpacing, o.rate, kChatEveryMs / 1000, o.seconds, o.near,
              LoadAverage().c_str(), o.pin ? "; relay pinned to core 0, load generator to core 1" : "");
  std::printf("| N | relay | relayed msg/s | msg/s to one client | relay CPU %% | near p50 / p99 / max ms | "
              "far staleness p99 / max ms | bytes/s to one client | reliable lost | connections lost | "
              "generator CPU %% |\n");
  std::printf("|---:|---|---:|---:|---:|---|---|---:|---:|---:|---|\n");
  std::fflush(stdout);
  // The distance is truncated for both the label and the flag, so a --near of 100.7 is passed as
  // "100".
  const std::string nearText = std::to_string(static_cast<int>(o.near));
  int failed = 0;
  for (int n : o.sizes) {
    const std::vector<std::string> players = {"--max-players", std::to_string(n)};
    std::vector<std::string> near = players;
    // The --near run uses the same arguments as plain orvaned, with the distance added at the end.
    near.insert(near.end(), {"--near", nearText});
    const int relayCpu = o.pin ? kRelayCpu : -1;
    // All three relays for this N are measured before any of their rows print.
    const Row rows[] = {
        Measure(o, "bare relay", o.bare, {}, n, o.rate, relayCpu),
        Measure(o, "orvaned", o.server, players, n, o.rate, relayCpu),
        Measure(o, "orvaned --near " + nearText, o.server, near, n, o.rate, relayCpu),
    };
    for (const Row& row : rows) {
      PrintWorldRow(row, ProcessesFor(o, n), o.pin);
      failed += row.world.ok ? 0 : 1;
    }
  }
  std::printf("\nload average %s at the end\n", LoadAverage().c_str());
  // Any failed row, at any size, makes the whole table return 1.
  return failed == 0 ? 0 : 1;
}

int RunOverloadBench(const WorldBenchOptions& o) {
  std::printf("Overload run: %d players in the world at %d moves/s each, a chat line each every %d s, %d s; the "
              "relay shares core 0 with a busy process of the benchmark's own; load average %s at the start\n\n",
              o.overloadPlayers, o.overloadRate, kChatEveryMs / 1000, o.seconds, LoadAverage().c_str());
  std::printf("| relay | moves due | moves shed (not delivered) | near p99 ms | reliable lost | connections lost | "
              "relay CPU %% |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  int failed = 0;
  // The program member refers to the strings inside o, which lives for the whole loop.
  const struct {
    const char* label;
    const std::string& program;
  } relays[] = {{"bare relay", o.bare}, {"orvaned", o.server}};
  for (const auto& relay : relays) {
    // The spinner is given the run's length plus 60 seconds, so it ends by itself even if it is
    // never stopped.
    const pid_t busy = StartBusy(kRelayCpu, o.seconds + kBusyMarginSeconds);
    // The relay is pinned to kRelayCpu even when o.pin is off, so that it always shares that core
    // with the spinner.
    const Row row = Measure(o, relay.label, relay.program, {}, o.overloadPlayers, o.overloadRate, kRelayCpu);
    StopBusy(busy);
    const WorldResult& r = row.world;
    if (!r.ok) {
      PrintFailedRow({relay.label}, kOverloadColumns, std::string(relay.label) + " overloaded", r.error);
      ++failed;
      continue;
    }
    // movesDue counts every move sent once for each other player. For example, 32 players sending
    // 150 moves a second for 10 s send 48000 moves, which makes 48000 × 31 = 1488000 due; whatever
    // did not arrive is shed.
    const std::int64_t shed = r.movesDue - r.movesReceived;
    std::printf("| %s | %lld | %lld (%.1f%%) | %.1f | %lld of %lld | %lld | %.0f |\n", relay.label,
                static_cast<long long>(r.movesDue), static_cast<long long>(shed),
                r.movesDue > 0 ? 100.0 * static_cast<double>(shed) / static_cast<double>(r.movesDue) : 0,
                r.nearLatency.p99Ms, static_cast<long long>(r.chatsDue - r.chatsReceived),
                static_cast<long long>(r.chatsDue), static_cast<long long>(r.connectionsLost), r.relayCpuPercent);
    std::fflush(stdout);
  }
  std::printf("\ntargets: orvaned loses no connection and no reliable message; load average %s at the end\n",
              LoadAverage().c_str());
  return failed == 0 ? 0 : 1;
}

}  // namespace orv::bench
