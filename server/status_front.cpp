// The front's loop over poll(2) (POSIX only, as is the status endpoint).
#include "server/status_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace orv::server {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr int kListenBacklog = SOMAXCONN;  // a burst of connects waits in the kernel, not in SYN retries
constexpr int kAcceptPauseMs = 100;                                 // out of descriptors with none to free
constexpr std::size_t kAcceptsPerTurn = kStatusMaxHeldConnections;  // a flood of connects cannot starve reading
constexpr std::size_t kReadChunkBytes = 4096;
constexpr char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

enum class Stage {
  kHead,   // reading the request head
  kDrain,  // answered with 431; reading on and discarding until the peer closes or the time is up
};

struct Held {
  int fd = -1;
  Stage stage = Stage::kHead;
  std::string received;
  Clock::time_point deadline;
};

// Just past the blank line that ends a request head, or npos. Lines may end in
// CRLF or in LF alone (the page's parser then decides what it makes of them).
std::size_t HeadEnd(const std::string& bytes, std::size_t from) {
  for (std::size_t i = bytes.find('\n', from); i != std::string::npos; i = bytes.find('\n', i + 1)) {
    if (bytes.compare(i + 1, 1, "\n") == 0) return i + 2;
    if (bytes.compare(i + 1, 2, "\r\n") == 0) return i + 3;
  }
  return std::string::npos;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

struct StatusFront::Impl {
  HeadHandler onHead;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::vector<Held> held;  // in the order accepted: the oldest first
  Clock::time_point acceptPausedUntil{};

  ~Impl();
  void Run();
  int WaitMs(Clock::time_point now) const;
  void Accept(Clock::time_point now);
  void CloseOldest();
  bool Serve(Held& h, Clock::time_point now);
  bool ReadHead(Held& h, Clock::time_point now);
  static bool Drain(Held& h);
};

StatusFront::Impl::~Impl() {
  if (thread.joinable()) {
    stop.store(true);
    const char byte = 0;
    (void)!write(wakeWrite, &byte, 1);
    thread.join();
  }
  for (const Held& h : held) close(h.fd);
  for (int fd : {listenFd, wakeRead, wakeWrite}) {
    if (fd >= 0) close(fd);
  }
}

void StatusFront::Impl::Run() {
  std::vector<pollfd> fds;
  while (!stop.load()) {
    const Clock::time_point now = Clock::now();
    fds.clear();
    fds.push_back({wakeRead, POLLIN, 0});
    fds.push_back({now >= acceptPausedUntil ? listenFd : -1, POLLIN, 0});  // poll skips a negative descriptor
    for (const Held& h : held) fds.push_back({h.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), WaitMs(now)) < 0 && errno != EINTR) break;
    if (stop.load()) break;
    const Clock::time_point after = Clock::now();
    // Connections are read before new ones are taken, so a finished head
    // leaves its place before the oldest would be closed to make room.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
      bool keep = fds[i + 2].revents == 0 || Serve(held[i], after);
      if (keep && after >= held[i].deadline) {
        close(held[i].fd);
        keep = false;
      }
      if (!keep) continue;
      if (kept != i) held[kept] = std::move(held[i]);
      ++kept;
    }
    held.resize(kept);
    if (fds[0].revents != 0) {
      char drain[16];
      while (read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if ((fds[1].revents & POLLIN) != 0) Accept(after);
  }
}

// Until the nearest deadline, or the end of a pause in accepting; -1: none.
int StatusFront::Impl::WaitMs(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const Held& h : held) next = std::min(next, h.deadline);
  if (now < acceptPausedUntil) next = std::min(next, acceptPausedUntil);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up, so the wait never ends just before the deadline and spins.
  return static_cast<int>(std::chrono::ceil<Ms>(next - now).count());
}

void StatusFront::Impl::Accept(Clock::time_point now) {
  for (std::size_t n = 0; n < kAcceptsPerTurn; ++n) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (held.size() >= kStatusMaxHeldConnections) CloseOldest();
      held.push_back({fd, Stage::kHead, {}, now + Ms(kStatusHeadTimeoutMs)});
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    const bool outOfDescriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    if (outOfDescriptors && !held.empty()) {
      CloseOldest();
      continue;
    }
    // Nothing to free: the listener would report ready at once, again and again.
    if (!WouldBlock(errno)) acceptPausedUntil = now + Ms(kAcceptPauseMs);
    return;
  }
}

void StatusFront::Impl::CloseOldest() {
  close(held.front().fd);
  held.erase(held.begin());
}

// False when the connection leaves the front (handed over or closed).
bool StatusFront::Impl::Serve(Held& h, Clock::time_point now) {
  return h.stage == Stage::kDrain ? Drain(h) : ReadHead(h, now);
}

bool StatusFront::Impl::ReadHead(Held& h, Clock::time_point now) {
  char chunk[kReadChunkBytes];
  // One byte beyond the limit tells a head that is too long.
  const std::size_t room = std::min(sizeof chunk, kStatusMaxHeadBytes + 1 - h.received.size());
  const ssize_t n = recv(h.fd, chunk, room, 0);
  if (n < 0 && WouldBlock(errno)) return true;
  if (n <= 0) {
    close(h.fd);
    return false;
  }
  const std::size_t from = h.received.size() < 2 ? 0 : h.received.size() - 2;
  h.received.append(chunk, static_cast<std::size_t>(n));
  const std::size_t end = HeadEnd(h.received, from);
  if (end != std::string::npos && end <= kStatusMaxHeadBytes) {
    onHead(h.fd, std::move(h.received));
    return false;
  }
  if (h.received.size() > kStatusMaxHeadBytes) {
    // Closing with the rest of the head unread would reset the connection
    // and could take the answer with it; so the front reads on for a while.
    (void)!send(h.fd, kHeadTooLarge, sizeof kHeadTooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(h.fd, SHUT_WR);
    h.stage = Stage::kDrain;
    std::string().swap(h.received);
    h.deadline = now + Ms(kStatusDrainMs);
  }
  return true;
}

bool StatusFront::Impl::Drain(Held& h) {
  char chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t n = recv(h.fd, chunk, sizeof chunk, 0);
    if (n > 0) continue;
    if (n < 0 && WouldBlock(errno)) return true;
    close(h.fd);
    return false;
  }
}

StatusFront::StatusFront(HeadHandler onHead) : impl_(new Impl) { impl_->onHead = std::move(onHead); }

StatusFront::~StatusFront() = default;

bool StatusFront::Start(const std::string& bindHost, std::uint16_t port, std::string* error) {
  Impl& impl = *impl_;
  if (impl.listenFd >= 0) {
    *error = "already started";
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bindHost.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address";
    return false;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // A restart may bind while connections of the last run linger in TIME_WAIT.
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t length = sizeof address;
  int wake[2];
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, kListenBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    close(fd);
    return false;
  }
  impl.listenFd = fd;
  impl.wakeRead = wake[0];
  impl.wakeWrite = wake[1];
  impl.port = ntohs(address.sin_port);
  impl.thread = std::thread([&impl] { impl.Run(); });
  return true;
}

std::uint16_t StatusFront::Port() const { return impl_->port.load(); }

}  // namespace orv::server
