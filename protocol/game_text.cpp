#include "protocol/game_text.h"

#include <array>
#include <cstdio>

namespace orv::protocol {
namespace {

constexpr unsigned char kFirstCyrillicLetter = 0xC0;  // А; 0xC0 to 0xFF run А..я in order
constexpr char32_t kCyrillicCapitalA = 0x0410;
constexpr char32_t kCyrillicSmallYa = 0x044F;
constexpr unsigned char kFirstUpperByte = 0x80;
constexpr unsigned char kUnassignedByte = 0x98;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kSpace = 0x20;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

// 0x80 to 0xBF: punctuation, signs and the Cyrillic letters outside А..я.
constexpr std::array<char32_t, 64> kUpperPunctuation = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    kReplacementCharacter, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

bool IsControl(char32_t c) { return c < kSpace || c == kDelete || (c >= kFirstC1 && c <= kLastC1); }

void AppendEscaped(unsigned char byte, std::string* out) {
  char escaped[sizeof "\\xff"];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  *out += escaped;
}

// The length of the well-formed UTF-8 sequence that `text` starts with (its
// character in *c), or 0 when it starts with none: a stray continuation byte,
// an overlong form, a surrogate, a value past U+10FFFF or a cut sequence.
std::size_t DecodeUtf8(std::string_view text, char32_t* c) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the second byte's range, narrowed where a lead
  unsigned char high = 0xBF;  // byte allows overlong forms or surrogates
  if (lead < 0x80) {
    *c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    *c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    *c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    *c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    *c = (*c << 6) | (next & 0x3F);
  }
  return length;
}

// The Windows-1251 byte for a character; kNoGameByte when it has none.
char CodePointToCp1251(char32_t c) {
  if (c < kFirstUpperByte) return static_cast<char>(c);
  if (c >= kCyrillicCapitalA && c <= kCyrillicSmallYa) {
    return static_cast<char>(kFirstCyrillicLetter + (c - kCyrillicCapitalA));
  }
  for (std::size_t i = 0; i < kUpperPunctuation.size(); ++i) {
    if (kUpperPunctuation[i] == c && i + kFirstUpperByte != kUnassignedByte) {
      return static_cast<char>(kFirstUpperByte + i);
    }
  }
  return kNoGameByte;
}

}  // namespace

char32_t Cp1251ToCodePoint(unsigned char byte) {
  if (byte < kFirstUpperByte) return byte;
  if (byte >= kFirstCyrillicLetter) return kCyrillicCapitalA + (byte - kFirstCyrillicLetter);
  return kUpperPunctuation[byte - kFirstUpperByte];
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Cp1251ToUtf8(std::string_view bytes, Unprintable unprintable) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    const unsigned char byte = static_cast<unsigned char>(b);
    const char32_t c = Cp1251ToCodePoint(byte);
    const bool printable = !IsControl(c) && c != kReplacementCharacter;
    if (printable) {
      AppendUtf8(c, &out);
    } else if (unprintable == Unprintable::kEscape) {
      AppendEscaped(byte, &out);
    } else {
      AppendUtf8(kReplacementCharacter, &out);
    }
  }
  return out;
}

std::string ShownGameText(std::string_view bytes) { return Cp1251ToUtf8(bytes, Unprintable::kEscape); }

std::string ShownOperatorText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(utf8, &c);
    if (length == 0 || IsControl(c)) {
      // Byte by byte, so the escapes show exactly what was there.
      const std::size_t bad = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < bad; ++i) AppendEscaped(static_cast<unsigned char>(utf8[i]), &out);
      utf8.remove_prefix(bad);
      continue;
    }
    out.append(utf8.data(), length);
    utf8.remove_prefix(length);
  }
  return out;
}

std::string GameTextFromOperator(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(utf8, &c);
    out.push_back(length == 0 || IsControl(c) ? kNoGameByte : CodePointToCp1251(c));
    utf8.remove_prefix(length == 0 ? 1 : length);
  }
  return out;
}

}  // namespace orv::protocol
