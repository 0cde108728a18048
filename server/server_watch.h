// Everything that lets people look at a running server without joining it:
// the query answered on the game port, and the optional HTTP status page
// with its metrics. The main thread counts bytes and times passes through
// link() (the server counts its messages by kind itself), takes a snapshot
// between passes (Observe) and publishes it; the transport's
// service thread answers queries and the HTTP threads serve pages from the
// latest snapshot only.
//
// Ownership: borrows the peer (it must outlive the watch) and wraps a link
// over it. The destructor takes the query handler off the peer and stops the
// HTTP server before anything they use goes away.
// Threading: construct, Start, Observe and destroy on the main thread.
// Time: every rule reads the clock given at construction.
#pragma once

#include <memory>
#include <ostream>

#include "net/transport.h"
#include "net/link.h"
#include "server/query_responder.h"
#include "server/panel_desk.h"
#include "server/server.h"
#include "server/status_http.h"
#include "server/status_snapshot.h"

namespace orv::server {

constexpr char kServerVersion[] = "0.03";
constexpr net::Millis kSnapshotIntervalMs = 250;  // how stale a query answer or a page may be

class ServerWatch {
 public:
  ServerWatch(net::Peer& peer, const ServerSettings& settings, NowFunction now = SteadyNowMs);
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  // The link the server should use: it counts bytes on their way to the peer.
  net::Link& link() { return counting_; }

  // Starts answering queries and, with a status port set, serves the status
  // page (one line on the console says where). False, with one line saying
  // why, when the status port cannot be bound.
  bool Start(const Server& server, std::ostream& console);

  // Publishes a new snapshot of `server` when the last is older than
  // kSnapshotIntervalMs.
  void Observe(const Server& server);

  // Runs the operators' panel's waiting requests on `server` (the caller's
  // thread is the server's); call once a pass.
  void ServePanel(Server& server);

  const StatusBoard& board() const { return board_; }

 private:
  void Publish(const Server& server, net::Millis now);
  void TakeRates(net::Millis now, StatusSnapshot* snapshot);

  net::Peer& peer_;
  ServerSettings settings_;
  NowFunction now_;
  net::PeerLink peerLink_;
  CountingLink counting_;
  StatusBoard board_;
  QueryResponder responder_;
  PanelDesk desk_;  // before the endpoint, whose workers wait on it
  StatusHttp http_;
  net::Millis startedAt_;
  net::Millis publishedAt_ = 0;
  std::int64_t messagesIn_ = 0;  // totals at the last snapshot, for the rates
  std::int64_t messagesOut_ = 0;
};

}  // namespace orv::server
