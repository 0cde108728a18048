/*
 * Tests ParseBotOptions and PointOnPath. A helper puts the program name before the given
 * arguments. The tests check that every option is read, that a table of bad argument lists each
 * ends in Error with a message, that errors name the option and value at fault, and that path
 * points are evenly spaced.
 */
#include "bot/bot_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::bot {
namespace {

ParsedBotOptions Parse(std::vector<const char*> args) {
  // argv[0] is the program name, which the parser skips.
  args.insert(args.begin(), "orvbot");
  return ParseBotOptions(static_cast<int>(args.size()), args.data());
}

TEST(BotOptions, ReadsEveryOption) {
  const ParsedBotOptions p = Parse({"--host", "localhost", "--port=7778", "--name", "zed",
                                    "--moves", "20", "--rate", "2.5", "--from", "1,2,3",
                                    "--to=-4,5.5,6", "--linger", "0", "--say", "hi <b>all</b>", "--stay"});
  ASSERT_EQ(p.outcome, cli::Outcome::Run) << p.error;
  EXPECT_EQ(p.options.host, "localhost");
  EXPECT_EQ(p.options.port, 7778);
  EXPECT_EQ(p.options.name, "zed");
  EXPECT_EQ(p.options.moves, 20);
  EXPECT_DOUBLE_EQ(p.options.rate, 2.5);
  EXPECT_FLOAT_EQ(p.options.from.z, 3);
  EXPECT_FLOAT_EQ(p.options.to.x, -4);
  EXPECT_FLOAT_EQ(p.options.to.y, 5.5f);
  EXPECT_EQ(p.options.lingerMs, 0);
  EXPECT_EQ(p.options.say, "hi <b>all</b>");
  EXPECT_TRUE(p.options.stay);
  // With no arguments --stay keeps its default.
  EXPECT_FALSE(Parse({}).options.stay);
  EXPECT_EQ(Parse({"-h"}).outcome, cli::Outcome::Help);
}

TEST(BotOptions, RejectsBadValues) {
  // Each row breaks one rule: a value out of range or badly formed, a 33-character name, a missing
  // value, an unknown option, a stray positional argument, a chat line starting with a space, or a
  // value given to a flag.
  const std::vector<std::vector<const char*>> bad = {
      {"--port", "0"},      {"--port", "x"},        {"--name", ""},
      {"--name", "two words"}, {"--name", "abcdefghijklmnopqrstuvwxyz0123456"},
      {"--moves", "-1"},    {"--rate", "0"},        {"--rate", "nan"},
      {"--rate", "fast"},   {"--from", "1,2"},      {"--to", "1,2,3,4"},
      {"--from", "1,inf,2"}, {"--linger", "-5"},    {"--host", ""},
      {"--moves"},          {"--colour", "red"},    {"stray"},
      {"--say", ""},        {"--say", " lead"},     {"--stay=maybe"},
  };
  for (const auto& args : bad) {
    const ParsedBotOptions p = Parse(args);
    // The first and last argument identify the failing row in the test output.
    EXPECT_EQ(p.outcome, cli::Outcome::Error) << args[0] << " " << args.back();
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(BotOptions, ErrorsNameTheOptionAndWhatIsWrong) {
  // Each error text must contain the given fragment, so rows check only the option and value, not
  // the whole message.
  const struct {
    std::vector<const char*> args;
    const char* says;
  } rows[] = {
      {{"--bogus"}, "--bogus"},
      {{"--bogus", "x"}, "--bogus"},
      {{"--name", "a", "--bogus"}, "--bogus"},
      {{"--moves"}, "--moves"},
      {{"--port", "0"}, "--port 0: expected a number from 1 to 65535"},
      {{"--port", "010x"}, "--port 010x"},
      {{"--to", "1,2"}, "--to 1,2: expected X,Y,Z"},
  };
  for (const auto& row : rows) {
    const ParsedBotOptions p = Parse(row.args);
    EXPECT_EQ(p.outcome, cli::Outcome::Error);
    EXPECT_NE(p.error.find(row.says), std::string::npos) << p.error;
  }
  // A repeated option keeps its last value.
  EXPECT_EQ(Parse({"--port", "1", "--port", "2"}).options.port, 2);  // the last value given
  // A leading zero does not make the value octal.
  EXPECT_EQ(Parse({"--port", "0100"}).options.port, 100);           // decimal, never octal
  EXPECT_FLOAT_EQ(Parse({"--to", "-4,5,6"}).options.to.x, -4);      // a value may begin with '-'
}

TEST(BotOptions, PathRunsEvenlyFromFirstToLastPoint) {
  // Four points give t values 0, 1/3, 2/3 and 1. The second point's x is 9/3 = 3, and its z is -2
  // + 6/3 = 0.
  const Point from{0, 10, -2}, to{9, 10, 4};
  const Point first = PointOnPath(from, to, 0, 4);
  const Point second = PointOnPath(from, to, 1, 4);
  const Point last = PointOnPath(from, to, 3, 4);
  EXPECT_FLOAT_EQ(first.x, 0);
  EXPECT_FLOAT_EQ(second.x, 3);
  EXPECT_FLOAT_EQ(second.z, 0);
  EXPECT_FLOAT_EQ(last.x, 9);
  EXPECT_FLOAT_EQ(last.z, 4);
  // count 1 returns the start point.
  EXPECT_FLOAT_EQ(PointOnPath(from, to, 0, 1).x, 0);  // a single move stays at the start
}

}  // namespace
}  // namespace orv::bot
