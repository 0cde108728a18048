// What the tests of the orvaned program itself share: where the program is,
// how long a test waits for it at most, and a fixture with a folder of the
// test's own and a UDP port that was free when the test began.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/child_process.h"

namespace orv::server::process_test {

// Hang guard for one wait on the process; the emulator may start programs slowly.
constexpr int kGuardMs = 10000;

// The program under test, from the build that runs the test.
inline const std::string kServer = std::string(ORV_BUILD_DIR) + "/server/orvaned";

// A folder under /tmp that the test owns (removed after it) and a free port.
class OrvanedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvaned-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    port = orv::testing::FreeUdpPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Writes `text` to NAME in the test's folder; its path.
  std::string WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The whole of a file; empty when it cannot be read.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir;
  std::uint16_t port = 0;
};

}  // namespace orv::server::process_test
