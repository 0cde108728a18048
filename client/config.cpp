#include "client/config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/chat.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

constexpr char kBlanks[] = " \t\r\n\v\f";
constexpr char kCommentMark = ';';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Marks[] = {"\xFF\xFE", "\xFE\xFF"};
constexpr long kMinPort = 1;
constexpr long kMaxPort = 65535;
constexpr std::size_t kShownKeyChars = 24;  // of an unknown key, in its line's problem
constexpr char kUnreadableText[] = "Can't read mp.ini: multiplayer needs it in the game's folder";
constexpr char kKeyList[] = "(the keys: Port, ServerIP, PlayerName)";

enum Key { kPort, kHost, kName, kKeyCount };
constexpr const char* kKeyNames[kKeyCount] = {"Port", "ServerIP", "PlayerName"};

std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

bool IsBlankOrComment(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  return trimmed.empty() || trimmed.front() == kCommentMark;
}

// What may follow a value: blanks, then perhaps a comment.
bool NothingButAComment(std::string_view rest) { return IsBlankOrComment(rest); }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether the line whose first part was just read has more than its line
// end still to come.
bool LineGoesOn(std::FILE* file) {
  const int next = std::fgetc(file);
  if (next == EOF) return false;
  std::ungetc(next, file);
  return next != '\n' && next != '\r';
}

// Takes the setting lines of one file, each once, into the configuration.
class Settings {
 public:
  Settings(ClientConfig* config, ConfigReading* reading) : config_(config), reading_(reading) {}

  void Problem(int line, std::string what) { reading_->problems.push_back({line, std::move(what)}); }

  // A part that continues a long line is taken as a line of its own, but only
  // a setting in it is worth a word beyond the line's length.
  void Take(int line, std::string_view text, bool continues) {
    const std::string_view trimmed = Trim(text);
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
      if (!continues) Problem(line, std::string("not KEY=VALUE ") + kKeyList);
      return;
    }
    const std::string_view key = Trim(trimmed.substr(0, equals));
    const auto* found = std::find(std::begin(kKeyNames), std::end(kKeyNames), key);
    if (found == std::end(kKeyNames)) {
      if (!continues) Problem(line, "unknown key \"" + Shown(key) + "\" " + kKeyList);
      return;
    }
    const auto which = static_cast<Key>(found - std::begin(kKeyNames));
    if (seen_[which]) {
      Problem(line, std::string("a second ") + kKeyNames[which] + " (the first one counts)");
      return;
    }
    seen_[which] = true;
    const std::string_view value = trimmed.substr(equals + 1);
    if (Trim(value).empty()) {
      Problem(line, std::string(kKeyNames[which]) + " has no value");
    } else if (which == kPort) {
      Port(line, value);
    } else if (which == kHost) {
      Word(line, which, value, config_->serverHost);
    } else {
      Word(line, which, value, config_->playerName);
    }
  }

  // Each setting the file does not give.
  void TellMissing() {
    for (int key = 0; key < kKeyCount; ++key) {
      if (!seen_[key]) Problem(0, std::string("no ") + kKeyNames[key] + "= line");
    }
  }

 private:
  static std::string Shown(std::string_view text) {
    char shown[kShownKeyChars + 1];
    const std::string cut(text.substr(0, kShownKeyChars));
    ShownText(cut.c_str(), shown, sizeof shown);
    return shown;
  }

  // The field takes what "%d" reads (blanks, a sign, digits); a port out of
  // range or anything but a comment after the digits is told.
  void Port(int line, std::string_view value) {
    const std::string text(value);
    char* end = nullptr;
    errno = 0;
    const long read = std::strtol(text.c_str(), &end, 10);
    const bool number = end != text.c_str() && errno != ERANGE && read >= INT_MIN && read <= INT_MAX;
    if (number) config_->serverPort = static_cast<int>(read);
    if (!number || read < kMinPort || read > kMaxPort || !NothingButAComment(end)) {
      Problem(line, "Port needs a number from " + std::to_string(kMinPort) + " to " + std::to_string(kMaxPort));
    }
  }

  // As "%s" reads it: the first word, cut to the field.
  template <std::size_t N>
  void Word(int line, Key which, std::string_view value, char (&field)[N]) {
    value.remove_prefix(std::min(value.find_first_not_of(kBlanks), value.size()));
    const std::size_t length = std::min(value.find_first_of(kBlanks), value.size());
    const std::size_t kept = std::min(length, N - 1);
    std::memcpy(field, value.data(), kept);
    field[kept] = '\0';
    if (length > kept) Problem(line, std::string(kKeyNames[which]) + " is longer than " + std::to_string(N - 1) + " characters");
    if (!NothingButAComment(value.substr(length))) {
      Problem(line, std::string(kKeyNames[which]) + " takes one word (a space ends it)");
    }
  }

  ClientConfig* config_;
  ConfigReading* reading_;
  bool seen_[kKeyCount] = {};
};

std::string ScreenText(const ConfigProblem& problem) {
  if (problem.line == 0) return std::string(kConfigFileName) + ": " + problem.what;
  return std::string(kConfigFileName) + " line " + std::to_string(problem.line) + ": " + problem.what;
}

void LogProblem(const char* path, const ConfigProblem& problem) {
  if (problem.line == 0) {
    Log::Warn("\"%s\": %s", path, problem.what.c_str());
  } else {
    Log::Warn("\"%s\" line %d: %s", path, problem.line, problem.what.c_str());
  }
}

}  // namespace

ConfigReading ReadConfigLines(std::FILE* file, ClientConfig* config) {
  ConfigReading reading;
  Settings settings(config, &reading);
  char part[kConfigLineChars + 1];
  int line = 0;
  bool lineEnded = true;  // the part before ended its line
  bool skipping = false;  // this line is blank or a comment, every part of it
  bool unread = false;    // a setting line was left unread
  while (std::fgets(part, sizeof part, file) != nullptr) {
    std::string_view text(part, std::strlen(part));
    const bool continues = !lineEnded;
    lineEnded = !text.empty() && text.back() == '\n';
    if (!continues) {
      if (++line == 1 && (StartsWith(text, kUtf16Marks[0]) || StartsWith(text, kUtf16Marks[1]))) {
        settings.Problem(0, "saved as UTF-16 (Unicode): save it as ANSI or UTF-8");
        return reading;
      }
      if (line == 1 && StartsWith(text, kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
      skipping = IsBlankOrComment(text);
    }
    // A part that continues a setting's line takes a turn, blank or not, as
    // it always has.
    if (skipping) continue;
    if (reading.settings == kConfigSettings) {
      if (continues) continue;
      settings.Problem(line, "not read: only the first " + std::to_string(kConfigSettings) + " settings count");
      unread = true;
      break;
    }
    if (!continues && !lineEnded && LineGoesOn(file)) {
      settings.Problem(line, "longer than " + std::to_string(kConfigLineChars) + " characters");
    }
    ++reading.settings;
    settings.Take(line, text, continues);
  }
  if (!unread) settings.TellMissing();
  return reading;
}

ConfigReport ReadConfigFile(const char* path, ClientConfig* config) {
  ConfigReport report;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    Log::Warn("Cannot open \"%s\": keeping the server and name as they were", path);
    report.result = ConfigResult::Unreadable;
  } else {
    const ConfigReading reading = ReadConfigLines(file, config);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      Log::Warn("Cannot read \"%s\": keeping what was read before the error", path);
      report.result = ConfigResult::Unreadable;
    } else if (!reading.problems.empty()) {
      for (const ConfigProblem& problem : reading.problems) LogProblem(path, problem);
      report.result = ConfigResult::Faulty;
      report.shown = ScreenText(reading.problems.front());
    }
  }
  if (report.result == ConfigResult::Unreadable) report.shown = kUnreadableText;
  Log::Info("%s", config->serverHost);
  Log::Info("%s", config->playerName);
  return report;
}

bool NamesAServer(const ClientConfig& config) {
  return config.serverPort >= kMinPort && config.serverPort <= kMaxPort && config.serverHost[0] != '\0';
}

}  // namespace orv::client
