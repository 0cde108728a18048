// What our dinput8.dll does once the game has started it: load Vantor.dll,
// then the client plug-in, from the folder the loader lies in, then whatever
// loader.ini beside it names, and say in orvloader.log what was loaded and
// why anything was not. The choice of files, their order, the reading of
// loader.ini and the log's lines are the same on every system; loading a
// library and finding the loader's own folder are each system's own
// (plugin_loader_posix.cpp, dlopen-based, for the tests here;
// plugin_loader_win32.cpp for the game).
//
// A file that cannot be loaded never stops the game: it is logged and the
// others go on. Nothing throws. Threading: one call to RunPluginLoader at a
// time; the backend functions from any thread.
#pragma once

#include <string>
#include <vector>

namespace orv::platform {

// The files the loader always loads, in this order: the script-runtime
// layer, then the client plug-in, which imports it.
inline const std::vector<std::string>& BuiltInPluginFiles() {
  static const std::vector<std::string> files = {"Vantor.dll", "orvclient.asi"};
  return files;
}
// The optional list of further files, beside the loader.
inline constexpr const char kLoaderIniName[] = "loader.ini";
// The loader's log, beside the loader; written anew at each start.
inline constexpr const char kLoaderLogName[] = "orvloader.log";
// The loader's own file name, which loader.ini may not name.
inline constexpr const char kLoaderFileName[] = "dinput8.dll";

// Why loading a library failed, as far as the system tells.
enum class LoadFailure {
  kNone,                // it loaded
  kMissing,             // no such file
  kWrongArchitecture,   // a library for another processor or word size
  kNotALibrary,         // the file is no library at all
  kDependencyMissing,   // the file is there; a library it needs is not
  kOther,               // anything else: see the system's text
};

// One attempt to load a library.
struct LibraryLoad {
  LoadFailure failure = LoadFailure::kNone;
  std::string systemText;  // the system's own words on a failure, else empty
};

// --- Each system's part ---

// Loads the library at `path` (a full path) for the rest of the process's
// life; the libraries it imports are looked for in its own folder first.
LibraryLoad LoadLibraryToKeep(const std::string& path);
// Loads the system's own library `name` for the rest of the process's life:
// on Windows from the system folder only (GetSystemDirectory; never the game
// folder, where a library of that name may be the caller itself), on POSIX
// systems by the loader's own search. *module: the library (null on a
// failure); *path: where it was looked for.
LibraryLoad LoadSystemLibraryToKeep(const std::string& name, void** module, std::string* path);
// The function `name` of a library from LoadSystemLibraryToKeep; null when
// it has none.
void* FunctionOf(void* module, const char* name);
// The folder holding the module this code is linked into (the loader DLL, or
// the test program), without a trailing separator; empty when unknown.
std::string FolderOfThisModule();
// `name` in `folder`, with the system's separator.
std::string PathInFolder(const std::string& folder, const std::string& name);
// The whole of a file; false when it cannot be read (absent included).
bool ReadWholeFile(const std::string& path, std::string* text);
// Replaces the file's content with `text`; false when it cannot be written.
bool WriteWholeFile(const std::string& path, const std::string& text);

// --- The same on every system ---

// A file name from loader.ini, checked: empty `refusal` when it may be
// loaded, else why not.
struct IniEntry {
  int line = 0;  // 1-based line of loader.ini
  std::string name;
  std::string refusal;
};

// The names loader.ini holds, in order: one a line, surrounding blanks and a
// line end of CR LF dropped; blank lines and lines whose first non-blank is
// '#' or ';' skipped. A name is refused when it is or could reach outside the
// folder ('/', '\', ':', ".."), holds a wildcard ('*', '?') or a character no
// Windows file name may hold, names the loader itself, or repeats a file
// loaded already (the built-in ones included; compared regardless of case,
// as Windows does).
std::vector<IniEntry> ParseLoaderIni(const std::string& text);

// The log, kept in memory and written whole after every line, so that what
// happened before a crash in a loaded file is on disk.
class LoaderLog {
 public:
  // Writes to `path` (nothing is written when it is empty).
  explicit LoaderLog(std::string path);
  // Adds one line (no line end in `line`).
  void Line(const std::string& line);
  // Everything logged so far, one line each ending in "\r\n".
  const std::string& Text() const { return text_; }

 private:
  std::string path_;
  std::string text_;
};

// The outcome of one file the loader tried or refused.
struct PluginOutcome {
  std::string name;
  bool loaded = false;
};

// Loads the built-in files and those of `folder`/loader.ini from `folder`, in
// order, logging each to `log`. The client plug-in is not tried when
// Vantor.dll did not load (it could not start without it). Returns each
// file's outcome in the order tried.
std::vector<PluginOutcome> RunPluginLoader(const std::string& folder, LoaderLog* log);

// The log's words for a failure (e.g. "missing: no such file").
std::string DescribeLoadFailure(const LibraryLoad& load);

}  // namespace orv::platform
