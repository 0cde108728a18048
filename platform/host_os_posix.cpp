/*
 * POSIX backend of the host's operating-system services. Anonymous mmap and mprotect give memory
 * at a chosen address that can later become code, dlopen loads modules, and realpath, getcwd and
 * chdir handle paths. Each function passes the system call through and turns its failure into the
 * null, false or empty result that the header promises.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/host_os.h"

namespace orv::platform {

std::size_t MemoryPageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The address is only a hint to mmap (there is no MAP_FIXED), so an existing mapping there is
// never replaced. A mapping that lands elsewhere is unmapped at once, and its address is reported
// only through *where.
void* ReserveMemoryAt(std::uintptr_t address, std::size_t bytes, std::uintptr_t* where) {
  void* hint = reinterpret_cast<void*>(address);
  void* got = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  *where = got == MAP_FAILED ? 0 : reinterpret_cast<std::uintptr_t>(got);
  if (got == hint) return got;
  if (got != MAP_FAILED) munmap(got, bytes);
  return nullptr;
}

void ReleaseMemory(void* region, std::size_t bytes) {
  if (region != nullptr) munmap(region, bytes);
}

bool MakeExecutable(void* address, std::size_t bytes) {
  const std::uintptr_t page = MemoryPageSize();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t first = start & ~(page - 1);
  // Both ends are rounded down to their pages. With 4096-byte pages, start 0x1FF0 and 0x20 bytes:
  // first is 0x1000, last is 0x2000, and the length is 0x2000, which covers two pages.
  const std::uintptr_t last = (start + bytes - 1) & ~(page - 1);
  return mprotect(reinterpret_cast<void*>(first), last - first + page, PROT_READ | PROT_EXEC) == 0;
}

void* LoadModule(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every import during the load, so a missing symbol fails here and not at its
  // first call. RTLD_LOCAL keeps the module's symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "unknown error";
  }
  return handle;
}

void UnloadModule(void* module) {
  if (module != nullptr) dlclose(module);
}

std::string FullPathOf(const std::string& path) {
  char full[PATH_MAX];
  return realpath(path.c_str(), full) != nullptr ? std::string(full) : std::string();
}

std::string AbsolutePathOf(const std::string& path) {
  char here[PATH_MAX];
  // An empty path, an absolute path or an unknown working directory returns the path unchanged.
  // Otherwise the path is joined without normalising, so "logs/a.txt" in /srv becomes
  // "/srv/logs/a.txt".
  if (path.empty() || path[0] == '/' || getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

}  // namespace orv::platform
