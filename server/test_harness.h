// For tests: a server inside the test process on a free loopback port, driven
// either by the test's own thread (Pass) or by a thread of its own.
//
// Threading: while RunInBackground is active only port() may be used; console()
// and slots() are for the driving thread, or after StopBackground.
#pragma once

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "net/transport.h"
#include "net/link.h"
#include "server/server.h"

namespace orv::server::testing {

class InProcessServer {
 public:
  // maxPlayers slots; the transport takes `connections` (at least maxPlayers),
  // so tests can bring more players to the door than there are slots.
  explicit InProcessServer(int maxPlayers = kMaxPlayers, int connections = 0)
      : peer_(net::Peer::Create()) {
    const int limit = connections > maxPlayers ? connections : maxPlayers;
    peer_->SetMaximumIncomingConnections(limit);
    peer_->SetMaximumUnconfirmedPerHost(kMaxJoiningPerHost);
    started_ = peer_->Startup(limit, 0);
    link_ = std::make_unique<net::PeerLink>(*peer_, net::PeerLink::Wake::kOnFlush);
    server_ = std::make_unique<Server>(*link_, console_, maxPlayers);
  }
  ~InProcessServer() { StopBackground(); }

  bool started() const { return started_; }
  std::uint16_t port() const { return peer_->GetLocalPort(); }
  int Pass(int waitMs = 1) { return server_->RunPass(waitMs); }
  std::string console() const { return console_.str(); }
  const SlotTable& slots() const { return server_->slots(); }

  void RunInBackground() {
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_.load()) server_->RunPass(kPassWaitMs);
    });
  }
  void StopBackground() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<net::Peer> peer_;
  bool started_ = false;
  std::ostringstream console_;
  std::unique_ptr<net::PeerLink> link_;
  std::unique_ptr<Server> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orv::server::testing
