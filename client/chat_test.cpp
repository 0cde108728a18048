#include "client/chat.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/test_game.h"

namespace orv::client {
namespace {

using testing::AsFloat;
using testing::FakeGame;
using testing::PointerIn;

// Keys pressed since the last query; a query consumes its key's press.
class Keyboard {
 public:
  void Press(std::initializer_list<int> keys) { pressed_.insert(keys); }
  KeyStateFn Fn() {
    return [this](int vk) -> std::uint16_t { return pressed_.erase(vk) != 0 ? 0x8001 : 0; };
  }
  bool Pending(int vk) const { return pressed_.count(vk) != 0; }

 private:
  std::set<int> pressed_;
};

struct Editor {
  Keyboard keys;
  char line[kChatLineSize] = {};
  int state = kChatTyping;
  void Poll(CharTable table = CharTable::Latin) { PollLineEditor(keys.Fn(), table, line, &state); }
};

TEST(LineEditor, BothTablesWithAndWithoutShift) {
  const struct {
    int vk;
    bool shift;
    CharTable table;
    unsigned char typed;
  } cases[] = {
      {'Q', false, CharTable::Latin, 'q'},     {'Q', true, CharTable::Latin, 'Q'},
      {'2', true, CharTable::Latin, '@'},      {0xDE, true, CharTable::Latin, '"'},
      {0xC0, false, CharTable::Latin, '`'},    {0x6B, true, CharTable::Latin, '+'},
      {'Q', false, CharTable::Cyrillic, 233},  {'Q', true, CharTable::Cyrillic, 201},
      {'2', true, CharTable::Cyrillic, '"'},   {'3', true, CharTable::Cyrillic, 185},
      {0xC0, false, CharTable::Cyrillic, 229}, {0xC0, true, CharTable::Cyrillic, 168},
      {0xBF, true, CharTable::Cyrillic, ','},  {0x20, true, CharTable::Cyrillic, ' '},
      {0x60, true, CharTable::Cyrillic, '0'},  {'M', false, CharTable::Cyrillic, 252},
  };
  for (const auto& c : cases) {
    Editor editor;
    editor.keys.Press({c.vk});
    if (c.shift) editor.keys.Press({kVkShift});
    editor.Poll(c.table);
    EXPECT_EQ(static_cast<unsigned char>(editor.line[0]), c.typed) << std::hex << c.vk;
    EXPECT_EQ(editor.line[1], '\0');
  }
}

TEST(LineEditor, KeysOutsideTheTableTypeNothing) {
  Editor editor;
  editor.keys.Press({0x70, 0x09, 0x1B});  // F1, Tab, Escape
  editor.Poll();
  EXPECT_STREQ(editor.line, "");
  EXPECT_EQ(editor.state, kChatTyping);
}

TEST(LineEditor, OneCharacterPerPollInTableOrder) {
  Editor editor;
  editor.keys.Press({'A', 'Q'});  // Q comes first in the table
  editor.Poll();
  EXPECT_STREQ(editor.line, "q");
  EXPECT_TRUE(editor.keys.Pending('A'));
  editor.Poll();
  EXPECT_STREQ(editor.line, "qa");
}

TEST(LineEditor, BackspaceInTheSamePollRemovesTheNewCharacter) {
  Editor editor;
  editor.keys.Press({'H'});
  editor.Poll();
  editor.keys.Press({'I', kVkBack});
  editor.Poll();
  EXPECT_STREQ(editor.line, "h");
  editor.keys.Press({kVkBack});
  editor.Poll();
  editor.keys.Press({kVkBack});  // on an empty line: nothing
  editor.Poll();
  EXPECT_STREQ(editor.line, "");
}

TEST(LineEditor, EnterFinishesANonEmptyLineAndClosesAnEmptyOne) {
  Editor editor;
  editor.keys.Press({kVkReturn});
  editor.Poll();
  EXPECT_EQ(editor.state, kChatIdle);

  Editor typed;
  typed.keys.Press({'X', kVkReturn});
  typed.Poll();
  EXPECT_EQ(typed.state, kChatReady);
  EXPECT_STREQ(typed.line, "x");

  Editor both;  // Backspace wins over Enter in one poll
  both.keys.Press({'X'});
  both.Poll();
  both.keys.Press({kVkBack, kVkReturn});
  both.Poll();
  EXPECT_EQ(both.state, kChatTyping);
}

TEST(LineEditor, AFullLineTakesNoMoreCharacters) {
  Editor editor;
  std::string full(kMaxChatLineChars, 'z');
  std::memcpy(editor.line, full.c_str(), full.size() + 1);
  editor.keys.Press({'A'});
  editor.Poll();
  EXPECT_EQ(std::string(editor.line), full);
  EXPECT_FALSE(editor.keys.Pending('A'));
}

TEST(KeyboardLayout, OnlyRussianSelectsCyrillic) {
  for (const char* name : {"00000419", "419"}) EXPECT_TRUE(IsCyrillicLayout(name)) << name;
  for (const char* name : {"00000409", "00010419", "0000041A", "", "x419"}) EXPECT_FALSE(IsCyrillicLayout(name)) << name;
  EXPECT_FALSE(IsCyrillicLayout(nullptr));
}

TEST(ChatHistory, KeepsTheNewestSixteenLinesCut) {
  ChatHistory history;
  for (int i = 1; i <= 17; ++i) history.AddChatLine(("line " + std::to_string(i)).c_str());
  ChatLines lines = history.Snapshot();
  EXPECT_STREQ(lines.line[0], "line 2");
  EXPECT_STREQ(lines.line[15], "line 17");
  history.AddChatLine(std::string(300, 'w').c_str());
  lines = history.Snapshot();
  EXPECT_EQ(std::string(lines.line[15]), std::string(kMaxChatLineChars, 'w'));
}

// One drawn text with the scale and colour set before it.
struct Drawn {
  float x, y, xScale, yScale;
  std::uint32_t colour[4];
  std::string text;
};

std::vector<Drawn> DrawnTexts(const FakeGame& game) {
  std::vector<Drawn> drawn;
  float scale[2] = {};
  std::uint32_t colour[4] = {};
  for (const auto& call : game.calls) {
    if (call.name == "SET_TEXT_SCALE") {
      scale[0] = AsFloat(call.args[0]);
      scale[1] = AsFloat(call.args[1]);
    } else if (call.name == "SET_TEXT_COLOUR") {
      std::copy(call.args.begin(), call.args.end(), colour);
    } else if (call.name == "DISPLAY_TEXT_WITH_LITERAL_STRING") {
      drawn.push_back({AsFloat(call.args[0]), AsFloat(call.args[1]), scale[0], scale[1],
                       {colour[0], colour[1], colour[2], colour[3]}, call.text});
      std::fill(colour, colour + 4, 0);  // a colour counts for the next text only
    }
  }
  return drawn;
}

void ExpectDrawn(const Drawn& d, float x, float y, float xs, float ys, std::vector<std::uint32_t> colour,
                 const std::string& text) {
  EXPECT_EQ(d.text, text);
  EXPECT_FLOAT_EQ(d.x, x) << text;
  EXPECT_FLOAT_EQ(d.y, y) << text;
  EXPECT_FLOAT_EQ(d.xScale, xs) << text;
  EXPECT_FLOAT_EQ(d.yScale, ys) << text;
  EXPECT_EQ(std::vector<std::uint32_t>(d.colour, d.colour + 4), colour) << text;
}

TEST(ChatBox, PacksNonEmptyLinesAndDrawsTheInputBarWhileTyping) {
  FakeGame game;
  ChatLines lines;
  std::strcpy(lines.line[13], "first");
  std::strcpy(lines.line[15], "second");
  DrawChatBox(lines, true, "typed");
  const auto drawn = DrawnTexts(game);
  ASSERT_EQ(drawn.size(), 5u);
  ExpectDrawn(drawn[0], 0.01f, 0.01f, 0.2f, 0.23f, {0, 0, 0, 0}, "ORVANE MULTIPLAYER CHAT");
  ExpectDrawn(drawn[1], 0.02f, 0.025f, 0.2f, 0.23f, {255, 255, 255, 255}, "first");
  ExpectDrawn(drawn[2], 0.02f, 0.04f, 0.2f, 0.23f, {255, 255, 255, 255}, "second");
  ExpectDrawn(drawn[3], 0.01f, 0.26f, 10.0f, 0.33f, {0, 0, 0, 128}, "I");
  ExpectDrawn(drawn[4], 0.02f, 0.27f, 0.2f, 0.23f, {255, 255, 0, 255}, "typed");

  game.ClearCalls();
  DrawChatBox(lines, false, "typed");
  EXPECT_EQ(DrawnTexts(game).size(), 3u);
}

TEST(PlayerList, ListsLiveOnScreenCharactersInIdOrder) {
  FakeGame game;
  RemotePlayers players;
  const struct {
    int id;
    const char* name;
    std::int32_t ped;
    bool live, onScreen;
  } table[] = {{2, "Two", 11, true, true},    {5, "Gone", 12, false, true}, {7, "Seven", 13, true, true},
               {9, "Away", 14, true, false}, {150, "Last", 15, true, true}};
  for (const auto& p : table) {
    players.SetName(p.id, p.name);
    *players.PedOf(p.id) = p.ped;
    if (p.live) game.world.live.insert(p.ped);
    if (p.onScreen) game.world.onScreen.insert(p.ped);
  }
  DrawPlayerList(players);
  const auto drawn = DrawnTexts(game);
  ASSERT_EQ(drawn.size(), 4u);
  ExpectDrawn(drawn[0], 0.885f, 0.185f, 0.17f, 0.19f, {0, 255, 0, 255}, "Now at screen:");
  ExpectDrawn(drawn[1], 0.895f, 0.197f, 0.17f, 0.19f, {255, 255, 255, 255}, "Two");
  ExpectDrawn(drawn[2], 0.895f, 0.209f, 0.17f, 0.19f, {255, 255, 255, 255}, "Seven");
  ExpectDrawn(drawn[3], 0.895f, 0.221f, 0.17f, 0.19f, {255, 255, 255, 255}, "Last");
}

// What a server or another player sends is drawn without the game's text
// codes and without control bytes; the Cyrillic table's bytes stay.
TEST(ShownText, NeutralisesControlBytesAndTextCodes) {
  const struct {
    const char* in;
    const char* shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"~r~red~n~line", "-r-red-n-line"},
      {"bell\x07tab\tdel\x7F", "bell?tab?del?"},
      {"\x01\x1F", "??"},
      {"\xCF\xF0\xE8\x80\x9B", "\xCF\xF0\xE8\x80\x9B"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[kChatLineSize];
    ShownText(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.in;
  }
  char small[4];
  ShownText("~abcdef", small, sizeof small);
  EXPECT_STREQ(small, "-ab");
}

TEST(ChatBox, DrawsReceivedLinesAsShown) {
  FakeGame game;
  ChatLines lines;
  std::strcpy(lines.line[15], "eve: ~r~HI\x07");
  DrawChatBox(lines, false, "");
  EXPECT_EQ(DrawnTexts(game).at(1).text, "eve: -r-HI?");
}

// More players on screen than rows fit: the rows that fit, the last of them
// saying how many more there are; names drawn as shown.
TEST(PlayerList, MoreNamesThanFitEndWithACountOfTheRest) {
  const int rows = PlayerListRows();
  ASSERT_GT(rows, 10);
  ASSERT_LT(0.185f + 0.012f * rows, 1.0f);
  for (int onScreen : {rows, rows + 1, 199}) {
    FakeGame game;
    RemotePlayers players;
    for (int id = 0; id < 200; ++id) {
      players.SetName(id, ("p" + std::to_string(id) + (id == 0 ? "~r~" : "")).c_str());
      *players.PedOf(id) = 1000 + id;
      game.world.live.insert(1000 + id);
      if (id < onScreen) game.world.onScreen.insert(1000 + id);
    }
    DrawPlayerList(players);
    const auto drawn = DrawnTexts(game);
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(1 + rows)) << onScreen;
    EXPECT_EQ(drawn[1].text, "p0-r-");
    const auto& last = drawn.back();
    EXPECT_EQ(last.text, onScreen == rows ? "p" + std::to_string(rows - 1) : "+" + std::to_string(onScreen - rows + 1) + " more")
        << onScreen;
    EXPECT_LT(last.y, 1.0f);
    EXPECT_NEAR(last.y, 0.185f + 0.012f * rows, 1e-4);
  }
}

}  // namespace
}  // namespace orv::client
