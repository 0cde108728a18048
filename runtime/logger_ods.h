// The debugger-output logger: each line goes whole to the process's debugger
// output (standard error on POSIX). Holds no state; any thread may log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantor/log.h"

namespace vantor {

constexpr std::size_t kDebugLineBufferSize = 512;

// Formats "level: message\n" into out (capacity >= 2). A line that does not
// fit is cut in the message and still ends with its line feed.
void FormatDebugLine(const char* level, const char* message, char* out, std::size_t capacity);

class LoggerODS : public GenericLogger {
 public:
  LoggerODS() = default;
  ~LoggerODS();
  // slot 1: runs ~LoggerODS; bit 0 of flags also frees the memory.
  void Destroy(std::uint32_t flags) override;
  LoggerODS(const LoggerODS&) = delete;
  LoggerODS& operator=(const LoggerODS&) = delete;

 private:
  // Hands "level: message\n" to the debugger output; does not pass it on.
  void Log(const char* level, const char* message) override;
};

}  // namespace vantor
