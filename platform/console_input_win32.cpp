// Windows cannot wait on a pipe, a file and a console alike with a time
// limit, so one thread per descriptor reads it blocking and hands the bytes
// over; ReadInput waits for that hand-over.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console_input.h"

namespace orv::platform {
namespace {

constexpr DWORD kChunkBytes = 4096;

struct Feed {
  std::mutex lock;
  std::condition_variable arrived;
  std::string bytes;  // read, not yet taken
  bool ended = false;
};

void Pump(HANDLE handle, Feed* feed) {
  char chunk[kChunkBytes];
  for (;;) {
    DWORD read = 0;
    // A broken pipe (the writer closed it) ends the input like end of file.
    const bool ok = ReadFile(handle, chunk, sizeof chunk, &read, nullptr) != 0;
    std::lock_guard<std::mutex> hold(feed->lock);
    if (!ok || read == 0) {
      feed->ended = true;
      feed->arrived.notify_all();
      return;
    }
    feed->bytes.append(chunk, read);
    feed->arrived.notify_all();
  }
}

// The feed of a descriptor, started at its first read; it lives as long as
// the process (its thread may stay blocked in a read until then).
Feed* FeedOf(int fd) {
  static std::mutex lock;
  static std::map<int, Feed*> feeds;
  std::lock_guard<std::mutex> hold(lock);
  Feed*& feed = feeds[fd];
  if (feed == nullptr) {
    feed = new Feed;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
      feed->ended = true;
    } else {
      std::thread(Pump, handle, feed).detach();
    }
  }
  return feed;
}

}  // namespace

InputRead ReadInput(int fd, char* buffer, std::size_t capacity, int timeoutMs, std::size_t* got) {
  *got = 0;
  Feed* feed = FeedOf(fd);
  std::unique_lock<std::mutex> hold(feed->lock);
  feed->arrived.wait_for(hold, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                         [feed] { return !feed->bytes.empty() || feed->ended; });
  if (!feed->bytes.empty()) {
    *got = std::min(capacity, feed->bytes.size());
    feed->bytes.copy(buffer, *got);
    feed->bytes.erase(0, *got);
    return InputRead::Data;
  }
  return feed->ended ? InputRead::End : InputRead::Idle;
}

// Only a console has a console mode; the C run time's isatty would also
// call the NUL device a terminal.
bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace orv::platform
