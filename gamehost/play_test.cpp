// Games played side by side over the network: a real orvaned and orvgame
// processes running in real time, each followed through its record.
#include "gamehost/play_harness.h"

#include <gtest/gtest.h>

namespace gamehost::play {
namespace {

// Guards against a hung run only; the games reach these points in seconds.
// A game ends by itself after this many frames (about 100 s), so one that
// outlives a crashed test does not run on.
constexpr const char* kGameFrames = "6000";
constexpr int kGuardMs = 60000;

GameSetup TestPluginGame(const std::string& script) {
  GameSetup setup;
  setup.orvgame = ORV_ORVGAME_PATH;
  setup.emulator = ORV_TEST_EMULATOR;
  setup.files = {{ORV_VANTOR_PATH, "Vantor.so"}, {ORV_PLUGIN_PATH, "orvtestplugin.so"}};
  setup.plugin = "orvtestplugin.so";
  setup.script = script;
  setup.options = {"--frame-sleep-ms", "16", "--frames", kGameFrames};
  return setup;
}

bool ShowsF1(const Frame& frame) {
  for (const auto& print : frame["prints"]) {
    if (print["text"] == "F1") return true;
  }
  return false;
}

TEST(PlayHarness, GamesBesideAServerAreFollowedThroughTheirRecordsWhileTheyRun) {
  const std::uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  orv::testing::ChildProcess server;
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {ORV_ORVANED_PATH, "--port", std::to_string(port)}));
  ASSERT_EQ(server.WaitForLine("Server started at port", kGuardMs), "Server started at port " + std::to_string(port));

  GameProcess first, second;
  ASSERT_TRUE(first.Start(TestPluginGame("20 key F1\n")));
  ASSERT_TRUE(second.Start(TestPluginGame("40 key F1\n40 walk 882 -590 14\n")));
  const auto f1First = first.Record().WaitFor(ShowsF1, kGuardMs);
  const auto f1Second = second.Record().WaitFor(ShowsF1, kGuardMs);
  ASSERT_TRUE(f1First) << first.Log();
  ASSERT_TRUE(f1Second) << second.Log();
  EXPECT_GE((*f1First)["frame"], 20);
  EXPECT_GE((*f1Second)["frame"], 40);

  // The second walks on while the first is gone.
  first.Process().Signal(SIGKILL);
  EXPECT_TRUE(first.Process().WaitExit(kGuardMs));
  const auto there = second.Record().WaitFor([](const Frame& f) { return f["chars"][0]["x"] == 882.0; }, kGuardMs);
  ASSERT_TRUE(there);
  EXPECT_TRUE(second.Record().WaitFor([](const Frame& f) { return !TextsAt(f, 0.1).empty(); }, kGuardMs));
}

}  // namespace
}  // namespace gamehost::play
