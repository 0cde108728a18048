#include "bench/scripts_bench.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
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
constexpr const char* kRunning = "running";  // a loaded mode's state in "scripts" once the server is up
constexpr std::size_t kRoundColumns = 7;  // of the table of every round

// One way orvaned runs in the table.
struct Setup {
  std::string label;
  std::vector<std::string> modes;  // the folders' names that must have loaded
  std::string modesFolder;         // empty: orvaned without --scripts
  bool judged = true;              // false: a figure beside the targets, which are for the shipped modes
};

// What the rounds of one setup gave.
struct Outcome {
  std::vector<WorldResult> rounds;
  std::string scriptsAnswer;  // the console's "scripts" after the last round: the setup's modes' lines
};

// The median of the rounds, each figure on its own: a round that the
// machine's other work slowed, or one it happened to leave alone, moves it
// least.
struct Typical {
  bool ok = false;  // every round ran
  double cpuPercent = -1;
  double p50Ms = -1;
  double p99Ms = -1;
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

// The lines of `console` about the setup's modes ("NAME: ..."): "scripts"
// answers one a mode, among what else the server said meanwhile (the
// players' leaves).
std::string ModeLines(const Setup& setup, const std::string& console) {
  std::istringstream lines(console);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& mode : setup.modes) {
      if (line.rfind(mode + ": ", 0) == 0) kept += line + "\n";
    }
  }
  return kept;
}

// One round of `setup`: the world load against a fresh orvaned, then its
// console's "scripts" (scripted setups).
WorldResult Measure(const WorldBenchOptions& o, const Setup& setup, const fs::path& dataFolder,
                    std::string* scriptsAnswer) {
  const int players = o.scriptsPlayers;
  std::vector<std::string> extra = {"--max-players", std::to_string(players), "--near",
                                    std::to_string(static_cast<int>(o.near))};
  if (!setup.modesFolder.empty()) {
    extra.insert(extra.end(), {"--scripts", setup.modesFolder, "--data", dataFolder.string()});
  }
  WorldConfig config = WorldRunConfig(o, players, o.rate);
  RelayProcess relay;
  relay.KeepConsoleOpen();
  WorldResult result;
  if (!relay.Start(o.server, config.port, o.pin ? kRelayCpu : -1, extra, &result.error)) return result;
  config.relayPid = relay.pid();
  result = RunWorld(config);
  if (!result.ok) result.error += "; relay output:\n" + relay.OutputTail();
  if (!setup.modesFolder.empty()) *scriptsAnswer = ModeLines(setup, relay.AskThenQuit("scripts"));
  return result;
}

// The modes `setup` needs that the console's "scripts" does not show running.
std::string ModesMissing(const Setup& setup, const Outcome& outcome) {
  std::string missing;
  for (const std::string& mode : setup.modes) {
    if (outcome.scriptsAnswer.find(mode + ": " + kRunning) == std::string::npos) {
      missing += (missing.empty() ? "" : ", ") + mode;
    }
  }
  return missing;
}

// The middle value; the mean of the middle two for an even count; -1 for none.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

Typical TypicalOf(const Outcome& outcome) {
  Typical typical;
  typical.ok = !outcome.rounds.empty();
  std::vector<double> cpu, p50, p99;
  for (const WorldResult& r : outcome.rounds) {
    typical.ok = typical.ok && r.ok;
    if (!r.ok) continue;
    cpu.push_back(r.relayCpuPercent);
    p50.push_back(r.nearLatency.p50Ms);
    p99.push_back(r.nearLatency.p99Ms);
  }
  typical.cpuPercent = Median(cpu);
  typical.p50Ms = Median(p50);
  typical.p99Ms = Median(p99);
  return typical;
}

double Ratio(double value, double base) { return base > 0 && value >= 0 ? value / base : -1; }

void PrintRoundRow(int round, const std::string& label, const WorldResult& r) {
  if (!r.ok) {
    PrintFailedRow({std::to_string(round), label}, kRoundColumns, label + " in round " + std::to_string(round),
                   r.error);
    return;
  }
  std::printf("| %d | %s | %.0f | %.2f / %.2f / %.2f | %lld of %lld | %lld | %.0f |\n", round, label.c_str(),
              r.relayCpuPercent, r.nearLatency.p50Ms, r.nearLatency.p99Ms, r.nearLatency.maxMs,
              static_cast<long long>(r.chatsDue - r.chatsReceived), static_cast<long long>(r.chatsDue),
              static_cast<long long>(r.connectionsLost), r.generatorCpuPercent);
  std::fflush(stdout);
}

// A row of the verdict table. A missing figure, a failed round or a mode
// that did not load must not pass for a met target. True when it passed.
bool PrintVerdictRow(const Setup& setup, const Outcome& outcome, const Typical& base) {
  const Typical typical = TypicalOf(outcome);
  const double cpuRatio = base.ok ? Ratio(typical.cpuPercent, base.cpuPercent) : -1;
  const double p99Ratio = base.ok ? Ratio(typical.p99Ms, base.p99Ms) : -1;
  const std::string missing = ModesMissing(setup, outcome);
  std::string verdict;
  bool met = typical.ok;
  if (setup.modesFolder.empty()) {
    verdict = typical.ok ? "(the base)" : "no: a round failed";
  } else if (!typical.ok) {
    verdict = "no: a round failed";
  } else if (!missing.empty()) {
    verdict = "no: not loaded: " + missing;
    met = false;
  } else if (cpuRatio < 0 || p99Ratio < 0) {
    verdict = "no comparison";
    met = false;
  } else if (!setup.judged) {
    verdict = "(a figure, no target)";
  } else {
    met = cpuRatio <= kScriptsCpuFactor && p99Ratio <= kScriptsNearP99Factor;
    verdict = met ? "yes" : "no";
  }
  std::printf("| %s | %.0f | %.2f | %.2f / %.2f | %.2f | %s |\n", setup.label.c_str(), typical.cpuPercent, cpuRatio,
              typical.p50Ms, typical.p99Ms, p99Ratio, verdict.c_str());
  return met;
}

void PrintScriptsAnswers(const std::vector<Setup>& setups, const std::vector<Outcome>& outcomes) {
  for (std::size_t i = 0; i < setups.size(); ++i) {
    if (setups[i].modesFolder.empty()) continue;
    std::printf("\norvaned's \"scripts\" after the last round of %s:\n\n```\n%s```\n", setups[i].label.c_str(),
                outcomes[i].scriptsAnswer.empty() ? "(nothing)\n" : outcomes[i].scriptsAnswer.c_str());
  }
}

// TEMP/shipped with race and tag, TEMP/moves with the mode taking every move.
bool WriteModes(const WorldBenchOptions& o, const fs::path& temporary, std::vector<Setup>* setups) {
  std::string error;
  const fs::path shipped = temporary / "shipped";
  const fs::path moves = temporary / "moves";
  if (!CopyShippedModes(o.gameModes, shipped, &error)) {
    std::fprintf(stderr, "scripts benchmark: %s\n", error.c_str());
    return false;
  }
  if (!WriteTextFile(moves / kBenchModeName / "main.lua", MoveTakingMode(""))) {
    std::fprintf(stderr, "scripts benchmark: cannot write the mode that takes every move in %s\n",
                 moves.string().c_str());
    return false;
  }
  *setups = {
      {"no scripts", {}, ""},
      {"--scripts: race, tag", {kShippedModes[0], kShippedModes[1]}, shipped.string()},
      {"--scripts: a move handler taking every move", {kBenchModeName}, moves.string(), /*judged=*/false},
  };
  return true;
}

int RunAll(const WorldBenchOptions& o, const fs::path& temporary) {
  std::vector<Setup> setups;
  if (!WriteModes(o, temporary, &setups)) return 1;
  std::printf("Game modes benchmark, %s: orvaned --near %.0f under the world load, %d players, %d moves/s each, a chat "
              "line each every %d s, %d s per run, %d rounds of the setups in turn; load average %s at the start%s\n\n",
              LocalTimeText("%Y-%m-%d %H:%M").c_str(), o.near, o.scriptsPlayers, o.rate, kChatEveryMs / 1000,
              o.seconds, o.scriptsRounds, LoadAverage().c_str(),
              o.pin ? "; relay pinned to core 0, load generator to core 1" : "");
  std::printf("| round | orvaned --near %.0f | relay CPU %% | near p50 / p99 / max ms | reliable lost | "
              "connections lost | generator CPU %% |\n",
              o.near);
  std::printf("|---:|---|---:|---|---:|---:|---:|\n");
  std::fflush(stdout);
  std::vector<Outcome> outcomes(setups.size());
  for (int round = 1; round <= o.scriptsRounds; ++round) {
    for (std::size_t i = 0; i < setups.size(); ++i) {
      const fs::path data = temporary / ("data" + std::to_string(i) + "_" + std::to_string(round));
      outcomes[i].rounds.push_back(Measure(o, setups[i], data, &outcomes[i].scriptsAnswer));
      PrintRoundRow(round, setups[i].label, outcomes[i].rounds.back());
    }
  }
  std::printf("\nThe median of the rounds (each figure on its own), against the run without scripts:\n\n");
  std::printf("| orvaned --near %.0f | relay CPU %% | CPU x no scripts | near p50 / p99 ms | p99 x no scripts | "
              "target met |\n",
              o.near);
  std::printf("|---|---:|---:|---|---:|---|\n");
  const Typical base = TypicalOf(outcomes[0]);
  int failed = 0;
  for (std::size_t i = 0; i < setups.size(); ++i) failed += PrintVerdictRow(setups[i], outcomes[i], base) ? 0 : 1;
  std::printf("\ntargets: relay CPU at most %.2f times and near p99 at most %.2f times the run without scripts; load "
              "average %s at the end\n",
              kScriptsCpuFactor, kScriptsNearP99Factor, LoadAverage().c_str());
  PrintScriptsAnswers(setups, outcomes);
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
