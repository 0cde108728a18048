// The operators' panel under the world load: orvaned with N players in the
// world (bench/world_load.h) and its status port open, measured with 0, 1 and
// 10 pages holding /api/stream (the admin token, read as fast as it comes),
// then with bad input on the status port while the same load runs: more
// streams than are let in, streams whose client never reads, a body far over
// the limit, a token with NUL bytes, heads trickled a byte at a time.
//
// Threading: RunPanelBench runs on the calling thread (and threads of its own
// for the pages and the bad input, ended before it returns); prints Markdown.
#pragma once

#include "bench/world_bench.h"

namespace orv::bench {

// Both tables; the players are o.scriptsPlayers at o.rate with --near o.near.
// 0: every run went through and orvaned answered after each.
int RunPanelBench(const WorldBenchOptions& o);

}  // namespace orv::bench
