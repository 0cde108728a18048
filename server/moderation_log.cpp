/*
 * Holds one file opened for appending and the path it came from. Reopen opens that path afresh,
 * and Write stamps each entry with its UTC time and flushes it.
 */
#include "server/moderation_log.h"

#include "server/system_files.h"

namespace orv::server {

ModerationLog::~ModerationLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ModerationLog::Open(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    *error = "cannot open the log " + path + " (" + SystemErrorText() + ")";
    return false;
  }
  // The old file is closed only once the new one has opened, so a failed Open leaves logging as it
  // was.
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  path_ = path;
  return true;
}

bool ModerationLog::Reopen(std::string* error) {
  if (path_.empty()) return true;
  return Open(path_, error);
}

void ModerationLog::Write(UnixSeconds when, const std::string& entry) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s %s\n", FormatUtc(when).c_str(), entry.c_str());
  std::fflush(file_);
}

}  // namespace orv::server
