// The seam every program's network code is written against: connect, take
// waiting packets, send one payload to one or many connected remotes with a
// delivery, push sends out, close or drop a connection. PeerLink is the real
// thing over net::Peer (ENet); tests put a MemoryLink (net/memory_link.h) in
// its place, so loss, delay, reordering and timeouts run in simulated time.
//
// Payloads and events are the transport's (net/transport.h): an event is a
// packet whose one byte is an ID_* identifier, a payload never starts with a
// byte from 1 to 31.
//
// Threading: as the implementation says; PeerLink is as thread-safe as the
// peer it wraps, MemoryLink as its network (any thread may call any method).
// Time: a link reads no clock of the caller's; PeerLink waits in real time,
// MemoryLink never waits and moves only when its network's clock is stepped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/delivery.h"
#include "net/transport.h"

namespace orv::net {

class Link {
 public:
  virtual ~Link() = default;

  // Client side: starts connecting to host:port; the outcome arrives as
  // ID_CONNECTION_REQUEST_ACCEPTED or ID_CONNECTION_ATTEMPT_FAILED. False at
  // once, with no event, when the attempt cannot even start (see
  // Peer::Connect).
  virtual bool Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) = 0;

  // The oldest waiting packet, or null when none waits. Never blocks. The
  // caller hands the packet back with Release.
  virtual Packet* Receive() = 0;
  virtual void Release(Packet* packet) = 0;
  // Waits up to timeoutMs for a packet to be waiting; true when one is. An
  // in-memory link does not wait: it only tells.
  virtual bool WaitForPacket(int timeoutMs) = 0;

  // Queues one payload for one connected remote with the given delivery.
  // False when no connection to `to` is up or the payload is one the far
  // side would refuse (see Peer::Send). `data` is copied.
  virtual bool Send(const void* data, std::size_t length, const Delivery& delivery, const Address& to) = 0;
  // The same payload to each of `count` remotes, built once (PeerLink: one
  // packet that they all share); remotes with no connection are skipped.
  // Returns how many it was queued for.
  virtual std::size_t SendToMany(const void* data, std::size_t length, const Delivery& delivery,
                                 const Address* to, std::size_t count) = 0;
  // Puts everything queued so far on the wire now.
  virtual void Flush() = 0;

  // Closes the connection to `to` gracefully (the remote is told after what
  // was already sent); no local event. Nothing happens without a connection.
  virtual void Close(const Address& to) = 0;
  // Drops the connection to `to` at once, so its place is free whatever the
  // remote does (for connections that may be hostile).
  virtual void Drop(const Address& to) = 0;
  // The last words of a program that is going away: queues one payload for
  // `to`, closes that connection gracefully behind it and pushes both out
  // from the calling thread, waiting at most budgetMs of real time for the
  // remote's acknowledgement (PeerLink: see Peer::SendLastAndClose, which
  // needs no other thread and never waits on a lock without bound). True
  // when the payload went (PeerLink: and the close was acknowledged in
  // time). This default sends, closes and flushes without waiting, as an
  // in-memory link can only do.
  virtual bool SendLastAndClose(const void* data, std::size_t length, const Delivery& delivery, const Address& to,
                                int budgetMs) {
    (void)budgetMs;
    const bool sent = Send(data, length, delivery, to);
    Close(to);
    Flush();
    return sent;
  }
  // Server side: the connection from `from` joined the game, so it no longer
  // counts against the per-address limit.
  virtual void Confirm(const Address& from) { (void)from; }
  // The round-trip time to `to` in milliseconds; -1 when unknown.
  virtual int RoundTripMs(const Address& to) const {
    (void)to;
    return -1;
  }
};

// Borrows a started peer; the peer must outlive the link.
class PeerLink final : public Link {
 public:
  enum class Wake {
    kEachSend,  // every Send wakes the service thread (a client: sends are rare)
    kOnFlush,   // sends wait for Flush or the next service turn (a server flushes once per pass)
  };
  explicit PeerLink(Peer& peer, Wake wake = Wake::kEachSend) : peer_(peer), wake_(wake) {}

  bool Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) override;
  Packet* Receive() override;
  void Release(Packet* packet) override;
  bool WaitForPacket(int timeoutMs) override;
  bool Send(const void* data, std::size_t length, const Delivery& delivery, const Address& to) override;
  std::size_t SendToMany(const void* data, std::size_t length, const Delivery& delivery, const Address* to,
                         std::size_t count) override;
  void Flush() override;
  void Close(const Address& to) override;
  void Drop(const Address& to) override;
  bool SendLastAndClose(const void* data, std::size_t length, const Delivery& delivery, const Address& to,
                        int budgetMs) override;
  void Confirm(const Address& from) override;
  int RoundTripMs(const Address& to) const override;

 private:
  Peer& peer_;
  Wake wake_;
};

}  // namespace orv::net
