/*
 * Gathers what the benchmark's tables state about the machine, the load average and CPU model read
 * from /proc, and the local time, and prints the Markdown row and standard-error line for a run
 * that failed.
 */
#include "bench/bench_report.h"

#include <cstdio>
#include <ctime>
#include <fstream>

namespace orv::bench {

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The name is taken from two characters past the colon, skipping the ": " that separates it.
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

std::string LocalTimeText(const char* format) {
  char text[32];
  const std::time_t now = std::time(nullptr);
  // strftime returns 0 when the text does not fit the 32 bytes, so an overlong format yields an
  // empty string.
  if (std::strftime(text, sizeof text, format, std::localtime(&now)) == 0) return {};
  return text;
}

void PrintFailedRow(const std::vector<std::string>& leadCells, std::size_t columns, const std::string& who,
                    const std::string& error) {
  std::string row = "|";
  for (const std::string& cell : leadCells) row += " " + cell + " |";
  row += " failed |";
  // With 9 columns and 2 lead cells, "failed" fills the third and this loop adds the 6 empty cells
  // that remain.
  for (std::size_t cell = leadCells.size() + 1; cell < columns; ++cell) row += " |";
  std::printf("%s\n", row.c_str());
  std::fprintf(stderr, "%s failed: %s\n", who.c_str(), error.c_str());
  std::fflush(stdout);
}

}  // namespace orv::bench
