#include "cli/line_reader.h"

#include "platform/console_input.h"

namespace orv::cli {
namespace {
constexpr std::size_t kReadChunkBytes = 4096;
}

bool LineReader::TakeLine(std::string* line) {
  // The cap holds whether or not the line's end has arrived yet, so how a line
  // is split never depends on how the input happened to be read.
  std::size_t take = buffer_.find('\n');
  const bool whole = take != std::string::npos && take <= kMaxLineChars;
  const bool afterCap = cutAtCap_;
  if (!whole) {
    if (buffer_.size() >= kMaxLineChars) {
      take = kMaxLineChars;
    } else if (ended_ && !buffer_.empty()) {
      take = buffer_.size();
    } else {
      return false;
    }
  }
  cutAtCap_ = !whole && take == kMaxLineChars;
  cut_ = afterCap || cutAtCap_;
  line->assign(buffer_, 0, take);
  buffer_.erase(0, whole ? take + 1 : take);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool LineReader::ReadMore(int timeoutMs) {
  char chunk[kReadChunkBytes];
  std::size_t got = 0;
  const platform::InputRead read = platform::ReadInput(fd_, chunk, sizeof chunk, timeoutMs, &got);
  if (read == platform::InputRead::Data) buffer_.append(chunk, got);
  return read != platform::InputRead::End;
}

LineReader::Result LineReader::Next(int timeoutMs, std::string* line) {
  if (TakeLine(line)) return Result::Line;
  if (ended_) return Result::End;
  if (!ReadMore(timeoutMs)) ended_ = true;
  if (TakeLine(line)) return Result::Line;
  return ended_ ? Result::End : Result::Idle;
}

}  // namespace orv::cli
