#include "platform/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

InputRead ReadInput(int fd, char* buffer, std::size_t capacity, int timeoutMs, std::size_t* got) {
  *got = 0;
  pollfd watch{fd, POLLIN, 0};
  const int ready = poll(&watch, 1, timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return InputRead::Idle;
  if (ready < 0) return InputRead::End;
  const ssize_t read_bytes = read(fd, buffer, capacity);
  if (read_bytes > 0) {
    *got = static_cast<std::size_t>(read_bytes);
    return InputRead::Data;
  }
  return read_bytes < 0 && errno == EINTR ? InputRead::Idle : InputRead::End;
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

}  // namespace orv::platform
