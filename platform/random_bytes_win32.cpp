#include <windows.h>
// After windows.h, which bcrypt.h needs for its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/random_bytes.h"

namespace orv::platform {

bool FillRandomBytes(void* out, std::size_t size, std::string& error) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  // BCryptGenRandom takes a ULONG count: a larger request goes in parts.
  constexpr std::size_t kMaxPart = std::numeric_limits<ULONG>::max();
  std::size_t filled = 0;
  while (filled < size) {
    const auto part = static_cast<ULONG>(std::min(size - filled, kMaxPart));
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes + filled, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {  // NT_SUCCESS is status >= 0
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom: status 0x%08lx", static_cast<unsigned long>(status));
      error = text;
      return false;
    }
    filled += part;
  }
  error.clear();
  return true;
}

}  // namespace orv::platform
