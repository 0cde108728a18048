// The bounds a configuration file must keep before the TOML parser sees it.
// The parser recurses on nested arrays and inline tables and on the parts of
// a dotted key, and trusts what it is given: a key of 330,000 parts or 50,000
// nested tables exhausts its stack. A real configuration is a few flat lines,
// so these limits are far above any of them and far below any harm.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::server {

constexpr std::size_t kMaxConfigBytes = 64 * 1024;      // bytes; the sample with every key is under 3 KB
constexpr std::size_t kMaxConfigLineBytes = 8 * 1024;   // bytes; a quoted path of 4096 characters fits
constexpr int kMaxConfigKeyParts = 8;                   // parts of a dotted key ("a.b.c" has 3)
constexpr int kMaxConfigNesting = 8;                    // arrays and inline tables open at once

// The characters of a bare (unquoted) TOML key.
constexpr char kTomlBareKeyChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// Where a text oversteps a bound, and which one.
struct ConfigBoundsFault {
  int line = 0;                // 1-based; 0 for the file as a whole (its size)
  std::string what;            // "a line over 8192 bytes"
  bool outsideQuotes = false;  // a character that would be good in quotes (an unquoted value, say)
};

// The first bound `text` oversteps, read as TOML is lexed: strings (basic,
// literal, multi-line) and comments are skipped, so a dot, a bracket or a
// brace inside them counts for nothing. Beyond the bounds, text that TOML
// never allows and the parser is known not to survive is refused too: a
// non-ASCII character outside quotes and comments or right after a
// backslash, an unquoted value with anything but letters, digits and "_-+."
// (a time, say), a table header that starts with no key, brackets and braces
// that do not pair up. Other text that is not TOML is left to the parser,
// which names its fault. A UTF-8 byte-order mark at the start is allowed.
// Linear in the text's size.
std::optional<ConfigBoundsFault> FindConfigBoundsFault(std::string_view text);

}  // namespace orv::server
