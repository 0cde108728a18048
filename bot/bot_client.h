// A headless game client: joins a server with the protocol's hand-shake, sends
// messages, and hands back everything that arrives. The orvbot program and the
// server's tests drive servers through it.
//
// Ownership: a BotClient owns its transport peer (bound to any free local port)
// and the link it sends through.
// Threading: Receive and Join are for one thread at a time; once Join has
// returned Joined, Send, SendRaw and Leave may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/link.h"
#include "net/transport.h"
#include "protocol/delivery.h"
#include "protocol/messages.h"

namespace orv::bot {

constexpr int kDefaultJoinTimeoutMs = 5000;  // beyond the transport's own attempts

// One received message or transport event.
struct Incoming {
  bool isEvent = false;
  std::uint8_t eventId = 0;  // isEvent: the transport's identifier
  std::string text;          // otherwise: the text up to its NUL, cut to 255 characters
};

// "connection accepted", "connection lost", ...; "event N" for others.
std::string EventName(std::uint8_t eventId);
// One printable line for a message or event: events as "[name]", texts with
// control characters shown as '?' so a peer cannot drive the terminal.
std::string Describe(const Incoming& incoming);

enum class JoinResult {
  Joined,      // "accept" came and "name" was sent
  Unresolved,  // the host name could not be resolved (or the peer could not start)
  Failed,      // the transport gave up: nobody answered at that address
  NoAccept,    // connected, but no "accept" within the time given
  Refused,     // the server closed the connection (or it was lost) before "accept"
};

class BotClient {
 public:
  // The name is cut to 31 characters when sent.
  explicit BotClient(std::string name);
  ~BotClient();
  BotClient(const BotClient&) = delete;
  BotClient& operator=(const BotClient&) = delete;

  // False when the local peer could not start (no socket); nothing else works then.
  bool started() const { return peer_ != nullptr && started_; }

  // Starts connecting; false at once when the host cannot be resolved.
  bool Connect(const char* host, std::uint16_t port,
               int attempts = net::kDefaultConnectAttempts,
               int intervalMs = net::kDefaultConnectAttemptIntervalMs);

  // The next message or event, waiting up to timeoutMs (0: only what waits).
  // Answers the hand-shake as it passes: "connect" on the transport's
  // acceptance, "name" on the first "accept". Empty when nothing came in time.
  std::optional<Incoming> Receive(int timeoutMs);

  // Connect, then receive until "accept" has been answered, the transport gives
  // up, the connection ends before "accept", or timeoutMs passes. Every message and event seen on the way is
  // appended to *seen when it is given.
  JoinResult Join(const char* host, std::uint16_t port, int timeoutMs = kDefaultJoinTimeoutMs,
                  std::vector<Incoming>* seen = nullptr);

  // Sends one message (or raw payload bytes) to the server; false before the
  // transport connection is up or after it is gone. A message goes with the
  // delivery its kind asks for (protocol/delivery.h); the last move of a walk
  // is sent as settling, so it arrives even on a lossy network. Raw bytes go
  // reliably on the event channel.
  bool Send(const protocol::Message& message, protocol::Urgency urgency = protocol::Urgency::kRoutine);
  bool SendRaw(const void* data, std::size_t length);

  // Sends "disconnect" and pushes it out at once.
  void Leave();
  // Closes the transport connection gracefully without saying "disconnect".
  void CloseConnection();
  // Throws the peer away without telling anyone, as a crashed client would.
  void Vanish();

  bool accepted() const { return accepted_; }
  // True from the transport's acceptance until the connection closes or is lost.
  bool connected() const { return connected_; }
  const std::string& name() const { return name_; }

 private:
  void Answer(const Incoming& incoming, const net::Address& from);

  std::string name_;
  std::unique_ptr<net::Peer> peer_;
  std::unique_ptr<net::PeerLink> link_;  // over peer_; null once it is gone
  bool started_ = false;
  std::atomic<bool> connected_{false};  // written by the receiving thread
  std::atomic<bool> accepted_{false};
  net::Address server_;
};

}  // namespace orv::bot
