/*
 * Exercises the line editor, the history and ShownText through their public calls only. Editor
 * bundles a KeyPresses, a zeroed line and a state that starts at Typing. Each case presses keys,
 * polls, then reads the line and the state directly. Several tests also check which presses are
 * still pending, to show that a poll consumes only the keys it acts on.
 */
#include "client/chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv::client {
namespace {

struct Editor {
  KeyPresses keys;
  // Zero-filled, so the line starts empty and already terminated, as Append requires.
  char line[kChatLineSize] = {};
  // Starts at Typing because the loop calls PollLineEditor only in that state.
  int state = kChatTyping;
  void Press(std::initializer_list<int> vks) {
    for (int vk : vks) keys.Press(vk);
  }
  void Poll(CharTable table = CharTable::Latin) { PollLineEditor(keys, table, line, &state); }
};

// Each case uses a fresh Editor, so only the key and an optional Shift are pressed. line[1]
// staying NUL shows exactly one byte was added.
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
    editor.Press({c.vk});
    // Shift is pressed after the key; this does not matter, since the poll takes Shift first
    // whatever the press order.
    if (c.shift) editor.Press({kVkShift});
    editor.Poll(c.table);
    // The key code is printed in hex to identify a failing case.
    EXPECT_EQ(static_cast<unsigned char>(editor.line[0]), c.typed) << std::hex << c.vk;
    EXPECT_EQ(editor.line[1], '\0');
  }
}

// Keys that are not in the table are never taken, so they type nothing, leave the state at Typing
// and stay pending for other readers.
TEST(LineEditor, KeysOutsideTheTableTypeNothing) {
  Editor editor;
  editor.Press({0x70, 0x09, 0x1B});  // F1, Tab, Escape
  editor.Poll();
  EXPECT_STREQ(editor.line, "");
  EXPECT_EQ(editor.state, kChatTyping);
}

TEST(LineEditor, OneCharacterPerPollInTableOrder) {
  Editor editor;
  // Q's row comes before A's, so the first poll types q. A's press survives to the second poll.
  editor.Press({'A', 'Q'});  // Q comes first in the table
  editor.Poll();
  EXPECT_STREQ(editor.line, "q");
  EXPECT_TRUE(editor.keys.Pending('A'));
  editor.Poll();
  EXPECT_STREQ(editor.line, "qa");
}

TEST(LineEditor, BackspaceInTheSamePollRemovesTheNewCharacter) {
  Editor editor;
  editor.Press({'H'});
  editor.Poll();
  editor.Press({'I', kVkBack});
  editor.Poll();
  EXPECT_STREQ(editor.line, "h");
  editor.Press({kVkBack});
  editor.Poll();
  editor.Press({kVkBack});  // on an empty line: nothing
  editor.Poll();
  EXPECT_STREQ(editor.line, "");
}

TEST(LineEditor, EnterFinishesANonEmptyLineAndClosesAnEmptyOne) {
  Editor editor;
  editor.Press({kVkReturn});
  editor.Poll();
  EXPECT_EQ(editor.state, kChatIdle);

  Editor typed;
  typed.Press({'X', kVkReturn});
  typed.Poll();
  EXPECT_EQ(typed.state, kChatReady);
  EXPECT_STREQ(typed.line, "x");

  Editor both;  // Backspace wins over Enter in one poll
  both.Press({'X'});
  both.Poll();
  // Enter's press is left pending, because the else branch never takes it.
  both.Press({kVkBack, kVkReturn});
  both.Poll();
  EXPECT_EQ(both.state, kChatTyping);
}

TEST(LineEditor, AFullLineTakesNoMoreCharacters) {
  Editor editor;
  // Fills the line exactly to the cap that Append checks.
  std::string full(kMaxChatLineChars, 'z');
  std::memcpy(editor.line, full.c_str(), full.size() + 1);
  editor.Press({'A'});
  editor.Poll();
  EXPECT_EQ(std::string(editor.line), full);
  // The press is consumed even though nothing is added.
  EXPECT_FALSE(editor.keys.Pending('A'));
}

TEST(ChatHistory, KeepsTheNewestSixteenLinesCut) {
  ChatHistory history;
  for (int i = 1; i <= 17; ++i) history.AddChatLine(("line " + std::to_string(i)).c_str());
  ChatLines lines = history.Snapshot();
  EXPECT_STREQ(lines.line[0], "line 2");
  EXPECT_STREQ(lines.line[15], "line 17");
  // 300 bytes exceed the cap, so the stored line is cut to kMaxChatLineChars.
  history.AddChatLine(std::string(300, 'w').c_str());
  lines = history.Snapshot();
  EXPECT_EQ(std::string(lines.line[15]), std::string(kMaxChatLineChars, 'w'));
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
    // kChatLineSize is larger than every case's input, so no case is cut.
    char out[kChatLineSize];
    ShownText(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.in;
  }
  // Room for three bytes plus the terminator: '~' becomes '-', then a and b are copied and copying
  // stops.
  char small[4];
  ShownText("~abcdef", small, sizeof small);
  EXPECT_STREQ(small, "-ab");
}

}  // namespace
}  // namespace orv::client
