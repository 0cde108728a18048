// The file logger: one text file beside the layer's module, started afresh
// at every load.
//
// Owns its stream, which it opens in the constructor and closes in the
// destructor. Lines from several threads may be written at once: each is one
// formatted stream write plus a flush, which the stream serializes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vantor/log.h"

namespace vantor {

// Capacity of the log file's path, terminating NUL included.
constexpr std::size_t kLogPathBufferSize = 260;

// The log file's name for a module: the path up to its last '.' (a '.' as
// the very first character does not count) with ".log" in place of the rest,
// or the whole path with ".log" appended when it has no such '.'. The search
// covers directory names too. Writes the name into out; false (out empty)
// when the name does not fit in `capacity` bytes: a shortened name could
// point anywhere, even at the module itself.
bool MakeLogFilePath(const char* modulePath, char* out, std::size_t capacity);

class LoggerFile : public GenericLogger {
 public:
  // Logs to MakeLogFilePath of the module holding the layer's code.
  LoggerFile();
  // Logs to `path`.
  explicit LoggerFile(const char* path);
  ~LoggerFile();
  // slot 1: runs ~LoggerFile; bit 0 of flags also frees the memory.
  void Destroy(std::uint32_t flags) override;
  LoggerFile(const LoggerFile&) = delete;
  LoggerFile& operator=(const LoggerFile&) = delete;

  bool IsOpen() const { return m_pFile != nullptr; }

 private:
  // Writes "[level] message" as one line; does not pass the line on. Does
  // nothing when the file could not be opened.
  void Log(const char* level, const char* message) override;
  void Open(const char* path);

  std::FILE* m_pFile;  // owned; null when opening failed
};

}  // namespace vantor
