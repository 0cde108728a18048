#include "server/config_bounds.h"

namespace orv::server {
namespace {

constexpr std::size_t kQuoteRun = 3;  // a multi-line string opens and closes with three quotes

// One pass over the text. Dots are counted between separators rather than in
// a key context: a key's parts can hold none of "=,[]{}" or a line end
// outside quotes, and no value between them (a number, a date) has more than
// one dot, so the count bounds every dotted key whatever the parser would
// take for a key.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<ConfigBoundsFault> Run() {
    if (text_.size() > kMaxConfigBytes) {
      return ConfigBoundsFault{0, "over " + std::to_string(kMaxConfigBytes) + " bytes, not a configuration"};
    }
    while (at_ < text_.size() && !fault_) Step();
    if (!fault_) EndLine();
    return fault_;
  }

 private:
  void Step() {
    const char c = text_[at_];
    switch (c) {
      case '\n': NewLine(); ++at_; return;
      case '#': SkipComment(); return;
      case '"':
      case '\'': SkipString(c); return;
      case '.': Dot(); ++at_; return;
      case '[':
      case '{': Open(); ++at_; return;
      case ']':
      case '}': Close(); ++at_; return;
      case '=':
      case ',': dots_ = 0; ++at_; return;
      default: ++at_; return;
    }
  }

  void NewLine() {
    EndLine();
    ++line_;
    lineStart_ = at_ + 1;
    dots_ = 0;
  }
  void EndLine() {
    if (at_ - lineStart_ > kMaxConfigLineBytes) Fail("a line over " + std::to_string(kMaxConfigLineBytes) + " bytes");
  }
  void Dot() {
    if (++dots_ >= kMaxConfigKeyParts) {
      Fail("a dotted key of more than " + std::to_string(kMaxConfigKeyParts) + " parts");
    }
  }
  void Open() {
    dots_ = 0;
    if (++depth_ > kMaxConfigNesting) {
      Fail("arrays or inline tables nested more than " + std::to_string(kMaxConfigNesting) + " deep");
    }
  }
  void Close() {
    dots_ = 0;
    if (depth_ > 0) --depth_;
  }

  void SkipComment() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  // Past the string that opens at at_ with `quote`; a line end inside a
  // multi-line string counts as a line, and one in a single-line string ends
  // it (the parser then reports the string as unfinished).
  void SkipString(char quote) {
    const bool escapes = quote == '"';
    if (QuotesAt(at_, quote) >= kQuoteRun) {
      at_ += kQuoteRun;
      while (at_ < text_.size() && !fault_) {
        const char c = text_[at_];
        if (c == quote) {
          // Up to two quotes of the content may stand before the closing three.
          const std::size_t run = QuotesAt(at_, quote);
          at_ += run;
          if (run >= kQuoteRun) return;
        } else if (escapes && c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') {
          at_ += 2;
        } else {
          if (c == '\n') NewLine();
          ++at_;
        }
      }
      return;
    }
    ++at_;
    while (at_ < text_.size() && text_[at_] != '\n') {
      const char c = text_[at_];
      if (c == quote) {
        ++at_;
        return;
      }
      at_ += escapes && c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n' ? 2 : 1;
    }
  }

  std::size_t QuotesAt(std::size_t at, char quote) const {
    std::size_t run = 0;
    while (at + run < text_.size() && text_[at + run] == quote) ++run;
    return run;
  }

  void Fail(std::string what) { fault_ = ConfigBoundsFault{line_, std::move(what)}; }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
  int dots_ = 0;
  int depth_ = 0;
  std::optional<ConfigBoundsFault> fault_;
};

}  // namespace

std::optional<ConfigBoundsFault> FindConfigBoundsFault(std::string_view text) { return Scanner(text).Run(); }

}  // namespace orv::server
