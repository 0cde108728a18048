/*
 * Runs a loopback UDP relay on a thread of its own. Start binds the client-facing socket to a free
 * port and hands it to Run. Run polls that socket and one upstream socket per client, drops each
 * datagram with the configured chance and queues the rest with a fixed delay. Client datagrams
 * leave for the server from that client's upstream socket; replies leave the listening socket for
 * the client mapped to the upstream socket they came in on. Stop sets a flag that Run checks after
 * each poll, then joins; Run closes every socket on the way out.
 */
#include "net/lossy_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace orv::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxDatagramBytes = 65536;
constexpr int kIdlePollMs = 20;  // how often Stop is noticed when nothing moves

struct Held {
  Clock::time_point due;
  int fd;              // the socket to send from
  sockaddr_in to;
  std::vector<char> bytes;
};

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int BoundSocket(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = LoopbackAddress(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::uint64_t KeyOf(const sockaddr_in& a) {
  // The address and port, both in network order, packed into one key per client, with the port in
  // the low 16 bits.
  return (static_cast<std::uint64_t>(a.sin_addr.s_addr) << 16) | a.sin_port;
}

}  // namespace

LossyProxy::~LossyProxy() { Stop(); }

bool LossyProxy::Start(const ProxyConfig& config) {
  const int fd = BoundSocket(0);
  if (fd < 0) return false;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  // Port 0 let the system choose, so the chosen port is read back for clients to use.
  port_ = ntohs(bound.sin_port);
  stop_ = false;
  // The config is captured by value, so the caller's copy may go away after Start.
  thread_ = std::thread([this, fd, config] { Run(fd, config); });
  return true;
}

void LossyProxy::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// One loop: wait for any socket or the next held datagram, take what came
// (dropping some, holding the rest), send what is due.
void LossyProxy::Run(int listenFd, ProxyConfig config) {
  std::mt19937 random(config.seed);
  std::bernoulli_distribution lose(config.lossRatio);
  const sockaddr_in server = LoopbackAddress(config.serverPort);
  const auto delay = std::chrono::milliseconds(config.delayMs);
  std::map<std::uint64_t, int> upstreamOf;       // client address -> its socket to the server
  std::map<int, sockaddr_in> clientOf;           // upstream socket -> its client
  std::deque<Held> held;
  std::vector<char> buffer(kMaxDatagramBytes);
  while (!stop_.load()) {
    std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
    for (const auto& [fd, client] : clientOf) fds.push_back({fd, POLLIN, 0});
    int waitMs = kIdlePollMs;
    if (!held.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - Clock::now());
      // Waits no longer than until the oldest held datagram is due, plus 1 ms to make up for the
      // truncated milliseconds. A datagram due in 7.4 ms gives 7 + 1 = 8; one already past due
      // gives 0.
      waitMs = std::max(0, std::min<int>(waitMs, static_cast<int>(left.count()) + 1));
    }
    poll(fds.data(), fds.size(), waitMs);
    for (const pollfd& p : fds) {
      if ((p.revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = recvfrom(p.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) continue;
      // Every datagram waits the same delay from its arrival, so the deque stays in due order and
      // its front is always the next to send.
      Held h{Clock::now() + delay, -1, {}, std::vector<char>(buffer.data(), buffer.data() + got)};
      if (p.fd == listenFd) {
        int& up = upstreamOf[KeyOf(from)];
        // operator[] inserts 0 for a client not seen before, which marks that it still needs its
        // own upstream socket.
        if (up == 0) {
          up = BoundSocket(0);
          clientOf[up] = from;
        }
        h.fd = up;
        h.to = server;
      } else {
        h.fd = listenFd;
        h.to = clientOf[p.fd];
      }
      if (lose(random)) {
        ++lost_;
      } else {
        held.push_back(std::move(h));
      }
    }
    const Clock::time_point now = Clock::now();
    while (!held.empty() && held.front().due <= now) {
      const Held& h = held.front();
      sendto(h.fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
      ++forwarded_;
      held.pop_front();
    }
  }
  for (const auto& [fd, client] : clientOf) close(fd);
  close(listenFd);
}

}  // namespace orv::net
