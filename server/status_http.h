// The HTTP status endpoint: GET /status (JSON) and GET /metrics (the
// Prometheus text format), served from the latest published snapshot on
// threads of its own. Builds without an HTTP library (the Windows server)
// get a stand-in whose Start says so and serves nothing.
//
// Ownership: borrows the board, which must outlive this object. The
// destructor stops the server and joins its threads.
// Threading: Start and the destructor on one thread; requests are served on
// the endpoint's own threads, which read only the board.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/rate_limit.h"
#include "server/status_snapshot.h"

namespace orv::server {

constexpr int kStatusThreads = 2;           // requests served at once; a monitor needs no more
constexpr int kStatusTimeoutSeconds = 5;    // a slow client's read or write gives up after this

class StatusHttp {
 public:
  StatusHttp(const StatusBoard& board, std::function<net::Millis()> now);
  ~StatusHttp();
  StatusHttp(const StatusHttp&) = delete;
  StatusHttp& operator=(const StatusHttp&) = delete;

  // True when this build has the endpoint.
  static bool InThisBuild();

  // Binds bindHost (a dotted IPv4 address) and port and starts serving.
  // False, with the reason in *error, when the port cannot be bound or this
  // build has no endpoint.
  bool Start(const std::string& bindHost, std::uint16_t port, std::string* error);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The body of /status: name, version, uptime in seconds, and the players with
// id, name, address, round-trip time and seconds connected, as of `now`.
std::string StatusJson(const StatusSnapshot& snapshot, net::Millis now);
// The body of /metrics.
std::string MetricsText(const StatusSnapshot& snapshot, net::Millis now);

}  // namespace orv::server
