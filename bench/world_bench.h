// The benchmark's world tables: the relays under N players in a world
// (bench/world_load.h), with the distance relay off and on, and the overload
// run, where the relay shares its core with a busy process of the benchmark.
//
// Threading: each function runs on the calling thread and prints Markdown.
#pragma once

#include <string>
#include <vector>

#include "bench/world_load.h"

namespace orv::bench {

struct WorldBenchOptions {
  std::string server;  // orvaned
  std::string bare;    // the bare ENet relay
  std::vector<int> sizes{32, 64, 128, 200};
  int rate = 20;          // moves a second per player
  int seconds = 10;
  float near = 100;       // world units, for --near and for the figures
  int processes = 0;      // load generator processes; 0: one per 50 players
  bool pin = true;        // relay on core 0, generator on core 1
  int overloadPlayers = 32;
  int overloadRate = 150;
  // The game modes' run (bench/scripts_bench.h): the modes folder race and
  // tag are taken from, how many players, how many rounds of its setups.
  std::string gameModes = "gamemodes";
  int scriptsPlayers = kWorldMaxPlayers;
  int scriptsRounds = 3;
};

// The world load's settings for one run of `players` at `rate` moves a
// second, as every table of these runs them: a fresh free port, the
// generator processes and their core.
WorldConfig WorldRunConfig(const WorldBenchOptions& options, int players, int rate);

// One table: per N, the bare relay, orvaned, and orvaned --near. 0: all ran.
int RunWorldBench(const WorldBenchOptions& options);

// The overload table: the bare relay and orvaned, each sharing its core with
// a busy process for the run. 0: both ran.
int RunOverloadBench(const WorldBenchOptions& options);

}  // namespace orv::bench
