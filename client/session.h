// The multiplayer connection: the transport peer, the server's address, the
// receive thread and the sender thread of one start of multiplayer mode.
// Send passes run on the script thread and only post into the connection's
// mailbox (client/send_mailbox.h); the one sender thread hands the messages
// to the transport, so moving starts no thread and a stalled network merges
// moves instead of piling up work.
//
// Ownership: a Session owns at most one Connection at a time and frees it only
// once its receive and sender threads have finished with it.
// Threading: Start, StartSendPass and the stops are for the script thread
// (and the module's detach); the receive and sender threads run on their
// own. Failures: a peer that cannot start or a host that cannot be resolved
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
#include "client/event_queue.h"
#include "client/remote_players.h"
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
constexpr std::uint64_t kSettleAfterUs = 250 * 1000;  // no move for this long: the last one goes again reliably

struct Connection;

class Session final : public NetworkControl {
 public:
  // The records the network threads write to; they must outlive the session.
  Session(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Stops an earlier connection, then creates the peer, starts it, asks it to
  // connect to the configured server and starts the receive thread.
  void Start() override;
  bool Started() const override;
  // Runs one send pass on the calling thread; its messages wait in the
  // mailbox for the sender thread. Never waits for the network.
  void StartSendPass() override;
  // At the script's end, on the game's main thread: posts "disconnect" last,
  // waits until the sender thread has sent everything, stops and joins the
  // receive thread and releases the peer.
  void Finish() override;
  // At unload: never waits without bound (see session.cpp).
  void StopForUnload();

 private:
  void Stop(bool mayJoin);

  ClientState& state_;
  EventQueue& events_;
  RemotePlayers& players_;
  ChatHistory& chat_;
  std::unique_ptr<Connection> connection_;
};

// The status line on standard output and in the log.
void ShowStatus(const char* line);

}  // namespace orv::client
