// The endpoint over cpp-httplib: its request parser and responses, behind the
// front of status_front.h instead of the library's own accept loop, whose
// workers each wait on one connection until it sends.
#include "server/status_http.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "server/panel_http.h"
#include "server/status_front.h"

namespace orv::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kJsonType[] = "application/json";
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr int kServiceUnavailable = 503;

// One request whose head the front has read. The parser reads those bytes
// only (a body is never waited for: the pages take none), and the answer
// must leave within kStatusWriteTimeoutMs of the first byte written.
class HeadStream final : public httplib::Stream {
 public:
  HeadStream(int fd, std::string received) : fd_(fd), received_(std::move(received)) {}

  bool is_readable() const override { return at_ < received_.size(); }
  bool is_writable() const override { return WaitWritable(); }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, received_.size() - at_);
    std::memcpy(ptr, received_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // A connection becoming a stream answers with the stream's own head.
    if (StreamAdoptionPending()) return static_cast<ssize_t>(size);
    if (!writeDeadlineSet_) {
      writeDeadline_ = Clock::now() + std::chrono::milliseconds(kStatusWriteTimeoutMs);
      writeDeadlineSet_ = true;
    }
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitWritable()) {
        return -1;
      }
    }
    return static_cast<ssize_t>(sent);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Describe(&getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Describe(&getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool WaitWritable() const {
    const auto left = writeDeadlineSet_ ? writeDeadline_ - Clock::now() : std::chrono::milliseconds(kStatusWriteTimeoutMs);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    return poll(&p, 1, static_cast<int>(ms)) == 1 && (p.revents & POLLOUT) != 0;
  }

  void Describe(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    if (name(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.sin_family == AF_INET) {
      inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    }
    ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  std::string received_;
  std::size_t at_ = 0;
  bool writeDeadlineSet_ = false;
  Clock::time_point writeDeadline_;
};

// The library's server used for its parser, routes and responses only.
class PageServer final : public httplib::Server {
 public:
  void Serve(httplib::Stream& stream) {
    bool closed = false;
    process_request(stream, /*close_connection=*/true, closed, nullptr);
  }
};

}  // namespace

struct StatusHttp::Impl {
  const StatusBoard& board;
  std::function<net::Millis()> now;
  PageServer http;
  std::unique_ptr<httplib::ThreadPool> workers;
  std::unique_ptr<PanelContext> panel;
  std::unique_ptr<StatusFront> front;

  Impl(const StatusBoard& b, std::function<net::Millis()> n) : board(b), now(std::move(n)) {}

  // Stops taking connections first, then lets the workers finish what they
  // hold; the streams go last, as a worker may be handing one over.
  ~Impl() {
    front.reset();
    if (workers) workers->shutdown();
    panel.reset();
  }

  // Serves one page made from the latest snapshot.
  void Page(httplib::Response& response, std::string (*render)(const StatusSnapshot&, net::Millis),
            const char* type) {
    const std::shared_ptr<const StatusSnapshot> snapshot = board.Latest();
    if (!snapshot) {
      response.status = kServiceUnavailable;
      return;
    }
    response.set_content(render(*snapshot, now()), type);
  }

  void Answer(int fd, std::string received) {
    {
      HeadStream stream(fd, std::move(received));
      http.Serve(stream);
    }
    if (TakeStreamAdoption() && panel) {
      panel->streams.Adopt(fd, StreamHead());
      return;
    }
    close(fd);
  }
};

StatusHttp::StatusHttp(const StatusBoard& board, std::function<net::Millis()> now)
    : impl_(new Impl(board, std::move(now))) {}

StatusHttp::~StatusHttp() = default;

bool StatusHttp::InThisBuild() { return true; }

void StatusHttp::EnablePanel(const PanelSetup& setup) {
  impl_->panel = std::make_unique<PanelContext>(impl_->board, impl_->now, setup);
}

bool StatusHttp::Start(const std::string& bindHost, std::uint16_t port, std::string* error) {
  Impl& impl = *impl_;
  if (impl.front) {
    *error = "already started";
    return false;
  }
  impl.http.set_default_headers(SecurityHeaders());
  impl.http.set_payload_max_length(kStatusMaxBodyBytes);
  if (impl.panel) AddPanelRoutes(impl.http, *impl.panel);
  impl.http.Get("/status", [&impl](const httplib::Request&, httplib::Response& response) {
    impl.Page(response, &StatusJson, kJsonType);
  });
  impl.http.Get("/metrics", [&impl](const httplib::Request&, httplib::Response& response) {
    impl.Page(response, &MetricsText, kMetricsType);
  });
  impl.workers = std::make_unique<httplib::ThreadPool>(kStatusThreads);
  impl.front = std::make_unique<StatusFront>([&impl](int fd, std::string received) {
    // A shared string: the pool takes copyable jobs only.
    auto head = std::make_shared<std::string>(std::move(received));
    impl.workers->enqueue([&impl, fd, head] { impl.Answer(fd, std::move(*head)); });
  });
  if (!impl.front->Start(bindHost, port, error)) {
    impl.front.reset();
    impl.workers->shutdown();
    impl.workers.reset();
    return false;
  }
  return true;
}

std::uint16_t StatusHttp::Port() const { return impl_->front ? impl_->front->Port() : 0; }

}  // namespace orv::server
