// The game's text is single bytes: ASCII and, for Cyrillic, Windows-1251
// codes (the chat box's two character tables type them, and names and chat
// lines travel as those bytes). Operators read and type UTF-8. These calls
// convert at that edge, in one place for every program: what the game sent
// becomes UTF-8 for a terminal, a log file, a page or a picture, and what an
// operator typed becomes the game's bytes. The wire never changes.
//
// Threading: pure functions. Failures: none; what has no counterpart on the
// other side is replaced as each call says.
#pragma once

#include <string>
#include <string_view>

namespace orv::protocol {

// U+FFFD, the replacement character.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// Stands in the game's text for a character that Windows-1251 cannot write.
inline constexpr char kNoGameByte = '?';

// The Unicode character that one Windows-1251 byte stands for: ASCII as
// itself (control bytes too), 0x80 to 0xFF as the code page says, and
// kReplacementCharacter for 0x98, which the code page leaves unassigned.
char32_t Cp1251ToCodePoint(unsigned char byte);

// How a conversion shows the bytes that stand for no printable character:
// the control bytes (0x00 to 0x1F, 0x7F) and the unassigned 0x98.
enum class Unprintable {
  kReplace,  // as U+FFFD: for drawing, where only a glyph can stand
  kEscape,   // as "\xNN" (two lower-case hex digits): where operators read text
};

// The UTF-8 text for a whole string of Windows-1251 bytes.
std::string Cp1251ToUtf8(std::string_view bytes, Unprintable unprintable);

// The game's bytes (a name, a chat line) as operators read them: UTF-8, with
// the unprintable bytes escaped. The result never holds a control character
// (C0, DEL or C1) nor a byte outside a well-formed UTF-8 sequence, so it
// cannot drive a terminal; a player's 0x9B is '›' (U+203A), not a CSI.
std::string ShownGameText(std::string_view bytes);

// An operator's own text (typed, or read from a file the operator writes),
// shown back to operators: well-formed UTF-8 passes, while each byte of a
// control character (C0, DEL, the C1 range U+0080 to U+009F) or of an
// ill-formed sequence becomes "\xNN". The same guarantee as ShownGameText.
std::string ShownOperatorText(std::string_view utf8);

// An operator's UTF-8 text for the game: each character as its Windows-1251
// byte; a character that has none, a control character, and each byte of an
// ill-formed sequence become kNoGameByte.
std::string GameTextFromOperator(std::string_view utf8);

// Appends one character of the Basic Multilingual Plane (below U+10000) as UTF-8.
void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace orv::protocol
