// For tests and benchmarks: starts one of the project's programs as a child
// process (through the build's emulator prefix when it has one), feeds its
// standard input, and reads its standard output line by line; finds a free
// UDP port on the loopback for such a program.
//
// Ownership: a ChildProcess owns the child; its destructor kills (SIGKILL) and
// reaps a child that is still running. Threading: one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

// A port of `socketType` (SOCK_DGRAM, SOCK_STREAM) on the loopback that was
// free a moment ago; 0 when none was had.
inline std::uint16_t FreeLoopbackPort(int socketType) {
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
inline std::uint16_t FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }
inline std::uint16_t FreeTcpPort() { return FreeLoopbackPort(SOCK_STREAM); }

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  // emulator: words to put in front of the program ("" when none); input is
  // written to the child's standard input, which is then closed unless
  // keepInputOpen (then Write adds more and CloseInput ends it).
  bool Start(const std::string& emulator, const std::vector<std::string>& args,
             const std::string& input = "", bool keepInputOpen = false) {
    std::vector<std::string> words;
    std::istringstream split(emulator);
    for (std::string w; split >> w;) words.push_back(w);
    words.insert(words.end(), args.begin(), args.end());
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // Nothing else of the test's leaks in: an inherited socket would keep
      // the test's ports bound for as long as the child runs.
      for (int fd = STDERR_FILENO + 1; fd < kMostInheritedFds; ++fd) close(fd);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    if (!Write(input)) return false;
    if (!keepInputOpen) CloseInput();
    out_ = out[0];
    err_ = err[0];
    return pid_ > 0;
  }

  // The next line of standard output without its "\n"; empty when the guard
  // runs out or the output ends first.
  std::optional<std::string> ReadLine(int guardMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
    for (;;) {
      const std::size_t nl = outBuffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = outBuffer_.substr(0, nl);
        outBuffer_.erase(0, nl + 1);
        return line;
      }
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || !ReadSome(out_, left, &outBuffer_)) return std::nullopt;
    }
  }

  // Writes to the child's standard input while it is open.
  bool Write(const std::string& text) {
    return text.empty() || (in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // The exit code (or 128 + signal number); empty when the guard runs out.
  std::optional<int> WaitExit(int guardMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
    }
    return std::nullopt;
  }

  // Everything still unread on standard output (after the child ended).
  std::string RestOfOutput() {
    while (ReadSome(out_, 0, &outBuffer_)) {
    }
    std::string rest;
    rest.swap(outBuffer_);
    return rest;
  }
  // Everything written to standard error (after the child ended).
  std::string ErrorOutput() {
    std::string all;
    while (ReadSome(err_, 0, &all)) {
    }
    return all;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kExitPollMs = 10;
  static constexpr int kMostInheritedFds = 1024;  // the default limit of open files

  static bool ReadSome(int fd, int timeoutMs, std::string* to) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    to->append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
};

}  // namespace orv::testing
