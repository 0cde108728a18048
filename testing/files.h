// Files as the tests and benchmarks of every folder handle them: a whole file
// read at once, and a file copied as it is.
//
// Threading: any thread. Failures: ReadFile gives "" and CopyFile false.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace orv::testing {

// The whole of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies `from` to `to` byte for byte; false when either side failed.
inline bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

}  // namespace orv::testing
