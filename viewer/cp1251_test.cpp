#include "viewer/cp1251.h"

#include <gtest/gtest.h>

#include "viewer/frame_record.h"

namespace orv::viewer {
namespace {

TEST(Cp1251, ShowsTheLettersTheBytesStandFor) {
  const struct {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"hello, bob!", "hello, bob!"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},                       // П р и в е т
      {"\xC0\xDF\xE0\xFF", "АЯая"},                                  // the ends of the А..я run
      {"\xA8\xB8\xB9", "Ёё№"},                                       // the letters outside the run
      {"\x80\x88\x96\xAB", "\xD0\x82\xE2\x82\xAC\xE2\x80\x93\xC2\xAB"},  // Ђ € – «
      {"a\x98z", "a\xEF\xBF\xBDz"},                                  // unassigned byte
      {std::string("x\0\x1F\x7Fy", 5), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},  // control bytes
  };
  for (const auto& c : cases) EXPECT_EQ(Cp1251ToUtf8(c.bytes), c.utf8) << c.utf8;
}

TEST(RecordText, TakesOneByteFromEachCharacterUpToU00FF) {
  std::string bytes;
  ASSERT_TRUE(RecordTextToBytes("\xC3\x8F\xC3\xB0 ok \xC2\x80\xC3\xBF", &bytes));  // U+00CF U+00F0 ... U+0080 U+00FF
  EXPECT_EQ(bytes, "\xCF\xF0 ok \x80\xFF");
  EXPECT_EQ(Cp1251ToUtf8("\xCF\xF0"), "Пр");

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
