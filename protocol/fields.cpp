/*
 * Reads the fields of a received text: each reader copies one token into a NUL-terminated stack
 * buffer and hands it to strtol or strtof, accepting it only when the C reader consumes every
 * byte. MatchFormat walks a keyword and then one space-separated token per field letter, sending
 * each through ReadField into a local FieldValues. That local copy is written to the caller only
 * after every field and the end of text check out. errno is saved and restored around the C
 * readers.
 */
#include "protocol/fields.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orv::protocol {
namespace {

// The C library's readers need a NUL after the token; a token never exceeds a
// whole message, so one message-sized buffer holds any of them.
struct TokenBuffer {
  char text[kMessageBufferSize];
};

bool CopyToken(const char* token, std::size_t length, TokenBuffer* buffer) {
  // A null or empty token is never a field, and one longer than a message is refused before any
  // byte is copied.
  if (token == nullptr || length == 0 || length > kMaxMessageChars) return false;
  std::memcpy(buffer->text, token, length);
  buffer->text[length] = '\0';
  return true;
}

// Restores errno on scope exit so that reading a field has no visible effect.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

bool IsDecimalFloatChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

bool ReadField(char kind, const char* token, std::size_t length, FieldValues* values) {
  switch (kind) {
    case 'i':
      // The bound is checked before the index is used. The count moves even when the read then
      // fails, but MatchFormat drops its local values on any failure, so only a full match
      // publishes counts.
      return values->intCount < FieldValues::kMaxInts &&
             ReadIntToken(token, length, &values->ints[values->intCount++]);
    case 'f':
      return values->floatCount < FieldValues::kMaxFloats &&
             ReadFloatToken(token, length, &values->floats[values->floatCount++]);
    case 'w': {
      if (!IsWordToken(token, length)) return false;
      // Only the last 'w' field survives; a longer word is cut, not refused.
      const std::size_t kept = length < kMaxNameChars ? length : kMaxNameChars;
      std::memcpy(values->word, token, kept);
      values->word[kept] = '\0';
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsControlByte(char c) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7f;
  const auto u = static_cast<unsigned char>(c);
  return u < kFirstPrintable || u == kDelete;
}

bool ReadIntToken(const char* token, std::size_t length, int* out) {
  TokenBuffer buffer;
  if (!CopyToken(token, length, &buffer)) return false;
  // strtol would skip leading blanks; a field holds none.
  if (IsBlank(buffer.text[0])) return false;
  ErrnoKeeper keeper;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(buffer.text, &end, 10);
  // The end pointer must reach the token's end. "1x" stops at 'x', and "-" or "+" consume nothing.
  if (end != buffer.text + length || errno == ERANGE) return false;
  const long long wide = value;
  // Where long is wider than int, "2147483648" reads without ERANGE and is refused here instead.
  if (wide < INT_MIN || wide > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ReadFloatToken(const char* token, std::size_t length, float* out) {
  TokenBuffer buffer;
  if (!CopyToken(token, length, &buffer)) return false;
  // Only digits, sign, point and exponent get through, so "nan", "inf" and hex forms fail before
  // strtof can take them.
  for (std::size_t i = 0; i < length; ++i) {
    if (!IsDecimalFloatChar(buffer.text[i])) return false;
  }
  ErrnoKeeper keeper;
  char* end = nullptr;
  const float value = std::strtof(buffer.text, &end);
  // "1e39" overflows float, giving infinity, which isfinite rejects.
  if (end != buffer.text + length || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool IsWordToken(const char* token, std::size_t length) {
  if (token == nullptr || length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (token[i] == '\0' || IsBlank(token[i])) return false;
  }
  return true;
}

void CopyNameWord(const char* name, char (&out)[kNameFieldSize]) {
  std::size_t kept = 0;
  if (name != nullptr) {
    while (IsBlank(*name)) ++name;
    while (kept < kMaxNameChars && name[kept] != '\0' && !IsBlank(name[kept])) {
      out[kept] = name[kept];
      ++kept;
    }
  }
  out[kept] = '\0';
}

bool MatchFormat(const char* text, std::size_t length, const char* keyword, const char* fields,
                 FieldValues* out) {
  if (text == nullptr || keyword == nullptr || fields == nullptr) return false;
  const std::size_t keywordLength = std::strlen(keyword);
  if (length < keywordLength || std::memcmp(text, keyword, keywordLength) != 0) return false;
  FieldValues values;
  std::size_t pos = keywordLength;
  for (const char* kind = fields; *kind != '\0'; ++kind) {
    // Each field needs exactly one space before it; a second space makes an empty token, which
    // every reader refuses.
    if (pos >= length || text[pos] != ' ') return false;
    const std::size_t start = ++pos;
    while (pos < length && text[pos] != ' ') ++pos;
    if (!ReadField(*kind, text + start, pos - start, &values)) return false;
  }
  // Text left after the last field, or a missing field, fails the match.
  if (pos != length) return false;
  *out = values;
  return true;
}

}  // namespace orv::protocol
