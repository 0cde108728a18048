// The HTTP status endpoint: GET /status (JSON) and GET /metrics (the
// Prometheus text format), served from the latest published snapshot on
// threads of its own; with EnablePanel, the operators' panel too
// (server/panel_http.h). Every answer carries the security headers of
// panel_http.h's SecurityHeaders. Builds without an HTTP library (the Windows server)
// get a stand-in whose Start says so and serves nothing.
//
// Connections are taken by a front (server/status_front.h) that reads each
// request head without blocking; the workers get only whole heads, read
// nothing more from the network and give each answer at most
// kStatusWriteTimeoutMs, so idle, slow or oversized requests never keep a
// fresh one waiting. One request per connection (answers say
// "Connection: close"), but for a panel's stream, which the endpoint hands
// to its stream writer (server/panel_stream.h).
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

constexpr int kStatusThreads = 2;           // requests served at once; each takes well under a millisecond
constexpr int kStatusWriteTimeoutMs = 1000; // an answer the client does not take within this is dropped

class PanelDesk;

// The operators' panel on the same endpoint (server/panel_access.h for who may
// do what). Empty tokens are not configured.
struct PanelSetup {
  std::string lookToken;
  std::string adminToken;
  PanelDesk* desk = nullptr;  // where actions go to the server's thread; null: none (503); must outlive the endpoint
};

class StatusHttp {
 public:
  StatusHttp(const StatusBoard& board, std::function<net::Millis()> now);
  ~StatusHttp();
  StatusHttp(const StatusHttp&) = delete;
  StatusHttp& operator=(const StatusHttp&) = delete;

  // True when this build has the endpoint.
  static bool InThisBuild();

  // Serves the operators' panel too (its page, /api/...). Before Start.
  void EnablePanel(const PanelSetup& setup);

  // Binds bindHost (a dotted IPv4 address) and port and starts serving.
  // False, with the reason in *error, when the port cannot be bound or this
  // build has no endpoint.
  // Port 0 binds any free port.
  bool Start(const std::string& bindHost, std::uint16_t port, std::string* error);
  // The TCP port bound; 0 before Start (and in a build without the endpoint).
  std::uint16_t Port() const;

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
