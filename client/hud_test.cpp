/*
 * Tests the chat box and player list by drawing into a TestWorld and checking each recorded text's
 * place, scales, colour and string. The expected numbers are the hud's constants worked through.
 * They cover line packing and the input bar drawn only while typing. They also cover names and
 * chat lines passed through ShownText, the filter to existing on-screen characters, and the last
 * row that counts the players not listed.
 */
#include "client/hud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/test_world.h"

namespace orv::client {
namespace {

using testing::DrawnText;
using testing::TestWorld;

// Colours are compared as four-element vectors, so a failure prints every channel at once.
void ExpectDrawn(const DrawnText& d, float x, float y, float xs, float ys, Colour colour, const std::string& text) {
  EXPECT_EQ(d.text, text);
  EXPECT_FLOAT_EQ(d.x, x) << text;
  EXPECT_FLOAT_EQ(d.y, y) << text;
  EXPECT_FLOAT_EQ(d.xScale, xs) << text;
  EXPECT_FLOAT_EQ(d.yScale, ys) << text;
  EXPECT_EQ(std::vector<int>({d.colour.r, d.colour.g, d.colour.b, d.colour.a}),
            std::vector<int>({colour.r, colour.g, colour.b, colour.a}))
      << text;
}

// The colour recorded for a text drawn before any SetTextColour, as the chat title is.
constexpr Colour kNone = {0, 0, 0, 0};
constexpr Colour kWhite = {255, 255, 255, 255};

TEST(ChatBox, PacksNonEmptyLinesAndDrawsTheInputBarWhileTyping) {
  TestWorld world;
  ChatLines lines;
  // Slots 13 and 15, with the rest empty, show that lines pack from the first row at 0.025 and
  // 0.04 whatever slot they came from.
  std::strcpy(lines.line[13], "first");
  std::strcpy(lines.line[15], "second");
  DrawChatBox(world, lines, true, "typed");
  ASSERT_EQ(world.drawn.size(), 5u);
  ExpectDrawn(world.drawn[0], 0.01f, 0.01f, 0.2f, 0.23f, kNone, "ORVANE MULTIPLAYER CHAT");
  ExpectDrawn(world.drawn[1], 0.02f, 0.025f, 0.2f, 0.23f, kWhite, "first");
  ExpectDrawn(world.drawn[2], 0.02f, 0.04f, 0.2f, 0.23f, kWhite, "second");
  ExpectDrawn(world.drawn[3], 0.01f, 0.26f, 10.0f, 0.33f, {0, 0, 0, 128}, "I");
  ExpectDrawn(world.drawn[4], 0.02f, 0.27f, 0.2f, 0.23f, {255, 255, 0, 255}, "typed");

  world.ClearRecord();
  // Without typing, only the title and the two lines are drawn.
  DrawChatBox(world, lines, false, "typed");
  EXPECT_EQ(world.drawn.size(), 3u);
}

TEST(ChatBox, DrawsReceivedLinesAsShown) {
  TestWorld world;
  ChatLines lines;
  std::strcpy(lines.line[15], "eve: ~r~HI\x07");
  DrawChatBox(world, lines, false, "");
  // The tildes of the colour code become dashes and the control byte becomes a question mark.
  EXPECT_EQ(world.drawn.at(1).text, "eve: -r-HI?");
}

TEST(PlayerList, ListsLiveOnScreenCharactersInIdOrder) {
  TestWorld world;
  RemotePlayers players;
  const struct {
    int id;
    const char* name;
    Ped ped;
    bool live, onScreen;
  } table[] = {{2, "Two", 11, true, true},    {5, "Gone", 12, false, true}, {7, "Seven", 13, true, true},
               {9, "Away", 14, true, false}, {150, "Last", 15, true, true}};
  // Player 5 has no live character and player 9 is off screen, so only 2, 7 and 150 are listed,
  // 0.012 apart from 0.197.
  for (const auto& p : table) {
    players.SetName(p.id, p.name);
    *players.PedOf(p.id) = p.ped;
    if (p.live) world.live.insert(p.ped);
    if (p.onScreen) world.onScreen.insert(p.ped);
  }
  DrawPlayerList(world, players);
  ASSERT_EQ(world.drawn.size(), 4u);
  ExpectDrawn(world.drawn[0], 0.885f, 0.185f, 0.17f, 0.19f, {0, 255, 0, 255}, "Now at screen:");
  ExpectDrawn(world.drawn[1], 0.895f, 0.197f, 0.17f, 0.19f, kWhite, "Two");
  ExpectDrawn(world.drawn[2], 0.895f, 0.209f, 0.17f, 0.19f, kWhite, "Seven");
  ExpectDrawn(world.drawn[3], 0.895f, 0.221f, 0.17f, 0.19f, kWhite, "Last");
}

// More players on screen than rows fit: the rows that fit, the last of them
// saying how many more there are; names drawn as shown.
TEST(PlayerList, MoreNamesThanFitEndWithACountOfTheRest) {
  const int rows = PlayerListRows();
  // The list must fit more than ten rows, and its last row, at 0.185 + 0.012 per row, must start
  // on screen.
  ASSERT_GT(rows, 10);
  ASSERT_LT(0.185f + 0.012f * rows, 1.0f);
  // Exactly rows visible names everyone; one more, or 199, turns the last row into a count. With
  // 65 rows, 199 visible gives 64 names and "+135 more".
  for (int onScreen : {rows, rows + 1, 199}) {
    TestWorld world;
    RemotePlayers players;
    for (int id = 0; id < 200; ++id) {
      // Player 0's name carries a colour code, to check that the list draws names as ShownText
      // gives them.
      players.SetName(id, ("p" + std::to_string(id) + (id == 0 ? "~r~" : "")).c_str());
      *players.PedOf(id) = 1000 + id;
      world.live.insert(1000 + id);
      if (id < onScreen) world.onScreen.insert(1000 + id);
    }
    DrawPlayerList(world, players);
    const auto& drawn = world.drawn;
    // Every case draws the heading plus rows texts, whether the last is a name or the count.
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(1 + rows)) << onScreen;
    EXPECT_EQ(drawn[1].text, "p0-r-");
    const auto& last = drawn.back();
    EXPECT_EQ(last.text, onScreen == rows ? "p" + std::to_string(rows - 1) : "+" + std::to_string(onScreen - rows + 1) + " more")
        << onScreen;
    EXPECT_LT(last.y, 1.0f);
    // The rows' y values are summed step by step in single precision, so the last is compared
    // within a tolerance.
    EXPECT_NEAR(last.y, 0.185f + 0.012f * rows, 1e-4);
  }
}

}  // namespace
}  // namespace orv::client
