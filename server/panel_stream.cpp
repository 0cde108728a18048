// The writer of the panel's streams, over poll(2) (POSIX only, as is the
// status endpoint).
#include "server/panel_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 512;

struct Stream {
  int fd = -1;
  std::string pending;
};

}  // namespace

struct PanelStreams::Impl {
  const StatusBoard& board;
  std::function<net::Millis()> now;
  Render render;
  mutable std::mutex mu;
  std::vector<Stream> adopted;  // handed in, not yet taken by the writer
  std::atomic<std::size_t> count{0};
  std::atomic<bool> stop{false};
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread thread;
  std::vector<Stream> streams;  // the writer's own

  Impl(const StatusBoard& b, std::function<net::Millis()> n, Render r) : board(b), now(std::move(n)), render(std::move(r)) {}
  ~Impl();
  void Wake() const {
    const char byte = 0;
    (void)!write(wakeWrite, &byte, 1);
  }
  void Run();
  void Broadcast();
  void TakeAdopted();
  std::string Event(const StatusSnapshot& snapshot) const;
  // False when the stream is to be closed.
  static bool Flush(Stream& s);
  static bool StillThere(Stream& s);
};

PanelStreams::Impl::~Impl() {
  if (thread.joinable()) {
    stop.store(true);
    Wake();
    thread.join();
  }
  for (const Stream& s : streams) close(s.fd);
  for (const Stream& s : adopted) close(s.fd);
  for (int fd : {wakeRead, wakeWrite}) {
    if (fd >= 0) close(fd);
  }
}

void PanelStreams::Impl::Run() {
  auto nextTick = Clock::now();
  std::vector<pollfd> fds;
  while (!stop.load()) {
    TakeAdopted();
    if (Clock::now() >= nextTick) {
      Broadcast();
      nextTick = Clock::now() + std::chrono::milliseconds(kPanelStreamIntervalMs);
    }
    fds.clear();
    fds.push_back({wakeRead, POLLIN, 0});
    for (const Stream& s : streams) {
      fds.push_back({s.fd, static_cast<short>(POLLIN | (s.pending.empty() ? 0 : POLLOUT)), 0});
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char drain[16];
      while (read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const short events = fds[i + 1].revents;
      bool keep = true;
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) keep = StillThere(streams[i]);
      if (keep && (events & POLLOUT) != 0) keep = Flush(streams[i]);
      if (!keep) {
        close(streams[i].fd);
        continue;
      }
      if (kept != i) streams[kept] = std::move(streams[i]);
      ++kept;
    }
    streams.resize(kept);
    std::lock_guard<std::mutex> lock(mu);
    count.store(streams.size() + adopted.size());
  }
}

// A new stream gets the state at once, not at the next tick.
void PanelStreams::Impl::TakeAdopted() {
  std::vector<Stream> fresh;
  {
    std::lock_guard<std::mutex> lock(mu);
    fresh.swap(adopted);
  }
  if (fresh.empty()) return;
  const std::shared_ptr<const StatusSnapshot> latest = board.Latest();
  const std::string event = latest ? Event(*latest) : std::string();
  for (Stream& s : fresh) {
    s.pending += event;
    streams.push_back(std::move(s));
  }
}

std::string PanelStreams::Impl::Event(const StatusSnapshot& snapshot) const {
  return "event: state\ndata: " + render(snapshot, now()) + "\n\n";
}

// One rendering of the latest state, queued for every stream and sent as far
// as each takes it now.
void PanelStreams::Impl::Broadcast() {
  const std::shared_ptr<const StatusSnapshot> latest = board.Latest();
  if (!latest || streams.empty()) return;
  const std::string event = Event(*latest);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    Stream& s = streams[i];
    // A stream that took all it was sent gets the next event whatever its
    // size; one still owing too much is given up.
    bool keep = s.pending.empty() || s.pending.size() + event.size() <= kPanelStreamMaxPendingBytes;
    if (keep) {
      s.pending += event;
      keep = Flush(s);
    }
    if (!keep) {
      close(s.fd);
      continue;
    }
    if (kept != i) streams[kept] = std::move(streams[i]);
    ++kept;
  }
  streams.resize(kept);
}

bool PanelStreams::Impl::Flush(Stream& s) {
  while (!s.pending.empty()) {
    const ssize_t n = send(s.fd, s.pending.data(), s.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// A stream's client sends nothing more; readable means it closed (or broke).
bool PanelStreams::Impl::StillThere(Stream& s) {
  char chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t n = recv(s.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

PanelStreams::PanelStreams(const StatusBoard& board, std::function<net::Millis()> now, Render render)
    : impl_(new Impl(board, std::move(now), std::move(render))) {
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return;  // no writer: Adopt refuses every stream
  impl_->wakeRead = wake[0];
  impl_->wakeWrite = wake[1];
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

PanelStreams::~PanelStreams() = default;

bool PanelStreams::Adopt(int fd, std::string first) {
  Impl& impl = *impl_;
  {
    std::lock_guard<std::mutex> lock(impl.mu);
    if (!impl.thread.joinable() || impl.count.load() >= kPanelMaxStreams) {
      close(fd);
      return false;
    }
    impl.adopted.push_back({fd, std::move(first)});
    impl.count.fetch_add(1);
  }
  impl.Wake();
  return true;
}

std::size_t PanelStreams::Count() const { return impl_->count.load(); }

}  // namespace orv::server
