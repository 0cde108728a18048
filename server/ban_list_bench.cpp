// orv_ban_bench: what a large ban file costs the server. Writes a file of N
// bans (default 100,000) in a folder of its own, then times, on this machine:
//   load_ms         reading it at start-up (BanList::Load, before the loop runs)
//   reload_read_ms  a reload's reading, on the list's worker beside the loop
//   take_ms         the loop's part of that reload: taking the finished list
//   save_ms         one "ban" on such a list (the whole file is written again)
// and prints them on one line: "figures bans=N load_ms=... ...".
// Usage: orv_ban_bench [N]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "server/ban_list.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kDefaultBans = 100000;
constexpr long kMostBans = 1 << 24;  // distinct addresses under 10.0.0.0/8
constexpr int kReadGuardMs = 600000;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void WriteBans(const std::string& path, long count) {
  std::ofstream out(path, std::ios::binary);
  for (long k = 0; k < count; ++k) {
    out << "10." << ((k >> 16) & 255) << "." << ((k >> 8) & 255) << "." << (k & 255)
        << "  2026-12-17T11:40:05Z  filler ban number " << k << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  long count = kDefaultBans;
  if (argc > 2 || (argc == 2 && !orv::cli::ReadDecimal(argv[1], 1, kMostBans, &count))) {
    std::fprintf(stderr, "usage: orv_ban_bench [N]   (N bans, 1 to %ld; default %ld)\n", kMostBans, kDefaultBans);
    return orv::cli::kExitBadArguments;
  }
  char pattern[] = "/tmp/orv-ban-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string path = dir + "/bans";
  WriteBans(path, count);

  orv::server::BanList bans(path);
  std::vector<std::string> problems;
  Clock::time_point start = Clock::now();
  const bool loaded = bans.Load(&problems);
  const double loadMs = MsSince(start);

  start = Clock::now();
  bans.StartReload();
  const bool read = bans.WaitForRead(kReadGuardMs);
  const double readMs = MsSince(start);
  orv::server::ReloadOutcome outcome;
  start = Clock::now();
  const bool taken = bans.FinishReload(&outcome);
  const double takeMs = MsSince(start);

  std::string error;
  start = Clock::now();
  const bool saved = bans.Add(0x0100000b, "one more", 0, &error);  // 11.0.0.1
  const double saveMs = MsSince(start);
  std::filesystem::remove_all(dir);

  if (!loaded || !read || !taken || !saved || bans.bans().size() != static_cast<std::size_t>(count) + 1) {
    std::fprintf(stderr, "orv_ban_bench: the list did not load, reload and save as it should %s\n", error.c_str());
    return 1;
  }
  std::printf("figures bans=%ld load_ms=%.1f reload_read_ms=%.1f take_ms=%.3f save_ms=%.1f\n", count, loadMs, readMs,
              takeMs, saveMs);
  return 0;
}
