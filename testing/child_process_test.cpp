// The child-process helper against the system's shell: lines, input, a file
// instead of pipes, stopping a child that will not stop, and a program that
// cannot run.
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using orv::testing::ChildOptions;
using orv::testing::ChildProcess;

constexpr int kGuardMs = 10000;  // hang guard only
constexpr int kShortGuardMs = 200;

TEST(ChildProcess, ReadsLinesWaitsForOneAndFeedsInput) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("", {"/bin/sh", "-c", "echo one; echo two; echo ready now; read word; echo got $word; "
                                                "echo oops >&2; exit 3"},
                          "", /*keepInputOpen=*/true));
  EXPECT_EQ(child.ReadLine(kGuardMs), "one");
  EXPECT_EQ(child.WaitForLine("ready", kGuardMs), "ready now");
  EXPECT_EQ(child.ReadLine(kShortGuardMs), std::nullopt);  // it waits for its input
  ASSERT_TRUE(child.Write("word\n"));
  EXPECT_EQ(child.ReadLine(kGuardMs), "got word");
  EXPECT_EQ(child.WaitExit(kGuardMs), 3);
  EXPECT_EQ(child.ErrorOutput(), "oops\n");
  EXPECT_EQ(child.WaitForLine("never", kGuardMs), std::nullopt);  // the output has ended
}

// Far more output than a pipe holds, with nobody reading while it is written.
TEST(ChildProcess, OutputToAFileNeverStopsTheChildAndIsReadAsItGrows) {
  char dir[] = "/tmp/orv_child_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/out";
  ChildProcess child;
  ChildOptions options;
  options.outputFile = file;
  ASSERT_TRUE(child.Start("", {"/bin/sh", "-c", "i=0; while [ $i -lt 20000 ]; do echo line $i; i=$((i+1)); done; "
                                                "echo error >&2; echo last"},
                          options));
  EXPECT_EQ(child.WaitExit(kGuardMs), 0);
  EXPECT_EQ(child.ReadLine(kGuardMs), "line 0");
  EXPECT_EQ(child.WaitForLine("last", kGuardMs), "last");
  EXPECT_NE(child.ErrorOutput().find("line 19999\nerror\nlast\n"), std::string::npos);
  std::remove(file.c_str());
  rmdir(dir);
}

TEST(ChildProcess, StopEndsAChildThatIgnoresTheFriendlySignal) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"echo up; while true; do sleep 1; done", 128 + SIGTERM},
      {"trap '' TERM; echo up; while true; do sleep 1; done", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    ASSERT_TRUE(child.Start("", {"/bin/sh", "-c", c.script}));
    ASSERT_EQ(child.ReadLine(kGuardMs), "up");
    EXPECT_EQ(child.Stop(kShortGuardMs), c.code) << c.script;
    EXPECT_EQ(child.WaitExit(0), c.code);
  }
}

// The emulator prefix goes in front of the program: here a program that
// cannot be run at all, behind "env".
TEST(ChildProcess, EmulatorWordsComeFirstAndAMissingProgramEndsWith127) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("env  -i", {"/no/such/program"}));
  EXPECT_EQ(child.WaitExit(kGuardMs), 127);
  EXPECT_NE(child.ErrorOutput().find("/no/such/program"), std::string::npos);
}

}  // namespace
