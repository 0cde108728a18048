#include "bot/bot_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::bot {
namespace {

ParsedBotOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvbot");
  return ParseBotOptions(static_cast<int>(args.size()), args.data());
}

TEST(BotOptions, ReadsEveryOption) {
  const ParsedBotOptions p = Parse({"--host", "localhost", "--port=7778", "--name", "zed",
                                    "--moves", "20", "--rate", "2.5", "--from", "1,2,3",
                                    "--to=-4,5.5,6", "--linger", "0"});
  ASSERT_EQ(p.outcome, BotOptionsOutcome::Run) << p.error;
  EXPECT_EQ(p.options.host, "localhost");
  EXPECT_EQ(p.options.port, 7778);
  EXPECT_EQ(p.options.name, "zed");
  EXPECT_EQ(p.options.moves, 20);
  EXPECT_DOUBLE_EQ(p.options.rate, 2.5);
  EXPECT_FLOAT_EQ(p.options.from.z, 3);
  EXPECT_FLOAT_EQ(p.options.to.x, -4);
  EXPECT_FLOAT_EQ(p.options.to.y, 5.5f);
  EXPECT_EQ(p.options.lingerMs, 0);
  EXPECT_EQ(Parse({"-h"}).outcome, BotOptionsOutcome::Help);
}

TEST(BotOptions, RejectsBadValues) {
  const std::vector<std::vector<const char*>> bad = {
      {"--port", "0"},      {"--port", "x"},        {"--name", ""},
      {"--name", "two words"}, {"--name", "abcdefghijklmnopqrstuvwxyz0123456"},
      {"--moves", "-1"},    {"--rate", "0"},        {"--rate", "nan"},
      {"--rate", "fast"},   {"--from", "1,2"},      {"--to", "1,2,3,4"},
      {"--from", "1,inf,2"}, {"--linger", "-5"},    {"--host", ""},
      {"--moves"},          {"--colour", "red"},    {"stray"},
  };
  for (const auto& args : bad) {
    const ParsedBotOptions p = Parse(args);
    EXPECT_EQ(p.outcome, BotOptionsOutcome::Error) << args[0] << " " << args.back();
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(BotOptions, AnUnknownOptionIsNamedAsSuchEvenWithoutAValue) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--bogus"}, {"--bogus", "x"}, {"--name", "a", "--bogus"}}) {
    const ParsedBotOptions p = Parse(args);
    EXPECT_EQ(p.outcome, BotOptionsOutcome::Error);
    EXPECT_EQ(p.error, "unknown option '--bogus'");
  }
  EXPECT_EQ(Parse({"--moves"}).error, "--moves needs a value");
}

TEST(BotOptions, PathRunsEvenlyFromFirstToLastPoint) {
  const Point from{0, 10, -2}, to{9, 10, 4};
  const Point first = PointOnPath(from, to, 0, 4);
  const Point second = PointOnPath(from, to, 1, 4);
  const Point last = PointOnPath(from, to, 3, 4);
  EXPECT_FLOAT_EQ(first.x, 0);
  EXPECT_FLOAT_EQ(second.x, 3);
  EXPECT_FLOAT_EQ(second.z, 0);
  EXPECT_FLOAT_EQ(last.x, 9);
  EXPECT_FLOAT_EQ(last.z, 4);
  EXPECT_FLOAT_EQ(PointOnPath(from, to, 0, 1).x, 0);  // a single move stays at the start
}

}  // namespace
}  // namespace orv::bot
