// orvgame: the game stand-in as a program. It lays out the chosen game
// version, loads a plug-in as the outside loader does, runs frames of the
// world with the player played from a script, records what the player saw,
// prints a line per notable event, then unloads the plug-in (or exits with it
// loaded). SIGTERM and SIGINT end the run after one more frame, its last, as
// the script's last frame would, so a test can close a game the way a player
// closes its window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "gamehost/game_host.h"
#include "gamehost/game_places.h"
#include "gamehost/game_session.h"
#include "gamehost/orvgame_options.h"
#include "platform/host_os.h"
#include "platform/stop_signals.h"

namespace gamehost {
namespace {

constexpr int kPollMs = 5;
// --end-scripts-on-pass: the game starts its scripts again this many frames later.
constexpr int kRestartAfterPassFrames = 10;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What has been reported so far, so that only changes are printed.
struct Seen {
  bool triggers = false;
  int foreign = 0;
  int gateLookups = 0;
  int lostScripts = 0;
  int idClashes = 0;
};

void ReportChanges(const GameHost& host, int frame, Seen* seen) {
  const bool triggers = host.TriggerScriptsRunning();
  if (triggers != seen->triggers && triggers) std::printf("frame %d: the trigger scripts run\n", frame);
  const int lookups = host.GateLookups();
  if (lookups != seen->gateLookups) std::printf("frame %d: the layer asked the gate natives\n", frame);
  const int foreign = host.ForeignThreadCount();
  if (foreign != seen->foreign) std::printf("frame %d: %d table entries run the layer's threads\n", frame, foreign);
  const int lost = host.LostScripts();
  if (lost != seen->lostScripts) std::printf("frame %d: %d scripts of the game lost so far\n", frame, lost);
  const int clashes = host.IdClashes();
  if (clashes != seen->idClashes) std::printf("frame %d: two table entries share a thread id\n", frame);
  *seen = {triggers, foreign, lookups, lost, clashes};
}

// Holds the frames until the layer's installer thread, which looks at the
// table every 100 ms of real time, has handed its hooking pass to the game
// (through a trigger script): the pass then runs in the next frame, so a
// whole-life run is the same frame for frame. False when it did not within
// the bound.
bool AwaitHookingPass(const GameHost& host, int frame, int boundMs) {
  int waited = 0;
  while (host.ForeignVirtualTables() == 0 && waited < boundMs) SleepMs(kPollMs), waited += kPollMs;
  if (host.ForeignVirtualTables() != 0) return true;
  std::printf("frame %d: no hooking pass of the layer within %d ms\n", frame, boundMs);
  return false;
}

// Ends all scripts once the layer has asked for its pass and before the game
// runs it: the pass must not hook anything into the ended game.
bool EndScriptsOnPass(GameHost& host, int frame, int boundMs) {
  if (!AwaitHookingPass(host, frame, boundMs)) return false;
  host.EndAllScripts();
  std::printf("frame %d: the game ended all scripts during the layer's pass\n", frame);
  return true;
}

// The plug-in's path as seen from the caller's directory, before the game
// moves to its own.
std::string PluginPath(const GameRun& run) {
  const std::string full = orv::platform::FullPathOf(run.plugin);
  return full.empty() ? run.plugin : full;
}

// The record file as seen from the caller's directory (it need not exist yet).
std::string RecordPath(const GameRun& run) { return orv::platform::AbsolutePathOf(run.record); }

// The script and the game's directory; false with a message when either fails.
bool Prepare(const GameRun& run, GameScript* script) {
  std::string error;
  if (!run.script.empty() && !LoadGameScript(run.script, script, &error)) {
    std::fprintf(stderr, "orvgame: %s\n", error.c_str());
    return false;
  }
  if (!run.dir.empty() && !orv::platform::ChangeDirectory(run.dir)) {
    std::fprintf(stderr, "orvgame: cannot enter the directory %s\n", run.dir.c_str());
    return false;
  }
  return true;
}

int RunGame(const GameRun& run) {
  const std::string pluginPath = PluginPath(run);
  const std::string recordPath = RecordPath(run);
  GameScript script;
  if (!Prepare(run, &script)) return 2;
  GameHost host(run.host);
  GameSession session(host, run.host.frameMs, run.world, script);
  std::string error;
  if (!recordPath.empty() && !session.OpenRecord(recordPath, &error)) {
    std::fprintf(stderr, "orvgame: %s\n", error.c_str());
    return 2;
  }
  std::printf("orvgame: game %s, image at 0x%lx\n", VersionName(run.host.version),
              static_cast<unsigned long>(host.ImageBase()));
  void* plugin = nullptr;
  if (!pluginPath.empty()) {
    plugin = host.LoadPlugin(pluginPath, &error);
    if (plugin == nullptr) {
      std::printf("orvgame: the plug-in %s did not load: %s\n", pluginPath.c_str(), error.c_str());
      return 1;
    }
    std::printf("orvgame: plug-in loaded: %s\n", pluginPath.c_str());
  }
  Seen seen;
  bool endedOnPass = false;
  int restartAfterPass = -1;
  const int frames = script.endFrame >= 0 ? script.endFrame : run.frames;
  for (int frame = 1; frame <= frames; ++frame) {
    if (frame == run.endScriptsAt) {
      host.EndAllScripts();
      std::printf("frame %d: the game ended all scripts\n", frame);
    }
    if (frame == run.restartScriptsAt || frame == restartAfterPass) {
      host.StartScripts();
      std::printf("frame %d: the game started its scripts again\n", frame);
    }
    const bool triggersBefore = seen.triggers;
    // A stop makes the next frame the last, which checks what the plug-in
    // left in the world.
    const bool stop = orv::platform::StopRequested();
    session.RunFrame(frame == frames || stop);
    ReportChanges(host, frame, &seen);
    if (plugin != nullptr && run.endScriptsOnPass && !endedOnPass && seen.triggers) {
      endedOnPass = true;
      if (EndScriptsOnPass(host, frame, run.awaitLayerMs)) restartAfterPass = frame + kRestartAfterPassFrames;
      ReportChanges(host, frame, &seen);
    } else if (plugin != nullptr && run.awaitLayerMs > 0 && seen.triggers && !triggersBefore) {
      AwaitHookingPass(host, frame, run.awaitLayerMs);
    }
    if (stop) {
      std::printf("frame %d: asked to stop\n", frame);
      break;
    }
    if (run.frameSleepMs > 0) SleepMs(run.frameSleepMs);
  }
  std::printf("orvgame: %d frames run\n", host.FrameCount());
  if (plugin != nullptr && run.exitWithPlugin) {
    // The host stays as it is (this frame never unwinds), as the game's image
    // stays mapped while a process's modules are detached at its end.
    std::printf("orvgame: exits with the plug-in loaded\n");
    std::fflush(stdout);
    std::exit(0);
  }
  if (plugin != nullptr) {
    host.UnloadPlugin(plugin);
    std::printf("orvgame: plug-in unloaded\n");
    // The game goes on: nothing of the layer may be left in its table.
    host.Frame();
    ReportChanges(host, host.FrameCount(), &seen);
  }
  return 0;
}

}  // namespace
}  // namespace gamehost

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread starts: the plug-ins' threads inherit the mask.
  orv::platform::BlockStopSignals();
  gamehost::GameRun run;
  const orv::cli::Result parsed = gamehost::ParseGameRun(argc, argv, &run);
  if (parsed.outcome != orv::cli::Outcome::Run) {
    return orv::cli::Finish(parsed, "orvgame", gamehost::GameRunUsage(), std::cout, std::cerr);
  }
  return gamehost::RunGame(run);
}
