// The loader's system part on POSIX systems: the twin of the Windows one,
// with dlopen, so the loader's choices are tested here.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/plugin_loader.h"

namespace orv::platform {
namespace {

bool Mentions(const std::string& text, const char* words) { return text.find(words) != std::string::npos; }

// dlopen tells why only in words; these are glibc's.
LoadFailure FailureFromText(const std::string& text) {
  if (Mentions(text, "wrong ELF class") || Mentions(text, "ELF file's machine")) {
    return LoadFailure::kWrongArchitecture;
  }
  if (Mentions(text, "invalid ELF header") || Mentions(text, "file too short")) return LoadFailure::kNotALibrary;
  if (Mentions(text, "cannot open shared object file")) return LoadFailure::kDependencyMissing;
  return LoadFailure::kOther;
}

}  // namespace

LibraryLoad LoadLibraryToKeep(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {LoadFailure::kMissing, std::strerror(errno)};
  // Never closed: a loaded plug-in stays for the process's life.
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return {};
  const char* why = dlerror();
  const std::string text = why != nullptr ? why : "unknown error";
  return {FailureFromText(text), text};
}

LibraryLoad LoadSystemLibraryToKeep(const std::string& name, void** module, std::string* path) {
  *path = name;
  *module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*module != nullptr) return {};
  const char* why = dlerror();
  const std::string text = why != nullptr ? why : "unknown error";
  // Searched for rather than named by path: not found is its being missing.
  const LoadFailure failure = FailureFromText(text);
  return {failure == LoadFailure::kDependencyMissing ? LoadFailure::kMissing : failure, text};
}

void* FunctionOf(void* module, const char* name) { return dlsym(module, name); }

std::string FolderOfThisModule() {
  Dl_info info;
  static const int anchor = 0;
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return std::string();
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string PathInFolder(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace orv::platform
