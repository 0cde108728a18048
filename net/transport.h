// The UDP transport that the server and the clients share: a thin adapter over
// ENet that offers the peer operations, send settings and event identifiers the
// rest of the system is written against.
//
// Threading: a Peer may be used from any number of threads at once. ENet hosts
// are not thread-safe, so every use of the underlying ENet host happens under
// the peer's one lock; one service thread per peer, started by Startup and
// joined by the destructor, drives ENet under that lock whenever a datagram
// arrives, a send is queued, or the idle wait given to Startup runs out; it
// queues what arrives (waking WaitForPacket) and flushes what was sent. An
// idle peer therefore wakes only a few dozen times a second.
// Send only queues under the lock (and wakes the service thread), so many
// threads may send cheaply while another receives.
//
// Answering: an incoming connection request is answered once; the answer is
// sent again only when the asker's later datagrams pay for it in bytes, or,
// once the asker shows that it took the answer, on ENet's usual schedule; the
// request is forgotten (counted in Counters::unacknowledgedAnswers) when no
// acknowledgement comes for kLostPeerTimeoutMs. So a forged request reflects
// no more than it sent (docs/protocol.md, Transport).
//
// Timing: a connection attempt ends after `attempts` x `intervalMs` (ENet
// repeats the request on its own schedule within that budget). A remote peer
// that stops acknowledging for kLostPeerTimeoutMs is reported lost; ENet pings
// an idle connection twice a second, so a live peer, however quiet or slow,
// keeps answering well within that.
//
// Events: transport events reach the program as packets whose first byte is one
// of the identifiers below, followed by no text. A payload from a remote peer
// whose first byte is a control character (1 to 31) is refused by the adapter
// with a logged reason (a line on stderr), so no remote peer can forge an
// event; so is an empty payload or one longer than kMaxPayloadBytes. Send
// refuses the same payloads, since the far side would drop them. A remote
// peer that starts a payload longer than kMaxPayloadBytes is disconnected at
// once (reported as ID_CONNECTION_LOST) rather than left jammed behind a
// payload nobody will take; what a peer may keep buffered here is bounded by
// kMaxWaitingBytesPerPeer. Diagnostic lines about remote input are limited to
// kLinesPerWindow a second per kind on the peer's clock, then a count of the
// ones held back (net/rate_limit.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::net {

// Event identifiers, carried as the first byte of an event packet.
enum : std::uint8_t {
  ID_CONNECTION_REQUEST_ACCEPTED = 14,  // client: our connection is up
  ID_CONNECTION_ATTEMPT_FAILED = 15,    // client: every attempt went unanswered
  ID_NEW_INCOMING_CONNECTION = 17,      // server: a remote peer connected
  ID_DISCONNECTION_NOTIFICATION = 19,   // the remote peer closed the connection
  ID_CONNECTION_LOST = 20,              // the remote peer stopped answering
};

// Send settings; the adapter accepts only these (every message uses them).
enum PacketPriority { MEDIUM_PRIORITY = 2 };
// RELIABLE_SEQUENCED: delivered once, in order within its channel.
// UNRELIABLE_SEQUENCED: may be lost; one that arrives after a newer one on its
// channel is dropped, so only ever newer state reaches the receiver.
enum PacketReliability { UNRELIABLE_SEQUENCED = 1, RELIABLE_SEQUENCED = 4 };

constexpr int kChannelCount = 2;  // ordering channels 0 and 1, each with its own order
constexpr int kDefaultConnectAttempts = 7;
constexpr int kDefaultConnectAttemptIntervalMs = 500;
constexpr int kServiceIntervalMs = 50;  // longest idle wait of the service thread by default
constexpr std::size_t kMaxPayloadBytes = 4096;  // longest payload sent or accepted
constexpr std::size_t kMaxWaitingBytesPerPeer = 64 * 1024;  // received data a peer may have pending
constexpr int kLostPeerTimeoutMs = 4000;        // unacknowledged traffic before ID_CONNECTION_LOST
// Datagrams that begin with these two bytes are never ENet traffic here: to
// ENet they are compressed datagrams, and no peer of ours compresses. They
// are offered to the foreign-datagram handler instead (a server's query).
constexpr std::uint8_t kForeignDatagramMark[2] = {0xFF, 0xFF};
constexpr std::size_t kMaxForeignReplyBytes = 1400;  // longest reply a handler may send: one unfragmented datagram

// A remote endpoint: IPv4 address and UDP port.
struct Address {
  std::uint32_t host = 0;  // IPv4 address in network byte order, as ENet keeps it
  std::uint16_t port = 0;  // UDP port in host byte order

  // Parses "a.b.c.d" (no name lookup); false on anything else.
  static bool FromDotted(const char* dotted, std::uint16_t port, Address* out);
  std::string ToString() const;  // "a.b.c.d:port"
  bool operator==(const Address& o) const { return host == o.host && port == o.port; }
  bool operator!=(const Address& o) const { return !(*this == o); }
};

// One received message or event. Owned by the caller of Receive until it is
// handed back with DeallocatePacket.
struct Packet {
  Address systemAddress;            // the sender (for events: the remote peer concerned)
  std::vector<std::uint8_t> data;   // payload bytes exactly as sent; events: the identifier byte
  bool unreliable = false;          // came UNRELIABLE_SEQUENCED (events: false)
  std::uint8_t channel = 0;         // the ordering channel it came on
  std::size_t length() const { return data.size(); }
};

class Peer {
 public:
  // Creates an idle peer. Never null.
  static std::unique_ptr<Peer> Create();
  // The same with the clock that connection attempts and the windows of the
  // diagnostic lines are timed by, so a test can step time instead of waiting
  // out an attempt budget or a window. `now` is called on the service thread
  // and the caller of Connect; it must be thread-safe and never run
  // backwards. A lost peer is still timed by ENet's own clock, against which
  // ENet keeps the times it last heard each peer.
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  static std::unique_ptr<Peer> Create(SteadyNow now);
  ~Peer();  // stops the service thread and drops every connection without notice
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Binds the UDP socket on bindHost (an IPv4 address in network byte order;
  // 0: all local interfaces) and localPort (0: any free port)
  // for at most maxConnections connections (1 to 4095), incoming and outgoing
  // together, and starts the service thread, which waits on the socket up to
  // threadSleepTimeMs (taken as 1 to 100) when nothing arrives and nothing is sent. False when the socket cannot be bound, the
  // arguments are out of range or the peer already started.
  bool Startup(int maxConnections, std::uint16_t localPort, int threadSleepTimeMs = kServiceIntervalMs,
               std::uint32_t bindHost = 0);
  // The port actually bound (useful after Startup with 0); 0 before Startup.
  std::uint16_t GetLocalPort() const;
  // Server side: how many remote peers may connect to us (0 before the call).
  // A request beyond that goes unanswered, so the requester gets
  // ID_CONNECTION_ATTEMPT_FAILED; connections already made are kept.
  void SetMaximumIncomingConnections(int count);
  // Server side: how many incoming connections one IPv4 address may hold
  // (being made or up) that the program has not confirmed yet; 0 (the
  // default): no limit. A request beyond it goes unanswered like one beyond
  // the maximum, so one address cannot fill every place with connections that
  // never take part.
  void SetMaximumUnconfirmedPerHost(int count);
  // Marks the connection from `from` as taking part (for a server: its player
  // joined), so it no longer counts against the per-address limit.
  void ConfirmConnection(const Address& from);
  // Takes every datagram that arrives on the peer's socket beginning with
  // kForeignDatagramMark, before ENet sees it (ENet never does). Called on the
  // service thread under the peer's lock, so it must be quick and must not
  // call this Peer. Whatever it leaves in *reply (up to kMaxForeignReplyBytes;
  // empty: nothing) is sent back to `from` from the peer's own socket.
  using ForeignDatagramHandler = std::function<void(const Address& from, const std::uint8_t* data,
                                                    std::size_t length, std::vector<std::uint8_t>* reply)>;
  void SetForeignDatagramHandler(ForeignDatagramHandler handler);

  // What the peer refused or held back since it was created, for monitoring.
  struct Counters {
    std::int64_t refusedConnections = 0;  // connection requests ignored or dropped by a limit
    std::int64_t droppedLogLines = 0;     // diagnostic lines held back by the per-kind limit
    std::int64_t unacknowledgedAnswers = 0;  // answered connection requests whose asker never acknowledged
  };
  Counters GetCounters() const;

  // The smoothed round-trip time of the connection to `to` in milliseconds,
  // or -1 when no connection to `to` is up.
  int RoundTripMs(const Address& to) const;

  // Client side: starts connecting to host (a name or "a.b.c.d") and port.
  // Each attempt waits intervalMs; after `attempts` unanswered attempts the
  // adapter gives up and delivers ID_CONNECTION_ATTEMPT_FAILED. Returns false at
  // once, with no event, when the host name cannot be resolved, the peer has
  // not started, no connection slot is free, a connection to that address
  // exists or is being made, or attempts or intervalMs is below 1. The name
  // is resolved on the calling thread (it may block on the resolver).
  bool Connect(const char* host, std::uint16_t port, int attempts = kDefaultConnectAttempts,
               int intervalMs = kDefaultConnectAttemptIntervalMs);

  // Queues one payload for one connected remote peer with the given
  // reliability on ordering channel 0 or 1, and wakes the service thread,
  // which sends it at once. False when no connection to `to` is up (being made
  // or closed counts as none), the arguments are not the supported settings
  // (MEDIUM_PRIORITY, a reliability above, a channel below kChannelCount,
  // broadcast false) or the payload is one the far side would refuse. `data`
  // is copied.
  bool Send(const void* data, std::size_t length, PacketPriority priority,
            PacketReliability reliability, char orderingChannel, const Address& to, bool broadcast);
  // As Send, but the service thread is not woken: for a caller that calls
  // Flush once its batch is queued (a relay), saving a wake per batch.
  bool QueueSend(const void* data, std::size_t length, PacketPriority priority,
                 PacketReliability reliability, char orderingChannel, const Address& to);
  // Queues one payload for each of `count` connected remote peers as one
  // packet that they all share (built once, however many recipients), with
  // the settings Send takes; remotes with no connection are skipped. With
  // `wake` false the service thread is not woken, as with QueueSend. Returns
  // how many remotes it was queued for (0 when the settings or the payload
  // are refused, as Send refuses them).
  std::size_t SendToMany(const void* data, std::size_t length, PacketPriority priority,
                         PacketReliability reliability, char orderingChannel, const Address* to, std::size_t count,
                         bool wake);
  // The last words of a program that is going away (a module's unload, the
  // process's end): queues one payload for `to` as Send does, closes that
  // connection gracefully behind it (the remote gets the payload, then
  // ID_DISCONNECTION_NOTIFICATION) and drives the transport from the calling
  // thread until `to` has acknowledged the close or budgetMs of real time
  // has passed. It needs no other thread, starts none and never waits on a
  // lock without bound: the peer's lock is only tried, so a service thread
  // that was ended while holding it (Windows ends every other thread before
  // it detaches a process's modules) costs the budget, not a hang. What
  // arrives meanwhile is dropped. True when the close was acknowledged in
  // time; false at once when Send would refuse, or no connection to `to` is
  // up. Other connections are left as they are.
  bool SendLastAndClose(const void* data, std::size_t length, PacketReliability reliability, char orderingChannel,
                        const Address& to, int budgetMs);
  // Sends everything queued now, on the calling thread, instead of at the
  // service thread's next turn; a relay calls it once per batch of sends.
  void Flush();

  // Takes the oldest waiting packet, or null when none waits. Never blocks on
  // the network (only briefly on the queue's lock).
  Packet* Receive();
  // Waits up to timeoutMs (negative: 0) for a packet to be waiting; true when
  // one is. Wakes as soon as the service thread queues one.
  bool WaitForPacket(int timeoutMs);
  // Hands back a packet from Receive; null is ignored.
  void DeallocatePacket(Packet* packet);

  // Overload: with merging on, an unreliable payload that arrives while an
  // older one from the same remote on the same channel still waits to be
  // taken replaces that one's content in its place in the queue. An
  // unreliable sequenced payload only ever matters as the newest, so a
  // program that falls behind takes the newest instead of working through
  // every stale one; reliable payloads and events are never merged. Off by
  // default.
  void SetMergeWaitingUnreliable(bool merge);
  // How many waiting unreliable payloads were replaced so far.
  std::int64_t MergedUnreliable() const;

  // Closes the connection to `to` gracefully: what was already sent still goes
  // out first, then the remote side gets ID_DISCONNECTION_NOTIFICATION. No
  // event is delivered locally, later payloads from `to` are dropped and Send
  // to it fails at once. An attempt still in progress is abandoned silently.
  // Nothing happens when no connection to `to` exists. With graceful false
  // the connection is dropped at once (the remote is told once, unreliably)
  // and its place is free immediately, whatever the remote does.
  void CloseConnection(const Address& to, bool graceful = true);

  struct Impl;

 private:
  explicit Peer(SteadyNow now);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::net
