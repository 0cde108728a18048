// Reading the ban file: what is kept of each kind of line, what is said about
// the lines that are not kept, and the files that are refused without being
// waited on. The list's life across reloads is tested with the server
// (server_pass_test.cpp).
#include "server/ban_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/transport.h"

namespace orv::server {
namespace {

// Gives each test its own folder from mkdtemp, with `path` naming a "bans" file in it that exists
// only once Write runs; TearDown removes the folder and everything in it.
class BanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvaned-banfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/bans";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The unnamed stream closes at the end of the statement, so the whole text is on disk before the
  // test reads it; binary mode keeps "\r\n" as written.
  void Write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  std::string dir;
  std::string path;
};

// Formats each ban as the server would save it, in table order, so expectations compare file text
// rather than fields.
std::vector<std::string> Lines(const BanTable& table) {
  std::vector<std::string> lines;
  for (const Ban& ban : table.bans()) lines.push_back(FormatBanLine(ban));
  return lines;
}

TEST_F(BanFileTest, LinesAreKeptInOrderALaterLineForAnAddressReplacesItAndBadOnesAreNamed) {
  Write("# comment\n"
        "10.0.0.5  2026-01-01T00:00:00Z  first\r\n"
        "\n"
        "10.0.0.6\n"
        "not-an-address  reason\n"
        "10.0.0.5  2026-02-01T00:00:00Z  second\n"
        "   \t\n"
        "10.0.0.7 no time");  // no line end at the end
  const BanFileRead read = ReadBanFile(path);
  ASSERT_TRUE(read.read);
  EXPECT_EQ(Lines(read.table), (std::vector<std::string>{"10.0.0.5  2026-02-01T00:00:00Z  second", "10.0.0.6",
                                                         "10.0.0.7  no time"}));
  EXPECT_EQ(read.problems, std::vector<std::string>{path + ":5: skipped: 'not-an-address' is not an IPv4 address"});
  const net::Address seven{0x0700000a, 0};
  ASSERT_NE(read.table.Find(seven.host), nullptr);
  EXPECT_EQ(read.table.Find(seven.host)->reason, "no time");
}

// The megabyte line and the 25 "bad" lines make 26 skipped lines: the first 20 are named, and the
// rest come as "6 more lines skipped", which makes 21 problems.
TEST_F(BanFileTest, AJunkLineIsQuotedCutAndAFileOfThemIsCountedNotListed) {
  const std::string junk(1 << 20, 'x');
  std::string text = "10.0.0.5\n" + junk + "\n";
  constexpr std::size_t kMoreBadLines = kMaxBanProblemLines + 5;
  for (std::size_t k = 0; k < kMoreBadLines; ++k) text += "bad\n";
  Write(text);
  const BanFileRead read = ReadBanFile(path);
  ASSERT_TRUE(read.read);
  EXPECT_EQ(read.table.bans().size(), 1u);
  ASSERT_EQ(read.problems.size(), kMaxBanProblemLines + 1);
  // Only the first kMaxQuotedChars (40) bytes of the 1,048,576-byte word are quoted, followed by
  // its length.
  EXPECT_EQ(read.problems.front(), path + ":2: skipped: '" + junk.substr(0, kMaxQuotedChars) +
                                       "...' (1048576 characters) is not an IPv4 address");
  EXPECT_EQ(read.problems[1], path + ":3: skipped: 'bad' is not an IPv4 address");
  EXPECT_EQ(read.problems.back(), path + ": " + std::to_string(kMoreBadLines + 1 - kMaxBanProblemLines) +
                                      " more lines skipped");
}

// A missing file counts as read and gives an empty table with no problems.
TEST_F(BanFileTest, AMissingFileIsAnEmptyListAndAnythingButARegularFileIsRefusedAtOnce) {
  const BanFileRead missing = ReadBanFile(dir + "/none");
  EXPECT_TRUE(missing.read);
  EXPECT_TRUE(missing.table.bans().empty());
  EXPECT_TRUE(missing.problems.empty());

  // Without a writer a FIFO would hold a reader up for ever.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string problem;
  } refused[] = {
      {dir + "/fifo", dir + "/fifo: not a regular file (a FIFO)"},
      {dir, dir + ": not a regular file (a folder)"},
      {"/dev/zero", "/dev/zero: not a regular file (a device)"},
  };
  // Each refused path gives read false and exactly one problem, which names its kind; none of them
  // is opened for reading.
  for (const auto& row : refused) {
    const BanFileRead read = ReadBanFile(row.path);
    EXPECT_FALSE(read.read) << row.path;
    EXPECT_EQ(read.problems, std::vector<std::string>{row.problem});
  }
}

// The second Load meets a FIFO, so it fails; the one ban from the first Load stays in force, and
// `problems` holds only the refusal, since the first Load added nothing.
TEST_F(BanFileTest, LoadKeepsTheListInForceWhenTheFileCannotBeRead) {
  Write("10.0.0.5\n");
  BanList bans(path);
  std::vector<std::string> problems;
  ASSERT_TRUE(bans.Load(&problems));
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(bans.Load(&problems));
  EXPECT_EQ(problems, std::vector<std::string>{path + ": not a regular file (a FIFO)"});
  EXPECT_EQ(bans.bans().size(), 1u);
}

// A reason is cut to 200 bytes between characters, never inside one.
TEST(CleanReasonTest, IsTrimmedCutBetweenCharactersAndHasNoControlBytes) {
  // Trace: 199 'a' plus a two-byte character is 201 bytes, and the cut at 200 lands on a
  // continuation byte, so it backs up to 199. With 198 'a', the cut lands on 'x', which ends the
  // string there and keeps the character. ESC becomes '?'.
  const std::string a199(199, 'a');
  const struct {
    std::string reason;
    std::string kept;
  } rows[] = {
      {"  spam \t", "spam"},
      {"aim\x1b[2J", "aim?[2J"},
      {std::string(250, 'a'), std::string(200, 'a')},
      {a199 + "\xd0\x96", a199},                      // "Ð" is one character (Cyrillic Zhe)
      {a199 + "a\xd0\x96", a199 + "a"},              // the character after the cut is dropped whole
      {std::string(198, 'a') + "\xd0\x96x", std::string(198, 'a') + "\xd0\x96"},
  };
  for (const auto& row : rows) EXPECT_EQ(CleanReason(row.reason), row.kept) << row.reason;
}

// Setting host 2 again replaces its ban in place. Removing 1 and 4 re-points the index of each
// later ban, a second Remove(4) finds nothing, and re-adding 1 puts it at the end.
TEST(BanTableTest, RemovingKeepsTheOthersInOrderAndFoundByAddress) {
  BanTable table;
  for (std::uint32_t host = 1; host <= 5; ++host) table.Set(Ban{host, 0, "r" + std::to_string(host)});
  table.Set(Ban{2, 0, "again"});
  EXPECT_TRUE(table.Remove(1));
  EXPECT_TRUE(table.Remove(4));
  EXPECT_FALSE(table.Remove(4));
  std::vector<std::uint32_t> order;
  for (const Ban& ban : table.bans()) order.push_back(ban.host);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 3, 5}));
  for (const std::uint32_t host : order) {
    ASSERT_NE(table.Find(host), nullptr);
    EXPECT_EQ(table.Find(host)->host, host);
  }
  EXPECT_EQ(table.Find(2)->reason, "again");
  EXPECT_EQ(table.Find(1), nullptr);
  table.Set(Ban{1, 0, "back"});
  EXPECT_EQ(table.bans().back().reason, "back");
}

}  // namespace
}  // namespace orv::server
