// What a mode's move handler costs the server: 200 players moving 20 times a
// second, every move through a handler that reads the player and through 20
// areas. Prints the time per move and the share of one core it takes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "scripting/fake_server.h"
#include "scripting/host.h"

namespace {

// kAreas must match the 20 spheres kMain makes, since it sets both the range of x below and the
// printed count.
constexpr int kPlayers = 200;
constexpr int kMovesPerSecond = 20;
constexpr int kSeconds = 10;
constexpr int kAreas = 20;

// Twenty spheres of radius 10 at x = 100, 200, ... 2000 on the x axis; the move handler reads the
// position and writes p.data, and enter records the area's id.
const char* const kMain = R"(
  local moved, far = 0, 0
  for i = 1, 20 do area.sphere(i * 100, 0, 0, 10) end
  on("move", function(p, x, y, z)
    moved = moved + 1
    if x * x + y * y > 250000 then far = far + 1 end
    p.data.last = x
  end)
  on("enter", function(p, a) p.data.area = a.id end)
)";

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The clock stamp gives each run a folder of its own under the temp directory.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path folder = fs::temp_directory_path() / ("orv-host-bench-" + std::to_string(stamp));
  fs::create_directories(folder / "modes" / "race");
  std::ofstream(folder / "modes" / "race" / "main.lua") << kMain;

  orv::scripting::HostSettings settings;
  settings.modesFolder = (folder / "modes").string();
  settings.dataFolder = (folder / "data").string();
  orv::scripting::fake::FakeServer server;
  auto host = orv::scripting::StartScriptHost(settings);
  server.modes = host.get();
  host->Attach(&server);
  // Raised before the joins so all 200 players fit.
  server.maxPlayers = kPlayers;
  for (int i = 0; i < kPlayers; ++i) server.Join("Player" + std::to_string(i));

  // 200 players * 20 moves/s * 10 s = 40000 moves.
  const int moves = kPlayers * kMovesPerSecond * kSeconds;
  const auto start = std::chrono::steady_clock::now();
  for (int step = 0; step < kMovesPerSecond * kSeconds; ++step) {
    for (int id = 0; id < kPlayers; ++id) {
      // x walks 0..2099 (kAreas * 100 + 100 = 2100), so players pass in and out of every sphere;
      // e.g. step 0, id 8 gives x = 104, inside the sphere at 100.
      const float x = static_cast<float>((step * 7 + id * 13) % (kAreas * 100 + 100));
      server.Move(id, x, 0, 0);
    }
    // Each step is 50 ms of server clock (1000 / 20); RunTimed lets the host run timers and fill
    // areas.
    server.now += 1000 / kMovesPerSecond;
    host->RunTimed(server.now);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perMove = seconds / moves * 1e6;
  std::printf("%d moves through a Lua handler and %d areas: %.2f us a move; %d players at %d moves/s take %.1f%% of a core\n",
              moves, kAreas, perMove, kPlayers, kMovesPerSecond, perMove * kPlayers * kMovesPerSecond / 1e4);
  // The host is destroyed before its folder is removed.
  host.reset();
  fs::remove_all(folder);
  return 0;
}
