#include "platform/console_input.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace orv::platform {
namespace {

// True while fd is the controlling terminal and another process group holds
// its foreground (a shell's `orvaned &`). False for pipes, files, another
// terminal, and a terminal that has hung up: those are read as they are.
bool InBackgroundOf(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

// The system stops the whole process (SIGTTIN) when it reads its terminal
// from the background; with the signal ignored such a read fails with EIO
// instead. That covers a move to the background between the check and the
// read; the check itself keeps the program from reading there at all.
void KeepBackgroundReadsFromStopping() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTIN, &ignore, nullptr);
  });
}

}  // namespace

InputRead ReadInput(int fd, char* buffer, std::size_t capacity, int timeoutMs, std::size_t* got) {
  *got = 0;
  KeepBackgroundReadsFromStopping();
  // In the background the input is someone else's: wait as if nothing came
  // (poll would report the shell's typed bytes as ready at once).
  if (InBackgroundOf(fd)) {
    poll(nullptr, 0, timeoutMs);
    return InputRead::Idle;
  }
  pollfd watch{fd, POLLIN, 0};
  const int ready = poll(&watch, 1, timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return InputRead::Idle;
  if (ready < 0) return InputRead::End;
  if (InBackgroundOf(fd)) return InputRead::Idle;  // sent to the background while waiting
  const ssize_t read_bytes = read(fd, buffer, capacity);
  if (read_bytes > 0) {
    *got = static_cast<std::size_t>(read_bytes);
    return InputRead::Data;
  }
  if (read_bytes < 0 && (errno == EINTR || (errno == EIO && InBackgroundOf(fd)))) return InputRead::Idle;
  return InputRead::End;
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

}  // namespace orv::platform
