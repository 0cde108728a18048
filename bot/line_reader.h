// Reads lines from a file descriptor without blocking past a timeout, so a
// program that waits for typed lines can still notice a stop request.
//
// Ownership: borrows the descriptor (does not close it). Threading: one thread.
#pragma once

#include <cstddef>
#include <string>

namespace orv::bot {

constexpr std::size_t kMaxLineChars = 4096;  // a longer run without a line end is split here

class LineReader {
 public:
  enum class Result { Line, Idle, End };

  explicit LineReader(int fd) : fd_(fd) {}

  // Line: *line holds the next line, without its "\n" or "\r\n". Idle: nothing
  // complete arrived within timeoutMs (or a signal came). End: end of input or
  // a read error, once every line before it has been returned.
  Result Next(int timeoutMs, std::string* line);

 private:
  bool TakeLine(std::string* line);
  bool ReadMore(int timeoutMs);  // false at end of input

  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace orv::bot
