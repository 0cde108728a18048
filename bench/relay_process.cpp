/*
 * Runs orvaned as a child process with its output going to a temporary log file, and offers /proc
 * readings of a process's CPU time and wake-ups, plus CPU pinning of the calling thread. Start
 * spawns the relay and blocks in WaitReady until a line ends with "port N". After that, callers
 * can read pid and OutputTail, or use AskThenQuit to send one console command and gather the
 * reply. Stop, also run by the destructor and on every failed start, stops the child and deletes
 * the log, so any output tail must be read before it.
 */
#include "bench/relay_process.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace orv::bench {
namespace {

constexpr std::size_t kTailBytes = 2000;
constexpr const char* kStoppedLine = "Server stopped";  // orvaned's last line
constexpr int kStatFirstFieldAfterName = 3;  // /proc/<pid>/stat: fields after "(comm)" start at 3
constexpr int kStatUtimeField = 14;           // then stime at 15, both in clock ticks

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::int64_t ProcessCpuTimeNs(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold spaces and parentheses; the fields follow its last ')'.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string skipped;
  // Skips fields 3 through 13, eleven fields, so the next two reads are utime (field 14) and stime
  // (field 15).
  for (int field = kStatFirstFieldAfterName; field < kStatUtimeField; ++field) fields >> skipped;
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return -1;
  // Converts clock ticks to nanoseconds: at 100 ticks per second, each tick is 10,000,000 ns, so
  // 250 ticks give 2,500,000,000 ns.
  return (utime + stime) * (1000000000LL / ticksPerSecond);
}

// Counts wake-ups as voluntary plus nonvoluntary context switches, summed over every thread under
// /proc/<pid>/task; returns -1 only when that directory cannot be opened.
std::int64_t ProcessWakeUps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  std::int64_t total = 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(dir);
  return total;
}

// Affinity mask 0 means the calling thread, so this pins the caller, not the relay; out-of-range
// CPUs return false without any system call.
bool PinToCpu(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

RelayProcess::RelayProcess() = default;
RelayProcess::~RelayProcess() { Stop(); }

bool RelayProcess::Start(const std::string& program, std::uint16_t port, int cpu, std::string* error) {
  return Start(program, port, cpu, {}, error);
}

bool RelayProcess::Start(const std::string& program, std::uint16_t port, int cpu,
                         const std::vector<std::string>& extra, std::string* error) {
  char pathTemplate[] = "/tmp/orv_bench_relay_XXXXXX";
  const int logFd = mkstemp(pathTemplate);
  if (logFd < 0) {
    *error = std::string("cannot create a log file: ") + std::strerror(errno);
    return false;
  }
  // Only the unique name is kept; the child writes its output to that path.
  close(logFd);
  logPath_ = pathTemplate;
  testing::ChildOptions options;
  options.outputFile = logPath_;
  options.pinCpu = cpu;
  // The child's input stays open only if keepConsoleOpen_ was set, and AskThenQuit writes commands
  // through it.
  options.keepInputOpen = keepConsoleOpen_;
  std::vector<std::string> args = {program, "--port", std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  process_ = std::make_unique<testing::ChildProcess>();
  if (!process_->Start("", args, options)) {
    *error = std::string("cannot start ") + program + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  if (WaitReady(port, error)) return true;
  *error += "; its output:\n" + OutputTail();
  Stop();
  return false;
}

pid_t RelayProcess::pid() const { return process_ ? process_->pid() : -1; }

bool RelayProcess::WaitReady(std::uint16_t port, std::string* error) {
  const std::string portText = "port " + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is clamped at 0 so a late read still gets one non-waiting try; a null
    // line means timeout or end of output.
    const std::optional<std::string> line = process_->ReadLine(static_cast<int>(std::max<long long>(left.count(), 0)));
    if (!line) break;
    if (EndsWith(*line, portText)) return true;
  }
  // A zero-wait exit check tells an early exit apart from silence until the deadline.
  if (process_->WaitExit(0)) {
    *error = "the relay ended before it listened";
  } else {
    *error = "the relay did not say it listens at " + portText + " within " + std::to_string(kReadyTimeoutMs) + " ms";
  }
  return false;
}

std::string RelayProcess::AskThenQuit(const std::string& command) {
  if (!process_) return {};
  // Draining first leaves only output produced after the command for the answer.
  process_->RestOfOutput();  // what the relay printed so far is not part of the answer
  process_->Write(command + "\nquit\n");
  process_->CloseInput();
  process_->WaitExit(kStopTimeoutMs);
  std::istringstream lines(process_->RestOfOutput());
  std::string answer;
  for (std::string line; std::getline(lines, line);) {
    if (line != kStoppedLine) answer += line + "\n";
  }
  Stop();
  return answer;
}

std::string RelayProcess::OutputTail() const {
  if (logPath_.empty()) return {};
  const std::string text = ReadFile(logPath_);
  // Returns at most the last 2000 bytes, the part most likely to show why the relay failed.
  return text.size() <= kTailBytes ? text : text.substr(text.size() - kTailBytes);
}

void RelayProcess::Stop() {
  if (process_) process_->Stop(kStopTimeoutMs);
  process_.reset();
  // Clearing the path after unlinking makes later calls to Stop or OutputTail do nothing with the
  // file.
  if (!logPath_.empty()) {
    unlink(logPath_.c_str());
    logPath_.clear();
  }
}

}  // namespace orv::bench
