/*
 * Makes a uniquely named temporary folder with mkdtemp, removes it recursively on destruction, and
 * writes text files after creating their parent folders.
 */
#include "bench/scratch_folder.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

namespace orv::bench {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / (prefix + "_XXXXXX")).string();
  // mkdtemp fills the XXXXXX of pattern's buffer in place; on failure path_ stays empty.
  if (!error && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WriteTextFile(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Closing flushes first, so the stream state checked next also covers errors of the final write.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace orv::bench
