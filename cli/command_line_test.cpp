/*
 * Tests ReadDecimal against a table of accepted and rejected texts. It then builds a small App the
 * way the programs do and checks parse outcomes, error texts, the help layout, and Finish's output
 * and exit status.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace orv::cli {
namespace {

TEST(CommandLine, ReadsOnlyPlainDecimalWithinItsRange) {
  const struct {
    const char* text;
    bool good;
    long value;
  } rows[] = {
      {"0", true, 0},       {"65535", true, 65535}, {"007", true, 7},   {"65536", false, 0}, {"", false, 0},
      {"-1", false, 0},     {"+1", false, 0},       {" 1", false, 0},  {"1 ", false, 0},    {"0x10", false, 0},
      {"1e3", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const auto& row : rows) {
    // -5 lies outside [0, 65535], so a rejected text that still wrote to value would show up.
    long value = -5;
    EXPECT_EQ(ReadDecimal(row.text, 0, 65535, &value), row.good) << row.text;
    EXPECT_EQ(value, row.good ? row.value : -5) << row.text;
  }
}

TEST(CommandLine, EveryProgramHelpsFailsAndExitsTheSameWay) {
  int count = 0;
  std::string word;
  // Each call builds a fresh App, but count and word outlive it, so later checks see the last
  // value a parse stored. The program name is put in front as argv[0].
  const auto parse = [&](std::vector<const char*> args) {
    CLI::App app("Counts.", "orvtest");
    Prepare(app, "The footer.");
    AddDecimal(app, "count", "N", "how many", 1, 9, &count);
    AddText(app, "word", "W", "a word", &word);
    args.insert(args.begin(), "orvtest");
    return Parse(app, static_cast<int>(args.size()), args.data());
  };
  EXPECT_EQ(parse({"--count", "3", "--word=x"}).outcome, Outcome::Run);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(word, "x");
  // With the take-last policy, "--count=1 --count 2" leaves count at 2.
  EXPECT_EQ(parse({"--count=1", "--count", "2"}).outcome, Outcome::Run);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(parse({"-h"}).outcome, Outcome::Help);
  // --help wins even after a valid option.
  EXPECT_EQ(parse({"--count", "4", "--help"}).outcome, Outcome::Help);
  const struct {
    std::vector<const char*> args;
    const char* error;
  } bad[] = {
      {{"--count", "0"}, "--count 0: expected a number from 1 to 9"},
      {{"--count"}, "--count"},
      {{"--word", ""}, "--word '': expected a value"},
      {{"--colour", "red"}, "--colour"},
      {{"stray"}, "stray"},
  };
  for (const auto& row : bad) {
    const Result result = parse(row.args);
    EXPECT_EQ(result.outcome, Outcome::Error) << row.error;
    EXPECT_NE(result.error.find(row.error), std::string::npos) << result.error;
  }

  CLI::App app("Counts.", "orvtest");
  Prepare(app, "The footer.");
  AddDecimal(app, "count", "N", "how many", 1, 9, &count);
  const std::string help = app.help();
  EXPECT_EQ(help.rfind("usage: orvtest", 0), 0u) << help;
  EXPECT_NE(help.find("--count N"), std::string::npos) << help;
  EXPECT_NE(help.find("The footer."), std::string::npos) << help;

  std::ostringstream out, err;
  EXPECT_EQ(Finish({Outcome::Help, ""}, "orvtest", help, out, err), 0);
  EXPECT_EQ(out.str(), help);
  EXPECT_EQ(err.str(), "");
  std::ostringstream out2, err2;
  // The Error branch writes "PROGRAM: ERROR", then the --help hint, to err only, and returns
  // kExitBadArguments.
  EXPECT_EQ(Finish({Outcome::Error, "--count 0: bad"}, "orvtest", help, out2, err2), kExitBadArguments);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str(), "orvtest: --count 0: bad\nRun 'orvtest --help' for the options.\n");
}

}  // namespace
}  // namespace orv::cli
