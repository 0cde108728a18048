// Coverage-guided fuzzing of the configuration reader, the TOML parser
// included: any file's bytes end in settings or in one line naming the file,
// never in a crash, an assertion or a stack overflow inside the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::server;
  static const std::string kPath = "fuzz.toml";
  const std::string text(reinterpret_cast<const char*>(data), size);
  ServerSettings settings;
  std::string error;
  if (ApplyConfigText(text, kPath, &settings, &error)) return 0;
  if (error.rfind(kPath + ":", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
  return 0;
}
