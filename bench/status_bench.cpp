// How long a fresh GET /status takes while many other connections to the
// status page are open and send nothing (or trickle a head byte by byte).
// Prints one line per sample and a summary; not a test.
//
// Usage: orv_status_bench [--idle N] [--dribble N] [--samples N] [--limit-ms MS]
//   --idle N      connections that connect and send nothing (default 300)
//   --dribble N   connections that send a request head one byte every 100 ms (default 0)
//   --samples N   fresh requests timed one after another (default 5)
//   --limit-ms MS how long one fresh request is waited for (default 30000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/status_http.h"
#include "testing/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDribbleGapMs = 100;
constexpr char kRequest[] = "GET /status HTTP/1.1\r\nHost: bench\r\n\r\n";

int Connect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Milliseconds until the status line of the answer arrived; -1: none within the limit.
double TimeFresh(std::uint16_t port, int limitMs) {
  const Clock::time_point start = Clock::now();
  const int fd = Connect(port);
  if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) < 0) return -1;
  const Clock::time_point deadline = start + std::chrono::milliseconds(limitMs);
  std::string got;
  while (got.find("\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
    char chunk[512];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  if (got.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::server;
  const int idle = Arg(argc, argv, "--idle", 300);
  const int dribble = Arg(argc, argv, "--dribble", 0);
  const int samples = Arg(argc, argv, "--samples", 5);
  const int limitMs = Arg(argc, argv, "--limit-ms", 30000);

  StatusBoard board;
  auto snapshot = std::make_shared<StatusSnapshot>();
  snapshot->serverName = "Bench";
  snapshot->version = "0.03";
  snapshot->maxPlayers = 32;
  for (int id = 0; id < 32; ++id) snapshot->players.push_back({id, "player" + std::to_string(id), {0x0100007F, 4000}, 20, 0});
  board.Publish(snapshot);
  StatusHttp http(board, [] { return orv::net::Millis{60000}; });
  const std::uint16_t port = orv::testing::FreeTcpPort();
  std::string error;
  if (!http.Start("127.0.0.1", port, &error)) {
    std::fprintf(stderr, "cannot start the status page: %s\n", error.c_str());
    return 1;
  }

  std::vector<int> held;
  for (int i = 0; i < idle; ++i) held.push_back(Connect(port));
  std::vector<int> dribblers;
  for (int i = 0; i < dribble; ++i) dribblers.push_back(Connect(port));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; !stop.load(); at = (at + 1) % (sizeof kRequest - 3)) {
      for (int fd : dribblers) (void)!send(fd, kRequest + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(kDribbleGapMs));
    }
  });
  // Give the server a moment to accept them all, as a real crowd would have been.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::printf("fresh GET /status with %d idle and %d dribbling connections open (limit %d ms):\n", idle, dribble,
              limitMs);
  std::vector<double> times;
  int unanswered = 0;
  for (int s = 0; s < samples; ++s) {
    const double ms = TimeFresh(port, limitMs);
    if (ms < 0) {
      ++unanswered;
      std::printf("  sample %d: not answered within %d ms\n", s + 1, limitMs);
    } else {
      times.push_back(ms);
      std::printf("  sample %d: %.2f ms\n", s + 1, ms);
    }
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf("answered %zu of %d: median %.2f ms, max %.2f ms\n", times.size(), samples, times[times.size() / 2],
                times.back());
  } else {
    std::printf("answered 0 of %d within %d ms each\n", samples, limitMs);
  }
  stop.store(true);
  trickle.join();
  for (int fd : held) close(fd);
  for (int fd : dribblers) close(fd);
  return unanswered == 0 ? 0 : 2;
}
