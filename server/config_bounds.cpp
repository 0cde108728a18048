#include "server/config_bounds.h"

#include <cstring>

namespace orv::server {
namespace {

constexpr std::size_t kQuoteRun = 3;  // a multi-line string opens and closes with three quotes
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kLineBlanks[] = " \t\r\n";
constexpr char kNumberMarks[] = "+.";  // with the bare key characters, all a number or a word needs

// strchr would find the terminating NUL.
bool IsOneOf(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What ends an unquoted value for the parser: blanks, line ends, "]}, #".
bool IsValueEnd(char c) { return IsOneOf(" \t\n\v\f\r]},#", c); }

// One pass over the text. Dots are counted between separators ("=,[]{}" and
// line ends), outside quotes and unquoted values: a key's parts can hold none
// of them, so the count bounds every dotted key whatever the parser would
// take for a key.
//
// Besides the bounds, it refuses what TOML never allows in a configuration
// and the parser (toml++ 3.3) does not survive: its checks for Unicode
// blanks reach an unreachable point on most non-ASCII characters, so none may
// stand outside quotes and comments, after a backslash, or after a
// line-ending backslash's blanks; it asserts on a malformed date-time, on a
// table header that starts with no key and on a '}' where an array expects a
// value, so an unquoted value holds only what a number or a word may, and
// brackets must pair up.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<ConfigBoundsFault> Run() {
    if (text_.size() > kMaxConfigBytes) {
      return ConfigBoundsFault{0, "over " + std::to_string(kMaxConfigBytes) + " bytes, not a configuration"};
    }
    if (text_.substr(0, std::strlen(kByteOrderMark)) == kByteOrderMark) at_ = lineStart_ = std::strlen(kByteOrderMark);
    while (at_ < text_.size() && !fault_) Step();
    if (!fault_) EndLine();
    return fault_;
  }

 private:
  void Step() {
    const char c = text_[at_];
    if (!IsAscii(c)) return Fail("a character TOML allows only in quotes or a comment", true);
    const bool firstOnLine = !lineHasContent_;
    if (!IsBlank(c) && c != '\r' && c != '\n') lineHasContent_ = true;
    if (inValue_ && !IsValueEnd(c) && !IsOneOf("\"'[{", c)) return SkipBareValue();
    switch (c) {
      case '\n': NewLine(); ++at_; return;
      case '#': SkipComment(); return;
      case '"':
      case '\'': SkipString(c); return;
      case '.': Dot(); ++at_; return;
      case '[':
        if (open_.empty() && firstOnLine) return OpenHeader();
        Open(c);
        inValue_ = true;
        ++at_;
        return;
      case '{': Open(c); inValue_ = false; ++at_; return;
      case ']': Close('['); inValue_ = true; ++at_; return;
      case '}': Close('{'); inValue_ = true; ++at_; return;
      case '=': dots_ = 0; inValue_ = true; ++at_; return;
      case ',': dots_ = 0; inValue_ = open_.empty() || open_.back() == '['; ++at_; return;
      default: ++at_; return;
    }
  }

  // An unquoted value (a number, true, false; or a mistake): the parser
  // reads it up to what ends a value, quotes included, so a quote inside it
  // starts no string. No option takes a time or a date-time, whose parser
  // asserts on malformed ones, so a value holds only what a number or a word
  // may: no ':' and no quote.
  // A '-' inside it, but for an exponent's sign, makes a date, and a second
  // word after the first a date-time ("1979-05-27 07:32:00"): the parser's
  // own scanner of those asserts on malformed ones, so neither reaches it.
  void SkipBareValue() {
    const std::size_t start = at_;
    for (; at_ < text_.size() && !IsValueEnd(text_[at_]); ++at_) {
      const char c = text_[at_];
      if (!IsOneOf(kTomlBareKeyChars, c) && !IsOneOf(kNumberMarks, c)) {
        return Fail("a character an unquoted value cannot hold (a text needs quotes)", true);
      }
      if (c == '-' && at_ > start && text_[at_ - 1] != 'e' && text_[at_ - 1] != 'E') {
        return Fail("a date or a time, which no setting takes (a text needs quotes)", true);
      }
    }
    std::size_t next = at_;
    while (next < text_.size() && IsBlank(text_[next])) ++next;
    if (next < text_.size() && !IsOneOf("\r\n,]}#", text_[next])) {
      return Fail("a second word after a value (a text needs quotes)", true);
    }
  }

  void NewLine() {
    EndLine();
    ++line_;
    lineStart_ = at_ + 1;
    dots_ = 0;
    lineHasContent_ = false;
    if (open_.empty()) inValue_ = false;
  }
  void EndLine() {
    if (at_ - lineStart_ > kMaxConfigLineBytes) Fail("a line over " + std::to_string(kMaxConfigLineBytes) + " bytes");
  }
  void Dot() {
    if (++dots_ >= kMaxConfigKeyParts) {
      Fail("a dotted key of more than " + std::to_string(kMaxConfigKeyParts) + " parts");
    }
  }
  void Open(char bracket) {
    dots_ = 0;
    if (open_.size() >= static_cast<std::size_t>(kMaxConfigNesting)) {
      return Fail("arrays or inline tables nested more than " + std::to_string(kMaxConfigNesting) + " deep");
    }
    open_ += bracket;
  }
  void Close(char bracket) {
    dots_ = 0;
    if (open_.empty() || open_.back() != bracket) {
      return Fail(std::string("a '") + text_[at_] + "' that closes no '" + bracket + "'");
    }
    open_.pop_back();
  }
  // "[" or "[[" at a line's start, then blanks and a key (or the parser's
  // own complaint about an empty one).
  void OpenHeader() {
    const std::size_t brackets = at_ + 1 < text_.size() && text_[at_ + 1] == '[' ? 2 : 1;
    for (std::size_t i = 0; i < brackets && !fault_; ++i) Open('[');
    at_ += brackets;
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    if (at_ >= text_.size() || fault_) return;
    const char c = text_[at_];
    if (c != '"' && c != '\'' && c != ']' && !IsOneOf(kTomlBareKeyChars, c)) {
      Fail("a table header that does not start with a key");
    }
  }

  void SkipComment() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  // Past the string that opens at at_ with `quote`; a line end inside a
  // multi-line string counts as a line, and one in a single-line string ends
  // it (the parser then reports the string as unfinished).
  void SkipString(char quote) {
    if (QuotesAt(at_, quote) >= kQuoteRun) return SkipMultiLineString(quote);
    ++at_;
    while (at_ < text_.size() && text_[at_] != '\n' && !fault_) {
      const char c = text_[at_];
      if (c == quote) {
        ++at_;
        return;
      }
      if (quote == '"' && c == '\\') {
        SkipEscape(false);
      } else {
        ++at_;
      }
    }
  }
  void SkipMultiLineString(char quote) {
    at_ += kQuoteRun;
    while (at_ < text_.size() && !fault_) {
      const char c = text_[at_];
      if (c == quote) {
        // Up to two quotes of the content may stand before the closing three.
        const std::size_t run = QuotesAt(at_, quote);
        at_ += run;
        if (run >= kQuoteRun) return;
      } else if (quote == '"' && c == '\\') {
        SkipEscape(true);
      } else {
        if (c == '\n') NewLine();
        ++at_;
      }
    }
  }
  // Past a backslash and what it escapes, which must be ASCII; in a
  // multi-line string, after a backslash with blanks or a line end, the
  // blanks and line ends too, and the first byte after them must be ASCII.
  void SkipEscape(bool multiLine) {
    ++at_;
    if (at_ >= text_.size() || (!multiLine && text_[at_] == '\n')) return;
    if (!IsAscii(text_[at_])) return Fail("a backslash before a character that it cannot escape");
    if (!multiLine || !IsOneOf(kLineBlanks, text_[at_])) {
      ++at_;
      return;
    }
    while (at_ < text_.size() && IsOneOf(kLineBlanks, text_[at_])) {
      if (text_[at_] == '\n') NewLine();
      ++at_;
    }
    if (at_ < text_.size() && !IsAscii(text_[at_])) Fail("a character after a line-ending backslash's blanks");
  }

  std::size_t QuotesAt(std::size_t at, char quote) const {
    std::size_t run = 0;
    while (at + run < text_.size() && text_[at + run] == quote) ++run;
    return run;
  }

  void Fail(std::string what, bool outsideQuotes = false) {
    fault_ = ConfigBoundsFault{line_, std::move(what), outsideQuotes};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
  int dots_ = 0;
  bool lineHasContent_ = false;
  bool inValue_ = false;  // after "=" or in an array: a value, not a key, comes next
  std::string open_;  // the brackets and braces open, innermost last
  std::optional<ConfigBoundsFault> fault_;
};

}  // namespace

std::optional<ConfigBoundsFault> FindConfigBoundsFault(std::string_view text) { return Scanner(text).Run(); }

}  // namespace orv::server
