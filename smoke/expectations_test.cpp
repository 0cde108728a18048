/*
 * Tests the parser and the checks by building frame records as JSON lines in memory, summarising
 * them, and judging single check lines through Passes. Each test pairs cases that must hold with
 * cases that must not: refused lines, the chat box versus the typed line, walking versus
 * teleporting and driving, ducking, jumping and quitting, unreadable lines, and whole-line
 * transcript matches.
 */
#include "smoke/expectations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orv::smoke {
namespace {

// One frame: the local character at the origin, `others` as
// "handle x y flags" entries (flags: d ducking, j in the air, v in a vehicle),
// and chat texts at the chat box's place (typed: on the line being typed).
std::string Frame(int number, const std::vector<std::string>& others, const std::vector<std::string>& chat = {},
                  const std::vector<std::string>& typed = {}, const std::vector<std::string>& listed = {}) {
  std::ostringstream out;
  // The local character, handle 1, sits at the origin and AddFrame skips it, so only the entries
  // in others are tracked.
  out << "{\"frame\":" << number << ",\"clock\":" << number * 100
      << ",\"player\":{\"id\":0,\"index\":0,\"char\":1,\"control\":true},\"chars\":["
      << "{\"handle\":1,\"local\":true,\"x\":0,\"y\":0,\"z\":0,\"ducking\":false,\"inAir\":false,"
         "\"inVehicle\":false,\"onScreen\":true,\"blip\":0}";
  for (const std::string& other : others) {
    std::istringstream in(other);
    int handle;
    double x, y;
    std::string flags;
    in >> handle >> x >> y >> flags;
    auto flag = [&](char f) { return flags.find(f) != std::string::npos ? "true" : "false"; };
    out << ",{\"handle\":" << handle << ",\"local\":false,\"x\":" << x << ",\"y\":" << y
        << ",\"z\":0,\"ducking\":" << flag('d') << ",\"inAir\":" << flag('j') << ",\"inVehicle\":" << flag('v')
        << ",\"onScreen\":true,\"blip\":0}";
  }
  out << "],\"blips\":[],\"texts\":[";
  bool first = true;
  auto text = [&](double x, double y, const std::string& bytes) {
    out << (first ? "" : ",") << "{\"x\":" << x << ",\"y\":" << y
        << ",\"sx\":0.2,\"sy\":0.23,\"r\":255,\"g\":255,\"b\":255,\"a\":255,\"text\":\"" << bytes << "\"}";
    first = false;
  };
  // Chat goes at x 0.02 off row 0.27, typed text on row 0.27 (which AddFrame leaves out), and
  // listed names at x 0.895.
  for (const std::string& line : chat) text(0.02, 0.025, line);
  for (const std::string& line : typed) text(0.02, 0.27, line);
  for (const std::string& name : listed) text(0.895, 0.2, name);
  out << "],\"prints\":[],\"switches\":{}}\n";
  return out.str();
}

bool Passes(const std::string& line, const SeenInGame& seen) {
  std::vector<Check> checks;
  std::string error, why;
  // EXPECT rather than ASSERT because an ASSERT cannot sit in a function returning bool; the
  // checks.empty() test keeps checks[0] from being read after a failed parse.
  EXPECT_TRUE(ParseExpectations(line, &checks, &error)) << error;
  EXPECT_EQ(checks.size(), 1u);
  return !checks.empty() && Holds(checks[0], seen, &why);
}

TEST(Expectations, ParsesChecksAndRefusesWhatIsNone) {
  std::vector<Check> checks;
  std::string error;
  // Five lines give four checks: the comment and the blank line are skipped, and the CRLF is
  // stripped from the chat text.
  ASSERT_TRUE(ParseExpectations("# comment\n\nalice chat bob: Привет, Алиса!\r\nbob walked 12.5\nbob gone\n"
                                "alice-bot line connect 1 bob\n",
                                &checks, &error))
      << error;
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].subject, "alice");
  EXPECT_EQ(checks[0].kind, CheckKind::Chat);
  EXPECT_EQ(checks[0].text, "bob: Привет, Алиса!");
  EXPECT_EQ(checks[1].units, 12.5);
  EXPECT_EQ(checks[2].kind, CheckKind::Gone);
  EXPECT_EQ(checks[3].text, "connect 1 bob");

  const struct {
    const char* line;
    const char* reason;
  } refused[] = {
      {"alice shouted hi", "unknown check 'shouted'"},
      {"alice chat", "'chat' needs a text"},
      {"alice gone now", "'gone' takes no text"},
      {"alice walked far", "'walked' needs a number"},
      {"alice walked -3", "'walked' needs a number"},
  };
  for (const auto& c : refused) {
    checks.clear();
    EXPECT_FALSE(ParseExpectations(std::string("bob gone\n") + c.line, &checks, &error)) << c.line;
    EXPECT_NE(error.find("line 2: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(Expectations, ChatIsTheBoxNotTheLineBeingTypedAndCyrillicIsRead) {
  // "\u00cf\u00f0\u00e8" is Windows-1251 for "При".
  const SeenInGame seen = SummariseRecord(Frame(1, {}, {"Connected player with name bob"}, {"Hi"}) +
                                          Frame(2, {}, {"bob: \\u00cf\\u00f0\\u00e8"}, {}, {"bob"}));
  EXPECT_TRUE(Passes("alice chat Connected player with name bob", seen));
  EXPECT_TRUE(Passes("alice chat bob: При", seen));
  // "Hi" was only drawn on the typed row, so it never reached chatLines.
  EXPECT_FALSE(Passes("alice chat Hi", seen));
  EXPECT_TRUE(Passes("alice listed bob", seen));
  EXPECT_FALSE(Passes("alice listed carol", seen));
}

TEST(Expectations, AWalkIsShortStepsNotATeleportOrADrive) {
  std::string walk, teleport, drive;
  // Walk steps 0.4 units a frame, which is 29 counted steps and 11.6 units, so 10 passes and 13
  // fails. Teleport makes one 20-unit step at frame 15, too long to count. Drive steps 0.8 units,
  // all in a vehicle.
  for (int f = 1; f <= 30; ++f) {
    walk += Frame(f, {"2 " + std::to_string(0.4 * f) + " 5"});
    teleport += Frame(f, {f < 15 ? "2 0 5" : "2 20 5"});
    drive += Frame(f, {"2 " + std::to_string(0.8 * f) + " 5 v"});
  }
  EXPECT_TRUE(Passes("bob walked 10", SummariseRecord(walk)));
  EXPECT_FALSE(Passes("bob walked 13", SummariseRecord(walk)));
  EXPECT_FALSE(Passes("bob walked 10", SummariseRecord(teleport)));
  EXPECT_FALSE(Passes("bob walked 10", SummariseRecord(drive)));
}

TEST(Expectations, DuckJumpAndAPlayerWhoQuit) {
  // Handle 2 ducks in frame 1, is in the air in frame 2 and is absent in frame 3, so all three
  // checks hold.
  const SeenInGame quit = SummariseRecord(Frame(1, {"2 1 1 d"}) + Frame(2, {"2 1 1 j"}) + Frame(3, {}));
  EXPECT_TRUE(Passes("alice ducked", quit));
  EXPECT_TRUE(Passes("alice jumped", quit));
  EXPECT_TRUE(Passes("alice gone", quit));
  const SeenInGame stays = SummariseRecord(Frame(1, {"2 1 1"}) + Frame(2, {"2 1 1"}));
  EXPECT_FALSE(Passes("alice ducked", stays));
  EXPECT_FALSE(Passes("alice jumped", stays));
  EXPECT_FALSE(Passes("alice gone", stays));
  EXPECT_FALSE(Passes("alice gone", SummariseRecord(Frame(1, {}))));  // nobody was ever there
}

TEST(Expectations, ALineThatIsNoFrameIsCountedNotFatal) {
  // The second line is cut off mid-object; it must be counted as bad while the first frame still
  // counts.
  const SeenInGame seen = SummariseRecord(Frame(1, {}, {"hello"}) + "{\"frame\":2,\"cut off\n");
  EXPECT_EQ(seen.badLines, 1);
  EXPECT_TRUE(Passes("alice chat hello", seen));
}

TEST(Expectations, TranscriptLinesMatchWholeLines) {
  std::vector<Check> checks;
  std::string error, why;
  ASSERT_TRUE(ParseExpectations("alice-bot line bob: hello all\nalice-bot chat x\n", &checks, &error));
  EXPECT_TRUE(HoldsForTranscript(checks[0], "connect 1 bob\r\nbob: hello all\r\n", &why));
  // A longer line that merely starts with the text does not match; a chat check on a transcript
  // and a line check on a record both fail.
  EXPECT_FALSE(HoldsForTranscript(checks[0], "bob: hello all, again\n", &why));
  EXPECT_FALSE(HoldsForTranscript(checks[1], "x\n", &why));
  EXPECT_FALSE(Holds(checks[0], SeenInGame(), &why));
}

}  // namespace
}  // namespace orv::smoke
