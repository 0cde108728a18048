#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orv::platform {

bool FillRandomBytes(void* out, std::size_t size, std::string& error) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t filled = 0;
  while (filled < size) {
    // A large request may come back short, or be interrupted by a signal.
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::string("getrandom: ") + std::strerror(errno);
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  error.clear();
  return true;
}

}  // namespace orv::platform
