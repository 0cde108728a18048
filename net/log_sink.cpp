/*
 * Keeps the process-wide sink as an atomic function pointer, defaulting to standard error, and
 * formats each line in a stack buffer before one load of the pointer hands it over.
 */
#include "net/log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace orv::net {
namespace {

void StandardErrorSink(const char* line) { std::fprintf(stderr, "%s\n", line); }

std::atomic<LogSink> g_sink{&StandardErrorSink};

}  // namespace

void SetLogSink(LogSink sink) { g_sink.store(sink != nullptr ? sink : &StandardErrorSink); }

void LogLine(const char* format, ...) {
  char line[kMaxLogLineChars + 1];
  std::va_list args;
  va_start(args, format);
  // vsnprintf stops at sizeof line, so longer output is cut to kMaxLogLineChars characters with
  // its terminator kept.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_sink.load()(line);
}

}  // namespace orv::net
