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
#include <cctype>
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
// The front's own answers carry the endpoint's security headers as every other does.
#define ORV_FRONT_HEADERS                                                                                      \
  "Content-Length: 0\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n" \
  "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n\r\n"
constexpr char kHeadTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n" ORV_FRONT_HEADERS;
constexpr char kBodyTooLarge[] = "HTTP/1.1 413 Payload Too Large\r\n" ORV_FRONT_HEADERS;
constexpr char kBadHead[] = "HTTP/1.1 400 Bad Request\r\n" ORV_FRONT_HEADERS;
#undef ORV_FRONT_HEADERS

enum class Stage {
  kHead,   // reading the request head
  kBody,   // the head is in; reading the body it announced
  kDrain,  // answered with 431 or 413; reading on and discarding until the peer closes or the time is up
};

struct Held {
  int fd = -1;
  Stage stage = Stage::kHead;
  std::string received;
  Clock::time_point deadline;
  std::size_t wanted = 0;  // kBody: the bytes of head and body together
};

constexpr std::size_t kNoBody = std::string::npos;

// The Content-Length the head (bytes up to headEnd) announces: 0 for none,
// kNoBody for one that is not a number or too large to read.
std::size_t DeclaredBody(const std::string& bytes, std::size_t headEnd) {
  static constexpr char kName[] = "content-length:";
  std::string lower = bytes.substr(0, headEnd);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find(std::string("\n") + kName);
  if (at == std::string::npos) return 0;
  std::size_t i = at + 1 + sizeof kName - 1;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  std::size_t length = 0;
  const std::size_t start = i;
  for (; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])); ++i) {
    length = length * 10 + static_cast<std::size_t>(lower[i] - '0');
    if (length > kStatusMaxBodyBytes) return kNoBody;
  }
  return i == start ? kNoBody : length;
}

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
  bool ReadBody(Held& h);
  static void Refuse(Held& h, const char* answer, std::size_t length, Clock::time_point now);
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
        // A body that did not come in time: the request goes on with what
        // came, for the parser to refuse.
        if (held[i].stage == Stage::kBody) {
          onHead(held[i].fd, std::move(held[i].received));
        } else {
          close(held[i].fd);
        }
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
  switch (h.stage) {
    case Stage::kHead: return ReadHead(h, now);
    case Stage::kBody: return ReadBody(h);
    case Stage::kDrain: return Drain(h);
  }
  return false;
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
    // The parser reads a header's value only up to a NUL: "Bearer TOKEN\0junk"
    // would pass for the token alone. No head may hold one.
    if (h.received.find('\0') < end) {
      Refuse(h, kBadHead, sizeof kBadHead - 1, now);
      return true;
    }
    const std::size_t body = DeclaredBody(h.received, end);
    if (body == kNoBody) {
      Refuse(h, kBodyTooLarge, sizeof kBodyTooLarge - 1, now);
      return true;
    }
    h.wanted = end + body;
    if (h.received.size() >= h.wanted) {
      onHead(h.fd, std::move(h.received));
      return false;
    }
    h.stage = Stage::kBody;
    h.deadline = std::min(h.deadline, now + Ms(kStatusBodyTimeoutMs));
    return true;
  }
  if (h.received.size() > kStatusMaxHeadBytes) Refuse(h, kHeadTooLarge, sizeof kHeadTooLarge - 1, now);
  return true;
}

bool StatusFront::Impl::ReadBody(Held& h) {
  char chunk[kReadChunkBytes];
  const ssize_t n = recv(h.fd, chunk, std::min(sizeof chunk, h.wanted - h.received.size()), 0);
  if (n < 0 && WouldBlock(errno)) return true;
  if (n <= 0) {
    close(h.fd);
    return false;
  }
  h.received.append(chunk, static_cast<std::size_t>(n));
  if (h.received.size() < h.wanted) return true;
  onHead(h.fd, std::move(h.received));
  return false;
}

// Closing with the rest of the request unread would reset the connection
// and could take the answer with it; so the front reads on for a while.
void StatusFront::Impl::Refuse(Held& h, const char* answer, std::size_t length, Clock::time_point now) {
  (void)!send(h.fd, answer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(h.fd, SHUT_WR);
  h.stage = Stage::kDrain;
  std::string().swap(h.received);
  h.deadline = now + Ms(kStatusDrainMs);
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
