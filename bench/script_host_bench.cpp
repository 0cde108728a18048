// orv_script_host_bench: the script host in-process, behind a stand-in for
// the server (the ServerActions it asks), with game modes written at run time
// in a temporary folder. Prints Markdown:
//   - the time one Moved() call takes with N players joined (default 200),
//     for a mode without a move handler, a handler taking every move and one
//     limited to a call a second per player, and what that comes to at 20
//     moves a second each;
//   - how long a Chat() call takes whose handler never ends (`while true do
//     end`): the call time limit, not longer;
//   - the Lua memory a player takes: a mode's memory (after a full
//     collection) with no player and with N joined, whose join handler keeps
//     a few fields in player.data.
// Usage: orv_script_host_bench [--players N] [--rounds K]
//   K rounds of one move per player for each Moved() figure (default 500).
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
#include "scripting/host.h"
#include "scripting/sandbox.h"
#include "server/game_modes.h"

namespace orv::bench {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultPlayers = 200;
constexpr int kDefaultRounds = 500;
constexpr net::Millis kMoveEveryMs = 50;  // 20 moves a second per player, as the world load sends them
constexpr int kMovesPerSecond = 1000 / kMoveEveryMs;
constexpr int kStuckCalls = 5;            // Chat() calls timed with the stuck handler
constexpr net::Millis kMemoryTimerMs = 1000;
constexpr const char* kMemoryLine = "memory ";  // what the memory mode prints, then bytes

// The server as the host sees it: slots by id, a clock the benchmark sets,
// and what the modes ask for counted and otherwise dropped.
class StandInServer : public server::ServerActions {
 public:
  explicit StandInServer(int maxPlayers) : slots_(static_cast<std::size_t>(maxPlayers)) {}

  void SetNow(net::Millis now) { now_ = now; }
  // A player takes slot `id` and names itself "player<id>".
  void Seat(int id) {
    Slot& slot = slots_[static_cast<std::size_t>(id)];
    slot.used = true;
    slot.view = server::PlayerView{};
    slot.view.id = id;
    slot.view.name = "player" + std::to_string(id);
    slot.view.address = "127.0.0.1:" + std::to_string(40000 + id);
    slot.view.named = true;
    slot.view.connectedAtMs = now_;
  }
  // The server takes a move before it tells the modes.
  void Place(int id, float x, float y, float z) {
    server::PlayerView& view = slots_[static_cast<std::size_t>(id)].view;
    view.x = x;
    view.y = y;
    view.z = z;
    view.hasPosition = true;
  }
  long long chatsSent() const { return chatsSent_; }

  net::Millis Now() const override { return now_; }
  std::vector<server::PlayerView> Players() const override {
    std::vector<server::PlayerView> views;
    for (const Slot& slot : slots_) {
      if (slot.used) views.push_back(slot.view);
    }
    return views;
  }
  bool Player(int id, server::PlayerView* view) const override {
    if (!InUse(id)) return false;
    *view = slots_[static_cast<std::size_t>(id)].view;
    return true;
  }
  int MaxPlayers() const override { return static_cast<int>(slots_.size()); }
  bool SendChat(int id, const std::string&, const std::string&) override {
    ++chatsSent_;
    return InUse(id);
  }
  void SendChatToAll(const std::string&, const std::string&) override { ++chatsSent_; }
  void SendChatTo(const std::vector<int>&, const std::string&, const std::string&) override { ++chatsSent_; }
  bool Kick(int id, const std::string&, const std::string&) override { return Free(id); }
  bool Ban(int id, const std::string&, const std::string&) override { return Free(id); }
  bool Rename(int id, const std::string& name, std::string* given) override {
    if (!InUse(id)) return false;
    slots_[static_cast<std::size_t>(id)].view.name = name;
    if (given != nullptr) *given = name;
    return true;
  }
  void ConsoleLine(const std::string&) override {}
  void Record(const std::string&) override {}
  int AddBot(const std::string&) override { return -1; }  // the benchmark's modes add none
  bool MoveBot(int, float, float, float, bool) override { return false; }
  bool BotDuck(int, bool) override { return false; }
  bool BotJump(int) override { return false; }
  bool RemoveBot(int) override { return false; }

 private:
  struct Slot {
    bool used = false;
    server::PlayerView view;
  };
  bool InUse(int id) const {
    return id >= 0 && id < static_cast<int>(slots_.size()) && slots_[static_cast<std::size_t>(id)].used;
  }
  bool Free(int id) {
    if (!InUse(id)) return false;
    slots_[static_cast<std::size_t>(id)].used = false;
    return true;
  }

  std::vector<Slot> slots_;
  net::Millis now_ = 0;
  long long chatsSent_ = 0;
};

// A host with the modes of one folder, attached to its own stand-in server.
struct Rig {
  std::unique_ptr<StandInServer> server;
  std::ostringstream console;
  std::unique_ptr<server::GameModes> host;
  net::Millis now = 0;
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

// Starts a host on `modes` with `players` slots and seats and joins `joined` of them.
std::unique_ptr<Rig> StartRig(const fs::path& modes, const fs::path& data, int players, int joined) {
  auto rig = std::make_unique<Rig>();
  rig->server = std::make_unique<StandInServer>(players);
  scripting::HostSettings settings;
  settings.modesFolder = modes.string();
  settings.dataFolder = data.string();
  settings.console = &rig->console;
  rig->host = scripting::StartScriptHost(settings);
  rig->host->Attach(rig->server.get());
  for (int id = 0; id < joined; ++id) {
    rig->server->Seat(id);
    rig->host->Connected(id);
    rig->host->Named(id, true, "");
  }
  return rig;
}

// What a mode's scripts wrote to the console, for a run that went wrong.
void ReportConsole(const std::string& what, const Rig& rig) {
  const std::string text = rig.console.str();
  if (text.empty()) return;
  std::fprintf(stderr, "%s, the host's console:\n%s", what.c_str(), text.c_str());
}

// One Moved() per player per round, the clock a move's interval on each
// round; the mean time a call took, in nanoseconds.
double TimeMoves(Rig& rig, int players, int rounds) {
  std::int64_t totalNs = 0;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up, untimed
    rig.now += kMoveEveryMs;
    rig.server->SetNow(rig.now);
    rig.host->RunTimed(rig.now);
    const auto start = SteadyClock::now();
    for (int id = 0; id < players; ++id) {
      const float x = static_cast<float>(id % 20) * 10 + static_cast<float>(round % 50) * 0.25f;
      const float y = static_cast<float>(id / 20) * 10;
      rig.server->Place(id, x, y, 20);
      rig.host->Moved(id, x, y, 20, true);
    }
    if (round >= 0) totalNs += std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count();
  }
  return static_cast<double>(totalNs) / (static_cast<double>(rounds) * players);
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
  std::printf("Moved(): %d players joined, %d rounds of one move each (the clock %lld ms on per round)\n\n", players,
              rounds, static_cast<long long>(kMoveEveryMs));
  std::printf("| mode | ns per Moved() | %% of one core at %d moves/s per player |\n", kMovesPerSecond);
  std::printf("|---|---:|---:|\n");
  int failed = 0;
  int index = 0;
  for (const auto& c : cases) {
    const fs::path modes = root / ("moves" + std::to_string(index++));
    if (!WriteModes(modes, c.modes)) {
      std::fprintf(stderr, "cannot write the modes in %s\n", modes.string().c_str());
      return 1;
    }
    std::unique_ptr<Rig> rig = StartRig(modes, root / "data", players, players);
    const double ns = TimeMoves(*rig, players, rounds);
    const double corePercent = ns * players * kMovesPerSecond / 1e9 * 100;
    std::printf("| %s | %.0f | %.2f |\n", c.label, ns, corePercent);
    std::fflush(stdout);
    if (rig->console.str().find("rror") != std::string::npos) {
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

// The bytes the memory mode printed last; -1 when it printed none.
long long LastMemoryFigure(const std::string& console) {
  const std::size_t at = console.rfind(kMemoryLine);
  if (at == std::string::npos) return -1;
  return std::atoll(console.c_str() + at + std::string(kMemoryLine).size());
}

// The host's own "scripts" line(s) for the memory mode, as its console gives them.
std::string ScriptsAnswer(Rig& rig) {
  std::ostringstream out;
  rig.host->RunConsoleCommand("scripts", out);
  return out.str();
}

int RunMemory(const fs::path& root, int players) {
  const std::string mode =
      "on(\"join\", function(player)\n"
      "  local data = player.data\n"
      "  data.score, data.laps, data.best_ms = 0, 0, -1\n"
      "  data.joined_at = now()\n"
      "  data.tag = \"p\" .. player.id\n"
      "end)\n"
      "every(" + std::to_string(kMemoryTimerMs) + ", function()\n"
      "  collectgarbage(\"collect\")\n"
      "  print(string.format(\"" + kMemoryLine + "%d\", math.floor(collectgarbage(\"count\") * 1024)))\n"
      "end)\n";
  const fs::path modes = root / "memory";
  if (!WriteModes(modes, {{"memory", mode}})) return 1;
  std::unique_ptr<Rig> rig = StartRig(modes, root / "data", players, 0);
  const auto measure = [&rig]() {
    rig->now += kMemoryTimerMs;
    rig->server->SetNow(rig->now);
    rig->host->RunTimed(rig->now);
    return LastMemoryFigure(rig->console.str());
  };
  const long long empty = measure();
  const std::string emptyAnswer = ScriptsAnswer(*rig);
  for (int id = 0; id < players; ++id) {
    rig->server->Seat(id);
    rig->host->Connected(id);
    rig->host->Named(id, true, "");
  }
  const long long full = measure();
  const std::string fullAnswer = ScriptsAnswer(*rig);
  if (empty < 0 || full < 0) {
    ReportConsole("memory", *rig);
    return 1;
  }
  std::printf("\nLua memory of a mode whose join handler keeps five fields in player.data (after a full collection): "
              "%.1f KB with no player, %.1f KB with %d joined: %.0f bytes a player\n",
              static_cast<double>(empty) / 1024, static_cast<double>(full) / 1024, players,
              static_cast<double>(full - empty) / players);
  std::printf("\nThe host's \"scripts\" with no player:\n\n```\n%s```\n\nand with %d joined:\n\n```\n%s```\n",
              emptyAnswer.c_str(), players, fullAnswer.c_str());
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
    const bool valid = i + 1 < argc && ((arg == "--players" && ParsePositive(argv[i + 1], &players)) ||
                                        (arg == "--rounds" && ParsePositive(argv[i + 1], &rounds)));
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
