/*
 * Tests the logging façade and its two loggers through the process-wide chain Log::m_pLogger.
 * LogTest saves and empties that chain before each test, gives it a fresh temporary directory, and
 * puts the chain back afterwards. Tests that link loggers living on the stack empty the chain
 * again before those loggers go out of scope. RecordingLogger captures (level, message) pairs to
 * check order, cutting and AddLogger's refusals, while file and standard-error output are read
 * back to check the exact line formats.
 */
#include "vantor/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <cstddef>

#include "runtime/internal/loggers.h"
#include "runtime/logger_file.h"
#include "runtime/logger_ods.h"

namespace {

using Line = std::pair<std::string, std::string>;  // level, message

// Records what reaches it; passes nothing on.
class RecordingLogger : public GenericLogger {
 public:
  // Every line that reached this logger, in arrival order.
  std::vector<Line> lines;

 private:
  // Does not call the base Log, which would pass the line on: Dispatch already visits every logger
  // in the chain, so passing on here would hand each line twice to the loggers behind.
  void Log(const char* level, const char* message) override { lines.emplace_back(level, message); }
};

// Each test starts with an empty chain and leaves the process's chain as it found it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chain may still hold the layer's static loggers from an earlier test; emptying it keeps
    // AddLogger's reachability checks and Dispatch limited to this test's loggers.
    saved_ = Log::m_pLogger;
    Log::m_pLogger = nullptr;
    // mkdtemp rewrites the six X's in place, so after success `pattern` names the new directory; a
    // failed ASSERT in SetUp skips the test body.
    char pattern[] = "/tmp/vantor-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Restores the saved head; this is sound only because each test has already unlinked any stack
    // logger it added.
    Log::m_pLogger = saved_;
    std::system(("rm -rf " + dir_).c_str());
  }

  // An unopenable path yields an empty string, so a missing file shows up as a failed comparison.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  GenericLogger* saved_ = nullptr;
  std::string dir_;
};

// Matches the 47-dash line LoggerFile writes right after its header.
const std::string kSeparator = std::string(47, '-') + "\n";

TEST(LogFilePath, NameRules) {
  // With capacity 260 the name needs keep + 4 + 1 bytes: 255 + 5 = 260 fits exactly, 258 + 5 = 263
  // does not.
  const std::string longNoDot(258, 'a');     // + ".log" does not fit 260 bytes
  const std::string longestNoDot(255, 'a');  // + ".log" and NUL fill 260 bytes exactly
  // The last '.' is at index 255, so keep is 255 and the result equals longestNoDot + ".log".
  const std::string longDll = std::string(255, 'a') + ".dll";  // same length after the swap
  struct Case {
    std::string module;
    bool fits;
    std::string log;
  } cases[] = {
      {"C:\\Games\\GTAIV\\Vantor.dll", true, "C:\\Games\\GTAIV\\Vantor.log"},
      {"/opt/game/Vantor.so", true, "/opt/game/Vantor.log"},
      {"/opt/game/Vantor", true, "/opt/game/Vantor.log"},
      {"/opt/game.d/Vantor", true, "/opt/game.log"},
      {"/opt/a.b.c", true, "/opt/a.b.log"},
      {".Vantor", true, ".Vantor.log"},
      {"x.", true, "x.log"},
      {longestNoDot, true, longestNoDot + ".log"},
      {longDll, true, std::string(255, 'a') + ".log"},
      {longNoDot, false, ""},
  };
  // "/opt/game.d/Vantor" is cut at the directory's dot; ".Vantor" keeps its leading dot because
  // the search stops before index 0; "x." keeps 1 character and gives "x.log".
  for (const Case& c : cases) {
    char out[vantor::kLogPathBufferSize];
    // Filling with 'z' exposes a missing terminator; the refused case must still write out[0] =
    // '\0', hence its expected "".
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(vantor::MakeLogFilePath(c.module.c_str(), out, sizeof out), c.fits) << c.module;
    EXPECT_EQ(std::string(out), c.log) << c.module;
  }
}

TEST_F(LogTest, FileHasHeaderThenEveryLevelInBrackets) {
  const std::string path = dir_ + "/Vantor.log";
  {
    vantor::LoggerFile file(path.c_str());
    ASSERT_TRUE(file.IsOpen());
    Log::AddLogger(&file);
    Log::Debug("d %d", 1);
    Log::Info("i %s", "two");
    Log::Warn("w");
    Log::Error("e");
    Log::Fatal("f");
    // Emptied inside the scope so the chain never points at the destroyed file logger; the
    // destructor then closes the stream before ReadFile.
    Log::m_pLogger = nullptr;
  }
  const std::string text = ReadFile(path);
  // "Log start: " + ctime text ("Www Mmm dd hh:mm:ss yyyy\n"), then the separator.
  const std::size_t headerEnd = text.find('\n');
  ASSERT_NE(headerEnd, std::string::npos);
  EXPECT_EQ(text.substr(0, 11), "Log start: ");
  // "Log start: " is 11 characters and the ctime text 24 before its line feed, so the first '\n'
  // sits at index 35.
  EXPECT_EQ(headerEnd, 11u + 24u) << text;
  EXPECT_EQ(text.substr(headerEnd + 1),
            kSeparator + "[DEBUG] d 1\n[INFO] i two\n[WARN] w\n[ERROR] e\n[FATAL] f\n");
}

// Open uses mode "wt", which truncates, so the second logger's file holds a single header and none
// of the first run.
TEST_F(LogTest, FileStartsAfreshAtEveryOpen) {
  const std::string path = dir_ + "/Vantor.log";
  {
    vantor::LoggerFile first(path.c_str());
    Log::AddLogger(&first);
    Log::Info("first run");
    Log::m_pLogger = nullptr;
  }
  {
    vantor::LoggerFile second(path.c_str());
    Log::AddLogger(&second);
    Log::Info("second run");
    Log::m_pLogger = nullptr;
  }
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("first run"), std::string::npos);
  EXPECT_EQ(text.find("Log start: "), 0u);
  EXPECT_EQ(text.find("Log start: ", 1), std::string::npos);
  EXPECT_NE(text.find(kSeparator + "[INFO] second run\n"), std::string::npos);
}

TEST_F(LogTest, MessagesAreWholeUpTo511CharactersAndCutBeyond) {
  RecordingLogger recorder;
  Log::AddLogger(&recorder);
  const std::string exact(511, 'x');
  const std::string tooLong(600, 'y');
  // 511 characters fit the message buffer with its terminator and arrive whole; 600 are cut to
  // Log::kMaxMessageChars.
  Log::Info("%s", exact.c_str());
  Log::Info("%s", tooLong.c_str());
  ASSERT_EQ(recorder.lines.size(), 2u);
  EXPECT_EQ(recorder.lines[0].second, exact);
  EXPECT_EQ(recorder.lines[1].second, tooLong.substr(0, Log::kMaxMessageChars));

  // And the file holds the 511 characters whole.
  const std::string path = dir_ + "/Vantor.log";
  {
    vantor::LoggerFile file(path.c_str());
    // Setting the head directly replaces the chain, so the recorder is dropped and only the file
    // receives this line.
    Log::m_pLogger = &file;
    Log::Info("%s", exact.c_str());
    Log::m_pLogger = nullptr;
  }
  EXPECT_NE(ReadFile(path).find(kSeparator + "[INFO] " + exact + "\n"), std::string::npos);
}

TEST_F(LogTest, UnopenableFileWritesNothingAndTheChainGoesOn) {
  const std::string path = dir_ + "/no-such-dir/Vantor.log";
  vantor::LoggerFile file(path.c_str());
  EXPECT_FALSE(file.IsOpen());
  RecordingLogger after;
  // The unopened file logger writes nothing and passes nothing on, but Dispatch's walk still
  // reaches `after` through the link.
  Log::AddLogger(&file);
  Log::AddLogger(&after);
  Log::Error("still logged");
  ASSERT_EQ(after.lines.size(), 1u);
  EXPECT_EQ(after.lines[0], Line("ERROR", "still logged"));
  // Confirms that opening the file did not create the missing directory.
  EXPECT_NE(access((dir_ + "/no-such-dir").c_str(), F_OK), 0);
}

TEST(DebugLine, FormsAndCutsSafely) {
  char line[vantor::kDebugLineBufferSize];
  vantor::FormatDebugLine("WARN", "short", line, sizeof line);
  EXPECT_STREQ(line, "WARN: short\n");

  // A full-length message cannot fit with its tag: cut in the message, line feed kept.
  const std::string message(Log::kMaxMessageChars, 'm');
  std::memset(line, 'z', sizeof line);
  // "ERROR: " (7) + 511 + "\n" exceeds 511 usable bytes; snprintf keeps 511 characters, then
  // out[510] becomes '\n', leaving the tag, 503 message characters and the feed.
  vantor::FormatDebugLine("ERROR", message.c_str(), line, sizeof line);
  const std::string cut(line);
  ASSERT_EQ(cut.size(), sizeof line - 1);
  EXPECT_EQ(cut.substr(0, 7), "ERROR: ");
  EXPECT_EQ(cut.back(), '\n');
  EXPECT_EQ(cut.substr(7, cut.size() - 8), message.substr(0, cut.size() - 8));
}

TEST_F(LogTest, DebugOutputLoggerWritesOneLinePerMessage) {
  vantor::LoggerODS debugOutput;
  Log::AddLogger(&debugOutput);
  ::testing::internal::CaptureStderr();
  Log::Info("to the debugger %d", 3);
  Log::Fatal("%s", std::string(600, 'q').c_str());
  const std::string out = ::testing::internal::GetCapturedStderr();
  // "INFO: " (6) + "to the debugger 3" (17) + "\n" is 24 characters, hence the split point.
  EXPECT_EQ(out.substr(0, 24), "INFO: to the debugger 3\n");
  const std::string second = out.substr(24);
  // The 600 'q's are first cut to 511 by Dispatch, then the line to kDebugLineBufferSize - 1.
  EXPECT_EQ(second.size(), vantor::kDebugLineBufferSize - 1);
  EXPECT_EQ(second.substr(0, 7), "FATAL: ");
  EXPECT_EQ(second.back(), '\n');
}

TEST_F(LogTest, EachLevelReachesEveryLoggerInOrder) {
  RecordingLogger first, second;
  Log::AddLogger(&first);
  Log::AddLogger(&second);
  Log::Debug("a");
  Log::Info("b");
  Log::Warn("c");
  Log::Error("d");
  Log::Fatal("e");
  const std::vector<Line> expected = {
      {"DEBUG", "a"}, {"INFO", "b"}, {"WARN", "c"}, {"ERROR", "d"}, {"FATAL", "e"}};
  EXPECT_EQ(first.lines, expected);
  EXPECT_EQ(second.lines, expected);
  EXPECT_EQ(Log::m_pLogger, &first);
  EXPECT_EQ(first.GetNext(), &second);
}

TEST_F(LogTest, AddLoggerRefusesWhatWouldLoopTheChain) {
  RecordingLogger a, b, c;
  // A null logger is refused with a warning; the chain stays empty.
  Log::AddLogger(nullptr);
  EXPECT_EQ(Log::m_pLogger, nullptr);

  Log::AddLogger(&a);
  Log::AddLogger(&a);  // twice
  ASSERT_EQ(a.GetNext(), nullptr);

  // b heads its own little chain (b -> c): both come along.
  b.SetNext(&c);
  // Appended as a pair: neither b nor c is reachable from a and b -> c has no loop.
  Log::AddLogger(&b);
  EXPECT_EQ(a.GetNext(), &b);
  Log::AddLogger(&c);  // already reachable through b
  ASSERT_EQ(c.GetNext(), nullptr);

  // Each refusal is reported to the loggers already in the chain; a line
  // reaches every logger exactly once.
  a.lines.clear();
  c.lines.clear();
  Log::Info("once");
  EXPECT_EQ(a.lines, std::vector<Line>{Line("INFO", "once")});
  EXPECT_EQ(c.lines, std::vector<Line>{Line("INFO", "once")});
  EXPECT_EQ(b.lines.size(), 2u);  // the refusal of c, then "once"
  EXPECT_EQ(b.lines[0].first, "WARN");

  // A logger whose followers already loop among themselves.
  RecordingLogger x, y;
  x.SetNext(&y);
  y.SetNext(&x);
  // FollowersLoop finds x -> y -> x and the pair is refused; x and y are unlinked afterwards.
  Log::AddLogger(&x);
  ASSERT_EQ(c.GetNext(), nullptr);
  x.SetNext(nullptr);
  y.SetNext(nullptr);
}

TEST_F(LogTest, NextLinkIsReadAfterEachLoggerRuns) {
  RecordingLogger late;
  // Links `late` behind itself while handling its first line.
  class Linking : public GenericLogger {
   public:
    explicit Linking(GenericLogger* next) : next_(next) {}
   private:
    // Does not pass the line on; it only sets the link. Dispatch reads GetNext after this call
    // returns, so `late` gets the same line in the same pass.
    void Log(const char*, const char*) override { SetNext(next_); }
    GenericLogger* next_;
  } linking(&late);
  Log::AddLogger(&linking);
  Log::Warn("first");
  EXPECT_EQ(late.lines, std::vector<Line>{Line("WARN", "first")});
}

TEST_F(LogTest, BaseLoggerPassesTheLineOn) {
  GenericLogger plain;
  RecordingLogger behind;
  plain.SetNext(&behind);
  // Called outside any chain: the base Log forwards straight to m_pNext.
  plain.Error("handed on");
  EXPECT_EQ(behind.lines, std::vector<Line>{Line("ERROR", "handed on")});
}

// The layer's loggers are static objects, installed and their file opened once
// per process; the test may run many times in one process, so each run logs a
// line of its own and the file is never removed under the open logger.
TEST_F(LogTest, LayerInstallsDebugOutputThenFileBesideItsModule) {
  // Counts runs when the test repeats in one process; the static loggers and their file outlive
  // each run.
  static int run = 0;
  ++run;
  char exe[vantor::kLogPathBufferSize] = {};
  // readlink does not terminate its output, hence the zeroed buffer and the size minus one. The
  // test expects the layer's module to be this executable.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  char expected[vantor::kLogPathBufferSize];
  ASSERT_TRUE(vantor::MakeLogFilePath(exe, expected, sizeof expected));

  vantor::InstallLoggers();
  GenericLogger* head = Log::m_pLogger;
  ASSERT_NE(dynamic_cast<vantor::LoggerODS*>(head), nullptr);
  auto* file = dynamic_cast<vantor::LoggerFile*>(head->GetNext());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(file->GetNext(), nullptr);
  ::testing::internal::CaptureStderr();
  Log::Info("installed %d", run);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "INFO: installed " + std::to_string(run) + "\n");
  const std::string text = ReadFile(expected);
  EXPECT_EQ(text.rfind("Log start: ", 0), 0u) << "the file is rewritten when first opened";
  EXPECT_EQ(text.find("Log start: ", 1), std::string::npos) << "and opened once";
  const std::string line = "[INFO] installed " + std::to_string(run) + "\n";
  // Only the first run's line directly follows the separator; later runs' lines follow earlier
  // runs' lines in the same open file.
  EXPECT_NE(text.find(run == 1 ? kSeparator + line : line), std::string::npos);

  // A second installation adds nothing.
  vantor::InstallLoggers();
  EXPECT_EQ(Log::m_pLogger, head);
  ASSERT_EQ(file->GetNext(), nullptr);
}

}  // namespace
