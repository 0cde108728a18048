// The client holds its chat text as single bytes: ASCII and, for Cyrillic,
// Windows-1251 codes. These calls turn such bytes into UTF-8 for drawing.
//
// Threading: pure functions. Failures: none; a byte that Windows-1251 leaves
// unassigned (0x98) and the control bytes become kUnassignedGlyph.
#pragma once

#include <string>
#include <string_view>

namespace orv::viewer {

// Shown for a byte that stands for no letter (U+FFFD, the replacement character).
inline constexpr char32_t kUnassignedGlyph = 0xFFFD;

// The Unicode character that one Windows-1251 byte stands for.
char32_t Cp1251ToCodePoint(unsigned char byte);

// The UTF-8 text for a whole byte string.
std::string Cp1251ToUtf8(std::string_view bytes);

// Appends one character of the Basic Multilingual Plane (below U+10000) as UTF-8.
void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace orv::viewer
