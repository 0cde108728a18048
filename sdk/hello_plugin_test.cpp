// The kit's example plug-in, built from its one source file as a Linux
// plug-in, played in the stand-in game by a scripted player: it waits for the
// character, draws its line in every frame, greets once per F5 and ends its
// script at F6, and all of it is in the frame record and in Vantor.log.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "gamehost/plugin_run.h"

namespace {

using gamehost::run::InOrder;

constexpr int kFrames = 120;
constexpr int kGreetFrame = 30;
constexpr int kEndFrame = 70;
// The body looks at the keys once a frame; the game marks a press before
// the frame's scripts run, so the press is seen in its own frame.
constexpr int kLookFrames = 1;
constexpr char kLine[] = "Vantor example plug-in: F5 greets, F6 ends it";
constexpr char kGreeting[] = "Hello from the Vantor example plug-in";

class HelloPluginTest : public gamehost::run::PluginRunTest {
 protected:
  HelloPluginTest()
      : PluginRunTest({ORV_ORVGAME_PATH, ORV_TEST_EMULATOR, ORV_VANTOR_PATH, ORV_PLUGIN_PATH, "hello_plugin.so",
                       "orvsdk"}) {}

  // Plays the script; fills m_Output, m_Log, m_nExit and m_Frames. False when
  // the run did not end within the bound.
  bool Play(const std::string& script) {
    const bool ended =
        RunGame({"--frames", "9999", "--script", WriteScript(script), "--record", RecordPath(), "--dir", m_Dir});
    m_Frames = RecordedFrames();
    return ended;
  }

  std::vector<nlohmann::json> m_Frames;
};

TEST_F(HelloPluginTest, DrawsItsLineEveryFrameGreetsOnF5AndEndsOnF6) {
  std::ostringstream script;
  script << kGreetFrame << " key F5\n" << kEndFrame << " key F6\n" << kFrames << " end\n";
  ASSERT_TRUE(Play(script.str()));
  EXPECT_EQ(m_nExit, 0);
  ASSERT_EQ(m_Frames.size(), static_cast<std::size_t>(kFrames));

  // Frames with the line: from the first one on, every frame until F6.
  int firstLine = 0, lastLine = 0, greetedAt = 0, greetings = 0;
  for (const nlohmann::json& frame : m_Frames) {
    const int number = frame["frame"];
    for (const auto& text : frame["texts"]) {
      EXPECT_EQ(text["text"], kLine);
      EXPECT_EQ(text["b"], 255);
      if (firstLine == 0) firstLine = number;
      EXPECT_EQ(lastLine, firstLine == number ? 0 : number - 1) << "a frame without the line before F6";
      lastLine = number;
    }
    for (const auto& print : frame["prints"]) {
      EXPECT_EQ(print["text"], kGreeting);
      greetedAt = number;
      ++greetings;
    }
  }
  EXPECT_GT(firstLine, 0) << "the line was never drawn";
  EXPECT_LT(firstLine, kGreetFrame);
  EXPECT_EQ(greetings, 1);
  EXPECT_GE(greetedAt, kGreetFrame);
  EXPECT_LE(greetedAt, kGreetFrame + kLookFrames);
  // The body ends in the frame it sees F6: no line from then on.
  EXPECT_GE(lastLine, kEndFrame - 1);
  EXPECT_LT(lastLine, kEndFrame + kLookFrames);

  EXPECT_TRUE(InOrder(m_Log, {"[HelloThread] registered\n", "[HelloThread] Script fiber started\n",
                              "[HelloThread] waiting for the player's character\n",
                              "[HelloThread] the player's character is there\n", "[HelloThread] greeting number 1\n",
                              "[HelloThread] ending after 1 greetings\n", "[HelloThread] Thread killed\n",
                              "[INFO] Vantor - Shutdown\n"}));
  EXPECT_EQ(m_Log.find("[ERROR]"), std::string::npos);
  EXPECT_EQ(m_Log.find("[FATAL]"), std::string::npos);
  EXPECT_TRUE(InOrder(m_Output, {"orvgame: plug-in loaded", "orvgame: 120 frames run\n", "orvgame: plug-in unloaded\n"}));
}

// The game ends all scripts while the body waits: the body is not resumed,
// and the plug-in unloads cleanly with its thread already out of the game.
TEST_F(HelloPluginTest, TheGameEndingAllScriptsEndsTheBodyAndTheUnloadIsClean) {
  std::ostringstream script;
  script << kGreetFrame << " end-scripts\n" << kFrames << " end\n";
  ASSERT_TRUE(Play(script.str()));
  EXPECT_EQ(m_nExit, 0);
  for (const nlohmann::json& frame : m_Frames) {
    if (frame["frame"].get<int>() > kGreetFrame) {
      EXPECT_TRUE(frame["texts"].empty()) << frame["frame"];
    }
  }
  EXPECT_TRUE(InOrder(m_Log, {"[HelloThread] the player's character is there\n", "[HelloThread] Thread killed\n",
                              "[INFO] Vantor - Shutdown\n"}));
  EXPECT_EQ(m_Log.find("ending after"), std::string::npos) << "a killed body is never resumed";
  EXPECT_EQ(m_Log.find("[ERROR]"), std::string::npos);
  EXPECT_EQ(m_Log.find("[FATAL]"), std::string::npos);
}

}  // namespace
