// The moderation log: one line per join, name, chat line, departure, kick,
// ban and operator "say", each starting with its UTC time, appended to a
// file, in UTF-8: text from players is converted from the game's Windows-1251
// and the operator's own is taken as typed, each with what stands for no
// printable character as "\xNN" (protocol/game_text.h), so every entry stays
// one line and nothing in it can drive a terminal that shows the file.
// Reopen() lets log rotation move the file away.
//
// Threading: used by one thread (the server's main thread).
// Failures: a line that cannot be written is lost; the server goes on.
#pragma once

#include <cstdio>
#include <string>

#include "server/utc_time.h"

namespace orv::server {

class ModerationLog {
 public:
  ModerationLog() = default;
  ~ModerationLog();
  ModerationLog(const ModerationLog&) = delete;
  ModerationLog& operator=(const ModerationLog&) = delete;

  // Opens `path` for appending (creating it). False with *error on failure.
  bool Open(const std::string& path, std::string* error);
  // Closes the file and opens the same path again: after a rename, a new file.
  bool Reopen(std::string* error);
  bool IsOpen() const { return file_ != nullptr; }

  // Appends "TIME ENTRY\n"; `entry` must already be one escaped line.
  void Write(UnixSeconds when, const std::string& entry);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace orv::server
