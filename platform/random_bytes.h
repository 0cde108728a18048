// Bytes from the system's cryptographic random source, for secrets such as
// password salts. One backend per system, the same function in each:
// random_bytes_posix.cpp reads getrandom (the kernel's pool, waiting only
// until it is first seeded); random_bytes_win32.cpp asks BCryptGenRandom for
// the system's preferred generator.
//
// Threading: any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>

namespace orv::platform {

// Fills all `size` bytes at `out` with random bytes. False when the system
// cannot give them, with `error` set to one line saying why (the buffer's
// content is then unspecified and must not be used); true and `error` empty
// otherwise. A size of 0 succeeds.
bool FillRandomBytes(void* out, std::size_t size, std::string& error);

}  // namespace orv::platform
