#include "protocol/game_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::protocol {
namespace {

// Every string the operators' side gets must be well-formed UTF-8 without a
// control character: C0 and DEL as single bytes, C1 as U+0080..U+009F.
bool SafeForATerminal(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

TEST(GameText, WindowsBytesBecomeTheLettersTheyStandFor) {
  const struct {
    std::string bytes;
    std::string shown;  // ShownGameText: what operators read
    std::string drawn;  // Cp1251ToUtf8 with kReplace: what a picture shows
  } cases[] = {
      {"hello, bob!", "hello, bob!", "hello, bob!"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет", "Привет"},
      {"\xC0\xDF\xE0\xFF", "АЯая", "АЯая"},  // the ends of the А..я run
      {"\xA8\xB8\xB9", "Ёё№", "Ёё№"},        // the letters outside the run
      {"\x80\x88\x96\xAB", "Ђ€–«", "Ђ€–«"},
      // 0x80 to 0x9F are letters and signs here, never C1 controls.
      {"\x9B\x9F\x85", "›џ…", "›џ…"},
      {"a\x98z", "a\\x98z", "a\xEF\xBF\xBDz"},  // unassigned byte
      {std::string("x\0\x1B\x7Fy", 5), "x\\x00\\x1b\\x7fy", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\x1B[2J\x9B" "31m", "\\x1b[2J›31m", "\xEF\xBF\xBD[2J›31m"},  // terminal escapes, 7- and 8-bit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownGameText(c.bytes), c.shown) << c.shown;
    EXPECT_EQ(Cp1251ToUtf8(c.bytes, Unprintable::kReplace), c.drawn) << c.shown;
  }
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  EXPECT_TRUE(SafeForATerminal(ShownGameText(everyByte)));
}

TEST(GameText, AnOperatorsUtf8BecomesTheGamesBytesAndWhatHasNoByteAQuestionMark) {
  const struct {
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"Restart in 5 minutes", "Restart in 5 minutes"},
      {"Привет, мир", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"},
      {"Ёё№ Ђ€–« ›", "\xA8\xB8\xB9 \x80\x88\x96\xAB \x9B"},
      {"Café ★ 😀", "Caf? ? ?"},                    // no Windows-1251 byte: one '?' per character
      {"\xEF\xBF\xBD", "?"},                        // U+FFFD is not the unassigned 0x98
      {"tab\there\x1B[2J\xC2\x9B", "tab?here?[2J?"},  // control characters, C1 too
      {"\xCF\xF0", "??"},                           // Windows-1251 typed where UTF-8 belongs
      {"\xC0\xAF \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "?? ??? ??? ????"},  // overlong, surrogate, past U+10FFFF
      {"cut \xD0", "cut ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(GameTextFromOperator(c.utf8), c.bytes) << c.utf8;

  // Every byte the game writes comes back to itself, 0x98 aside.
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F || b == 0x98) continue;
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(GameTextFromOperator(ShownGameText(byte)), byte) << b;
  }
}

TEST(GameText, AnOperatorsOwnTextIsShownAsTypedWithControlsAndBrokenBytesEscaped) {
  const struct {
    std::string utf8;
    std::string shown;
  } cases[] = {
      {"spoke only in insults", "spoke only in insults"},
      {"Читер ★ 😀", "Читер ★ 😀"},
      {"aimbot\x1B[2J", "aimbot\\x1b[2J"},
      {"csi\xC2\x9B" "2J nbsp\xC2\xA0", "csi\\xc2\\x9b2J nbsp\xC2\xA0"},  // U+009B escaped, U+00A0 kept
      {"raw \x9B and \xCF\xF0", "raw \\x9b and \\xcf\\xf0"},
      {"cut \xE2\x82", "cut \\xe2\\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownOperatorText(c.utf8), c.shown) << c.shown;
    EXPECT_TRUE(SafeForATerminal(ShownOperatorText(c.utf8))) << c.shown;
  }
}

}  // namespace
}  // namespace orv::protocol
