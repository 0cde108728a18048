// orv_script_host_bench: the script host in-process, behind the stand-in
// server of its tests (scripting/fake_server.h), with game modes written at
// run time in a temporary folder. Prints Markdown:
//   - the time one Moved() call takes with N players joined (default 200; the
//     fastest second of the server's clock of K rounds of moves, and the
//     slowest calls),
//     for a mode without a move handler, a handler taking every move and one
//     limited to a call a second per player, and what that comes to at 20
//     moves a second each;
//   - how long a Chat() call takes whose handler never ends (`while true do
//     end`): the call time limit, not longer;
//   - the Lua memory a player takes: a mode's memory as the host's console
//     "scripts" gives it (after a full collection), with no player and with
//     N joined, whose join handler keeps a few fields in player.data.
// Usage: orv_script_host_bench [--players N] [--rounds K]
//   K rounds of one move per player for each Moved() figure (default 1000,
//   rounded down to whole seconds of 20 rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "bench/script_modes.h"
#include "scripting/fake_server.h"
#include "scripting/host.h"
#include "scripting/sandbox.h"
#include "server/game_modes.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultPlayers = 200;
constexpr int kDefaultRounds = 1000;
constexpr net::Millis kMoveEveryMs = 50;  // 20 moves a second per player, as the world load sends them
constexpr int kMovesPerSecond = 1000 / kMoveEveryMs;
constexpr int kStuckCalls = 5;            // Chat() calls timed with the stuck handler
constexpr net::Millis kCollectEveryMs = 1000;
constexpr const char* kKeeperMode = "keeper";     // the mode whose memory is measured
constexpr const char* kMemoryField = "; memory ";  // in the host's "scripts" line of a mode, then "N KB"

// A host with the modes of one folder, attached to the host's own stand-in
// server (the one its tests use).
struct Rig {
  scripting::fake::FakeServer server;
  std::ostringstream beforeAttach;  // the host's console until the server is there (load errors)
  std::unique_ptr<server::GameModes> host;

  // Every console line so far, one a line.
  std::string Console() const {
    std::string text = beforeAttach.str();
    for (const std::string& line : server.console) text += line + "\n";
    return text;
  }
};

// MODES/NAME/main.lua for each (NAME, text); an empty MODES when none.
bool WriteModes(const fs::path& modes, const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code failure;
  fs::create_directories(modes, failure);
  for (const auto& [name, text] : files) {
    if (!WriteTextFile(modes / name / "main.lua", text)) return false;
  }
  return !failure;
}

// Starts a host on `modes` with `players` slots and joins `joined` players.
std::unique_ptr<Rig> StartRig(const fs::path& modes, const fs::path& data, int players, int joined) {
  auto rig = std::make_unique<Rig>();
  scripting::HostSettings settings;
  settings.modesFolder = modes.string();
  settings.dataFolder = data.string();
  settings.console = &rig->beforeAttach;
  rig->host = scripting::StartScriptHost(settings);
  rig->server.maxPlayers = players;
  rig->server.modes = rig->host.get();
  rig->host->Attach(&rig->server);
  for (int id = 0; id < joined; ++id) rig->server.Join("player" + std::to_string(id));
  return rig;
}

// What the host wrote to the console, for a run that went wrong.
void ReportConsole(const std::string& what, const Rig& rig) {
  const std::string text = rig.Console();
  if (text.empty()) return;
  std::fprintf(stderr, "%s, the host's console:\n%s", what.c_str(), text.c_str());
}

struct MoveTimes {
  double meanNs = -1;    // in the fastest second of the clock
  double p99Us = 0;      // of every call timed (the slowest are the machine's: a preempted call)
  double p999Us = 0;
};

// One Moved() per player per round, the clock a move's interval on each
// round, each call timed. The mean is the fastest block of a second of the
// clock's (the machine's other work only adds; a whole second gives a
// per_second handler its share of calls); the slow calls show pauses such as
// the collector's.
MoveTimes TimeMoves(Rig& rig, int players, int rounds) {
  MoveTimes times;
  std::vector<std::int64_t> callNs;
  callNs.reserve(static_cast<std::size_t>(rounds) * static_cast<std::size_t>(players));
  std::int64_t blockNs = 0;
  for (int round = -kMovesPerSecond; round < rounds; ++round) {  // the first second warms up, untimed
    rig.server.Advance(kMoveEveryMs);
    for (int id = 0; id < players; ++id) {
      const float x = static_cast<float>(id % 20) * 10 + static_cast<float>((round + kMovesPerSecond) % 50) * 0.25f;
      const float y = static_cast<float>(id / 20) * 10;
      const auto start = SteadyClock::now();
      rig.server.Move(id, x, y, 20);
      const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count();
      if (round < 0) continue;
      callNs.push_back(ns);
      blockNs += ns;
    }
    if (round < 0 || (round + 1) % kMovesPerSecond != 0) continue;
    const double mean = static_cast<double>(blockNs) / (static_cast<double>(kMovesPerSecond) * players);
    if (times.meanNs < 0 || mean < times.meanNs) times.meanNs = mean;
    blockNs = 0;
  }
  if (callNs.empty()) return times;
  std::sort(callNs.begin(), callNs.end());
  times.p99Us = static_cast<double>(callNs[callNs.size() * 99 / 100]) / 1000;
  times.p999Us = static_cast<double>(callNs[callNs.size() * 999 / 1000]) / 1000;
  return times;
}

int RunMoves(const fs::path& root, int players, int rounds) {
  const std::string quietMode = "on(\"chat\", function(player, text) end)\n";
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> modes;
  } cases[] = {
      {"no mode loaded", {}},
      {"a mode without a move handler", {{"quiet", quietMode}}},
      {"a move handler taking every move", {{"every_move", MoveTakingMode("")}}},
      {"the same handler with per_second = 1", {{"once_a_second", MoveTakingMode("{per_second = 1}")}}},
  };
  std::printf("Moved(): %d players joined, %d rounds of one move each (the clock %lld ms on per round); the "
              "fastest second of the clock\n\n",
              players, rounds, static_cast<long long>(kMoveEveryMs));
  std::printf("| mode | ns per Moved() | %% of one core at %d moves/s per player | one call p99 / p99.9 us |\n",
              kMovesPerSecond);
  std::printf("|---|---:|---:|---|\n");
  int failed = 0;
  int index = 0;
  for (const auto& c : cases) {
    const fs::path modes = root / ("moves" + std::to_string(index++));
    if (!WriteModes(modes, c.modes)) {
      std::fprintf(stderr, "cannot write the modes in %s\n", modes.string().c_str());
      return 1;
    }
    std::unique_ptr<Rig> rig = StartRig(modes, root / "data", players, players);
    const MoveTimes times = TimeMoves(*rig, players, rounds);
    const double corePercent = times.meanNs * players * kMovesPerSecond / 1e9 * 100;
    std::printf("| %s | %.0f | %.2f | %.1f / %.1f |\n", c.label, times.meanNs, corePercent, times.p99Us, times.p999Us);
    std::fflush(stdout);
    if (rig->Console().find("rror") != std::string::npos) {
      ReportConsole(c.label, *rig);
      ++failed;
    }
  }
  return failed;
}

int RunStuckChat(const fs::path& root) {
  const fs::path modes = root / "stuck";
  if (!WriteModes(modes, {{"stuck", "on(\"chat\", function(player, text) while true do end end)\n"}})) return 1;
  std::unique_ptr<Rig> rig = StartRig(modes, root / "data", 1, 1);
  std::vector<double> ms;
  for (int call = 0; call < kStuckCalls; ++call) {
    const auto start = SteadyClock::now();
    rig->host->Chat(0, "hello");
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  const double limitMs = std::chrono::duration<double, std::milli>(scripting::kDefaultCallTimeLimit).count();
  std::printf("\nA chat handler stuck in `while true do end` (call time limit %.0f ms): Chat() took", limitMs);
  for (double each : ms) std::printf(" %.1f", each);
  std::sort(ms.begin(), ms.end());
  std::printf(" ms (median %.1f ms: %.2f times the limit)\n", ms[ms.size() / 2], ms[ms.size() / 2] / limitMs);
  std::fflush(stdout);
  return 0;
}

// The memory the host's "scripts" gives for `mode`, in bytes; -1 when its
// line or the figure is not there.
double ModeMemoryBytes(Rig& rig, const std::string& mode) {
  std::ostringstream out;
  rig.host->RunConsoleCommand("scripts", out);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(mode + ": ", 0) != 0) continue;
    const std::size_t at = line.find(kMemoryField);
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const double kilobytes = std::strtod(line.c_str() + at + std::string(kMemoryField).size(), &end);
    return std::string(end).rfind(" KB", 0) == 0 ? kilobytes * 1024 : -1;
  }
  return -1;
}

int RunMemory(const fs::path& root, int players) {
  // The timer collects the garbage, so that what "scripts" shows is what the mode keeps.
  const std::string mode =
      "on(\"join\", function(player)\n"
      "  local data = player.data\n"
      "  data.score, data.laps, data.best_ms = 0, 0, -1\n"
      "  data.joined_at = now()\n"
      "  data.tag = \"p\" .. player.id\n"
      "end)\n"
      "every(" + std::to_string(kCollectEveryMs) + ", function() collectgarbage(\"collect\") end)\n";
  const fs::path modes = root / "memory";
  if (!WriteModes(modes, {{kKeeperMode, mode}})) return 1;
  std::unique_ptr<Rig> rig = StartRig(modes, root / "data", players, 0);
  rig->server.Advance(kCollectEveryMs);
  const double empty = ModeMemoryBytes(*rig, kKeeperMode);
  for (int id = 0; id < players; ++id) rig->server.Join("player" + std::to_string(id));
  rig->server.Advance(kCollectEveryMs);
  const double full = ModeMemoryBytes(*rig, kKeeperMode);
  if (empty < 0 || full < 0 || rig->Console().find("rror") != std::string::npos) {
    ReportConsole("memory", *rig);
    return 1;
  }
  std::printf("\nLua memory of a mode whose join handler keeps five fields in player.data (the host's \"scripts\", "
              "after a full collection): %.1f KB with no player, %.1f KB with %d joined: %.0f bytes a player\n",
              empty / 1024, full / 1024, players, (full - empty) / players);
  std::fflush(stdout);
  return 0;
}

bool ParsePositive(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || parsed <= 0 || parsed > 100000) return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
  using namespace orv::bench;
  int players = kDefaultPlayers;
  int rounds = kDefaultRounds;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    const bool valid =
        i + 1 < argc && ((arg == "--players" && ParsePositive(argv[i + 1], &players)) ||
                         (arg == "--rounds" && ParsePositive(argv[i + 1], &rounds) && rounds >= kMovesPerSecond));
    if (!valid) {
      std::fprintf(stderr, "usage: %s [--players N] [--rounds K]\n", argv[0]);
      return 2;
    }
  }
  const ScratchFolder scratch("orv_script_host_bench");
  const fs::path& root = scratch.path();
  if (root.empty()) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  std::printf("Script host benchmark (in-process, a stand-in server)\n\n");
  int failed = RunMoves(root, players, rounds);
  failed += RunStuckChat(root);
  failed += RunMemory(root, players);
  return failed == 0 ? 0 : 1;
}
