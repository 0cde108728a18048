#include "bench/scripts_bench.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_report.h"
#include "bench/relay_process.h"
#include "bench/scratch_folder.h"
#include "bench/script_modes.h"
#include "bench/world_load.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShippedModes[] = {"race", "tag"};
constexpr const char* kBenchModeName = "every_move";
constexpr std::size_t kScriptsColumns = 9;  // of the table

struct ScriptsRun {
  std::string label;
  std::vector<std::string> modes;  // the folders' names that must have loaded
  std::string modesFolder;         // empty: orvaned without --scripts
  WorldResult world;
  std::string scriptsAnswer;       // the console's "scripts" after the load
};

// TEMP/shipped: copies of race and tag. False, with the reason, when one is missing.
bool CopyShippedModes(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code failure;
  for (const char* name : kShippedModes) {
    if (!fs::is_regular_file(from / name / "main.lua")) {
      *error = (from / name / "main.lua").string() + " is missing (--modes names the folder race and tag are in)";
      return false;
    }
    fs::create_directories(to / name, failure);
    if (!failure) fs::copy(from / name, to / name, fs::copy_options::recursive, failure);
    if (failure) {
      *error = "cannot copy " + (from / name).string() + ": " + failure.message();
      return false;
    }
  }
  return true;
}

void Measure(const WorldBenchOptions& o, const fs::path& dataFolder, ScriptsRun* run) {
  const int players = o.scriptsPlayers;
  std::vector<std::string> extra = {"--max-players", std::to_string(players), "--near",
                                    std::to_string(static_cast<int>(o.near))};
  if (!run->modesFolder.empty()) extra.insert(extra.end(), {"--scripts", run->modesFolder, "--data", dataFolder.string()});
  WorldConfig config = WorldRunConfig(o, players, o.rate);
  RelayProcess relay;
  relay.KeepConsoleOpen();
  if (!relay.Start(o.server, config.port, o.pin ? kRelayCpu : -1, extra, &run->world.error)) return;
  config.relayPid = relay.pid();
  run->world = RunWorld(config);
  if (!run->world.ok) run->world.error += "; relay output:\n" + relay.OutputTail();
  if (!run->modesFolder.empty()) run->scriptsAnswer = relay.AskThenQuit("scripts");
}

// The modes the run needs that the console's "scripts" does not name.
std::string ModesMissing(const ScriptsRun& run) {
  std::string missing;
  for (const std::string& mode : run.modes) {
    if (run.scriptsAnswer.find(mode) == std::string::npos) missing += (missing.empty() ? "" : ", ") + mode;
  }
  return missing;
}

double Ratio(double value, double base) { return base > 0 && value >= 0 ? value / base : -1; }

// The verdict cell; a missing figure must not pass for a met target.
std::string Verdict(const ScriptsRun& run, double cpuRatio, double p99Ratio) {
  if (run.modesFolder.empty()) return "(the base)";
  const std::string missing = ModesMissing(run);
  if (!missing.empty()) return "no: not loaded: " + missing;
  if (cpuRatio < 0 || p99Ratio < 0) return "no comparison";
  return cpuRatio <= kScriptsCpuFactor && p99Ratio <= kScriptsNearP99Factor ? "yes" : "no";
}

void PrintRow(const ScriptsRun& run, const ScriptsRun& base) {
  const WorldResult& r = run.world;
  if (!r.ok) {
    PrintFailedRow({run.label}, kScriptsColumns, run.label, r.error);
    return;
  }
  const double cpuRatio = base.world.ok ? Ratio(r.relayCpuPercent, base.world.relayCpuPercent) : -1;
  const double p99Ratio = base.world.ok ? Ratio(r.nearLatency.p99Ms, base.world.nearLatency.p99Ms) : -1;
  std::printf("| %s | %.0f | %.2f | %.2f / %.2f | %.2f | %lld of %lld | %lld | %.0f | %s |\n", run.label.c_str(),
              r.relayCpuPercent, cpuRatio, r.nearLatency.p50Ms, r.nearLatency.p99Ms, p99Ratio,
              static_cast<long long>(r.chatsDue - r.chatsReceived), static_cast<long long>(r.chatsDue),
              static_cast<long long>(r.connectionsLost), r.generatorCpuPercent, Verdict(run, cpuRatio, p99Ratio).c_str());
  std::fflush(stdout);
}

void PrintScriptsAnswers(const std::vector<ScriptsRun>& runs) {
  for (const ScriptsRun& run : runs) {
    if (run.modesFolder.empty() || !run.world.ok) continue;
    std::printf("\norvaned's \"scripts\" after the run %s:\n\n```\n%s```\n", run.label.c_str(),
                run.scriptsAnswer.empty() ? "(nothing)\n" : run.scriptsAnswer.c_str());
  }
}

int RunAll(const WorldBenchOptions& o, const fs::path& temporary) {
  std::string error;
  const fs::path shipped = temporary / "shipped";
  const fs::path benchModes = temporary / "moves";
  if (!CopyShippedModes(o.gameModes, shipped, &error)) {
    std::fprintf(stderr, "scripts benchmark: %s\n", error.c_str());
    return 1;
  }
  if (!WriteTextFile(benchModes / kBenchModeName / "main.lua", MoveTakingMode(""))) {
    error = "cannot write the mode that takes every move in " + benchModes.string();
    std::fprintf(stderr, "scripts benchmark: %s\n", error.c_str());
    return 1;
  }
  std::vector<ScriptsRun> runs = {
      {"no scripts", {}, "", {}, {}},
      {"--scripts: race, tag", {kShippedModes[0], kShippedModes[1]}, shipped.string(), {}, {}},
      {"--scripts: a move handler taking every move", {kBenchModeName}, benchModes.string(), {}, {}},
  };
  std::printf("Game modes benchmark, %s: orvaned --near %.0f under the world load, %d players, %d moves/s each, a chat "
              "line each every %d s, %d s per run; load average %s at the start%s\n\n",
              LocalTimeText("%Y-%m-%d %H:%M").c_str(), o.near, o.scriptsPlayers, o.rate, kChatEveryMs / 1000,
              o.seconds, LoadAverage().c_str(), o.pin ? "; relay pinned to core 0, load generator to core 1" : "");
  std::printf("| orvaned --near %.0f | relay CPU %% | CPU x no scripts | near p50 / p99 ms | p99 x no scripts | "
              "reliable lost | connections lost | generator CPU %% | target met |\n",
              o.near);
  std::printf("|---|---:|---:|---|---:|---:|---:|---:|---|\n");
  std::fflush(stdout);
  int failed = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Measure(o, temporary / ("data" + std::to_string(i)), &runs[i]);
    PrintRow(runs[i], runs[0]);
    failed += runs[i].world.ok && ModesMissing(runs[i]).empty() ? 0 : 1;
  }
  std::printf("\ntargets: relay CPU at most %.2f times and near p99 at most %.2f times the run without scripts; load "
              "average %s at the end\n",
              kScriptsCpuFactor, kScriptsNearP99Factor, LoadAverage().c_str());
  PrintScriptsAnswers(runs);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int RunScriptsBench(const WorldBenchOptions& o) {
  const ScratchFolder temporary("orv_scripts_bench");
  if (temporary.path().empty()) {
    std::fprintf(stderr, "scripts benchmark: cannot make a temporary folder\n");
    return 1;
  }
  return RunAll(o, temporary.path());
}

}  // namespace orv::bench
