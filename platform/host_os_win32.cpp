/*
 * Windows backend of the same services. VirtualAlloc and VirtualProtect handle memory and code,
 * LoadLibraryExA loads modules, and paths go through GetFullPathNameA. A failed load is described
 * by LastErrorText from the thread's last error code, so that text must be taken before any other
 * system call can overwrite the code.
 */
#include <windows.h>

#include "platform/host_os.h"

namespace orv::platform {
namespace {

// This is the buffer size for full paths; a result that does not fit counts as failure.
constexpr DWORD kMaxPathChars = 32768;

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char text[512] = {};
  // The system's message usually ends in CR LF, which the loop below trims together with trailing
  // spaces. When no message exists, the text is "error <code>".
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string out = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string FullPathName(const std::string& path) {
  std::string full(kMaxPathChars, '\0');
  // When the buffer is too small, the call returns the size it needs, so any length of at least
  // kMaxPathChars means the path was not produced. The call does not check that the file exists.
  const DWORD length = GetFullPathNameA(path.c_str(), kMaxPathChars, &full[0], nullptr);
  if (length == 0 || length >= kMaxPathChars) return std::string();
  full.resize(length);
  return full;
}

}  // namespace

std::size_t MemoryPageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// VirtualAlloc places a region on the allocation granularity (64 KiB): an
// address off that grid comes back elsewhere and counts as taken.
void* ReserveMemoryAt(std::uintptr_t address, std::size_t bytes, std::uintptr_t* where) {
  void* got = VirtualAlloc(reinterpret_cast<void*>(address), bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  *where = reinterpret_cast<std::uintptr_t>(got);
  if (got == reinterpret_cast<void*>(address)) return got;
  if (got != nullptr) VirtualFree(got, 0, MEM_RELEASE);
  return nullptr;
}

// MEM_RELEASE frees the whole region reserved by one VirtualAlloc and needs a size of 0, so bytes
// is unused here.
void ReleaseMemory(void* region, std::size_t) {
  if (region != nullptr) VirtualFree(region, 0, MEM_RELEASE);
}

bool MakeExecutable(void* address, std::size_t bytes) {
  DWORD before = 0;
  // The instruction cache is flushed after the protection change, so the processor does not run
  // stale bytes. The result is true only when both steps succeed.
  if (!VirtualProtect(address, bytes, PAGE_EXECUTE_READ, &before)) return false;
  return FlushInstructionCache(GetCurrentProcess(), address, bytes) != 0;
}

void* LoadModule(const std::string& path, std::string* error) {
  // For a path given in full, LOAD_WITH_ALTERED_SEARCH_PATH makes Windows look for the DLL's
  // imports in the DLL's own folder first.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr && error != nullptr) *error = LastErrorText();
  return reinterpret_cast<void*>(module);
}

void UnloadModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

std::string FullPathOf(const std::string& path) {
  // A file that does not exist yields an empty result, as realpath gives on POSIX.
  if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::string();
  return FullPathName(path);
}

std::string AbsolutePathOf(const std::string& path) {
  if (path.empty()) return path;
  const std::string full = FullPathName(path);
  // If the path cannot be resolved, the path is returned as given.
  return full.empty() ? path : full;
}

bool ChangeDirectory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

}  // namespace orv::platform
