// The game modes' cost in a world: orvaned --near under the world load
// (bench/world_load.h; 200 players at 20 moves a second by default) without
// game modes, with the shipped modes race and tag, and with a mode whose
// move handler takes every move; its relay CPU and near latency against the
// run without modes. The three run in turn, scriptsRounds times; the verdict
// takes each setup's median figures of its rounds: on a machine shared with
// other work one round's near p99 can be several times another's.
//
// The runs' folders (the modes, a data folder per run) are made at run time
// in a temporary folder that is removed afterwards; race and tag are copied
// from WorldBenchOptions::gameModes, so a modes folder with nothing else in
// it is what orvaned loads.
//
// Threading: runs on the calling thread and prints Markdown.
#pragma once

#include "bench/world_bench.h"

namespace orv::bench {

// The targets: a scripted run against the run without game modes.
constexpr double kScriptsCpuFactor = 1.15;      // relay CPU
constexpr double kScriptsNearP99Factor = 1.2;   // near p99 latency

// The table of every round, the verdict table, then what orvaned's console
// "scripts" said at the end of each scripted setup's last round. 0: every run
// ran with its modes loaded and met the targets.
int RunScriptsBench(const WorldBenchOptions& options);

}  // namespace orv::bench
