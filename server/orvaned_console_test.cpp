// orvaned in the background of a terminal, as a shell's `orvaned &` leaves
// it: it serves on and is never stopped for reading its console; brought to
// the foreground, it reads what was typed meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bot/bot_client.h"
#include "cli/line_reader.h"
#include "net/transport.h"
#include "testing/child_process.h"

namespace {

constexpr int kGuardMs = 10000;     // hang guard; the emulator may start programs slowly
constexpr int kShellLookMs = 20;    // how often the stand-in shell looks for a request and a change
constexpr int kMostInheritedFds = 1024;
constexpr int kExecFailed = 127;
const std::string kServer = std::string(ORV_BUILD_DIR) + "/server/orvaned";

// What the stand-in shell saw of the program (waitpid with WUNTRACED).
struct Change {
  char kind;  // 'S' stopped (code: the signal), 'X' ended (code: exit code, or 128 + signal)
  int code;
};

// Runs in the shell process between fork and exec, and in the shell itself:
// only calls that are safe after a fork of a process with threads.
[[noreturn]] void RunProgram(int tty, int out, char* const* argv) {
  setpgid(0, 0);
  dup2(tty, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  for (int fd = STDERR_FILENO + 1; fd < kMostInheritedFds; ++fd) close(fd);
  execvp(argv[0], argv);
  _exit(kExecFailed);
}

// A session on the terminal's slave side, led by this process as a job-control
// shell would: the program runs in a process group of its own, in the
// background; a byte on `control` gives it the foreground (`fg`), the end of
// `control` kills it. Each stop and the end go to `report`.
[[noreturn]] void LeadSession(const char* slave, int out, int report, int control, char* const* argv) {
  setsid();
  const int tty = open(slave, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(kExecFailed);
  const pid_t program = fork();
  if (program == 0) RunProgram(tty, out, argv);
  setpgid(program, program);  // as the child does: whichever runs first
  if (write(report, &program, sizeof program) != sizeof program) _exit(kExecFailed);
  for (;;) {
    pollfd request{control, POLLIN, 0};
    if (poll(&request, 1, kShellLookMs) > 0) {
      char byte = 0;
      if (read(control, &byte, 1) == 1) {
        tcsetpgrp(tty, program);
      } else {
        kill(program, SIGKILL);
        control = -1;  // poll ignores it from now on
      }
    }
    int status = 0;
    if (waitpid(program, &status, WNOHANG | WUNTRACED) != program) continue;
    const Change change = WIFSTOPPED(status) ? Change{'S', WSTOPSIG(status)}
                          : WIFEXITED(status) ? Change{'X', WEXITSTATUS(status)}
                                              : Change{'X', 128 + WTERMSIG(status)};
    if (write(report, &change, sizeof change) != sizeof change || change.kind == 'X') _exit(0);
  }
}

// A pseudo-terminal with a program in the background of its session, and the
// stand-in shell that leads the session.
class BackgroundJob {
 public:
  ~BackgroundJob() {
    if (program_ > 0) kill(program_, SIGKILL);
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    for (int fd : {master_, output_, report_, control_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> words = orv::testing::EmulatorWords(ORV_TEST_EMULATOR);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    const std::string slave = ptsname(master_);
    int out[2], report[2], control[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return false;
    std::fflush(nullptr);
    shell_ = fork();
    if (shell_ == 0) LeadSession(slave.c_str(), out[1], report[1], control[0], argv.data());
    close(out[1]);
    close(report[1]);
    close(control[0]);
    output_ = out[0];
    report_ = report[0];
    control_ = control[1];
    reader_ = std::make_unique<orv::cli::LineReader>(output_);
    return shell_ > 0 && Await(&program_, kGuardMs);
  }

  // What is typed on the terminal.
  bool Type(const std::string& text) {
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  bool BringToForeground() { return write(control_, "f", 1) == 1; }

  // The next stop or end of the program; nothing when none came within guardMs.
  std::optional<Change> NextChange(int guardMs) {
    Change change{};
    if (!Await(&change, guardMs)) return std::nullopt;
    if (change.kind == 'X') program_ = -1;
    return change;
  }

  // The program's next line of output; nothing when the guard runs out first.
  std::optional<std::string> ReadLine(int guardMs) {
    std::string line;
    using orv::cli::LineReader;
    return reader_->Next(guardMs, &line) == LineReader::Result::Line ? std::optional<std::string>(line)
                                                                     : std::nullopt;
  }

  // Reads lines until one is `wanted`; false when the guard runs out first.
  bool WaitForLine(const std::string& wanted) {
    for (std::optional<std::string> line; (line = ReadLine(kGuardMs));) {
      if (*line == wanted) return true;
    }
    return false;
  }

 private:
  template <typename T>
  bool Await(T* value, int guardMs) {
    pollfd ready{report_, POLLIN, 0};
    return poll(&ready, 1, guardMs) > 0 && read(report_, value, sizeof *value) == sizeof *value;
  }

  int master_ = -1;
  int output_ = -1;
  int report_ = -1;
  int control_ = -1;
  pid_t shell_ = -1;
  pid_t program_ = -1;
  std::unique_ptr<orv::cli::LineReader> reader_;
};

std::uint16_t FreePort() {
  std::unique_ptr<orv::net::Peer> probe = orv::net::Peer::Create();
  if (!probe->Startup(1, 0)) return 0;
  return probe->GetLocalPort();
}

TEST(OrvanedConsole, InTheBackgroundOfATerminalItServesOnAndReadsTheConsoleOnceInTheForeground) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  BackgroundJob job;
  ASSERT_TRUE(job.Start({kServer, "--port", std::to_string(port)}));
  ASSERT_TRUE(job.WaitForLine("Max players is 32"));

  // Typed while the server is in the background: the line is the shell's
  // until the server has the foreground.
  ASSERT_TRUE(job.Type("quit\n"));
  for (const char* name : {"first", "second"}) {
    orv::bot::BotClient bot(name);
    EXPECT_EQ(bot.Join("127.0.0.1", port, kGuardMs), orv::bot::JoinResult::Joined) << name;
    EXPECT_TRUE(job.WaitForLine(std::string("New player name is ") + name)) << name;
  }
  const std::optional<Change> early = job.NextChange(0);
  EXPECT_FALSE(early.has_value()) << "stopped or ended in the background: " << early->kind << " " << early->code;

  ASSERT_TRUE(job.BringToForeground());
  EXPECT_TRUE(job.WaitForLine("Server stopped"));
  const std::optional<Change> change = job.NextChange(kGuardMs);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->kind, 'X') << "stopped by signal " << change->code;
  EXPECT_EQ(change->code, 0);
}

}  // namespace
