// What the benchmark's tables have in common: what they state about the
// machine they ran on, how a failed run shows, and how the benchmark shares
// the machine's cores between relay and players.
//
// Threading: any thread may call these; a table is printed by one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orv::bench {

constexpr int kRelayCpu = 0;      // pinned, the relay gets one core...
constexpr int kGeneratorCpu = 1;  // ...and the players the other

// The first field of /proc/loadavg: how busy the machine is; "unknown" when
// it cannot be read.
std::string LoadAverage();

// The processor's model name from /proc/cpuinfo; "unknown CPU" when absent.
std::string CpuModel();

// The local time now, in strftime's `format` (at most 31 characters).
std::string LocalTimeText(const char* format);

// The row of a Markdown table with `columns` columns for a run that failed:
// `leadCells` (what names the run), "failed", empty cells to the end; then
// "<who> failed: <error>" on standard error. Flushes the row.
void PrintFailedRow(const std::vector<std::string>& leadCells, std::size_t columns, const std::string& who,
                    const std::string& error);

}  // namespace orv::bench
