#include "viewer/frame_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>
#include <vector>

#include "viewer/record_reader.h"

namespace orv::viewer {
namespace {

// A frame as the stand-in writes it, with a field the viewer does not know.
const char* const kExampleFrame =
    R"({"frame":12,"clock":1192,"future":{"x":1},)"
    R"("player":{"id":0,"index":0,"char":1,"control":true},)"
    R"("chars":[{"handle":1,"local":true,"x":893.944,"y":-573.338,"z":13.3952,"ducking":false,)"
    R"("inAir":false,"inVehicle":false,"onScreen":true,"blip":0},)"
    R"({"handle":2,"local":false,"x":1,"y":2,"z":3,"ducking":true,"inAir":true,"inVehicle":true,)"
    R"("onScreen":false,"blip":5,"vehicle":6}],)"
    R"("cars":[{"handle":6,"model":4026531841,"x":1,"y":2,"z":3,"heading":359.5,"driver":2}],)"
    R"("blips":[{"handle":5,"char":2}],)"
    R"("texts":[{"x":0.01,"y":0.01,"sx":0.2,"sy":0.23,"r":255,"g":255,"b":255,"a":255,)"
    R"("text":"ORVANE MULTIPLAYER CHAT"},)"
    R"({"x":0.02,"y":0.27,"sx":0.2,"sy":0.23,"r":255,"g":255,"b":0,"a":255,"text":"\u00cf\u00f0\u00e8"}],)"
    R"("prints":[{"text":"MultiPlayer starting","ms":2500}],)"
    R"("switches":{"SWITCH_RANDOM_TRAINS":false,"SET_NO_RESPRAYS":true}})";

TEST(FrameRecord, ReadsEveryFieldAndIgnoresUnknownOnes) {
  FrameRecord f;
  std::string error;
  ASSERT_TRUE(ParseFrameLine(kExampleFrame, &f, &error)) << error;
  EXPECT_EQ(f.frame, 12);
  EXPECT_EQ(f.clock, 1192);
  EXPECT_EQ(f.player.id, 0);
  EXPECT_EQ(f.player.character, 1);
  EXPECT_TRUE(f.player.control);
  ASSERT_EQ(f.chars.size(), 2u);
  EXPECT_TRUE(f.chars[0].local);
  EXPECT_DOUBLE_EQ(f.chars[0].y, -573.338);
  const Character& other = f.chars[1];
  EXPECT_TRUE(other.ducking && other.inAir && other.inVehicle && !other.onScreen);
  EXPECT_EQ(other.blip, 5);
  EXPECT_EQ(other.vehicle, 6);
  ASSERT_EQ(f.cars.size(), 1u);
  EXPECT_EQ(f.cars[0].handle, 6);
  EXPECT_EQ(f.cars[0].model, 4026531841u);
  EXPECT_DOUBLE_EQ(f.cars[0].z, 3);
  EXPECT_DOUBLE_EQ(f.cars[0].heading, 359.5);
  EXPECT_EQ(f.cars[0].driver, 2);
  ASSERT_EQ(f.blips.size(), 1u);
  EXPECT_EQ(f.blips[0].character, 2);
  ASSERT_EQ(f.texts.size(), 2u);
  EXPECT_EQ(f.texts[0].bytes, "ORVANE MULTIPLAYER CHAT");
  EXPECT_DOUBLE_EQ(f.texts[0].sy, 0.23);
  EXPECT_EQ(f.texts[1].bytes, "\xCF\xF0\xE8");  // the game's Windows-1251 bytes for "При"
  EXPECT_EQ(f.texts[1].b, 0);
  ASSERT_EQ(f.prints.size(), 1u);
  EXPECT_EQ(f.prints[0].ms, 2500);
  EXPECT_EQ(f.switches.at("SET_NO_RESPRAYS"), true);
  EXPECT_TRUE(f.dropped.empty());
}

TEST(FrameRecord, RefusesLinesThatAreNoFrame) {
  const char* lines[] = {
      "",
      R"({"frame":3,"clock":)",  // cut off mid-write
      "[1,2]",
      R"({"clock":5})",
      R"({"frame":-1})",
      R"({"frame":"7"})",
      R"({"frame":1,"texts":{"x":0}})",
      R"({"frame":1,"player":{"id":"zero"}})",
  };
  for (const char* line : lines) {
    FrameRecord f;
    std::string error;
    EXPECT_FALSE(ParseFrameLine(line, &f, &error)) << line;
    EXPECT_FALSE(error.empty());
  }
}

TEST(FrameRecord, LeavesOutUnusableEntriesAndKeepsTheRest) {
  const std::string line =
      R"({"frame":1,"texts":[)"
      R"({"x":0.1,"y":0.1,"sx":0.2,"sy":0.2,"text":"kept"},)"
      R"({"x":0.1,"y":0.1,"sx":1e9,"sy":0.2,"text":"huge"},)"
      R"({"x":0.1,"y":0.1,"sx":-1,"sy":0.2,"text":"negative"},)"
      R"({"x":0.1,"y":0.1,"sx":0.2,"sy":0.2,"r":300,"text":"colour"},)"
      R"({"x":0.1,"y":0.1,"sx":0.2,"sy":0.2,"text":"\u0100"},)"
      R"({"x":0.1,"y":0.1,"sx":0.2,"sy":0.2},)"
      R"({"x":0.1,"y":0.1,"sx":0.2,"sy":0.2,"text":")" + std::string(kMaxTextBytes + 1, 'a') + R"("}],)"
      R"("chars":[{"handle":1,"x":"east"},{"x":1},{"handle":2,"x":5}],)"
      // A model is an unsigned 32-bit hash; a heading lies within a turn.
      R"("cars":[{"handle":3,"model":-1},{"handle":4,"model":4294967296},{"handle":5,"heading":400},)"
      R"({"model":1},{"handle":6,"model":4294967295,"heading":-0.5}],)"
      R"("prints":[{"text":"p","ms":-5}],"blips":[7]})";
  FrameRecord f;
  std::string error;
  ASSERT_TRUE(ParseFrameLine(line, &f, &error)) << error;
  ASSERT_EQ(f.texts.size(), 1u);
  EXPECT_EQ(f.texts[0].bytes, "kept");
  EXPECT_EQ(f.texts[0].a, 255);  // colour defaults to opaque white
  ASSERT_EQ(f.chars.size(), 1u);
  EXPECT_EQ(f.chars[0].handle, 2);
  ASSERT_EQ(f.cars.size(), 1u);
  EXPECT_EQ(f.cars[0].model, 4294967295u);
  EXPECT_TRUE(f.prints.empty() && f.blips.empty());
  EXPECT_EQ(f.dropped.size(), 14u);
  EXPECT_EQ(f.dropped[0], "chars[0] is unusable");
}

std::string FrameLine(long frame, long clock, const std::string& extra = "") {
  return R"({"frame":)" + std::to_string(frame) + R"(,"clock":)" + std::to_string(clock) + extra + "}\n";
}

std::string PrintOf(const char* text, int ms) {
  return std::string(R"(,"prints":[{"text":")") + text + R"(","ms":)" + std::to_string(ms) + "}]";
}

TEST(RecordReader, KeepsChosenFramesAndTheLastWithTheMessageOnScreen) {
  std::stringstream record;
  record << FrameLine(0, 1000) << FrameLine(1, 1100, PrintOf("MultiPlayer starting", 250))
         << "not json\n"
         << FrameLine(2, 1300) << FrameLine(3, 1349) << FrameLine(4, 1350)
         << FrameLine(5, 1400, PrintOf("first", 1000)) << FrameLine(6, 1500, PrintOf("second", 1000))
         << FrameLine(6, 1550) << "\n"
         << FrameLine(7, 1600) << R"({"frame":8,"clo)";
  RecordFrames got;
  std::string error;
  ASSERT_TRUE(ReadRecordFrames(record, FrameChoice{{0, 1, 3, 4, 6, 42}, true}, &got, &error)) << error;
  ASSERT_EQ(got.chosen.size(), 5u);  // 42 is not in the record
  EXPECT_FALSE(got.chosen.at(0).shownPrint);
  EXPECT_EQ(got.chosen.at(1).shownPrint, "MultiPlayer starting");  // from the frame that starts it
  EXPECT_EQ(got.chosen.at(3).shownPrint, "MultiPlayer starting");  // 249 ms in
  EXPECT_FALSE(got.chosen.at(4).shownPrint);                        // 250 ms in: gone
  EXPECT_EQ(got.chosen.at(6).shownPrint, "second");                 // a newer one replaces it
  EXPECT_EQ(got.chosen.at(6).record.clock, 1500);                   // the first frame 6 stays
  ASSERT_TRUE(got.last);
  EXPECT_EQ(got.last->record.frame, 7);
  EXPECT_EQ(got.last->shownPrint, "second");
  ASSERT_EQ(got.warnings.size(), 3u);
  EXPECT_EQ(got.warnings[0], "line 3: not a JSON object");
  EXPECT_EQ(got.warnings[1], "line 9: frame 6 seen before; kept the first");
  EXPECT_EQ(got.warnings[2], "line 12: not a JSON object");
}

TEST(RecordReader, MessageEndsWhenTheClockStartsAgain) {
  std::stringstream record;
  record << FrameLine(1, 5000, PrintOf("up", 2500)) << FrameLine(2, 100);
  RecordFrames got;
  std::string error;
  ASSERT_TRUE(ReadRecordFrames(record, FrameChoice{{2}, false}, &got, &error));
  EXPECT_FALSE(got.chosen.at(2).shownPrint);
  EXPECT_FALSE(got.last);  // not asked for
}

TEST(RecordReader, RecordWithoutFramesIsAnError) {
  std::stringstream record("\n{\"frame\":\n" + std::string(30, 'x') + "\n");
  RecordFrames got;
  std::string error;
  EXPECT_FALSE(ReadRecordFrames(record, FrameChoice{{}, true}, &got, &error));
  EXPECT_EQ(error, "no frame in the record");
}

TEST(RecordReader, KeepsOnlyTheFirstWarnings) {
  std::stringstream record;
  for (std::size_t i = 0; i < kMaxWarningsKept + 5; ++i) record << "junk\n";
  record << FrameLine(0, 0);
  RecordFrames got;
  std::string error;
  ASSERT_TRUE(ReadRecordFrames(record, FrameChoice{{}, true}, &got, &error));
  EXPECT_EQ(got.warnings.size(), kMaxWarningsKept);
  EXPECT_EQ(got.warningsNotKept, 5u);
}

// The characters of a frame line: (handle, x, y) each, at height 0.
std::string CharsOf(const std::vector<std::tuple<int, double, double>>& chars) {
  std::string text = R"(,"chars":[)";
  for (const auto& [handle, x, y] : chars) {
    if (text.back() != '[') text += ',';
    text += R"({"handle":)" + std::to_string(handle) + R"(,"x":)" + std::to_string(x) + R"(,"y":)" +
            std::to_string(y) + R"(,"z":0})";
  }
  return text + "]";
}

TEST(RecordReader, PathsReachBackThreeSecondsAndStartAgainAfterATeleport) {
  // Char 1 stands still; char 2 teleports in, then walks 1 unit east per
  // 500 ms for 5 s; char 3 teleports away mid-walk.
  std::stringstream record;
  for (int i = 0; i <= 10; ++i) {
    const double x2 = i == 0 ? -100 : i;
    const double x3 = i < 8 ? i : 500;
    record << FrameLine(i, 1000 + 500 * i, CharsOf({{1, 0, 0}, {2, x2, 5}, {3, x3, -5}}));
  }
  RecordFrames got;
  std::string error;
  ASSERT_TRUE(ReadRecordFrames(record, FrameChoice{{4}, true}, &got, &error)) << error;

  const auto& early = got.chosen.at(4).trails;
  ASSERT_EQ(early.at(2).size(), 4u);  // x = 1 to 4: the teleport from -100 starts the path again
  EXPECT_DOUBLE_EQ(early.at(2).front().x, 1);
  EXPECT_EQ(early.at(2).front().ageMs, 1500);
  EXPECT_DOUBLE_EQ(early.at(2).back().x, 4);  // the frame's own position last
  EXPECT_EQ(early.at(2).back().ageMs, 0);

  const auto& late = got.last->trails;
  ASSERT_EQ(late.at(1).size(), 1u);  // standing still: one point
  ASSERT_EQ(late.at(2).size(), 7u);  // x = 4 to 10: 3000 ms back, no further
  EXPECT_DOUBLE_EQ(late.at(2).front().x, 4);
  EXPECT_EQ(late.at(2).front().ageMs, kTrailMs);
  ASSERT_EQ(late.at(3).size(), 1u);  // only where it landed
  EXPECT_DOUBLE_EQ(late.at(3).front().x, 500);

  // A clock that stands still while a character walks: the path stays bounded.
  std::stringstream stuck;
  for (int i = 0; i < 3 * static_cast<int>(kMaxTrailFrames); ++i) {
    stuck << FrameLine(i, 1000, CharsOf({{1, 0.05 * i, 0}}));
  }
  ASSERT_TRUE(ReadRecordFrames(stuck, FrameChoice{{}, true}, &got, &error)) << error;
  EXPECT_EQ(got.last->trails.at(1).size(), kMaxTrailFrames);
}

TEST(RecordReader, NamesTheCharactersDeletedSinceThePreviousChosenFrame) {
  // Char 2 lives in frames 0 to 3, char 3 only in frame 5 (between two chosen
  // frames), char 4 from frame 6 on.
  std::stringstream record;
  for (int i = 0; i <= 8; ++i) {
    std::vector<std::tuple<int, double, double>> chars{{1, 0, 0}};
    if (i <= 3) chars.push_back({2, 3.0 + i, 4});
    if (i == 5) chars.push_back({3, -7, -8});
    if (i >= 6) chars.push_back({4, 1, 1});
    record << FrameLine(i, 1000 + 100 * i, CharsOf(chars));
  }
  RecordFrames got;
  std::string error;
  ASSERT_TRUE(ReadRecordFrames(record, FrameChoice{{2, 4, 7}, true}, &got, &error)) << error;
  EXPECT_TRUE(got.chosen.at(2).gone.empty());
  ASSERT_EQ(got.chosen.at(4).gone.size(), 1u);
  const GoneCharacter& two = got.chosen.at(4).gone[0];
  EXPECT_EQ(two.handle, 2);
  EXPECT_EQ(two.lastFrame, 3);
  EXPECT_DOUBLE_EQ(two.x, 6);  // where it stood last, not where it stood at frame 2
  EXPECT_DOUBLE_EQ(two.y, 4);
  ASSERT_EQ(got.chosen.at(7).gone.size(), 1u);  // char 3 came and went in between; char 2 is old news
  EXPECT_EQ(got.chosen.at(7).gone[0].handle, 3);
  EXPECT_EQ(got.chosen.at(7).gone[0].lastFrame, 5);
  EXPECT_TRUE(got.last->gone.empty());  // nothing left since frame 7
}

TEST(RecordText, TakesOneByteFromEachCharacterUpToU00FF) {
  std::string bytes;
  ASSERT_TRUE(RecordTextToBytes("\xC3\x8F\xC3\xB0 ok \xC2\x80\xC3\xBF", &bytes));  // U+00CF U+00F0 ... U+0080 U+00FF
  EXPECT_EQ(bytes, "\xCF\xF0 ok \x80\xFF");

  const char* refused[] = {
      "\xC4\x80",      // U+0100: no byte of the game
      "\xD0\x9F",      // U+041F П given as Unicode instead of its byte
      "\xC3",          // cut short
      "\xC3\x41",      // lead byte without a continuation
      "\xE2\x82\xAC",  // three-byte character
  };
  for (const char* text : refused) EXPECT_FALSE(RecordTextToBytes(text, &bytes)) << text;
}

}  // namespace
}  // namespace orv::viewer
