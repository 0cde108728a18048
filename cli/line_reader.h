// Reads lines from a file descriptor without blocking past a timeout, so a
// program that waits for typed lines can still notice a stop request. The
// command-line programs' one way to read typed lines (orvbot's chat, the
// server's console); reading a terminal from its background waits (see
// platform/console_input.h).
//
// Ownership: borrows the descriptor (does not close it). Threading: one thread.
#pragma once

#include <cstddef>
#include <string>

namespace orv::cli {

constexpr std::size_t kMaxLineChars = 4096;  // a longer run without a line end is split here

class LineReader {
 public:
  enum class Result { Line, Idle, End };

  explicit LineReader(int fd) : fd_(fd) {}

  // Line: *line holds the next line, without its "\n" or "\r\n". Idle: nothing
  // complete arrived within timeoutMs (or a signal came). End: end of input or
  // a read error, once every line before it has been returned.
  Result Next(int timeoutMs, std::string* line);

  // True when the line Next returned last is a piece of a line longer than
  // kMaxLineChars (its first, a middle or its last piece): a reader that acts
  // on whole lines (a command) can drop it.
  bool cut() const { return cut_; }

 private:
  bool TakeLine(std::string* line);
  bool ReadMore(int timeoutMs);  // false at end of input

  int fd_;
  std::string buffer_;
  bool ended_ = false;
  bool cut_ = false;
  bool cutAtCap_ = false;  // the last piece ended at the cap, not at a line end
};

}  // namespace orv::cli
