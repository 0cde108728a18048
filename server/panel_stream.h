// The panel's live streams (GET /api/stream, Server-Sent Events): one thread
// writes the latest snapshot's state to every open stream every
// kPanelStreamIntervalMs, without blocking on any of them. A stream whose
// client does not read is closed once kPanelStreamMaxPendingBytes wait for
// it; at most kPanelMaxStreams are open at once. The server's thread only
// publishes snapshots and never waits on a stream.
//
// Ownership: owns every adopted socket; borrows the board.
// Threading: Adopt and Count from any thread; the destructor joins the
// writer and closes every stream.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/status_snapshot.h"

namespace orv::server {

constexpr std::size_t kPanelMaxStreams = 64;
constexpr net::Millis kPanelStreamIntervalMs = 400;               // at least twice a second
constexpr std::size_t kPanelStreamMaxPendingBytes = 256 * 1024;  // unread by a client: closed beyond

class PanelStreams {
 public:
  using Render = std::function<std::string(const StatusSnapshot&, net::Millis)>;
  PanelStreams(const StatusBoard& board, std::function<net::Millis()> now, Render render);
  ~PanelStreams();
  PanelStreams(const PanelStreams&) = delete;
  PanelStreams& operator=(const PanelStreams&) = delete;

  // Takes fd (a non-blocking connected socket) with `first`, the bytes to
  // send before the events (the answer's head). False, fd closed, when
  // kPanelMaxStreams are open already.
  bool Adopt(int fd, std::string first);
  // Streams open now.
  std::size_t Count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::server
