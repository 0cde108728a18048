// The loader's system part on Windows. Paths are UTF-8 inside the loader and
// wide at the system's calls, so a game folder whose name is outside the
// system's code page (a user name with accents) still works.
#include <windows.h>

#include "platform/plugin_loader.h"

namespace orv::platform {
namespace {

// Also the buffer size, in characters, for GetSystemDirectoryW and GetModuleFileNameW. A returned
// length at or above it is treated as unknown.
constexpr DWORD kLongestPath = 32768;  // characters, the system's limit
constexpr char kExecutableSignature[] = "MZ";

// Two passes: the call without a buffer returns the count of wide characters needed, and the
// second fills a string of exactly that size. Empty text returns early because converting zero
// characters reports failure.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

// The same two-pass conversion in the other direction, so the loader gets UTF-8 back from wide
// system paths.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), count, nullptr, nullptr);
  return text;
}

// The system's text for an error code, without its line end.
std::string SystemText(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through &buffer, hence the cast; LocalFree releases it whatever the length.
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  // A code with system text gives "error ", the code, a comma and that sentence. A code without
  // text gives "error " and the code alone.
  return "error " + std::to_string(code) + (text.empty() ? "" : ", " + Utf8(text));
}

// Reads only the first two bytes. A file that cannot be opened, or is shorter than two bytes,
// counts as not executable.
bool StartsAsExecutable(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char start[2] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, start, sizeof start, &got, nullptr) != 0 && got == sizeof start;
  CloseHandle(file);
  return read && start[0] == kExecutableSignature[0] && start[1] == kExecutableSignature[1];
}

// ERROR_BAD_EXE_FORMAT comes both for a library of another architecture and for a file that is no
// executable at all. The file's first bytes tell the two apart.
LoadFailure FailureFromCode(DWORD code, const std::wstring& path) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return LoadFailure::kMissing;
    // The file is there (checked before): one of its imports is not.
    case ERROR_MOD_NOT_FOUND: return LoadFailure::kDependencyMissing;
    case ERROR_BAD_EXE_FORMAT:
      return StartsAsExecutable(path) ? LoadFailure::kWrongArchitecture : LoadFailure::kNotALibrary;
    default: return LoadFailure::kOther;
  }
}

}  // namespace

LibraryLoad LoadLibraryToKeep(const std::string& path) {
  const std::wstring wide = Wide(path);
  // Checking existence first keeps a missing file apart from ERROR_MOD_NOT_FOUND, which
  // LoadLibraryExW also reports for a missing import.
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return {LoadFailure::kMissing, SystemText(code)};
  }
  // No error boxes for a bad file: the log says it, the game goes on.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The file's own folder is searched for what it imports (enet.dll beside
  // the plug-in), whatever the game's current folder is. Never freed.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Taken before the error mode is restored, so no later call can replace the load's code.
  const DWORD code = GetLastError();
  SetErrorMode(previousMode);
  if (module != nullptr) return {};
  // The wide path goes along so StartsAsExecutable can reopen the same file.
  return {FailureFromCode(code, wide), SystemText(code)};
}

LibraryLoad LoadSystemLibraryToKeep(const std::string& name, void** module, std::string* path) {
  *module = nullptr;
  *path = name;
  std::wstring folder(kLongestPath, L'\0');
  const UINT length = GetSystemDirectoryW(folder.data(), kLongestPath);
  if (length == 0 || length >= kLongestPath) return {LoadFailure::kOther, "the system folder is unknown"};
  folder.resize(length);
  *path = PathInFolder(Utf8(folder), name);
  const LibraryLoad load = LoadLibraryToKeep(*path);
  // LoadLibraryToKeep returns no handle, so the module is found again by its path.
  // GetModuleHandleW adds no reference; the load's own reference keeps it.
  if (load.failure == LoadFailure::kNone) *module = GetModuleHandleW(Wide(*path).c_str());
  return load;
}

void* FunctionOf(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::string FolderOfThisModule() {
  HMODULE self = nullptr;
  static const int anchor = 0;
  // A static of this module identifies the module holding this code, not the game's executable.
  // UNCHANGED_REFCOUNT takes no reference, so nothing needs freeing.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&anchor), &self)) {
    return std::string();
  }
  std::wstring path(kLongestPath, L'\0');
  const DWORD length = GetModuleFileNameW(self, path.data(), kLongestPath);
  if (length == 0 || length >= kLongestPath) return std::string();
  path.resize(length);
  // Either separator is accepted; a path with neither gives an empty result.
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string() : Utf8(path.substr(0, separator));
}

std::string PathInFolder(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

bool ReadWholeFile(const std::string& path, std::string* text) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  if (ok) *text = content;
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  // CREATE_ALWAYS truncates an existing file, so no old content is left after a shorter text.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure even when WriteFile itself succeeds.
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                  written == text.size();
  CloseHandle(file);
  return ok;
}

}  // namespace orv::platform
