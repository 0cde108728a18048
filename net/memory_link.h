// A network in memory for tests: many endpoints, each a net::Link with its own
// address, joined by paths that lose, delay, reorder and duplicate datagrams
// as told, on a clock that only moves when the test steps it. A program
// written against net::Link runs on it unchanged, deterministically, and a
// timeout of seconds passes in one call.
//
// Time: the network's clock starts at 0 and moves only through Advance or
// Step; nothing here reads a real clock or sleeps. Datagrams leave at the
// moment of the send and arrive when the clock passes their arrival time;
// retransmissions, keep-alive pings, connection attempts and silence
// deadlines all run on that clock. WaitForPacket never waits: it reports
// whether a packet waits, so a program's "wait for the next packet" becomes
// "step the clock, then look".
//
// What is simulated, with the delivery rules of net/transport.h:
// - reliable payloads arrive once and in order within their channel, resent
//   until acknowledged however many datagrams the path loses;
// - unreliable payloads may be lost; one that arrives after a newer one on its
//   channel, or after a reliable payload sent later on its channel, is
//   dropped, and one sent after a reliable payload waits for it;
// - the connection events: ID_CONNECTION_REQUEST_ACCEPTED and
//   ID_NEW_INCOMING_CONNECTION once the hand-shake is through,
//   ID_CONNECTION_ATTEMPT_FAILED after attempts x interval without an answer,
//   ID_DISCONNECTION_NOTIFICATION when the remote closes (after everything it
//   sent before) or drops the connection, ID_CONNECTION_LOST after
//   kLostPeerTimeoutMs without a datagram from the remote (a partition, a
//   vanished endpoint); idle connections ping twice a second, as ENet does;
// - the limits and checks of the real adapter: the maximum of connections and
//   of incoming connections, the per-address limit of unconfirmed incoming
//   connections (requests beyond any of them go unanswered and are counted and
//   logged), the refusal of payloads that are empty, too long or begin with a
//   control byte (inbound::PayloadFault), the merging of waiting unreliable
//   payloads when asked for.
// Not simulated: host names (Connect takes "a.b.c.d" only), datagram sizes,
// fragmentation and bandwidth, the bound on data waiting per remote, foreign
// datagrams, and ENet's own timings (its resend back-off, its round-trip
// estimate): resends here follow a simple measured round trip.
//
// Ownership: the network must outlive its links. Destroying a link removes its
// endpoint at once, without a word to anyone, as a crashed program would: its
// remotes see ID_CONNECTION_LOST after kLostPeerTimeoutMs.
// Threading: every call on the network and on its links may come from any
// thread; one lock guards the whole network. Determinism then holds as far as
// the callers' own order is deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/link.h"
#include "net/rate_limit.h"

namespace orv::net {

// What a path does to the datagrams that travel one way between two
// endpoints. Each datagram is lost with lossRatio; one that survives takes
// delayMs plus a draw from 0 to jitterMs, so one sent within jitterMs after
// another may overtake it; duplicateRatio of the survivors arrive twice (the
// copy with a delay of its own). A lossRatio of 1 cuts the path.
struct PathConditions {
  double lossRatio = 0;
  double duplicateRatio = 0;
  int delayMs = 1;
  int jitterMs = 0;
};

// What an endpoint allows, as Peer::Startup and the Peer's setters do.
struct EndpointSettings {
  int maxConnections = 64;        // incoming and outgoing together
  int maxIncoming = 0;            // Peer::SetMaximumIncomingConnections
  int maxUnconfirmedPerHost = 0;  // Peer::SetMaximumUnconfirmedPerHost; 0: no limit
  bool mergeWaitingUnreliable = false;  // Peer::SetMergeWaitingUnreliable
};

class MemoryNetwork;

// One endpoint's link. Made by MemoryNetwork::Open.
class MemoryLink final : public Link {
 public:
  ~MemoryLink() override;
  MemoryLink(const MemoryLink&) = delete;
  MemoryLink& operator=(const MemoryLink&) = delete;

  // This endpoint's address, as its remotes see it.
  const Address& address() const { return address_; }

  // Takes "a.b.c.d" only; otherwise as Peer::Connect.
  bool Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) override;
  Packet* Receive() override;
  void Release(Packet* packet) override;
  // Never waits, whatever timeoutMs: true when a packet waits.
  bool WaitForPacket(int timeoutMs) override;
  bool Send(const void* data, std::size_t length, const Delivery& delivery, const Address& to) override;
  std::size_t SendToMany(const void* data, std::size_t length, const Delivery& delivery, const Address* to,
                         std::size_t count) override;
  // Sends leave at once; nothing to push.
  void Flush() override {}
  void Close(const Address& to) override;
  void Drop(const Address& to) override;
  void Confirm(const Address& from) override;
  int RoundTripMs(const Address& to) const override;

  void SetMaximumIncomingConnections(int count);
  void SetMaximumUnconfirmedPerHost(int count);
  // Connection requests that a limit left unanswered.
  std::int64_t refusedConnections() const;

 private:
  friend class MemoryNetwork;
  MemoryLink(MemoryNetwork& network, int id, const Address& address)
      : network_(network), id_(id), address_(address) {}

  MemoryNetwork& network_;
  const int id_;
  const Address address_;
};

class MemoryNetwork {
 public:
  // Every random draw (loss, delay, duplication) comes from `seed`.
  explicit MemoryNetwork(std::uint32_t seed = 1);
  ~MemoryNetwork();
  MemoryNetwork(const MemoryNetwork&) = delete;
  MemoryNetwork& operator=(const MemoryNetwork&) = delete;

  // A new endpoint at `at`; null when an endpoint already has that address
  // or the port is 0.
  std::unique_ptr<MemoryLink> Open(const Address& at, const EndpointSettings& settings = {});
  // A new endpoint at 127.0.0.1 on the next unused port.
  std::unique_ptr<MemoryLink> Open(const EndpointSettings& settings = {});

  // The conditions of every path not set on its own (default: no loss, 1 ms).
  void SetDefaultConditions(const PathConditions& conditions);
  // The conditions from `from` to `to` only.
  void SetConditions(const Address& from, const Address& to, const PathConditions& conditions);
  // The same both ways between a and b.
  void SetConditionsBothWays(const Address& a, const Address& b, const PathConditions& conditions);

  // Moves the clock to `now` (never backwards), delivering every datagram
  // and running every timer that falls due on the way, each at its own time.
  void Advance(Millis now);
  void Step(Millis ms);
  Millis Now() const;

  // Datagrams lost on paths so far (a cut path included).
  std::int64_t lost() const;
  // Datagrams in flight now.
  std::size_t inFlight() const;

  struct State;

 private:
  friend class MemoryLink;
  mutable std::mutex mu_;  // guards *state_
  std::unique_ptr<State> state_;
};

}  // namespace orv::net
