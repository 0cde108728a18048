/*
 * Builds the local-time prefix and writes it ahead of each line sent to the target buffer. The
 * buffer never sets up a put area, so every character reaches overflow. Overflow writes the prefix
 * when the previous character was a newline (or nothing came yet), then forwards the character.
 */
#include "server/timestamps.h"

#include <ctime>

namespace orv::server {

std::string LocalTimePrefix() {
  const std::time_t now = std::time(nullptr);
  // The console is written by one thread, so localtime's shared result is safe here.
  const std::tm* local = std::localtime(&now);
  char text[sizeof "YYYY-MM-DD HH:MM:SS "];
  // If strftime finds the formatted text does not fit in text, it returns 0, and the prefix
  // becomes empty rather than cut short.
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", local) == 0) return "";
  return text;
}

TimestampingBuffer::int_type TimestampingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (atLineStart_) {
    const std::string prefix = prefix_();
    if (target_->sputn(prefix.data(), static_cast<std::streamsize>(prefix.size())) !=
        static_cast<std::streamsize>(prefix.size())) {
      return traits_type::eof();
    }
  }
  const char ch = traits_type::to_char_type(c);
  atLineStart_ = ch == '\n';
  return traits_type::eq_int_type(target_->sputc(ch), traits_type::eof()) ? traits_type::eof() : c;
}

}  // namespace orv::server
