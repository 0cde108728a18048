// The multiplayer connection: the link to the server, the server's address,
// the receive thread and the sender thread of one start of multiplayer mode.
// Send passes run on the script thread and only post into the connection's
// mailbox (client/send_mailbox.h); the one sender thread hands the messages
// to the link, so moving starts no thread and a stalled network merges moves
// instead of piling up work.
//
// Seams: the link comes from a factory and time from a clock, both given at
// construction (SessionOptions). The plug-in takes the defaults: a net::Peer
// behind a net::PeerLink, the steady clock and the two network threads.
// Without threads (NetworkThreads::kNone) nothing runs on its own: the caller
// runs the receive side and the sender side one step at a time
// (ReceiveStep, SenderStep) with the time of the step, which is how tests
// drive the session over an in-memory link in simulated time.
//
// Ownership: a Session owns at most one Connection at a time and frees it only
// once its receive and sender threads have finished with it; the connection
// owns its link.
// Threading: Start, StartSendPass, Finish, the steps and the stops are for
// one thread (the script thread, and the module's detach); with threads the
// receive and sender threads run on their own, and the steps do nothing.
// Failures: a link that cannot start or a host that cannot be resolved
// leaves the connection without events; the user may press F1 again, which
// first stops and releases the earlier connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/chat.h"
#include "client/client_loop.h"
#include "client/client_state.h"
#include "client/clock.h"
#include "client/event_queue.h"
#include "client/remote_players.h"
#include "net/link.h"
#include "net/transport.h"

namespace orv::client {

constexpr int kMaxPeerConnections = 8;
// The transport's service thread is woken by every send and every datagram,
// so its idle wait can be long without delaying anything.
constexpr int kPeerSleepMs = net::kServiceIntervalMs;
constexpr int kConnectAttempts = 7;
constexpr int kConnectIntervalMs = 500;
constexpr int kReceiveWaitMs = 20;           // the receive thread's longest wait between passes
constexpr std::uint32_t kDetachWaitMs = 500;  // longest wait for network threads at unload
// Longest time the unload gives the transport to get "disconnect" to the
// server and hear it acknowledged; the game's exit waits no longer for it.
constexpr int kLeaveBudgetMs = 250;
constexpr std::uint64_t kSettleAfterUs = 250 * 1000;  // no move for this long: the last one goes again reliably

// Makes the started link of one start of multiplayer mode; null when none
// could be made (the start is then abandoned with an ERROR line).
using LinkFactory = std::function<std::shared_ptr<net::Link>()>;
// The plug-in's link: a net::Peer started for kMaxPeerConnections, behind a
// net::PeerLink that owns it. A peer whose socket cannot be bound still comes
// back: its connection attempt then fails, which the start reports.
std::shared_ptr<net::Link> StartPeerLink();

enum class NetworkThreads {
  kStart,  // a receive thread and a sender thread per connection (the game)
  kNone,   // none: the caller runs ReceiveStep and SenderStep
};

struct SessionOptions {
  LinkFactory makeLink = &StartPeerLink;
  Clock clock = SteadyClock();
  NetworkThreads threads = NetworkThreads::kStart;
};

struct Connection;

class Session final : public NetworkControl {
 public:
  // The records the network threads write to; they must outlive the session.
  Session(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
          SessionOptions options = SessionOptions());
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Stops an earlier connection, then makes the link, asks it to connect to
  // the configured server, shows kStartingText through `world` and starts the
  // network threads (if any).
  void Start(GameWorld& world) override;
  bool Started() const override;
  // Runs one send pass on the calling thread; its messages wait in the
  // mailbox for the sender thread. Never waits for the network.
  void StartSendPass() override;
  // At the script's end, on the game's main thread: posts "disconnect" last,
  // waits until the sender side has sent everything (without threads: sends
  // it here), stops and joins the receive thread and releases the link.
  void Finish() override;
  // At unload (the module's detach, also at the process's end) and at the
  // session's end: a connection still open says "disconnect" as the last
  // send pass would, sent and flushed from the calling thread within
  // kLeaveBudgetMs, then stops. Never waits without bound (see session.cpp);
  // with otherThreadsEnded (the platform has ended the network threads
  // already, as Windows does at the process's end) it waits for none.
  void StopForUnload(bool otherThreadsEnded = false);

  // Without network threads only, at the time nowUs (the session's clock):
  // ReceiveStep takes every waiting packet and applies it (hand-shake,
  // events, chat, the end of the mode on a lost or closed connection), then
  // sends the last move again reliably once it has settled; SenderStep hands
  // everything waiting in the mailbox to the link, in order. Neither waits;
  // both do nothing without a connection or when threads run.
  void ReceiveStep(std::uint64_t nowUs);
  void SenderStep(std::uint64_t nowUs);

 private:
  void Stop(bool mayJoin, std::uint32_t waitMs = kDetachWaitMs);
  void LeaveFromThisThread();
  bool Stepped() const;

  ClientState& state_;
  EventQueue& events_;
  RemotePlayers& players_;
  ChatHistory& chat_;
  const SessionOptions options_;
  std::unique_ptr<Connection> connection_;
};

// The status line on standard output and in the log.
void ShowStatus(const char* line);

}  // namespace orv::client
