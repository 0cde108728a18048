// The command line of orvgame, the stand-in game as a program.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "gamehost/game_host.h"
#include "gamehost/world.h"

namespace gamehost {

struct GameRun {
  HostOptions host;
  std::string plugin;         // --plugin PATH; empty: none
  int frames = 300;           // --frames N
  int endScriptsAt = -1;      // --end-scripts-at F: before frame F the game ends all scripts; -1 never
  int restartScriptsAt = -1;  // --restart-scripts-at F: before frame F it starts them again; -1 never
  int awaitLayerMs = 5000;    // --await-layer-ms: once the trigger scripts run, the frames hold
                              // until the layer has asked for its hooking pass, at most this
                              // long; 0 never (scripts start and end while the installer works)
  int frameSleepMs = 2;       // --frame-sleep-ms: real time between frames
  bool endScriptsOnPass = false;  // --end-scripts-on-pass: once the trigger scripts run, the game
                                  // ends all scripts the moment the layer has asked for its first
                                  // pass, and starts them again kRestartAfterPassFrames frames later
  bool exitWithPlugin = false;     // --exit-with-plugin: at the run's end the process exits with the
                                  // plug-in still loaded (the modules' detach runs at exit, as when
                                  // the game's window is closed) instead of unloading it first
  // --churn-life STEPS: each frame the game starts a script that ends itself (host.churnLifeSteps)
  WorldOptions world;         // --player-id, --start, --on-screen-distance, --without-native
  std::string script;         // --script FILE: the player's input; empty: none
  std::string record;         // --record FILE: what the player saw, a JSON line per frame; empty: none
  std::string dir;            // --dir DIR: the game's current directory (where "mp.ini" is read); empty: the caller's
};

// Parses argv[1..argc-1] into *run (which keeps its values for options not
// given). An error names the offending option: an unknown option, a missing
// value, a value out of range or a native the world does not have.
orv::cli::Result ParseGameRun(int argc, const char* const* argv, GameRun* run);

// The text --help prints.
std::string GameRunUsage();

}  // namespace gamehost
