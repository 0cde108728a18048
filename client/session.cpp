#include "client/session.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "client/car_poses.h"
#include "client/receive.h"
#include "client/send_mailbox.h"
#include "client/send_pass.h"
#include "platform/platform.h"
#include "protocol/delivery.h"
#include "protocol/send.h"
#include "vantor/log.h"

namespace orv::client {

namespace {

// A message of a feature we took, on the receive thread: each feature hands
// its body to its own reader, which drops a body off its format.
void RouteFeatureMessage(ClientState& state, RemotePlayers& players, protocol::Feature feature,
                         const std::string& body) {
  switch (feature) {
    case protocol::Feature::kScreen:
      state.screen.TakeBody(body);
      return;
    case protocol::Feature::kCar:
      ReceiveCarPose(body, players.Poses());
      return;
  }
}

}  // namespace

// One start of multiplayer mode, owned by the session; the receive thread and
// the sender thread use it until the session has stopped them.
struct Connection {
  Connection(ClientState& s, EventQueue& e, RemotePlayers& p, ChatHistory& c, Clock clk)
      : state(s),
        clock(std::move(clk)),
        lock(platform::CreateMutex()),
        targets(s, e, p, c, [this](const protocol::Message& message, const net::Address& to) { Reply(message, to); },
                &ShowStatus, [this](const net::Address& server) { SetServer(server); }),
        receiveEnded(platform::CreateSignal()),
        senderEnded(platform::CreateSignal()) {
    targets.clock = clock;
    targets.featureMessage = [this, &p](protocol::Feature feature, const std::string& body) {
      RouteFeatureMessage(state, p, feature, body);
    };
  }
  ~Connection() {
    link.reset();
    platform::DestroySignal(senderEnded);
    platform::DestroySignal(receiveEnded);
    platform::DestroyMutex(lock);
  }

  net::Address Server() {
    platform::ScopedLock guard(lock);
    return serverAddress;
  }
  void SetServer(const net::Address& address) {
    platform::ScopedLock guard(lock);
    serverAddress = address;
  }
  void Reply(const protocol::Message& message, const net::Address& to);

  ClientState& state;
  const Clock clock;
  std::shared_ptr<net::Link> link;
  platform::Mutex* lock;
  net::Address serverAddress;    // under lock
  protocol::Message lastMove;    // under lock: the newest move sent
  std::uint64_t lastMoveUs = 0;  // under lock: when it was sent
  bool moveSettled = true;       // under lock: it went reliably, or was sent again so
  ReceiveTargets targets;        // the receive side's only
  std::atomic<bool> receiveRunning{false};
  platform::Thread receiveThread = nullptr;
  platform::Signal* receiveEnded;
  SendMailbox mailbox;
  platform::Thread senderThread = nullptr;
  platform::Signal* senderEnded;
};

namespace {

// The sender sleeps in the mailbox until a post or the close wakes it; the
// limit only bounds a wait that nothing ends.
constexpr std::uint32_t kSenderIdleWaitMs = 1000;

void SendWithDelivery(Connection& connection, const protocol::Message& message, const net::Address& to,
                      const net::Delivery& delivery) {
  protocol::Send(*connection.link, message, to, delivery);
}

void SendToServer(Connection& connection, const protocol::Message& message, std::uint64_t nowUs) {
  const net::Delivery delivery = protocol::DeliveryFor(message);
  if (delivery.channel == protocol::kMoveChannel) {
    platform::ScopedLock guard(connection.lock);
    connection.lastMove = message;
    connection.lastMoveUs = nowUs;
    connection.moveSettled = false;
  }
  SendWithDelivery(connection, message, connection.Server(), delivery);
}

// Moves travel unreliably, and a player who stops touching the keys sends no
// more: the last one may have been lost. Once no move has followed for a
// while, the newest goes again reliably, so the others see where we stopped.
// The receive side may read the clock just before the sender stamps a move:
// a move stamped after nowUs is fresh, not an old one.
void SettleIdleMove(Connection& connection, std::uint64_t nowUs) {
  protocol::Message settling;
  {
    platform::ScopedLock guard(connection.lock);
    if (connection.moveSettled || nowUs < connection.lastMoveUs + kSettleAfterUs) return;
    connection.moveSettled = true;
    settling = connection.lastMove;
  }
  SendWithDelivery(connection, settling, connection.Server(),
                   protocol::DeliveryFor(settling, protocol::Urgency::kSettling));
}

void ApplyWaiting(Connection& connection) {
  net::Link& link = *connection.link;
  while (net::Packet* packet = link.Receive()) {
    ApplyReceived(packet->data.data(), packet->length(), packet->systemAddress, connection.targets);
    link.Release(packet);
    connection.state.messagesReceived.fetch_add(1, std::memory_order_relaxed);
  }
}

// A send pass on the script thread only posts; the sender side sends.
class MailboxSender final : public Sender {
 public:
  MailboxSender(SendMailbox& mailbox, bool last) : mailbox_(mailbox), last_(last) {}
  void Send(const protocol::Message& message) override {
    if (last_) {
      mailbox_.PostLast(message);
    } else {
      mailbox_.Post(message);
    }
  }

 private:
  SendMailbox& mailbox_;
  bool last_;
};

// The last pass, kept for the caller to send as it must.
class CollectingSender final : public Sender {
 public:
  void Send(const protocol::Message& message) override { messages.push_back(message); }
  std::vector<protocol::Message> messages;
};

// With 31 other players moving, thousands of messages a second arrive: every
// waiting one per pass, then a wait for the next.
void ReceiveThreadBody(void* parameter) {
  Connection& connection = *static_cast<Connection*>(parameter);
  ClientState& state = connection.state;
  std::uint64_t cpuPublishedAt = 0;
  while (connection.receiveRunning) {
    ApplyWaiting(connection);
    const std::uint64_t now = connection.clock();
    SettleIdleMove(connection, now);
    // Reading the thread's CPU time is a system call: not once per packet.
    if (now - cpuPublishedAt >= kReceiveCpuPublishUs) {
      state.receiveCpuUs = platform::ThreadCpuMicros();
      cpuPublishedAt = now;
    }
    connection.link->WaitForPacket(kReceiveWaitMs);
  }
  state.receiveCpuUs = platform::ThreadCpuMicros();
  platform::SetSignal(connection.receiveEnded);
}

// Hands what the script loop posts to the link, in order, until the mailbox
// is closed and everything in it has gone.
void SenderThreadBody(void* parameter) {
  Connection& connection = *static_cast<Connection*>(parameter);
  protocol::Message message;
  while (!connection.mailbox.Drained()) {
    if (connection.mailbox.Take(&message, kSenderIdleWaitMs)) SendToServer(connection, message, connection.clock());
  }
  platform::SetSignal(connection.senderEnded);
}

platform::Thread StartNetworkThread(ClientState& state, platform::ThreadProc body, Connection& connection,
                                    const char* what) {
  platform::Thread thread = platform::StartThread(body, &connection);
  if (thread == nullptr) {
    Log::Error("The %s thread could not start", what);
  } else {
    state.networkThreadsStarted++;
  }
  return thread;
}

// A thread that may still run is released, never waited for without bound.
bool StopThread(platform::Thread thread, platform::Signal* ended, bool mayJoin, std::uint32_t waitMs) {
  if (thread == nullptr) return true;
  if (mayJoin) {
    platform::JoinThread(thread);
    return true;
  }
  const bool stopped = platform::WaitSignal(ended, waitMs);
  platform::DetachThread(thread);
  return stopped;
}

// Owns the peer that the PeerLink borrows; the link goes first.
struct OwnedPeerLink {
  explicit OwnedPeerLink(std::unique_ptr<net::Peer> p) : peer(std::move(p)), link(*peer) {}
  std::unique_ptr<net::Peer> peer;
  net::PeerLink link;
};

}  // namespace

void Connection::Reply(const protocol::Message& message, const net::Address& to) {
  SendWithDelivery(*this, message, to, protocol::DeliveryFor(message));
}

std::shared_ptr<net::Link> StartPeerLink() {
  auto owned = std::make_shared<OwnedPeerLink>(net::Peer::Create());
  owned->peer->Startup(kMaxPeerConnections, 0, kPeerSleepMs);
  return std::shared_ptr<net::Link>(owned, &owned->link);
}

void ShowStatus(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  char text[sizeof kStatusAccepted];
  std::strncpy(text, line, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  Log::Info("%s", text);
}

Session::Session(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat,
                 SessionOptions options)
    : state_(state), events_(events), players_(players), chat_(chat), options_(std::move(options)) {}

Session::~Session() { StopForUnload(); }

bool Session::Started() const { return connection_ != nullptr; }

bool Session::Stepped() const { return options_.threads == NetworkThreads::kNone; }

void Session::Start(GameWorld& world) {
  if (connection_) Stop(true);
  // Poses belong to one connection: the first on a new one always goes, and
  // none heard on an old one is shown.
  {
    platform::ScopedLock guard(state_.sampleLock);
    state_.sentPose = SentPose{};
    state_.poseHeldBack = false;
  }
  players_.Poses().Clear();
  auto connection = std::make_unique<Connection>(state_, events_, players_, chat_, options_.clock);
  connection->link = options_.makeLink();
  if (!connection->link) {
    Log::Error("The network link could not be made: multiplayer not started");
    return;
  }
  const auto port = static_cast<std::uint16_t>(state_.config.serverPort);
  if (!connection->link->Connect(state_.config.serverHost, port, kConnectAttempts, kConnectIntervalMs)) {
    Log::Warn("Cannot connect to \"%s\" port %d: no such host, or the transport did not start",
              state_.config.serverHost, state_.config.serverPort);
  }
  net::Address server;
  if (net::Address::FromDotted(state_.config.serverHost, port, &server)) connection->SetServer(server);
  connection->receiveRunning = true;
  world.PrintNow(kStartingText);
  Log::Info("MultiPlayer starting");
  if (!Stepped()) {
    connection->receiveThread = StartNetworkThread(state_, &ReceiveThreadBody, *connection, "receive");
    connection->senderThread = StartNetworkThread(state_, &SenderThreadBody, *connection, "sender");
  }
  connection_ = std::move(connection);
}

void Session::StartSendPass() {
  if (!connection_) return;
  MailboxSender sender(connection_->mailbox, false);
  RunSendPass(state_, sender);
}

void Session::ReceiveStep(std::uint64_t nowUs) {
  if (!connection_ || !Stepped()) return;
  ApplyWaiting(*connection_);
  SettleIdleMove(*connection_, nowUs);
}

void Session::SenderStep(std::uint64_t nowUs) {
  if (!connection_ || !Stepped()) return;
  protocol::Message message;
  while (connection_->mailbox.Take(&message, 0)) SendToServer(*connection_, message, nowUs);
}

// The mailbox closes behind "disconnect", so it goes out once and last, after
// everything posted before it.
void Session::Finish() {
  if (!connection_) return;
  state_.leaving = true;
  MailboxSender sender(connection_->mailbox, true);
  RunSendPass(state_, sender);
  if (Stepped()) SenderStep(options_.clock());
  if (connection_->senderThread != nullptr) {
    platform::JoinThread(connection_->senderThread);
    connection_->senderThread = nullptr;
  }
  connection_->link->Flush();
  Stop(true);
}

void Session::StopForUnload(bool otherThreadsEnded) {
  if (!connection_) return;
  LeaveFromThisThread();
  Stop(false, otherThreadsEnded ? 0 : kDetachWaitMs);
}

// The game's process is ending (or the plug-in is unloaded) without the script
// having ended: nobody else will say goodbye, and the others would see the
// player only as lost, seconds later. On Windows this runs in DllMain under
// the loader lock, where no thread may be started or waited for; at the
// process's end every other thread (the sender, the receive thread, the
// transport's service thread) is already gone. So the last pass's one message
// goes straight to the link from this thread, which also drives the transport
// until the server has acknowledged it, within kLeaveBudgetMs, only trying the
// transport's lock (net::Peer::SendLastAndClose). The guards of this module on
// the way (the server's address, the log) are Windows critical sections: one
// left held by an ended thread makes Windows end the process at once during
// its exit rather than wait, so nothing here can hang it. A message the sender
// thread still hands over at unload either goes before "disconnect" or is
// refused after the close: "disconnect" stays the last.
void Session::LeaveFromThisThread() {
  Connection& connection = *connection_;
  state_.leaving = true;
  CollectingSender last;
  RunSendPass(state_, last);
  for (const protocol::Message& message : last.messages) {
    const bool acknowledged = connection.link->SendLastAndClose(message.data(), message.size(),
                                                                protocol::DeliveryFor(message), connection.Server(),
                                                                kLeaveBudgetMs);
    if (acknowledged) {
      Log::Info("Left the server");
    } else if (state_.accepted != 0) {
      Log::Warn("Leaving: \"disconnect\" was not confirmed by the server within %d ms", kLeaveBudgetMs);
    }
  }
}

// mayJoin is false on the unload path: on the game's platform a module's
// detach runs under the loader lock, where no thread can finish, so there the
// threads are only signalled and given a bounded time to leave their loops;
// their handles are then released, never joined. A connection whose threads
// did not stop in time is left alive rather than freed under them. With
// waitMs 0 (the process's end on Windows, which has ended those threads
// already) nothing is waited for and the connection is left to the end.
void Session::Stop(bool mayJoin, std::uint32_t waitMs) {
  std::unique_ptr<Connection> connection = std::move(connection_);
  connection->receiveRunning = false;
  connection->mailbox.Close();
  const bool receiveStopped = StopThread(connection->receiveThread, connection->receiveEnded, mayJoin, waitMs);
  const bool senderStopped = StopThread(connection->senderThread, connection->senderEnded, mayJoin, waitMs);
  // What this connection's server offered is no promise of the next one's.
  state_.serverFeatures = 0;
  if (!mayJoin) {
    // A thread may still be inside SetSignal: the signals are never freed.
    connection->receiveEnded = nullptr;
    connection->senderEnded = nullptr;
  }
  if (!receiveStopped || !senderStopped) {
    if (waitMs > 0) Log::Warn("Network threads still running at unload: their connection is left in place");
    connection.release();  // deliberately never freed under a running thread
  }
}

}  // namespace orv::client
