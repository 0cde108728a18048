#include "bench/relay_process.h"

#include "server/test_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv::bench {
namespace {

constexpr int kPollIntervalMs = 10;
constexpr std::size_t kTailBytes = 2000;
constexpr int kStatFirstFieldAfterName = 3;  // /proc/<pid>/stat: fields after "(comm)" start at 3
constexpr int kStatUtimeField = 14;           // then stime at 15, both in clock ticks

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

[[noreturn]] void RunChild(const std::string& program, std::uint16_t port, int cpu,
                           const std::vector<std::string>& extra, int logFd) {
  dup2(logFd, STDOUT_FILENO);
  dup2(logFd, STDERR_FILENO);
  close(logFd);
  if (cpu >= 0) PinToCpu(cpu);
  const std::string portText = std::to_string(port);
  std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                             const_cast<char*>(portText.c_str())};
  for (const std::string& arg : extra) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  _exit(127);
}

}  // namespace

std::uint16_t FindFreeUdpPort() { return orv::testing::FreeUdpPort(); }

std::int64_t ProcessCpuTimeNs(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold spaces and parentheses; the fields follow its last ')'.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string skipped;
  for (int field = kStatFirstFieldAfterName; field < kStatUtimeField; ++field) fields >> skipped;
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return -1;
  return (utime + stime) * (1000000000LL / ticksPerSecond);
}

std::int64_t ProcessWakeUps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  std::int64_t total = 0;
  while (const dirent* entry = readdir(dir)) {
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

bool PinToCpu(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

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
  logPath_ = pathTemplate;
  std::fflush(nullptr);  // the child must not write our buffered output again
  pid_ = fork();
  if (pid_ == 0) RunChild(program, port, cpu, extra, logFd);
  close(logFd);
  if (pid_ < 0) {
    *error = std::string("cannot fork: ") + std::strerror(errno);
    unlink(logPath_.c_str());
    return false;
  }
  if (WaitReady(port, error)) return true;
  *error += "; its output:\n" + OutputTail();
  Stop();
  return false;
}

bool RelayProcess::WaitReady(std::uint16_t port, std::string* error) {
  const std::string portText = "port " + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(logPath_).find(portText) != std::string::npos) return true;
    if (Exited(pid_)) {
      pid_ = -1;
      *error = "the relay ended before it listened";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  }
  *error = "the relay did not say it listens at " + portText + " within " +
           std::to_string(kReadyTimeoutMs) + " ms";
  return false;
}

std::string RelayProcess::OutputTail() const {
  if (logPath_.empty()) return {};
  const std::string text = ReadFile(logPath_);
  return text.size() <= kTailBytes ? text : text.substr(text.size() - kTailBytes);
}

void RelayProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    bool ended = Exited(pid_);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
      ended = Exited(pid_);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (!logPath_.empty()) {
    unlink(logPath_.c_str());
    logPath_.clear();
  }
}

}  // namespace orv::bench
