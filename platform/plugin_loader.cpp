// The loader's choices, the same on every system (see plugin_loader.h).
#include "platform/plugin_loader.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace orv::platform {
namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// CR is counted as a blank, so a CR LF line end leaves no CR on the name.
constexpr const char* kBlanks = " \t\r";

// "  a.dll\r" gives "a.dll". A line of blanks only gives an empty string, which the parser skips.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string LowerCase(std::string text) {
  // Casting to unsigned char keeps negative char values away from std::tolower, which is undefined
  // for them.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Why a name is no plain file name of the loader's folder; empty when it is.
std::string RefusalOfName(const std::string& name) {
  // Checks run in order and the first match gives the reason. "..\x.dll" is reported as a path,
  // because '\' is tested before "..".
  if (name.find_first_of("/\\:") != std::string::npos) return "a path, not a file name of the game folder";
  if (name.find("..") != std::string::npos) return "\"..\" may lead out of the game folder";
  if (name.find_first_of("*?") != std::string::npos) return "a wildcard; name each file";
  for (unsigned char c : name) {
    // Bytes below 0x20 include a tab inside a name, which trimming does not remove.
    if (c < 0x20 || c == '<' || c == '>' || c == '|' || c == '"') return "a character no file name may hold";
  }
  // The names are compared lower-cased, so "DINPUT8.DLL" is refused too.
  if (LowerCase(name) == LowerCase(kLoaderFileName)) return "the loader itself";
  return std::string();
}

// The log line for a file loader.ini named and the loader will not load.
std::string RefusedLine(const IniEntry& entry) {
  return std::string(kLoaderIniName) + " line " + std::to_string(entry.line) + ": \"" + entry.name +
         "\" refused: " + entry.refusal;
}

// Loads name from folder and logs the full path tried either way. Only LoadFailure::kNone counts
// as success.
bool LoadAndLog(const std::string& folder, const std::string& name, LoaderLog* log) {
  const std::string path = PathInFolder(folder, name);
  const LibraryLoad load = LoadLibraryToKeep(path);
  if (load.failure == LoadFailure::kNone) {
    log->Line(name + ": loaded (" + path + ")");
    return true;
  }
  log->Line(name + ": not loaded: " + DescribeLoadFailure(load) + " (" + path + ")");
  return false;
}

}  // namespace

std::vector<IniEntry> ParseLoaderIni(const std::string& text) {
  std::vector<IniEntry> entries;
  std::vector<std::string> seen;
  // Seeding with the built-in names makes a loader.ini line naming either of them a repeat.
  for (const std::string& name : BuiltInPluginFiles()) seen.push_back(LowerCase(name));
  std::size_t start = text.compare(0, 3, kUtf8ByteOrderMark) == 0 ? 3 : 0;
  for (int line = 1; start <= text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = Trimmed(text.substr(start, end - start));
    start = end + 1;
    // Skipped lines still advance the line number, so the numbers in the log match the file.
    if (name.empty() || name[0] == '#' || name[0] == ';') continue;
    IniEntry entry{line, name, RefusalOfName(name)};
    // The repeat check runs only for names with no other refusal, and only accepted names are
    // remembered.
    if (entry.refusal.empty()) {
      const std::string key = LowerCase(name);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        entry.refusal = "named before; each file is loaded once";
      } else {
        seen.push_back(key);
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

LoaderLog::LoaderLog(std::string path) : path_(std::move(path)) {}

// Empty path keeps the log in memory only. Otherwise the whole text is rewritten on every line.
void LoaderLog::Line(const std::string& line) {
  text_ += line + "\r\n";
  if (!path_.empty()) WriteWholeFile(path_, text_);
}

std::string DescribeLoadFailure(const LibraryLoad& load) {
  std::string words;
  switch (load.failure) {
    // Success returns at once, without any system text.
    case LoadFailure::kNone: return "loaded";
    case LoadFailure::kMissing: words = "missing"; break;
    case LoadFailure::kWrongArchitecture:
      words = "wrong architecture: not a library for this game's processor (a 64-bit build?)";
      break;
    case LoadFailure::kNotALibrary: words = "not a library"; break;
    case LoadFailure::kDependencyMissing: words = "a library it needs is missing"; break;
    case LoadFailure::kOther: words = "failed"; break;
  }
  // kMissing with the system text "no such file" gives "missing: no such file".
  if (!load.systemText.empty()) words += ": " + load.systemText;
  return words;
}

std::vector<PluginOutcome> RunPluginLoader(const std::string& folder, LoaderLog* log) {
  std::vector<PluginOutcome> outcomes;
  log->Line(std::string("loading from ") + folder);
  const std::vector<std::string>& builtIn = BuiltInPluginFiles();
  // The runtime first: the plug-in imports it and would only fail for its lack.
  const bool runtimeLoaded = LoadAndLog(folder, builtIn[0], log);
  outcomes.push_back({builtIn[0], runtimeLoaded});
  if (runtimeLoaded) {
    outcomes.push_back({builtIn[1], LoadAndLog(folder, builtIn[1], log)});
  } else {
    log->Line(builtIn[1] + ": not loaded: it needs " + builtIn[0] + ", which did not load");
    outcomes.push_back({builtIn[1], false});
  }
  // outcomes.back() is the client plug-in's outcome at this point.
  if (!outcomes.back().loaded) log->Line("the game starts without multiplayer");

  std::string ini;
  // Without loader.ini the result holds just the two built-in outcomes.
  if (!ReadWholeFile(PathInFolder(folder, kLoaderIniName), &ini)) {
    log->Line(std::string(kLoaderIniName) + ": none, no further files");
    return outcomes;
  }
  for (const IniEntry& entry : ParseLoaderIni(ini)) {
    // Refused names are logged and recorded as not loaded. Neither a refusal nor a failed load
    // stops the later entries.
    if (!entry.refusal.empty()) {
      log->Line(RefusedLine(entry));
      outcomes.push_back({entry.name, false});
      continue;
    }
    outcomes.push_back({entry.name, LoadAndLog(folder, entry.name, log)});
  }
  return outcomes;
}

}  // namespace orv::platform
