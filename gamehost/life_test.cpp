// The whole life of the layer inside the stand-in game, one scenario per
// orvgame process (the layer initialises once per process), each with its own
// copy of Vantor.so and the test plug-in so that each writes its own
// Vantor.log: load, version detection, the wait for the trigger scripts, the
// hooking pass, the body across frames, the end of all scripts, the second
// pass, unload.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gamehost/plugin_run.h"

namespace {

using gamehost::run::Count;
using gamehost::run::InOrder;

constexpr char kThread[] = "[LifeTestThread] ";
constexpr char kWatch[] = "[VantorWatchThread] ";

std::string Line(const char* who, const std::string& what) { return std::string(who) + what + "\n"; }

// Body steps between two places of the log.
int BodySteps(const std::string& log, std::size_t from, std::size_t to) {
  return Count(log.substr(from, to - from), std::string(kThread) + "body step ");
}

class LifeTest : public gamehost::run::PluginRunTest {
 protected:
  LifeTest()
      : PluginRunTest({ORV_ORVGAME_PATH, ORV_TEST_EMULATOR, ORV_VANTOR_PATH, ORV_PLUGIN_PATH, "orvtestplugin.so",
                       "orvlife"}) {}
};

// The game's own checks, printed by orvgame: no script it started was lost
// and no two live entries ever shared a thread id.
void ExpectTheGameKeptItsScripts(const std::string& output) {
  EXPECT_EQ(Count(output, "scripts of the game lost"), 0);
  EXPECT_EQ(Count(output, "share a thread id"), 0);
}

// The last count of table entries running the layer's threads before `end`.
std::string LastForeignCount(const std::string& output, const std::string& end) {
  const std::string what = " table entries run the layer's threads\n";
  const std::size_t at = output.rfind(what, output.find(end));
  if (at == std::string::npos) return "(none)";
  const std::size_t from = output.rfind(' ', at - 1) + 1;
  return output.substr(from, at - from);
}

// Every version, with the game also starting and ending short scripts in
// every frame.
class WholeLifeTest : public LifeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WholeLifeTest, ThreadIsHookedWaitsAcrossFramesIsKilledAndHookedAgain) {
  const std::string version = GetParam();
  ASSERT_TRUE(RunGame({"--version", version, "--displacement", "0x10000", "--frames", "200", "--end-scripts-at",
                       "100", "--restart-scripts-at", "110", "--gate-allow", "--churn-life", "3"}));
  EXPECT_EQ(m_nExit, 0);
  EXPECT_EQ(m_Log.rfind("Log start: ", 0), 0u);
  EXPECT_TRUE(InOrder(m_Log, {
      std::string(47, '-') + "\n", "[INFO] Process base address: 0x410000\n",
      "[INFO] Auto detecting game version\n", "[INFO] Using game version " + version + "\n",
      // The first pass: the watch thread, then the plug-in's thread.
      Line(kWatch, "Thread reset"), Line(kWatch, "Thread started"),
      Line(kThread, "Thread reset"), Line(kThread, "Thread started"),
      Line(kThread, "Initializing fibers"), Line(kThread, "Script fiber started"),
      Line(kThread, "body step 0"), Line(kThread, "body step 1"), Line(kThread, "body step 2"),
      // The game ends all scripts: both threads leave the table.
      Line(kWatch, "Thread killed"), Line(kThread, "Thread killed"),
      // The game starts its scripts again: the second pass, the body afresh.
      Line(kWatch, "Thread reset"), Line(kWatch, "Thread started"),
      Line(kThread, "Thread reset"), Line(kThread, "Thread started"),
      Line(kThread, "Initializing fibers"), Line(kThread, "Thread is already a primary fiber"),
      Line(kThread, "Script fiber started"), Line(kThread, "body step 0"), Line(kThread, "body step 1"),
      // Unload: the plug-in goes first, then the layer.
      Line(kThread, "Thread instance is being deleted while still hooked"), "[INFO] Vantor - Shutdown\n",
      Line(kWatch, "Thread instance is being deleted while still hooked")}));
  EXPECT_EQ(Count(m_Log, "[ERROR]"), 0);
  EXPECT_EQ(Count(m_Log, "[FATAL]"), 0);

  // The body waits 50 ms of game clock per step and a frame is 16 ms, so over
  // the 97 or so frames of its first life it steps at most once per 50 ms and
  // at least once every 4 frames.
  const std::size_t firstKill = m_Log.find(Line(kThread, "Thread killed"));
  ASSERT_NE(firstKill, std::string::npos);
  const int steps = BodySteps(m_Log, 0, firstKill);
  EXPECT_GE(steps, 10);
  EXPECT_LE(steps, 32);
  // Killed, the body is gone until the second pass starts it afresh.
  const std::size_t secondStart = m_Log.find(Line(kThread, "Thread is already a primary fiber"), firstKill);
  ASSERT_NE(secondStart, std::string::npos);
  EXPECT_EQ(BodySteps(m_Log, firstKill, secondStart), 0);

  ExpectTheGameKeptItsScripts(m_Output);
  EXPECT_TRUE(InOrder(m_Output, {
      "orvgame: game " + version + ", image at 0x410000\n", "orvgame: plug-in loaded", "frame 2: the trigger scripts run\n",
      "2 table entries run the layer's threads\n", "frame 100: the game ended all scripts\n",
      "frame 100: 0 table entries run the layer's threads\n", "frame 110: the game started its scripts again\n",
      "the trigger scripts run\n", "2 table entries run the layer's threads\n", "orvgame: 200 frames run\n",
      "orvgame: plug-in unloaded\n", "0 table entries run the layer's threads\n"}));
}

// The game ends all scripts after the layer has asked for its first pass and
// before the game's thread runs it, while it also starts and ends short
// scripts in every frame: nothing is hooked into the ended game, and once the
// game starts its scripts again one pass hooks the watch thread and then the
// plug-in's thread.
TEST_P(WholeLifeTest, AnEndOfAllScriptsBeforeThePassRunsHooksNothingIntoTheEndedGame) {
  const std::string version = GetParam();
  ASSERT_TRUE(RunGame({"--version", version, "--frames", "300", "--gate-allow", "--churn-life", "2",
                       "--end-scripts-on-pass"}));
  EXPECT_EQ(m_nExit, 0);
  ExpectTheGameKeptItsScripts(m_Output);
  EXPECT_TRUE(InOrder(m_Output, {"the trigger scripts run\n", "the game ended all scripts during the layer's pass\n",
                                 "the game started its scripts again\n", "2 table entries run the layer's threads\n",
                                 "orvgame: 300 frames run\n", "orvgame: plug-in unloaded\n",
                                 "0 table entries run the layer's threads\n"}));
  EXPECT_EQ(Count(m_Output, "1 table entries run the layer's threads"), 0) << "the watch thread never alone";
  EXPECT_EQ(LastForeignCount(m_Output, "orvgame: 300 frames run"), "2");
  EXPECT_TRUE(InOrder(m_Log, {Line(kWatch, "Thread reset"), Line(kWatch, "Thread started"),
                              Line(kThread, "Thread reset"), Line(kThread, "Thread started"),
                              "[INFO] Vantor - Shutdown\n"}));
  EXPECT_EQ(Count(m_Log, Line(kWatch, "Thread started")), 1);
  EXPECT_EQ(Count(m_Log, Line(kThread, "Thread started")), 1);
  const std::size_t unload = m_Log.find(Line(kThread, "Thread instance is being deleted while still hooked"));
  ASSERT_NE(unload, std::string::npos);
  EXPECT_EQ(Count(m_Log.substr(0, unload), "Thread killed"), 0) << "nothing was hooked when the game ended its scripts";
  EXPECT_EQ(Count(m_Log, "[WARN]"), 2) << "only the two deleted-while-hooked lines at unload";
  EXPECT_EQ(Count(m_Log, "[ERROR]"), 0);
  EXPECT_EQ(Count(m_Log, "[FATAL]"), 0);
}

// Frames never wait for the layer: the game starts and ends a short script in
// every frame while the installer works, ends all scripts and starts them
// again, and loses none of them to the layer's hooking.
TEST_P(WholeLifeTest, ScriptsStartingAndEndingWhileTheInstallerWorksAreNeverLost) {
  const std::string version = GetParam();
  ASSERT_TRUE(RunGame({"--version", version, "--frames", "400", "--gate-allow", "--churn-life", "1",
                       "--await-layer-ms", "0", "--end-scripts-at", "150", "--restart-scripts-at", "160"}));
  EXPECT_EQ(m_nExit, 0);
  ExpectTheGameKeptItsScripts(m_Output);
  EXPECT_TRUE(InOrder(m_Output, {"2 table entries run the layer's threads\n", "frame 150: the game ended all scripts\n",
                                 "2 table entries run the layer's threads\n", "orvgame: 400 frames run\n"}));
  EXPECT_EQ(Count(m_Log, Line(kWatch, "Thread started")), 2);
  EXPECT_EQ(Count(m_Log, Line(kThread, "Thread started")), 2);
  EXPECT_EQ(Count(m_Log, "[ERROR]"), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, WholeLifeTest, ::testing::Values("1.0.1", "1.0.2", "1.0.3", "1.0.4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = std::string("V") + info.param;
                           name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                           return name;
                         });

TEST_F(LifeTest, RefusingGateHooksTheWatchThreadAlone) {
  ASSERT_TRUE(RunGame({"--version", "1.0.1", "--frames", "60", "--gate-refuse"}));
  EXPECT_EQ(m_nExit, 0);
  EXPECT_TRUE(InOrder(m_Log, {"[INFO] Process base address: 0x400000\n", "[INFO] Using game version 1.0.1\n",
                              Line(kWatch, "Thread reset"), Line(kWatch, "Thread started"),
                              "[INFO] Vantor - Shutdown\n"}));
  EXPECT_EQ(Count(m_Log, std::string(kThread) + "Thread reset"), 0);
  EXPECT_EQ(Count(m_Log, "body step"), 0);
  EXPECT_TRUE(InOrder(m_Output, {"the layer asked the gate natives\n", "1 table entries run the layer's threads\n",
                                 "orvgame: 60 frames run\n"}));
}

TEST_F(LifeTest, FullTableLeavesEveryThreadUnhooked) {
  // Five running scripts and the two trigger scripts fill all seven entries.
  ASSERT_TRUE(RunGame({"--version", "1.0.3", "--frames", "60", "--table-size", "7", "--running-threads", "5"}));
  EXPECT_EQ(m_nExit, 0);
  EXPECT_TRUE(InOrder(m_Log, {"[INFO] Using game version 1.0.3\n", "[ERROR] No more free thread slots available!\n"}));
  // The watch thread comes first and the pass ends there; its retries at each
  // tick of the game's script log nothing more.
  EXPECT_EQ(Count(m_Log, "No more free thread slots available!"), 1);
  EXPECT_EQ(Count(m_Log, "Thread started"), 0);
  // The installer stays to try again once an entry is free; the unload, with
  // it still waiting, ends cleanly.
  EXPECT_EQ(Count(m_Log, "[WARN] [VantorWatchThread] Hooking again once a thread slot is free\n"), 1);
  EXPECT_TRUE(InOrder(m_Log, {"Hooking again once a thread slot is free\n", "[INFO] Vantor - Shutdown\n"}));
  EXPECT_TRUE(InOrder(m_Output, {"the layer asked the gate natives\n", "orvgame: 60 frames run\n"}));
  EXPECT_EQ(Count(m_Output, "table entries run the layer's threads"), 0);
}

// The player is told once, on screen (a notice over the game: with no
// natives to call there is nothing to draw with), what the log says.
TEST_F(LifeTest, UnknownGameLeavesTheLayerInertAndTheGameRunningAndSaysSoOnScreenOnce) {
  ASSERT_TRUE(RunGame({"--version", "unknown", "--frames", "60", "--await-layer-ms", "300", "--record",
                       RecordPath()}));
  EXPECT_EQ(m_nExit, 0);
  const std::vector<nlohmann::json> record = RecordedFrames();
  std::vector<nlohmann::json> notices;
  const int frames = static_cast<int>(record.size());
  for (const nlohmann::json& frame : record) {
    if (frame.contains("notices")) {
      EXPECT_EQ(frame["frame"], 1) << "shown at the load, before the first frame";
      for (const auto& notice : frame["notices"]) notices.push_back(notice);
    }
  }
  EXPECT_EQ(frames, 60);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["title"], "ORVANE");
  EXPECT_EQ(notices[0]["text"],
            "This version of Grand Theft Auto IV is not supported: multiplayer is off. "
            "Supported versions: 1.0.1, 1.0.2, 1.0.3, 1.0.4");
  EXPECT_TRUE(InOrder(m_Log, {"[INFO] Auto detecting game version\n", "[FATAL] Failed to detect game version\n",
                              "Initialization failed -- Unknown game version\n"}));
  EXPECT_EQ(Count(m_Log, "Thread reset"), 0);
  EXPECT_EQ(Count(m_Log, "Vantor - Shutdown"), 0);
  EXPECT_TRUE(InOrder(m_Output, {"frame 2: the trigger scripts run\n", "no hooking pass of the layer within 300 ms\n",
                                 "orvgame: 60 frames run\n", "orvgame: plug-in unloaded\n"}));
  EXPECT_EQ(Count(m_Output, "the layer asked the gate natives"), 0);
}

// A scripted player in the world: the plug-in sees the local character walk
// and F1 pressed, and the record holds one line per frame with what it drew.
TEST_F(LifeTest, ScriptedPlayerAndTheRecordOfWhatThePluginDrew) {
  const std::string script = WriteScript(
      "# walk four units east, press F1 on the way\n"
      "10 walk 884 -590 14\n"
      "30 key F1\n"
      "150 end\n");
  ASSERT_TRUE(RunGame({"--frames", "9999", "--script", script, "--record", RecordPath(), "--dir", m_Dir}));
  EXPECT_EQ(m_nExit, 0);
  EXPECT_TRUE(InOrder(m_Output, {"orvgame: plug-in loaded", "orvgame: 150 frames run\n"}));

  const std::vector<nlohmann::json> frames = RecordedFrames();
  ASSERT_EQ(frames.size(), 150u);
  int f1Frame = 0, steps = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const nlohmann::json& frame = frames[i];
    EXPECT_EQ(frame["frame"], i + 1);
    EXPECT_EQ(frame["clock"], 1000 + 16 * (i + 1));
    for (const auto& print : frame["prints"]) {
      EXPECT_EQ(print["text"], "F1");
      EXPECT_EQ(f1Frame, 0) << "F1 is seen once";
      f1Frame = frame["frame"];
    }
    for (const auto& text : frame["texts"]) {
      ++steps;
      EXPECT_EQ(text["r"], 255);
      EXPECT_EQ(text["b"], 0);
      EXPECT_EQ(text["sx"], 0.48) << "the default scale";
      // The plug-in drew where the local character stood in that frame.
      char expected[64];
      std::snprintf(expected, sizeof expected, " at %.1f %.1f", frame["chars"][0]["x"].get<double>(),
                    frame["chars"][0]["y"].get<double>());
      EXPECT_NE(text["text"].get<std::string>().find(expected), std::string::npos) << text["text"];
    }
  }
  // The body looks every 50 ms of game clock: within four frames of the press.
  EXPECT_GE(f1Frame, 30);
  EXPECT_LE(f1Frame, 34);
  EXPECT_GE(steps, 20);
  // Four units at 4 units a second from frame 10: there by frame 73.
  EXPECT_LT(frames[70]["chars"][0]["x"].get<double>(), 884.0);
  EXPECT_EQ(frames[72]["chars"][0]["x"], 884.0);
  EXPECT_EQ(frames.back()["player"]["char"], 1);
}

}  // namespace
