#include "viewer/player_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "viewer/record_reader.h"

namespace orv::viewer {
namespace {

// The client's list as client/hud.cpp draws it: the heading, then a row per
// name one step below the other, at the list's scale.
constexpr double kHeadingX = 0.885, kRowX = 0.895, kTop = 0.185, kStep = 0.012;

HudText ListText(double x, double y, std::string bytes) {
  HudText t;
  t.x = x;
  t.y = y;
  t.sx = 0.17;
  t.sy = 0.19;
  t.bytes = std::move(bytes);
  return t;
}

std::vector<HudText> List(std::initializer_list<std::string> rows) {
  std::vector<HudText> texts = {ListText(0.01, 0.01, "ORVANE MULTIPLAYER CHAT"),
                                ListText(kHeadingX, kTop, kPlayerListHeading)};
  double y = kTop;
  for (const std::string& row : rows) texts.push_back(ListText(kRowX, y += kStep, row));
  return texts;
}

// The local character 1 and remote ones at the given handles, on screen or not.
FrameRecord Frame(long clock, std::initializer_list<std::pair<int, bool>> remote, std::vector<HudText> texts) {
  FrameRecord f;
  f.clock = clock;
  f.player.character = 1;
  Character local;
  local.handle = 1;
  local.local = true;
  local.onScreen = true;
  f.chars.push_back(local);
  for (const auto& [handle, onScreen] : remote) {
    Character c;
    c.handle = handle;
    c.onScreen = onScreen;
    f.chars.push_back(c);
  }
  f.texts = std::move(texts);
  return f;
}

TEST(PlayerList, RowsAreTheTextsRightUnderTheHeading) {
  EXPECT_FALSE(ReadPlayerList(Frame(0, {}, {ListText(0.1, 0.1, "hello")})).drawn);

  PlayerList list = ReadPlayerList(Frame(0, {}, List({"alice", "\xE1\xEE\xE1"})));
  EXPECT_TRUE(list.drawn);
  EXPECT_TRUE(list.complete);
  EXPECT_EQ(list.names, (std::vector<std::string>{"alice", "\xE1\xEE\xE1"}));

  // A game mode's HUD line drawn after the list, and one at the rows' x a row too far down, are no rows.
  std::vector<HudText> texts = List({"alice"});
  texts.push_back(ListText(kRowX, kTop + 3 * kStep, "Score 3"));
  texts.push_back(ListText(0.5, 0.5, "Round 1"));
  EXPECT_EQ(ReadPlayerList(Frame(0, {}, texts)).names, std::vector<std::string>{"alice"});

  // No one on screen: the heading alone, complete and empty.
  list = ReadPlayerList(Frame(0, {}, List({})));
  EXPECT_TRUE(list.complete);
  EXPECT_TRUE(list.names.empty());

  // The row for those that did not fit leaves the list incomplete; a name
  // that only looks like it does not.
  EXPECT_FALSE(ReadPlayerList(Frame(0, {}, List({"alice", "+12 more"}))).complete);
  EXPECT_TRUE(ReadPlayerList(Frame(0, {}, List({"alice", "+more"}))).complete);
}

// Each case plays its frames in order; then the names per handle must be as listed.
TEST(PlayerNames, ANameGoesToACharacterOnlyWhenTheListLeavesNoChoice) {
  const struct {
    const char* what;
    std::vector<FrameRecord> frames;
    std::map<int, std::string> named;
  } cases[] = {
      {"the only remote character on screen", {Frame(0, {{2, true}}, List({"alice"}))}, {{2, "alice"}}},
      {"one off screen is not in the list",
       {Frame(0, {{2, true}, {3, false}}, List({"alice"}))},
       {{2, "alice"}}},
      {"two on screen at once: either could be either",
       {Frame(0, {{2, true}, {3, true}}, List({"alice", "bob"}))},
       {}},
      {"the second by elimination once the first is known",
       {Frame(0, {{2, true}, {3, false}}, List({"bob"})), Frame(100, {{2, true}, {3, true}}, List({"alice", "bob"}))},
       {{2, "bob"}, {3, "alice"}}},
      {"a character no player owns makes the counts differ",
       {Frame(0, {{2, true}, {7, true}}, List({"alice"}))},
       {}},
      {"a list that does not name everyone",
       {Frame(0, {{2, true}}, List({"+1 more"}))},
       {}},
      {"no list drawn: the mode is off",
       {Frame(0, {{2, true}}, {})},
       {}},
      {"a player who took another name",
       {Frame(0, {{2, true}}, List({"alice"})), Frame(100, {{2, true}}, List({"alicia"}))},
       {{2, "alicia"}}},
      {"a name is kept while its character is off screen or gone",
       {Frame(0, {{2, true}}, List({"alice"})), Frame(100, {{2, false}}, List({})), Frame(200, {}, List({}))},
       {{2, "alice"}}},
      {"a record that starts again forgets them",
       {Frame(500, {{2, true}}, List({"alice"})), Frame(0, {}, {})},
       {}},
  };
  for (const auto& c : cases) {
    PlayerNames names;
    for (const FrameRecord& f : c.frames) names.Advance(f);
    EXPECT_EQ(names.Names(), c.named) << c.what;
  }
}

// The sample two-player record: bob's client lists alice, the one other
// player near him, so her character is named in his pictures.
TEST(PlayerNames, BobsRecordNamesAlicesCharacter) {
  std::ifstream record(std::string(ORV_VIEWER_TESTDATA) + "/bob.jsonl");
  RecordFrames frames;
  std::string error;
  ASSERT_TRUE(ReadRecordFrames(record, FrameChoice{{}, true}, &frames, &error)) << error;
  ASSERT_TRUE(frames.last.has_value());
  EXPECT_EQ(frames.last->names, (std::map<int, std::string>{{2, "alice"}}));
}

}  // namespace
}  // namespace orv::viewer
