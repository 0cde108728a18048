/*
 * Checks each reader against tables of accepted and refused tokens, with a sentinel showing that
 * failure leaves the output untouched. Further tests cover the length bound, errno, words and
 * names, and whole-format matches.
 */
#include "protocol/fields.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace orv::protocol {
namespace {

bool Int(const std::string& token, int* out) { return ReadIntToken(token.data(), token.size(), out); }
bool Float(const std::string& token, float* out) {
  return ReadFloatToken(token.data(), token.size(), out);
}

TEST(Fields, IntTokensAreReadWhole) {
  // INT_MIN is spelled -2147483647 - 1 because the literal 2147483648 alone is not an int.
  const std::vector<std::pair<std::string, int>> good = {
      {"0", 0}, {"-7", -7}, {"+5", 5}, {"007", 7}, {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [token, value] : good) {
    int out = -1;
    EXPECT_TRUE(Int(token, &out)) << token;
    EXPECT_EQ(out, value) << token;
  }
  // " 1" fails the blank check, "1 " and "1x" the end check, and "2147483648" the int range.
  const std::vector<std::string> bad = {
      "", " 1", "\t1", "1 ", "1x", "x1", "0x10", "1.0", "1e3", "+", "-", "--1",
      "2147483648", "-2147483649", "99999999999999999999",
  };
  for (const std::string& token : bad) {
    int out = 42;
    EXPECT_FALSE(Int(token, &out)) << "'" << token << "'";
    EXPECT_EQ(out, 42) << token;
  }
}

TEST(Fields, FloatTokensArePlainDecimalAndFinite) {
  // The last case is the largest finite float written out in plain decimal, which is accepted
  // while "1e39" overflows.
  const std::vector<std::pair<std::string, float>> good = {
      {"1.5", 1.5f}, {"-2.250000", -2.25f}, {"30", 30.0f}, {"1e3", 1000.0f}, {".5", 0.5f},
      {"5.", 5.0f}, {"+0.25", 0.25f}, {"340282346638528859811704183484516925440.000000", 3.40282346638528859811704183484516925440e38f},
  };
  for (const auto& [token, value] : good) {
    float out = -1;
    EXPECT_TRUE(Float(token, &out)) << token;
    EXPECT_EQ(out, value) << token;
  }
  // "e5" and "1e" pass the character filter, but strtof does not consume them whole.
  const std::vector<std::string> bad = {
      "", "nan", "NAN", "-nan", "inf", "-inf", "INFINITY", "0x1p3", "0X10", "1e39", "-1e39",
      "1.5.5", "1,5", " 1", "1 ", "e5", "+", "-", ".", "--1", "1e", "1f",
  };
  for (const std::string& token : bad) {
    float out = 42;
    EXPECT_FALSE(Float(token, &out)) << "'" << token << "'";
    EXPECT_EQ(out, 42) << token;
  }
}

TEST(Fields, ReadersStopAtTheGivenLengthAndKeepErrno) {
  // The digits after the token must not be read, though no NUL ends it.
  const char digits[] = {'1', '2', '3', '4', '5'};
  // Length 2 of "12345" must read 12, since the copied token gets its own NUL.
  int i = 0;
  EXPECT_TRUE(ReadIntToken(digits, 2, &i));
  EXPECT_EQ(i, 12);
  float f = 0;
  EXPECT_TRUE(ReadFloatToken(digits, 3, &f));
  EXPECT_EQ(f, 123.0f);
  // Both refused tokens make the C readers report a range error, yet EINTR must survive.
  errno = EINTR;
  EXPECT_FALSE(Int("99999999999", &i));
  EXPECT_FALSE(Float("1e39", &f));
  EXPECT_EQ(errno, EINTR);
}

TEST(Fields, WordsAndNames) {
  EXPECT_TRUE(IsWordToken("bob", 3));
  // Bytes above 0x7F are not blanks, so a multi-byte name is one word.
  EXPECT_TRUE(IsWordToken("\xd0\x98\xd0\xb2", 4));
  EXPECT_FALSE(IsWordToken("", 0));
  EXPECT_FALSE(IsWordToken("b\tb", 3));
  EXPECT_FALSE(IsWordToken("b\0b", 3));

  // A 36-character name keeps its first 31 characters, the cut the test expects from
  // kMaxNameChars.
  const std::vector<std::pair<const char*, std::string>> names = {
      {nullptr, ""}, {"", ""}, {"   ", ""}, {"Niko", "Niko"}, {"  Niko Bellic", "Niko"},
      {"\tRoman\n", "Roman"}, {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},
  };
  for (const auto& [name, word] : names) {
    char out[kNameFieldSize];
    // Prefilling with 'x' shows that the terminating NUL is always written.
    std::memset(out, 'x', sizeof out);
    CopyNameWord(name, out);
    EXPECT_EQ(std::string(out), word);
  }
}

TEST(Fields, FormatsTakeExactlyTheirFields) {
  FieldValues v;
  // "k" ends at 1; the tokens "1.5" at 2 to 5, "bob" at 6 to 9 and "-3" at 10 to 12 end exactly at
  // length 12.
  const std::string text = "k 1.5 bob -3";
  EXPECT_TRUE(MatchFormat(text.data(), text.size(), "k", "fwi", &v));
  EXPECT_EQ(v.floatCount, 1u);
  EXPECT_EQ(v.floats[0], 1.5f);
  EXPECT_EQ(std::string(v.word), "bob");
  EXPECT_EQ(v.intCount, 1u);
  EXPECT_EQ(v.ints[0], -3);
  // A cut text, a longer and a shorter format, more ints than a match holds.
  EXPECT_FALSE(MatchFormat(text.data(), text.size() - 1, "k", "fwi", &v));
  EXPECT_FALSE(MatchFormat(text.data(), text.size(), "k", "fwii", &v));
  EXPECT_FALSE(MatchFormat(text.data(), text.size(), "k", "fw", &v));
  const std::string ints = "k 1 2 3";
  // The third int exceeds FieldValues::kMaxInts, which is 2.
  EXPECT_FALSE(MatchFormat(ints.data(), ints.size(), "k", "iii", &v));
  EXPECT_FALSE(MatchFormat(ints.data(), ints.size(), "x", "iiw", &v));
  EXPECT_EQ(v.ints[0], -3);  // untouched by the failed matches
}

}  // namespace
}  // namespace orv::protocol
