#include "runtime/logger_file.h"

#include <cstring>
#include <ctime>
#include <new>
#include <cstdint>
#include <cstddef>

#include "platform/platform.h"
#include "vantor/game_types.h"

namespace vantor {

namespace {

constexpr char kLogExtension[] = ".log";
constexpr char kSeparatorLine[] = "-----------------------------------------------\n";  // 47 dashes

// Any object of the layer's own image: its address names the layer's module
// (not the game's executable) to the module lookup.
const char kModuleAnchor = 0;

}  // namespace

bool MakeLogFilePath(const char* modulePath, char* out, std::size_t capacity) {
  if (capacity == 0) return false;
  std::size_t keep = std::strlen(modulePath);
  for (std::size_t i = keep; i > 1; --i) {
    if (modulePath[i - 1] == '.') {
      keep = i - 1;
      break;
    }
  }
  const std::size_t extension = sizeof kLogExtension - 1;
  if (keep + extension + 1 > capacity) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, modulePath, keep);
  std::memcpy(out + keep, kLogExtension, extension + 1);
  return true;
}

LoggerFile::LoggerFile() : m_pFile(nullptr) {
  // One byte more than the name's buffer: a module path that fills it was cut.
  char modulePath[kLogPathBufferSize + 1];
  if (!orv::platform::ModulePathOfAddress(&kModuleAnchor, modulePath, sizeof modulePath)) return;
  if (std::strlen(modulePath) >= kLogPathBufferSize) return;
  char path[kLogPathBufferSize];
  if (MakeLogFilePath(modulePath, path, sizeof path)) Open(path);
}

LoggerFile::LoggerFile(const char* path) : m_pFile(nullptr) { Open(path); }

LoggerFile::~LoggerFile() {
  if (m_pFile != nullptr) std::fclose(m_pFile);
}

void LoggerFile::Destroy(std::uint32_t flags) {
  this->~LoggerFile();
  if (flags & GameTypes::kDestroyFreesMemory) ::operator delete(this);
}

void LoggerFile::Open(const char* path) {
  m_pFile = std::fopen(path, "wt");
  if (m_pFile == nullptr) return;  // silent: the debugger output still works
  std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  std::fprintf(m_pFile, "Log start: %s", text != nullptr ? text : "?\n");
  std::fputs(kSeparatorLine, m_pFile);
  std::fflush(m_pFile);
}

void LoggerFile::Log(const char* level, const char* message) {
  if (m_pFile == nullptr) return;
  std::fprintf(m_pFile, "[%s] %s\n", level, message);
  std::fflush(m_pFile);
}

}  // namespace vantor
