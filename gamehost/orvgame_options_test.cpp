#include "gamehost/orvgame_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace gamehost {
namespace {

bool Parse(std::vector<const char*> args, GameRun* run, std::string* error) {
  args.insert(args.begin(), "orvgame");
  return ParseGameRun(static_cast<int>(args.size()), args.data(), run, error);
}

TEST(OrvgameOptions, ReadsEveryOption) {
  GameRun run;
  std::string error;
  ASSERT_TRUE(Parse({"--version", "1.0.2", "--displacement", "0x10000", "--plugin", "/x/p.so", "--frames", "90",
                     "--end-scripts-at", "40", "--restart-scripts-at", "50", "--gate-refuse", "--frame-ms", "20",
                     "--table-size", "9", "--running-threads", "3", "--trigger-after", "0", "--await-layer-ms",
                     "0", "--frame-sleep-ms", "7", "--churn-life", "4", "--end-scripts-on-pass"},
                    &run, &error))
      << error;
  EXPECT_EQ(run.host.version, GameVersion::V102);
  EXPECT_EQ(run.host.displacement, 0x10000u);
  EXPECT_EQ(run.plugin, "/x/p.so");
  EXPECT_EQ(run.frames, 90);
  EXPECT_EQ(run.endScriptsAt, 40);
  EXPECT_EQ(run.restartScriptsAt, 50);
  EXPECT_TRUE(run.host.gate1);
  EXPECT_EQ(run.host.frameMs, 20u);
  EXPECT_EQ(run.host.tableSize, 9);
  EXPECT_EQ(run.host.runningGameThreads, 3);
  EXPECT_EQ(run.host.triggerAfterFrames, 0);
  EXPECT_EQ(run.awaitLayerMs, 0);
  EXPECT_EQ(run.frameSleepMs, 7);
  EXPECT_EQ(run.host.churnLifeSteps, 4u);
  EXPECT_TRUE(run.endScriptsOnPass);
  ASSERT_TRUE(Parse({"--gate-allow", "--version", "unknown"}, &run, &error));
  EXPECT_FALSE(run.host.gate1);
  EXPECT_EQ(run.host.version, GameVersion::Unknown);
}

TEST(OrvgameOptions, RejectsWhatItCannotRun) {
  const std::vector<std::vector<const char*>> bad = {
      {"--version", "1.0.5"}, {"--frames"},          {"--frames", "12x"},
      {"--table-size", "0"},  {"--frames", "-3"},    {"--bogus"},
      {"--plugin", ""},       {"--table-size", "2", "--running-threads", "3"},
      {"--displacement", "0x10001"}, {"--churn-life", "-1"},
  };
  for (const auto& args : bad) {
    GameRun run;
    std::string error;
    EXPECT_FALSE(Parse(args, &run, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace gamehost
