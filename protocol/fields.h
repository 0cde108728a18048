// The readers of a message's fields and the whole-format match that decides
// whether a text is a given keyword message.
//
// A format is a keyword followed by a list of field letters:
//   'i'  a %d field: a token that strtol (base 10) reads whole, within int range
//   'f'  a %f field: a token in plain decimal notation (digits, sign, point,
//        exponent) that strtof reads whole, with a finite result; "nan", "inf"
//        and hex floats are refused, since no peer writes them and they would
//        put a character at an impossible place
//   'w'  a word: one or more non-blank characters; kept cut to kMaxNameChars
// A text matches a format when it is the keyword, then each field after exactly
// one space, and nothing after the last field.
//
// Threading: pure functions; any thread. errno is left as it was.
#pragma once

#include <cstddef>

#include "protocol/messages.h"

namespace orv::protocol {

// The blanks that end a word: the characters isspace accepts in the C locale.
bool IsBlank(char c);

// A control byte (0 to 31, and 127): a transport event when it leads a
// payload, and something a terminal or a game's text drawing would act on
// rather than show, wherever text from a peer is passed on or shown.
bool IsControlByte(char c);

// Each reader looks at exactly [token, token + length) and needs no NUL after
// it. False, with *out untouched, when the token is not a field of that kind.
bool ReadIntToken(const char* token, std::size_t length, int* out);
bool ReadFloatToken(const char* token, std::size_t length, float* out);
bool IsWordToken(const char* token, std::size_t length);

// Copies the first word of `name` (leading blanks skipped, as "%s" reads it)
// cut to kMaxNameChars characters, NUL-terminated. A null or blank name gives
// an empty word.
void CopyNameWord(const char* name, char (&out)[kNameFieldSize]);

// The values a match read, by kind, in the order they stand in the text.
struct FieldValues {
  static constexpr std::size_t kMaxFloats = 3;
  static constexpr std::size_t kMaxInts = 2;
  float floats[kMaxFloats] = {};
  std::size_t floatCount = 0;
  int ints[kMaxInts] = {};
  std::size_t intCount = 0;
  char word[kNameFieldSize] = {};  // the last word field, cut to kMaxNameChars
};

// True when [text, text + length) matches the format; *out then holds the
// fields. A format with more floats or ints than FieldValues holds never
// matches. On false *out is untouched.
bool MatchFormat(const char* text, std::size_t length, const char* keyword, const char* fields,
                 FieldValues* out);

}  // namespace orv::protocol
