/*
 * Checks ParseGameRun from the outside: a small helper builds an argv the way a shell would and
 * reports whether the parse asked for a run, and three tests feed it option lists. One test reads
 * a full set of host and run options and checks each field it reaches. Another test runs a table
 * of bad command lines and expects every one of them to be refused with a message. The last test
 * covers the world, script, record and directory options, first accepted and then refused.
 */
#include "gamehost/orvgame_options.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace gamehost {
namespace {

// ParseGameRun reads from argv[1], so the program name is put in front; without it the first
// option would be taken as argv[0] and skipped. The error is copied whatever the outcome, and true
// means only Outcome::Run.
bool Parse(std::vector<const char*> args, GameRun* run, std::string* error) {
  args.insert(args.begin(), "orvgame");
  const orv::cli::Result result = ParseGameRun(static_cast<int>(args.size()), args.data(), run);
  *error = result.error;
  return result.outcome == orv::cli::Outcome::Run;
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
  // The same run is parsed again, and its earlier values stay; --gate-allow must turn gate1 back
  // off after the earlier --gate-refuse turned it on.
  ASSERT_TRUE(Parse({"--gate-allow", "--version", "unknown"}, &run, &error));
  EXPECT_FALSE(run.host.gate1);
  EXPECT_EQ(run.host.version, GameVersion::Unknown);
}

TEST(OrvgameOptions, RejectsWhatItCannotRun) {
  // Among these cases, 0x10001 is refused although 0x10000 is accepted above. Running threads are
  // refused when they outnumber the table size, and an empty path counts as a bad value rather
  // than "none".
  const std::vector<std::vector<const char*>> bad = {
      {"--version", "0.9"},   {"--frames"},          {"--frames", "12x"},
      {"--table-size", "0"},  {"--frames", "-3"},    {"--bogus"},
      {"--plugin", ""},       {"--table-size", "2", "--running-threads", "3"},
      {"--displacement", "0x10001"}, {"--churn-life", "-1"},
  };
  for (const auto& args : bad) {
    // Each case starts from a fresh GameRun so that no value set by an earlier case can change the
    // outcome.
    GameRun run;
    std::string error;
    EXPECT_FALSE(Parse(args, &run, &error)) << args[0];
    // A refusal must also say why, since the error names the offending option.
    EXPECT_FALSE(error.empty());
  }
}

TEST(OrvgameOptions, SetsUpTheWorldTheScriptAndTheRecord) {
  GameRun run;
  std::string error;
  ASSERT_TRUE(Parse({"--script", "s.txt", "--record", "r.jsonl", "--dir", "/tmp/g", "--player-id", "5", "--start",
                     "1.5,-2,3e1", "--on-screen-distance", "25", "--without-native", "TASK_JUMP", "--without-native",
                     "IS_CHAR_ON_SCREEN"},
                    &run, &error))
      << error;
  EXPECT_EQ(run.script, "s.txt");
  EXPECT_EQ(run.record, "r.jsonl");
  EXPECT_EQ(run.dir, "/tmp/g");
  EXPECT_EQ(run.world.playerId, 5);
  // A single --player-id of 5 sets both the id and the index.
  EXPECT_EQ(run.world.playerIndex, 5);
  EXPECT_EQ(run.world.start.x, 1.5f);
  EXPECT_EQ(run.world.start.y, -2.0f);
  // The start is read as floats, so "3e1" is accepted and becomes 30.
  EXPECT_EQ(run.world.start.z, 30.0f);
  EXPECT_EQ(run.world.onScreenDistance, 25.0f);
  EXPECT_EQ(run.world.missingNatives, (std::set<std::string>{"TASK_JUMP", "IS_CHAR_ON_SCREEN"}));

  // Each case here fails: a native name one letter off, a value left out, a start with two, four
  // or semicolon-separated coordinates, player id 32, or an empty record path.
  const std::vector<std::vector<const char*>> bad = {
      {"--without-native", "TASK_JUMPS"}, {"--without-native"}, {"--start", "1,2"},  {"--start", "1,2,3,4"},
      {"--start", "1;2;3"},               {"--player-id", "32"}, {"--record", ""},   {"--script"},
  };
  for (const auto& args : bad) {
    GameRun other;
    EXPECT_FALSE(Parse(args, &other, &error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

}  // namespace
}  // namespace gamehost
