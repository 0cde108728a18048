// The endpoint over cpp-httplib.
#include "server/status_http.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orv::server {
namespace {

constexpr char kJsonType[] = "application/json";
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr int kServiceUnavailable = 503;

}  // namespace

struct StatusHttp::Impl {
  const StatusBoard& board;
  std::function<net::Millis()> now;
  httplib::Server http;
  std::thread listener;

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
};

StatusHttp::StatusHttp(const StatusBoard& board, std::function<net::Millis()> now)
    : impl_(new Impl{board, std::move(now), {}, {}}) {}

StatusHttp::~StatusHttp() {
  if (impl_->listener.joinable()) {
    impl_->http.stop();
    impl_->listener.join();
  }
}

bool StatusHttp::InThisBuild() { return true; }

bool StatusHttp::Start(const std::string& bindHost, std::uint16_t port, std::string* error) {
  Impl& impl = *impl_;
  // The library's default pool has a thread per core or more; a monitor
  // needs two.
  impl.http.new_task_queue = [] { return new httplib::ThreadPool(kStatusThreads); };
  impl.http.set_read_timeout(kStatusTimeoutSeconds);
  impl.http.set_write_timeout(kStatusTimeoutSeconds);
  impl.http.Get("/status", [&impl](const httplib::Request&, httplib::Response& response) {
    impl.Page(response, &StatusJson, kJsonType);
  });
  impl.http.Get("/metrics", [&impl](const httplib::Request&, httplib::Response& response) {
    impl.Page(response, &MetricsText, kMetricsType);
  });
  errno = 0;
  if (!impl.http.bind_to_port(bindHost, port)) {
    *error = errno != 0 ? std::strerror(errno) : "cannot listen there";
    return false;
  }
  impl.listener = std::thread([&impl] { impl.http.listen_after_bind(); });
  return true;
}

}  // namespace orv::server
