#include "cli/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orv::cli {
namespace {

constexpr int kGuardMs = 5000;

struct Piece {
  std::string text;
  bool cut;
  bool operator==(const Piece& other) const { return text == other.text && cut == other.cut; }
};

// Every line the reader yields for `input` written at once and then closed,
// with whether it is a piece of an overlong line.
std::vector<Piece> ReadPieces(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  LineReader reader(fds[0]);
  std::vector<Piece> pieces;
  std::string line;
  for (LineReader::Result r; (r = reader.Next(kGuardMs, &line)) != LineReader::Result::End;) {
    if (r == LineReader::Result::Line) pieces.push_back({line, reader.cut()});
  }
  close(fds[0]);
  return pieces;
}

std::vector<std::string> ReadAll(const std::string& input) {
  std::vector<std::string> lines;
  for (const Piece& piece : ReadPieces(input)) lines.push_back(piece.text);
  return lines;
}

TEST(LineReader, SplitsLinesAndKeepsTheUnfinishedLast) {
  EXPECT_EQ(ReadAll("one\ntwo\r\n\nthree"),
            (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_TRUE(ReadAll("").empty());
  const std::string huge(kMaxLineChars + 5, 'x');
  EXPECT_EQ(ReadAll(huge + "\n"),
            (std::vector<std::string>{std::string(kMaxLineChars, 'x'), "xxxxx"}));
  // The same long line, now with its end inside the first read: cut the same way.
  EXPECT_EQ(ReadAll("ab\n" + huge + "\n"),
            (std::vector<std::string>{"ab", std::string(kMaxLineChars, 'x'), "xxxxx"}));
}

// A console drops an overlong line whole: no piece of it may pass for a line.
TEST(LineReader, MarksEveryPieceOfAnOverlongLine) {
  const std::string cap(kMaxLineChars, 'x');
  EXPECT_EQ(ReadPieces("ab\n" + cap + cap + "yz\ncd\n" + cap + "\n"),
            (std::vector<Piece>{{"ab", false}, {cap, true}, {cap, true}, {"yz", true}, {"cd", false},
                                {cap, false}}));
}

TEST(LineReader, ReportsIdleWhileNothingIsTyped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  LineReader reader(fds[0]);
  std::string line;
  EXPECT_EQ(reader.Next(0, &line), LineReader::Result::Idle);
  ASSERT_EQ(write(fds[1], "hi\n", 3), 3);
  EXPECT_EQ(reader.Next(kGuardMs, &line), LineReader::Result::Line);
  EXPECT_EQ(line, "hi");
  close(fds[1]);
  EXPECT_EQ(reader.Next(kGuardMs, &line), LineReader::Result::End);
  close(fds[0]);
}

}  // namespace
}  // namespace orv::cli
