/*
 * Turns Windows-1251 bytes into UTF-8 one byte at a time: each byte becomes a code point, and each
 * code point is then encoded as one to three UTF-8 bytes. Control bytes and 0x7F become
 * kUnassignedGlyph, other bytes below 0x80 pass through, 0xC0 to 0xFF follow by offset, and 0x80
 * to 0xBF come from the table.
 */
#include "viewer/cp1251.h"

#include <array>

namespace orv::viewer {
namespace {

constexpr unsigned char kFirstCyrillicLetter = 0xC0;  // А; 0xC0 to 0xFF run А..я in order
constexpr char32_t kCyrillicCapitalA = 0x0410;
constexpr unsigned char kFirstUpperByte = 0x80;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kSpace = 0x20;

// 0x80 to 0xBF: punctuation, signs and the Cyrillic letters outside А..я.
constexpr std::array<char32_t, 64> kUpperPunctuation = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    kUnassignedGlyph, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

}  // namespace

char32_t Cp1251ToCodePoint(unsigned char byte) {
  // This test comes before the ASCII pass-through, so control bytes never reach the output as
  // themselves.
  if (byte < kSpace || byte == kDelete) return kUnassignedGlyph;
  if (byte < kFirstUpperByte) return byte;
  // For example, 0xCF gives 0x0410 + 0x0F = 0x041F, the letter П.
  if (byte >= kFirstCyrillicLetter) return kCyrillicCapitalA + (byte - kFirstCyrillicLetter);
  // Only bytes from 0x80 to 0xBF get here, so the index always runs from 0 to 63.
  return kUpperPunctuation[byte - kFirstUpperByte];
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+041F gives 0xC0 | 0x10 = 0xD0 and then 0x80 | 0x1F = 0x9F.
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  // Room for two bytes per input byte covers Cyrillic letters; three-byte signs like € can make
  // the string grow.
  out.reserve(bytes.size() * 2);
  for (char b : bytes) AppendUtf8(Cp1251ToCodePoint(static_cast<unsigned char>(b)), &out);
  return out;
}

}  // namespace orv::viewer
