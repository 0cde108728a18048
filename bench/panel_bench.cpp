#include "bench/panel_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/relay_process.h"
#include "bench/scratch_folder.h"
#include "testing/child_process.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPageCounts[] = {0, 1, 10};
constexpr int kFloodStreams = 300;           // stream requests held open at once
constexpr int kDeafStreams = 10;             // streams whose client never reads
constexpr int kDeafReceiveBuffer = 4096;     // bytes: the kernel holds little for a client that never reads
constexpr int kDeafLimitMs = 90000;          // how long their closing is waited for
// Before orvaned owes a stream anything, the kernel takes what the client does
// not read: on loopback it grows its send buffer to megabytes (tcp_wmem), so
// the load runs long enough for that to fill at a crowd's stream rate.
constexpr int kDeafLoadSeconds = 60;
constexpr std::size_t kBigBodyBytes = 1 << 20;
constexpr int kRepeatGapMs = 500;            // between one-shot requests repeated through the run
constexpr int kTricklers = 50;               // heads sent a byte at a time
constexpr int kTrickleGapMs = 100;
constexpr int kAnswerLimitMs = 3000;         // one answer's status line, or the end of a connection
constexpr int kPollMs = 100;
constexpr int kStatusReadyMs = 5000;         // the status port accepting, after the relay said it listens
constexpr std::size_t kPageColumns = 7;
constexpr std::size_t kBadColumns = 6;
constexpr char kStreamPath[] = "/api/stream";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Connect(std::uint16_t port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string StreamRequest(const std::string& token) {
  return std::string("GET ") + kStreamPath + " HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token +
         "\r\n\r\n";
}

// Reads until the status line is in; its code, or -1 when none came within the limit.
int ReadStatusCode(int fd, int limitMs, std::string* got) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (got->find("\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return -1;
    char chunk[1024];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got->append(chunk, static_cast<std::size_t>(n));
  }
  if (got->rfind("HTTP/1.1 ", 0) != 0 || got->size() < 12) return -1;
  return std::atoi(got->c_str() + 9);
}

// Reads and drops what comes until the peer ends the connection: true; false
// when it is still open at the limit.
bool ClosedWithin(int fd, int limitMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char chunk[4096];
    if (recv(fd, chunk, sizeof chunk, 0) <= 0) return true;
  }
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long MemoryKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Connections to `port` the server's side holds established (/proc/net/tcp):
// the server's end of every connection has the port as its local one. The
// most bytes one of them has in the kernel unsent goes to *mostUnsent.
int EstablishedOnServerSide(std::uint16_t port, long* mostUnsent = nullptr) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int count = 0;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0 || state != "01") continue;
    ++count;
    if (mostUnsent != nullptr) *mostUnsent = std::max(*mostUnsent, std::strtol(queues.c_str(), nullptr, 16));
  }
  return count;
}

bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  in >> pidText >> name >> state;
  return in && state != "Z";
}

// orvaned still serves: a fresh GET /status is answered 200.
bool StatusAnswers(std::uint16_t port) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  std::string got;
  const bool ok = SendAll(fd, "GET /status HTTP/1.1\r\nHost: bench\r\n\r\n") &&
                  ReadStatusCode(fd, kAnswerLimitMs, &got) == 200;
  close(fd);
  return ok;
}

bool WaitStatusPort(std::uint16_t port) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStatusReadyMs);
  while (Clock::now() < deadline) {
    if (StatusAnswers(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return false;
}

std::string CountsText(const std::map<int, int>& codes) {
  std::string text;
  for (const auto& [code, count] : codes) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " × " +
            (code < 0 ? "closed without an answer" : std::to_string(code));
  }
  return text.empty() ? "none" : text;
}

// What a bad-input run is given: where, as whom, the relay, and when to stop.
struct Target {
  std::uint16_t statusPort = 0;
  std::string token;
  pid_t relayPid = 0;
  const std::atomic<bool>* stop = nullptr;
};

// Pages: clients holding the stream, reading all of it, counting its bytes.
class Pages {
 public:
  Pages(std::uint16_t port, const std::string& token, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = Connect(port);
      if (fd >= 0 && SendAll(fd, StreamRequest(token))) fds_.push_back(fd);
    }
    bytes_.assign(fds_.size(), 0);
    start_ = Clock::now();
    if (!fds_.empty()) reader_ = std::thread([this] { Read(); });
  }
  ~Pages() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    for (int fd : fds_) close(fd);
  }
  // Bytes a second each page received so far: the least and the most; how many still open.
  void Figures(double* least, double* most, int* open) {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    const double seconds = SecondsSince(start_);
    *least = 0, *most = 0, *open = 0;
    if (bytes_.empty()) return;
    const auto [low, high] = std::minmax_element(bytes_.begin(), bytes_.end());
    *least = static_cast<double>(*low) / seconds;
    *most = static_cast<double>(*high) / seconds;
    for (bool ended : ended_) *open += ended ? 0 : 1;
  }

 private:
  void Read() {
    ended_.assign(fds_.size(), false);
    while (!stop_.load()) {
      std::vector<pollfd> polled;
      for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), kPollMs) <= 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (ended_[i] || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char chunk[16384];
        const ssize_t n = recv(fds_[i], chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) bytes_[i] += n;
        if (n == 0) ended_[i] = true;
      }
    }
  }

  std::vector<int> fds_;
  std::vector<std::int64_t> bytes_;
  std::vector<bool> ended_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

std::string Flood(const Target& t) {
  std::vector<int> fds;
  for (int i = 0; i < kFloodStreams; ++i) {
    const int fd = Connect(t.statusPort);
    if (fd >= 0 && SendAll(fd, StreamRequest(t.token))) fds.push_back(fd);
  }
  std::map<int, int> codes;
  std::vector<int> accepted;
  for (int fd : fds) {
    std::string got;
    const int code = ReadStatusCode(fd, kAnswerLimitMs, &got);
    ++codes[code];
    if (code == 200) accepted.push_back(fd);
  }
  {
    // The accepted ones are read on, as open pages would be, until the run ends.
    std::vector<pollfd> polled;
    for (int fd : accepted) polled.push_back({fd, POLLIN, 0});
    while (!t.stop->load()) {
      if (poll(polled.data(), polled.size(), kPollMs) <= 0) continue;
      for (pollfd& p : polled) {
        char chunk[16384];
        if ((p.revents & POLLIN) != 0) (void)!recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      }
    }
  }
  for (int fd : fds) close(fd);
  return std::to_string(fds.size()) + " held: " + CountsText(codes);
}

std::string NeverRead(const Target& t) {
  const long rssBefore = MemoryKiB(t.relayPid, "VmRSS");
  const int openBefore = EstablishedOnServerSide(t.statusPort);
  std::vector<int> fds;
  for (int i = 0; i < kDeafStreams; ++i) {
    const int fd = Connect(t.statusPort, kDeafReceiveBuffer);
    if (fd >= 0 && SendAll(fd, StreamRequest(t.token))) fds.push_back(fd);
  }
  const Clock::time_point start = Clock::now();
  long rssMost = rssBefore;
  long kernelMost = 0;  // bytes unsent in orvaned's kernel queue of one of them
  double closedAfter = -1;
  while (SecondsSince(start) * 1000 < kDeafLimitMs) {
    rssMost = std::max(rssMost, MemoryKiB(t.relayPid, "VmRSS"));
    if (EstablishedOnServerSide(t.statusPort, &kernelMost) <= openBefore) {
      closedAfter = SecondsSince(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  const long rssAfter = MemoryKiB(t.relayPid, "VmRSS");
  for (int fd : fds) close(fd);
  char ended[64];
  if (closedAfter < 0) {
    std::snprintf(ended, sizeof ended, "still open after %d s", kDeafLimitMs / 1000);
  } else {
    std::snprintf(ended, sizeof ended, "all closed after %.1f s", closedAfter);
  }
  char text[320];
  std::snprintf(text, sizeof text,
                "%zu never read: %s (up to %ld KiB waited in the kernel for one); VmRSS %.1f MiB before, %.1f at "
                "most, %.1f after; VmHWM %.1f MiB",
                fds.size(), ended, kernelMost / 1024, rssBefore / 1024.0, rssMost / 1024.0, rssAfter / 1024.0,
                MemoryKiB(t.relayPid, "VmHWM") / 1024.0);
  return text;
}

// One request after another, every kRepeatGapMs, until the run ends; each
// answer's code, and whether the server then ended the connection.
std::string Repeat(const Target& t, const std::function<int(int fd)>& ask, const std::string& what) {
  std::map<int, int> codes;
  int closed = 0, sent = 0;
  while (!t.stop->load()) {
    const int fd = Connect(t.statusPort);
    if (fd < 0) {
      ++codes[-1];
    } else {
      ++sent;
      ++codes[ask(fd)];
      closed += ClosedWithin(fd, kAnswerLimitMs) ? 1 : 0;
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRepeatGapMs));
  }
  return std::to_string(sent) + " " + what + ": " + CountsText(codes) + "; " + std::to_string(closed) + " closed by orvaned";
}

int BigBody(const Target& t, int fd) {
  const std::string head = "POST /api/say HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + t.token +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBigBodyBytes) +
                           "\r\n\r\n";
  if (!SendAll(fd, head)) return -1;
  // The body goes until all is sent or the answer comes first, as a client would see it.
  const std::string chunk(16384, 'x');
  for (std::size_t sent = 0; sent < kBigBodyBytes;) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, kAnswerLimitMs) != 1 || (p.revents & POLLIN) != 0) break;
    const ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), kBigBodyBytes - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  return ReadStatusCode(fd, kAnswerLimitMs, &got);
}

int NulToken(int fd) {
  const std::string token("abcdefgh\0ijklmnop\0qrstuvwx", 26);
  std::string got;
  return SendAll(fd, StreamRequest(token)) ? ReadStatusCode(fd, kAnswerLimitMs, &got) : -1;
}

std::string Trickle(const Target& t) {
  // A head that does not end before the server's limit on heads, a byte at a time.
  const std::string head = "GET /status HTTP/1.1\r\nHost: bench\r\nX-Slow: " + std::string(200, 'z') + "\r\n\r\n";
  struct Slow {
    int fd;
    std::size_t at = 0;
    double closedAfter = -1;
  };
  std::vector<Slow> slow;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kTricklers; ++i) {
    const int fd = Connect(t.statusPort);
    if (fd >= 0) slow.push_back({fd});
  }
  std::map<int, int> codes;
  int open = static_cast<int>(slow.size());
  while (!t.stop->load() && open > 0) {
    for (Slow& s : slow) {
      if (s.closedAfter >= 0) continue;
      pollfd p{s.fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        std::string got;
        ++codes[ReadStatusCode(s.fd, 0, &got)];
        s.closedAfter = SecondsSince(start);
        --open;
        continue;
      }
      if (s.at < head.size()) (void)!send(s.fd, head.data() + s.at++, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleGapMs));
  }
  std::vector<double> times;
  for (const Slow& s : slow) {
    if (s.closedAfter >= 0) times.push_back(s.closedAfter);
    close(s.fd);
  }
  std::sort(times.begin(), times.end());
  char text[200];
  std::snprintf(text, sizeof text, "%zu heads at a byte per %d ms: %zu ended by orvaned (after %.1f to %.1f s; %s)",
                slow.size(), kTrickleGapMs, times.size(), times.empty() ? 0.0 : times.front(),
                times.empty() ? 0.0 : times.back(), CountsText(codes).c_str());
  return text;
}

struct BadInput {
  const char* name;
  std::function<std::string(const Target&)> run;
  int leastSeconds = 0;  // of load
};

std::vector<BadInput> BadInputs() {
  return {
      {"300 stream requests held", Flood},
      {"streams never read", NeverRead, kDeafLoadSeconds},
      {"1 MiB POST body", [](const Target& t) {
         return Repeat(t, [&t](int fd) { return BigBody(t, fd); }, "POSTs of 1 MiB");
       }},
      {"token with NUL bytes", [](const Target& t) { return Repeat(t, NulToken, "streams asked with it"); }},
      {"heads trickled", Trickle},
  };
}

std::string RandomToken() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[static_cast<unsigned char>(random.get()) % 16];
  return token;
}

struct Outcome {
  WorldResult world;
  std::string said;    // what the side load saw
  bool alive = false;  // orvaned running and answering /status after the run
};

// One run: orvaned with its status port, `side` started once the port
// answers and stopped after the world load.
Outcome Measure(const WorldBenchOptions& o, const fs::path& config, const std::function<std::string(const Target&)>& side,
                const std::string& token, int leastSeconds = 0) {
  Outcome out;
  const int players = o.scriptsPlayers;
  WorldConfig world = WorldRunConfig(o, players, o.rate);
  world.seconds = std::max(world.seconds, leastSeconds);
  const std::uint16_t statusPort = orv::testing::FreeTcpPort();
  const std::vector<std::string> extra = {"--config", config.string(), "--max-players", std::to_string(players),
                                          "--near", std::to_string(static_cast<int>(o.near)), "--status-port",
                                          std::to_string(statusPort)};
  RelayProcess relay;
  if (!relay.Start(o.server, world.port, o.pin ? kRelayCpu : -1, extra, &out.world.error)) return out;
  if (!WaitStatusPort(statusPort)) {
    out.world.error = "the status port did not answer; relay output:\n" + relay.OutputTail();
    return out;
  }
  std::atomic<bool> stop{false};
  const Target target{statusPort, token, relay.pid(), &stop};
  std::thread sideThread([&] { out.said = side(target); });
  world.relayPid = relay.pid();
  const WorldResult result = RunWorld(world);
  stop.store(true);
  sideThread.join();
  out.world = result;
  if (!out.world.ok) out.world.error += "; relay output:\n" + relay.OutputTail();
  out.alive = Running(relay.pid()) && StatusAnswers(statusPort);
  return out;
}

std::string LatencyCell(const WorldResult& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f / %.2f", r.nearLatency.p50Ms, r.nearLatency.p99Ms);
  return text;
}

}  // namespace

int RunPanelBench(const WorldBenchOptions& o) {
  const ScratchFolder temporary("orv_panel_bench");
  const std::string token = RandomToken();
  const fs::path config = temporary.path() / "orvaned.toml";
  // The token stays in a file only this user reads, not on a command line others can list.
  if (temporary.path().empty() || !WriteTextFile(config, "panel-admin-token = \"" + token + "\"\n")) {
    std::fprintf(stderr, "cannot write the configuration in a temporary folder\n");
    return 1;
  }
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);

  std::printf("Panel benchmark, %s: orvaned --near %.0f with its status port, %d players in the world at %d moves/s "
              "each, %d s per run; a page holds %s with the admin token and reads all of it; load average %s at the "
              "start%s\n\n",
              LocalTimeText("%Y-%m-%d %H:%M").c_str(), o.near, o.scriptsPlayers, o.rate, o.seconds, kStreamPath,
              LoadAverage().c_str(), o.pin ? "; orvaned pinned to core 0, load generator to core 1" : "");
  std::printf("| pages open | orvaned CPU %% | near p50 / p99 / max ms | page bytes/s (least / most) | pages still "
              "open | connections lost | alive and answering |\n");
  std::printf("|---:|---:|---|---|---:|---:|---|\n");
  std::fflush(stdout);
  int failed = 0;
  WorldResult quiet;
  for (int pages : kPageCounts) {
    double least = 0, most = 0;
    int open = 0;
    const Outcome out = Measure(o, config, [&](const Target& t) {
      Pages open_pages(t.statusPort, t.token, pages);
      while (!t.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      open_pages.Figures(&least, &most, &open);
      return std::string();
    }, token);
    const WorldResult& r = out.world;
    if (!r.ok) {
      PrintFailedRow({std::to_string(pages)}, kPageColumns, std::to_string(pages) + " pages", r.error);
      ++failed;
      continue;
    }
    if (pages == 0) quiet = r;
    std::printf("| %d | %.0f | %.2f / %.2f / %.2f | %.0f / %.0f | %d | %lld | %s |\n", pages, r.relayCpuPercent,
                r.nearLatency.p50Ms, r.nearLatency.p99Ms, r.nearLatency.maxMs, least, most, open,
                static_cast<long long>(r.connectionsLost), out.alive ? "yes" : "NO");
    failed += out.alive ? 0 : 1;
    std::fflush(stdout);
  }

  std::printf("\nBad input on the status port while the same load runs (no page open; quiet: the row of 0 pages, "
              "near p50 / p99 %s ms)\n\n",
              quiet.ok ? LatencyCell(quiet).c_str() : "not measured");
  std::printf("(the streams never read run with %d s of load)\n\n", kDeafLoadSeconds);
  std::printf("| input | what happened | near p50 / p99 ms | orvaned CPU %% | connections lost | alive and "
              "answering |\n");
  std::printf("|---|---|---|---:|---:|---|\n");
  for (const BadInput& bad : BadInputs()) {
    const Outcome out = Measure(o, config, bad.run, token, bad.leastSeconds);
    const WorldResult& r = out.world;
    if (!r.ok) {
      PrintFailedRow({bad.name}, kBadColumns, bad.name, r.error);
      ++failed;
      continue;
    }
    std::printf("| %s | %s | %s | %.0f | %lld | %s |\n", bad.name, out.said.c_str(), LatencyCell(r).c_str(),
                r.relayCpuPercent, static_cast<long long>(r.connectionsLost), out.alive ? "yes" : "NO");
    failed += out.alive ? 0 : 1;
    std::fflush(stdout);
  }
  std::printf("\nload average %s at the end\n", LoadAverage().c_str());
  return failed == 0 ? 0 : 1;
}

}  // namespace orv::bench
