// The relay under measurement as a child process (testing/child_process.h):
// started on a port (orv::testing::FreeUdpPort finds one), watched until it
// says it listens, asked for its CPU time, and stopped.
//
// Threading: a RelayProcess belongs to the thread that started it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {
class ChildProcess;
}

namespace orv::bench {

// User plus system CPU time of every thread of process `pid` so far, in
// nanoseconds (clock-tick resolution); -1 when /proc/<pid>/stat is unreadable.
std::int64_t ProcessCpuTimeNs(pid_t pid);

// Context switches (voluntary and not) of every thread of process `pid` so
// far: how often it woke; -1 when /proc/<pid>/task is unreadable.
std::int64_t ProcessWakeUps(pid_t pid);

// Pins the calling process to one CPU; false when the CPU does not exist or the
// kernel refuses.
bool PinToCpu(int cpu);

class RelayProcess {
 public:
  RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;
  ~RelayProcess();  // Stop()

  // Runs `program --port <port>`, pinned to `cpu` when cpu >= 0, with its output
  // going to a temporary log file, and waits until a line of that output names
  // the port (both relays print one when they listen). False, with the reason
  // and the end of the program's output in *error, when it cannot be started,
  // exits or stays silent for kReadyTimeoutMs; the process is then stopped.
  bool Start(const std::string& program, std::uint16_t port, int cpu, std::string* error);
  // The same with further arguments after the port (for example "--near 100").
  bool Start(const std::string& program, std::uint16_t port, int cpu, const std::vector<std::string>& extra,
             std::string* error);

  // Keeps the relay's standard input (orvaned's console) open for
  // AskThenQuit; call before Start.
  void KeepConsoleOpen() { keepConsoleOpen_ = true; }
  // Writes `command` and then "quit" to the console of a relay started with
  // KeepConsoleOpen, waits until it ends (at most kStopTimeoutMs) and returns
  // the lines it printed after them, without its own "Server stopped"; the
  // relay is stopped then. Empty when no relay runs.
  std::string AskThenQuit(const std::string& command);

  // The running relay's process id; -1 when none runs.
  pid_t pid() const;
  // The last lines of the program's output, for reports of a failed run.
  std::string OutputTail() const;

  // SIGTERM, then SIGKILL if it has not ended after kStopTimeoutMs; reaps it and
  // removes the log file. Does nothing when not running.
  void Stop();

  static constexpr int kReadyTimeoutMs = 5000;
  static constexpr int kStopTimeoutMs = 3000;

 private:
  bool WaitReady(std::uint16_t port, std::string* error);

  std::unique_ptr<testing::ChildProcess> process_;
  std::string logPath_;
  bool keepConsoleOpen_ = false;
};

// Starts `program` on `port` as RelayProcess::Start does, runs `load(pid)`
// against it and stops it. The result is `load`'s; when the relay does not
// start, a failed Result (ok false) with Start's reason; when the load fails,
// its error followed by the relay's last lines. Result has `ok` and `error`.
template <typename Result, typename Load>
Result MeasureRelay(const std::string& program, std::uint16_t port, int cpu, const std::vector<std::string>& extra,
                    Load load) {
  Result result;
  RelayProcess relay;
  if (!relay.Start(program, port, cpu, extra, &result.error)) return result;
  result = load(relay.pid());
  if (!result.ok) result.error += "; relay output:\n" + relay.OutputTail();
  relay.Stop();
  return result;
}

}  // namespace orv::bench
