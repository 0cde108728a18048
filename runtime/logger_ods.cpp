/*
 * Turns each log line into one "level: message\n" line for the platform's debugger output.
 * LoggerODS::Log formats into a stack buffer of kDebugLineBufferSize bytes through FormatDebugLine
 * and ends there without passing the line on.
 */
#include "runtime/logger_ods.h"

#include <cstdio>
#include <new>
#include <cstdint>
#include <cstddef>

#include "platform/platform.h"
#include "vantor/game_types.h"

namespace vantor {

void FormatDebugLine(const char* level, const char* message, char* out, std::size_t capacity) {
  // snprintf returns the length the full line would have had; a value of capacity or more means
  // the text was cut and terminated at capacity - 1.
  const int length = std::snprintf(out, capacity, "%s: %s\n", level, message);
  if (length < 0) {
    out[0] = '\0';
  } else if (static_cast<std::size_t>(length) >= capacity) {
    // Cut: keep the line whole for the debugger by ending it with its feed.
    out[capacity - 2] = '\n';
    // With capacity 512, characters 0 to 510 are kept, out[510] becomes the line feed and out[511]
    // ends the string.
    out[capacity - 1] = '\0';
  }
}

LoggerODS::~LoggerODS() {}

void LoggerODS::Destroy(std::uint32_t flags) {
  this->~LoggerODS();
  if (flags & GameTypes::kDestroyFreesMemory) ::operator delete(this);
}

void LoggerODS::Log(const char* level, const char* message) {
  char line[kDebugLineBufferSize];
  FormatDebugLine(level, message, line, sizeof line);
  orv::platform::DebugOutput(line);
}

}  // namespace vantor
