// A library for the loader's tests: as it is loaded it tells the test program
// the file name it was loaded under.
#include <dlfcn.h>

#include <string>

extern "C" void orv_plugin_probe_loaded(const char* fileName);  // exported by the test program

namespace {

__attribute__((constructor)) void ReportLoading() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ReportLoading), &info) == 0 || info.dli_fname == nullptr) return;
  const std::string path = info.dli_fname;
  orv_plugin_probe_loaded(path.substr(path.rfind('/') + 1).c_str());
}

}  // namespace
