/*
 * Creates and frees the mutexes behind ClientState and ScreenNotice. ScreenNotice holds one line
 * under its lock: Post overwrites it and Take copies it out and empties it, so each line is taken
 * at most once.
 */
#include "client/client_state.h"

#include <cstring>

namespace orv::client {

ClientState::ClientState() : sampleLock(platform::CreateMutex()), chatLock(platform::CreateMutex()) {}

ClientState::~ClientState() {
  platform::DestroyMutex(sampleLock);
  platform::DestroyMutex(chatLock);
}

ScreenNotice::ScreenNotice() : lock_(platform::CreateMutex()) {}

ScreenNotice::~ScreenNotice() { platform::DestroyMutex(lock_); }

void ScreenNotice::Post(const char* line) {
  if (line == nullptr) return;
  platform::ScopedLock guard(lock_);
  // The line is cut at its first CR or LF, then to 127 characters: "ab\r\ncd" keeps "ab".
  const std::size_t length = std::strcspn(line, "\r\n");
  const std::size_t kept = length < kNoticeSize - 1 ? length : kNoticeSize - 1;
  std::memcpy(line_, line, kept);
  line_[kept] = '\0';
}

bool ScreenNotice::Take(char (&out)[kNoticeSize]) {
  platform::ScopedLock guard(lock_);
  if (line_[0] == '\0') return false;
  std::memcpy(out, line_, kNoticeSize);
  line_[0] = '\0';
  return true;
}

}  // namespace orv::client
