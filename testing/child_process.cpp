#include "testing/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace orv::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitPollMs = 10;       // how often a wait for the child's end looks again
constexpr int kFilePollMs = 10;       // how often a read of a growing output file looks again
constexpr int kMostInheritedFds = 1024;  // the default limit of open files
constexpr int kExecFailed = 127;      // as a shell reports a program it cannot run
constexpr std::size_t kChunkBytes = 4096;

int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs in the child between fork and exec: only calls that are safe there
// (no allocation: the parent may have other threads holding the heap's lock).
[[noreturn]] void BecomeProgram(char* const* argv, int in, int out, int err, int pinCpu) {
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // Nothing else of the parent's leaks in: an inherited socket would keep the
  // test's ports bound for as long as the child runs.
  for (int fd = STDERR_FILENO + 1; fd < kMostInheritedFds; ++fd) close(fd);
  if (pinCpu >= 0 && pinCpu < CPU_SETSIZE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(pinCpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  execvp(argv[0], argv);
  _exit(kExecFailed);
}

bool ReadChunk(int fd, std::string* to) {
  char chunk[kChunkBytes];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got <= 0) return false;
  to->append(chunk, static_cast<std::size_t>(got));
  return true;
}

// Waits up to timeoutMs for bytes on a pipe; false when none came or it ended.
bool ReadPipe(int fd, int timeoutMs, std::string* to) {
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, timeoutMs) > 0 && ReadChunk(fd, to);
}

}  // namespace

std::uint16_t FreeLoopbackPort(int socketType) {
  const int fd = socket(AF_INET, socketType, 0);
  if (fd < 0) return 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
    port = ntohs(at.sin_port);
  close(fd);
  return port;
}
std::uint16_t FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }
std::uint16_t FreeTcpPort() { return FreeLoopbackPort(SOCK_STREAM); }

std::vector<std::string> EmulatorWords(const std::string& emulator) {
  std::vector<std::string> words;
  std::istringstream split(emulator);
  for (std::string w; split >> w;) words.push_back(w);
  return words;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool ChildProcess::Start(const std::string& emulator, const std::vector<std::string>& args,
                         const std::string& input, bool keepInputOpen) {
  ChildOptions options;
  options.input = input;
  options.keepInputOpen = keepInputOpen;
  return Start(emulator, args, options);
}

bool ChildProcess::Start(const std::string& emulator, const std::vector<std::string>& args,
                         const ChildOptions& options) {
  std::vector<std::string> words = EmulatorWords(emulator);
  words.insert(words.end(), args.begin(), args.end());
  if (words.empty()) return false;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe(in) != 0) return false;
  if (options.outputFile.empty()) {
    if (pipe(out) != 0 || pipe(err) != 0) return false;
  } else {
    out[1] = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    out[0] = open(options.outputFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (out[0] < 0 || out[1] < 0) return false;
    outputFile_ = options.outputFile;
  }
  std::fflush(nullptr);  // the child must not write the parent's buffered output again
  pid_ = fork();
  if (pid_ == 0) BecomeProgram(argv.data(), in[0], out[1], err[1] >= 0 ? err[1] : out[1], options.pinCpu);
  close(in[0]);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (pid_ < 0) return false;
  if (!Write(options.input)) return false;
  if (!options.keepInputOpen) CloseInput();
  return true;
}

bool ChildProcess::ReadMore(int timeoutMs) {
  if (outputFile_.empty()) return ReadPipe(out_, timeoutMs, &outBuffer_);
  // A file has no writer to wait for: it is read again until the guard runs
  // out, or until the child has ended and nothing more is there.
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (ReadChunk(out_, &outBuffer_)) return true;
    if (pid_ <= 0 || Clock::now() >= end) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitCode_ = ExitCode(status);
      return ReadChunk(out_, &outBuffer_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFilePollMs));
  }
}

std::optional<std::string> ChildProcess::ReadLine(int guardMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    const std::size_t nl = outBuffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outBuffer_.substr(0, nl);
      outBuffer_.erase(0, nl + 1);
      return line;
    }
    const int left = MsLeft(end);
    if (left <= 0 || !ReadMore(left)) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix, int guardMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    std::optional<std::string> line = ReadLine(MsLeft(end));
    if (!line || line->rfind(prefix, 0) == 0) return line;
  }
}

bool ChildProcess::Write(const std::string& text) {
  return text.empty() ||
         (in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> ChildProcess::WaitExit(int guardMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitCode_ = ExitCode(status);
      break;
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
  }
  return exitCode_;
}

std::optional<int> ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0) return exitCode_;
  Signal(SIGTERM);
  if (std::optional<int> code = WaitExit(graceMs)) return code;
  Signal(SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  exitCode_ = ExitCode(status);
  return exitCode_;
}

std::string ChildProcess::RestOfOutput() {
  while (ReadMore(0)) {
  }
  std::string rest;
  rest.swap(outBuffer_);
  return rest;
}

std::string ChildProcess::ErrorOutput() {
  std::string all;
  if (outputFile_.empty()) {
    while (ReadPipe(err_, 0, &all)) {
    }
    return all;
  }
  const int fd = open(outputFile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  while (ReadChunk(fd, &all)) {
  }
  close(fd);
  return all;
}

}  // namespace orv::testing
