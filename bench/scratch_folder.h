// A temporary folder of a benchmark's own (the game modes and data folders it
// writes at run time), removed with everything in it when the object goes.
//
// Threading: one thread.
#pragma once

#include <filesystem>
#include <string>

namespace orv::bench {

class ScratchFolder {
 public:
  // A fresh folder PREFIX_XXXXXX under the system's temporary folder;
  // path() is empty when it could not be made.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `file`, making the folders it is in; false on failure.
bool WriteTextFile(const std::filesystem::path& file, const std::string& text);

}  // namespace orv::bench
