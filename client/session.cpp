#include "client/session.h"

#include <cstdio>
#include <cstring>

#include "client/natives.h"
#include "client/receive.h"
#include "client/send_pass.h"
#include "platform/platform.h"
#include "protocol/delivery.h"
#include "vantor/log.h"

namespace orv::client {

// One start of multiplayer mode, owned by the session; the receive thread and
// the send workers use it until the session has stopped them.
struct Connection {
  Connection(ClientState& s, EventQueue& e, RemotePlayers& p, ChatHistory& c)
      : state(s), events(e), players(p), chat(c), lock(platform::CreateMutex()), receiveEnded(platform::CreateSignal()) {}
  ~Connection() {
    peer.reset();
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

  ClientState& state;
  EventQueue& events;
  RemotePlayers& players;
  ChatHistory& chat;
  std::unique_ptr<net::Peer> peer;
  platform::Mutex* lock;
  net::Address serverAddress;  // under lock
  protocol::Message lastMove;   // under lock: the newest move sent
  std::uint64_t lastMoveUs = 0;  // under lock: when it was sent
  bool moveSettled = true;       // under lock: it went reliably, or was sent again so
  std::atomic<bool> receiveRunning{false};
  platform::Thread receiveThread = nullptr;
  platform::Signal* receiveEnded;
  std::atomic<int> workers{0};
};

namespace {

constexpr std::uint32_t kWorkerPollMs = 1;

void SendWithDelivery(Connection& connection, const protocol::Message& message, const net::Address& to,
                      const protocol::Delivery& delivery) {
  connection.peer->Send(message.data(), message.size(), net::MEDIUM_PRIORITY,
                        delivery.reliable ? net::RELIABLE_SEQUENCED : net::UNRELIABLE_SEQUENCED,
                        static_cast<char>(delivery.channel), to, false);
}

void SendToServer(Connection& connection, const protocol::Message& message) {
  const protocol::Delivery delivery = protocol::DeliveryFor(message);
  if (delivery.channel == protocol::kMoveChannel) {
    platform::ScopedLock guard(connection.lock);
    connection.lastMove = message;
    connection.lastMoveUs = platform::MonotonicMicros();
    connection.moveSettled = false;
  }
  SendWithDelivery(connection, message, connection.Server(), delivery);
}

// Moves travel unreliably, and a player who stops touching the keys sends no
// more: the last one may have been lost. Once no move has followed for a
// while, the newest goes again reliably, so the others see where we stopped.
void SettleIdleMove(Connection& connection, std::uint64_t nowUs) {
  protocol::Message settling;
  {
    platform::ScopedLock guard(connection.lock);
    if (connection.moveSettled || nowUs - connection.lastMoveUs < kSettleAfterUs) return;
    connection.moveSettled = true;
    settling = connection.lastMove;
  }
  SendWithDelivery(connection, settling, connection.Server(),
                   protocol::DeliveryFor(settling, protocol::Urgency::kSettling));
}

class ConnectionSender final : public Sender {
 public:
  explicit ConnectionSender(Connection& connection) : connection_(connection) {}
  void Send(const protocol::Message& message) override { SendToServer(connection_, message); }

 private:
  Connection& connection_;
};

ReceiveTargets TargetsOf(Connection& connection) {
  return ReceiveTargets{connection.state, connection.events, connection.players, connection.chat,
                        [&connection](const protocol::Message& message, const net::Address& to) {
                          SendWithDelivery(connection, message, to, protocol::DeliveryFor(message));
                        },
                        &ShowStatus,
                        [&connection](const net::Address& server) { connection.SetServer(server); }};
}

// Every waiting packet per pass, then a wait for the next: with 31 other
// players moving, thousands of messages a second arrive.
void ReceiveThreadBody(void* parameter) {
  Connection& connection = *static_cast<Connection*>(parameter);
  ClientState& state = connection.state;
  ReceiveTargets targets = TargetsOf(connection);
  std::uint64_t cpuPublishedAt = 0;
  while (connection.receiveRunning) {
    while (net::Packet* packet = connection.peer->Receive()) {
      ApplyReceived(packet->data.data(), packet->length(), packet->systemAddress, targets);
      connection.peer->DeallocatePacket(packet);
      state.messagesReceived.fetch_add(1, std::memory_order_relaxed);
    }
    const std::uint64_t now = platform::MonotonicMicros();
    SettleIdleMove(connection, now);
    // Reading the thread's CPU time is a system call: not once per packet.
    if (now - cpuPublishedAt >= kReceiveCpuPublishUs) {
      state.receiveCpuUs = platform::ThreadCpuMicros();
      cpuPublishedAt = now;
    }
    connection.peer->WaitForPacket(kReceiveWaitMs);
  }
  state.receiveCpuUs = platform::ThreadCpuMicros();
  platform::SetSignal(connection.receiveEnded);
}

// The session keeps the connection until every worker has counted itself
// out, so a worker holds only a plain pointer and touches nothing after that.
void SendWorkerBody(void* parameter) {
  Connection& connection = *static_cast<Connection*>(parameter);
  ConnectionSender sender(connection);
  RunSendPass(connection.state, sender);
  connection.workers--;
}

void WaitForWorkers(Connection& connection, std::uint32_t limitMs) {
  for (std::uint32_t waited = 0; connection.workers > 0 && waited < limitMs; waited += kWorkerPollMs) {
    platform::SleepMs(kWorkerPollMs);
  }
}

}  // namespace

void ShowStatus(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  char text[sizeof kStatusAccepted];
  std::strncpy(text, line, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  Log::Info("%s", text);
}

Session::Session(ClientState& state, EventQueue& events, RemotePlayers& players, ChatHistory& chat)
    : state_(state), events_(events), players_(players), chat_(chat) {}

Session::~Session() { StopForUnload(); }

bool Session::Started() const { return connection_ != nullptr; }

void Session::Start() {
  if (connection_) Stop(true);
  auto connection = std::make_unique<Connection>(state_, events_, players_, chat_);
  connection->peer = net::Peer::Create();
  connection->peer->Startup(kMaxPeerConnections, 0, kPeerSleepMs);
  const auto port = static_cast<std::uint16_t>(state_.config.serverPort);
  if (!connection->peer->Connect(state_.config.serverHost, port, kConnectAttempts, kConnectIntervalMs)) {
    Log::Warn("Cannot connect to \"%s\" port %d: no such host, or the transport did not start",
              state_.config.serverHost, state_.config.serverPort);
  }
  net::Address server;
  if (net::Address::FromDotted(state_.config.serverHost, port, &server)) connection->SetServer(server);
  connection->receiveRunning = true;
  PRINT_STRING_WITH_LITERAL_STRING_NOW();
  Log::Info("MultiPlayer starting");
  connection->receiveThread = platform::StartThread(&ReceiveThreadBody, connection.get());
  if (connection->receiveThread == nullptr) Log::Error("The receive thread could not start");
  connection_ = std::move(connection);
}

void Session::StartSendPass() {
  if (!connection_) return;
  connection_->workers++;
  platform::Thread worker = platform::StartThread(&SendWorkerBody, connection_.get());
  if (worker == nullptr) {
    connection_->workers--;
    return;
  }
  platform::DetachThread(worker);
}

void Session::Finish() {
  if (!connection_) return;
  // Passes still running see leaving only after they end, so "disconnect"
  // goes out once and last.
  WaitForWorkers(*connection_, UINT32_MAX);
  state_.leaving = true;
  ConnectionSender sender(*connection_);
  RunSendPass(state_, sender);
  connection_->peer->Flush();
  Stop(true);
}

void Session::StopForUnload() {
  if (connection_) Stop(false);
}

// mayJoin is false on the unload path: on the game's platform a module's
// detach runs under the loader lock, where no thread can finish, so there the
// receive thread is only signalled and given a bounded time to leave its
// loop; its handle is then released, never joined. A connection whose
// threads did not stop in time is left alive rather than freed under them.
void Session::Stop(bool mayJoin) {
  std::unique_ptr<Connection> connection = std::move(connection_);
  connection->receiveRunning = false;
  bool stopped = true;
  if (connection->receiveThread != nullptr) {
    if (mayJoin) {
      platform::JoinThread(connection->receiveThread);
    } else {
      stopped = platform::WaitSignal(connection->receiveEnded, kDetachWaitMs);
      platform::DetachThread(connection->receiveThread);
      // The thread may still be inside SetSignal: its signal is never freed.
      connection->receiveEnded = nullptr;
    }
  }
  WaitForWorkers(*connection, mayJoin ? UINT32_MAX : kDetachWaitMs);
  if (!stopped || connection->workers > 0) {
    Log::Warn("Network threads still running at unload: their connection is left in place");
    connection.release();  // deliberately never freed under a running thread
  }
}

}  // namespace orv::client
