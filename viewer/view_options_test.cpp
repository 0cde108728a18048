/*
 * Checks ParseViewOptions on one full command line and on a minimal one with its defaults. Then
 * runs a list of command lines that must each end in Error with a message, and FileNamePart on
 * captions holding separators, dots or nothing.
 */
#include "viewer/view_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::viewer {
namespace {

// Puts the program name in argv[0] as a real command line has it; the pointers stay valid while
// args lives.
ParsedViewOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvview");
  return ParseViewOptions(static_cast<int>(args.size()), args.data());
}

TEST(ViewOptions, ReadsEveryOption) {
  // Mixes the "--opt value" and "--opt=value" forms, and a record with and without "=CAPTION".
  const ParsedViewOptions p = Parse({"--frames", "12,last,40", "--out-dir=pics", "--sheet", "s.png",
                                     "--size", "640x360", "--span=120.5", "runs/alice.jsonl",
                                     "runs/b.jsonl=Bob"});
  ASSERT_EQ(p.outcome, cli::Outcome::Run) << p.error;
  const ViewOptions& o = p.options;
  ASSERT_EQ(o.frames.size(), 3u);
  EXPECT_EQ(o.frames[0].number, 12);
  EXPECT_TRUE(o.frames[1].last);
  EXPECT_EQ(o.frames[2].number, 40);
  EXPECT_EQ(o.outDir, "pics");
  EXPECT_EQ(o.sheet, "s.png");
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 360);
  EXPECT_DOUBLE_EQ(o.span, 120.5);
  ASSERT_EQ(o.records.size(), 2u);
  EXPECT_EQ(o.records[0].path, "runs/alice.jsonl");
  // With no "=CAPTION", the caption is the file name without folder and extension.
  EXPECT_EQ(o.records[0].caption, "alice");
  EXPECT_EQ(o.records[1].caption, "Bob");

  const ParsedViewOptions plain = Parse({"--sheet", "s.png", "r"});
  ASSERT_EQ(plain.outcome, cli::Outcome::Run);
  ASSERT_EQ(plain.options.frames.size(), 1u);  // the last frame by default
  EXPECT_TRUE(plain.options.frames[0].last);
  EXPECT_EQ(plain.options.width, 1280);
  EXPECT_EQ(Parse({"--help"}).outcome, cli::Outcome::Help);
}

TEST(ViewOptions, RejectsBadCommandLines) {
  // Each line breaks one rule. "1e-300" parses finite but is below 1 unit, "--colour" is no
  // option, and a trailing "--sheet" has no value.
  const std::vector<std::vector<const char*>> bad = {
      {"--sheet", "s.png"},                      // no record
      {"r.jsonl"},                               // nowhere to put pictures
      {"--sheet", "s.png", "--frames", "1,,2", "r"}, {"--sheet", "s.png", "--frames", "-3", "r"},
      {"--sheet", "s.png", "--frames", "first", "r"}, {"--sheet", "s.png", "--size", "1280", "r"},
      {"--sheet", "s.png", "--size", "10x10", "r"}, {"--sheet", "s.png", "--size", "9000x720", "r"},
      {"--sheet", "s.png", "--span", "0", "r"}, {"--sheet", "s.png", "--span", "inf", "r"},
      {"--sheet", "s.png", "--span", "1e-300", "r"},
      {"--sheet", "", "r"},                       {"--sheet", "s.png", "=caption"},
      {"--sheet", "s.png", "--colour", "red", "r"}, {"r", "--sheet"},
  };
  for (const auto& args : bad) {
    const ParsedViewOptions p = Parse(args);
    // Prints the first and last argument to tell the failing case apart.
    EXPECT_EQ(p.outcome, cli::Outcome::Error) << args[0] << " " << args.back();
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(ViewOptions, CaptionsBecomeSafeFileNames) {
  const struct {
    const char* caption;
    const char* file;
  } cases[] = {
      {"alice", "alice"}, {"run-2.b_x", "run-2.b_x"}, {"../../etc/x", ".._.._etc_x"},
      {"a b/c", "a_b_c"}, {"..", "record.."},       {"", "record"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.caption), c.file) << c.caption;
}

}  // namespace
}  // namespace orv::viewer
