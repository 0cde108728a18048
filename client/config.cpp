#include "client/config.h"

#include <cstring>

#include "vantor/log.h"

namespace orv::client {
namespace {

constexpr int kConfigLines = 3;
constexpr char kPortKey[] = "Port=";
constexpr char kHostKey[] = "ServerIP=";
constexpr char kNameKey[] = "PlayerName=";

const char* AfterKey(const char* line, const char* key) {
  const std::size_t length = std::strlen(key);
  return std::strncmp(line, key, length) == 0 ? line + length : nullptr;
}

// "%s" into a field of `size` bytes: the first word, cut to size - 1.
template <std::size_t N>
void ReadWord(const char* line, const char* key, char (&field)[N]) {
  const char* value = AfterKey(line, key);
  if (value == nullptr) return;
  value += std::strspn(value, " \t\r\n\v\f");
  const std::size_t length = std::strcspn(value, " \t\r\n\v\f");
  if (length == 0) return;
  const std::size_t kept = length < N - 1 ? length : N - 1;
  std::memcpy(field, value, kept);
  field[kept] = '\0';
}

void ReadPort(const char* line, int* port) {
  const char* value = AfterKey(line, kPortKey);
  int read = 0;
  if (value != nullptr && std::sscanf(value, "%d", &read) == 1) *port = read;
}

}  // namespace

int ReadConfigLines(std::FILE* file, ClientConfig* config) {
  char line[kConfigLineChars + 1];
  int count = 0;
  for (; count < kConfigLines; ++count) {
    if (std::fgets(line, sizeof line, file) == nullptr) break;
    if (count == 0) ReadPort(line, &config->serverPort);
    if (count == 1) ReadWord(line, kHostKey, config->serverHost);
    if (count == 2) ReadWord(line, kNameKey, config->playerName);
  }
  return count;
}

const char* ConfigProblemText(ConfigResult result) {
  switch (result) {
    case ConfigResult::Short: return "mp.ini lacks some of its 3 lines (Port=, ServerIP=, PlayerName=)";
    case ConfigResult::Unreadable: return "Can't read mp.ini: multiplayer needs it in the game's folder";
    case ConfigResult::Read: break;
  }
  return nullptr;
}

ConfigResult ReadConfigFile(const char* path, ClientConfig* config) {
  ConfigResult result = ConfigResult::Read;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    Log::Warn("Cannot open \"%s\": keeping the server and name as they were", path);
    result = ConfigResult::Unreadable;
  } else {
    const int lines = ReadConfigLines(file, config);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      Log::Warn("Cannot read \"%s\": keeping what was read before the error", path);
      result = ConfigResult::Unreadable;
    } else if (lines < kConfigLines) {
      Log::Warn("\"%s\" holds %d of its 3 lines: the rest keep their values", path, lines);
      result = ConfigResult::Short;
    }
  }
  Log::Info("%s", config->serverHost);
  Log::Info("%s", config->playerName);
  return result;
}

}  // namespace orv::client
