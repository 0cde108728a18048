/*
 * Checks LineReader through a pipe. ReadAll writes the whole input, closes the write end, then
 * calls Next until End and keeps only Line results, so an unfinished last line must still come out
 * once input ends. The Idle test shows that an open, empty pipe gives Idle and that End comes only
 * after the write end is closed.
 */
#include "bot/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orv::bot {
namespace {

// Bounds each Next call's wait, so a reader that never yields a Line or End makes the test fail
// instead of hanging.
constexpr int kGuardMs = 5000;

// Everything the reader yields for `input` written at once and then closed.
std::vector<std::string> ReadAll(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The write happens before any read, so the input must fit in the pipe's buffer. Closing the
  // write end is what lets Next reach End after the last line.
  close(fds[1]);
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  for (LineReader::Result r; (r = reader.Next(kGuardMs, &line)) != LineReader::Result::End;) {
    if (r == LineReader::Result::Line) lines.push_back(line);
  }
  close(fds[0]);
  return lines;
}

TEST(LineReader, SplitsLinesAndKeepsTheUnfinishedLast) {
  EXPECT_EQ(ReadAll("one\ntwo\r\n\nthree"),
            (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_TRUE(ReadAll("").empty());
  // With kMaxLineChars + 5 characters, the first piece is exactly kMaxLineChars x's and the
  // remaining 5 come out as a line of their own.
  const std::string huge(kMaxLineChars + 5, 'x');
  EXPECT_EQ(ReadAll(huge + "\n"),
            (std::vector<std::string>{std::string(kMaxLineChars, 'x'), "xxxxx"}));
  // The same long line, now with its end inside the first read: cut the same way.
  EXPECT_EQ(ReadAll("ab\n" + huge + "\n"),
            (std::vector<std::string>{"ab", std::string(kMaxLineChars, 'x'), "xxxxx"}));
}

TEST(LineReader, ReportsIdleWhileNothingIsTyped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  LineReader reader(fds[0]);
  std::string line;
  // A zero timeout with nothing written must return Idle at once rather than block.
  EXPECT_EQ(reader.Next(0, &line), LineReader::Result::Idle);
  ASSERT_EQ(write(fds[1], "hi\n", 3), 3);
  EXPECT_EQ(reader.Next(kGuardMs, &line), LineReader::Result::Line);
  EXPECT_EQ(line, "hi");
  close(fds[1]);
  EXPECT_EQ(reader.Next(kGuardMs, &line), LineReader::Result::End);
  close(fds[0]);
}

}  // namespace
}  // namespace orv::bot
