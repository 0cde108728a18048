// For tests that run one orvgame process to its end with one plug-in: a
// folder of the run's own holding a copy of the layer (Vantor.so) and of the
// plug-in side by side, so that the plug-in finds the layer beside itself and
// the layer writes its own Vantor.log there; the game's output, the log and
// the frame record read back once the run is over; and the checks such a
// test makes on those texts.
//
// Ownership: the fixture owns its folder and removes it with everything in it.
// Threading: one thread. Failures: SetUp fails the test when the folder or a
// copy cannot be made; RunGame returns false when the run outlives its bound.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/files.h"

namespace gamehost::run {

// How many times `needle` stands in `text`, without overlaps.
inline int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Each part must follow the one before it in the text.
inline ::testing::AssertionResult InOrder(const std::string& text, std::initializer_list<std::string> parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing, or out of order: \"" << part << "\"";
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

// Where the fixture finds what it runs (the test's build gives the paths).
struct RunFiles {
  std::string orvgame;     // the program
  std::string emulator;    // words in front of it ("" when none)
  std::string vantor;      // the layer, copied in as Vantor.so
  std::string plugin;      // the plug-in, copied in as `pluginName`
  std::string pluginName;  // its name in the run's folder
  std::string prefix;      // the folder's name before its random part
};

class PluginRunTest : public ::testing::Test {
 protected:
  explicit PluginRunTest(RunFiles files) : m_Files(std::move(files)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + m_Files.prefix + ".XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_Dir = pattern;
    ASSERT_TRUE(orv::testing::CopyFile(m_Files.vantor, m_Dir + "/Vantor.so"));
    ASSERT_TRUE(orv::testing::CopyFile(m_Files.plugin, m_Dir + "/" + m_Files.pluginName));
  }

  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- orvgame (exit %d) ---\n%s--- Vantor.log ---\n%s", m_nExit, m_Output.c_str(), m_Log.c_str());
    }
    if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
  }

  // Runs orvgame with these options and the plug-in's copy; fills m_Output,
  // m_Log and m_nExit. False when the run did not end within the bound.
  bool RunGame(const std::vector<std::string>& options) {
    std::vector<std::string> command = {m_Files.orvgame};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--plugin");
    command.push_back(m_Dir + "/" + m_Files.pluginName);
    orv::testing::ChildOptions output;
    output.outputFile = m_Dir + "/orvgame.out";
    orv::testing::ChildProcess game;
    if (!game.Start(m_Files.emulator, command, output)) return false;
    const std::optional<int> exit = game.WaitExit(kRunBoundMs);
    m_nExit = exit.value_or(-1);
    m_Output = orv::testing::ReadFile(output.outputFile);
    m_Log = orv::testing::ReadFile(m_Dir + "/Vantor.log");
    return exit.has_value();
  }

  // Writes the input script into the run's folder; its path.
  std::string WriteScript(const std::string& script) const {
    const std::string path = m_Dir + "/script.txt";
    std::ofstream(path, std::ios::binary) << script;
    return path;
  }
  // Where a run given "--record RecordPath()" writes its frames.
  std::string RecordPath() const { return m_Dir + "/record.jsonl"; }
  // The frames of the record, one per line.
  std::vector<nlohmann::json> RecordedFrames() const {
    std::ifstream in(RecordPath());
    std::vector<nlohmann::json> frames;
    for (std::string line; std::getline(in, line);) frames.push_back(nlohmann::json::parse(line));
    return frames;
  }

  std::string m_Dir, m_Output, m_Log;
  int m_nExit = -1;

 private:
  // Only a guard against a hung run; a whole run takes a second or two.
  static constexpr int kRunBoundMs = 300000;
  RunFiles m_Files;
};

}  // namespace gamehost::run
