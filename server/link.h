// What the server needs from its transport: take waiting packets, wait for the
// next one, send one message to one address, push queued sends out, drop a
// connection, tell a connection's round-trip time. PeerLink is the
// real thing over net::Peer; tests may put a scripted source in its place.
//
// Threading: a Link is used by the server's main thread only (PeerLink itself
// is as thread-safe as the peer it wraps).
#pragma once

#include "net/transport.h"
#include "protocol/delivery.h"
#include "protocol/messages.h"

namespace orv::server {

class Link {
 public:
  virtual ~Link() = default;
  // The oldest waiting packet, or null when none waits. Never blocks. The
  // caller hands the packet back with Release.
  virtual net::Packet* Receive() = 0;
  virtual void Release(net::Packet* packet) = 0;
  // Waits up to timeoutMs for a packet to arrive; true when one waits.
  virtual bool WaitForPacket(int timeoutMs) = 0;
  // Queues one message for one recipient with the given delivery (see
  // protocol/delivery.h); it leaves at the next Flush, or at the transport's
  // next turn (within its idle wait) if nobody flushes. A message to an address with no connection is
  // dropped: the server does not examine send results, since nothing it could
  // do would reach that player.
  virtual void Send(const protocol::Message& message, const net::Address& to,
                    const protocol::Delivery& delivery) = 0;
  // Puts everything sent so far on the wire now rather than at the
  // transport's next service.
  virtual void Flush() = 0;
  // Closes the connection to `to` (the remote side is told).
  virtual void Close(const net::Address& to) = 0;
  // Drops the connection to `to` at once, so its place is free whatever the
  // remote does (for connections that may be hostile).
  virtual void Drop(const net::Address& to) { Close(to); }
  // Tells the transport that the connection from `from` joined the game.
  virtual void Confirm(const net::Address& from) { (void)from; }
  // The round-trip time to `to` in milliseconds; -1 when unknown.
  virtual int RoundTripMs(const net::Address& to) const {
    (void)to;
    return -1;
  }
};

// Borrows a started peer; the peer must outlive the link.
class PeerLink final : public Link {
 public:
  explicit PeerLink(net::Peer& peer) : peer_(peer) {}
  net::Packet* Receive() override;
  void Release(net::Packet* packet) override;
  bool WaitForPacket(int timeoutMs) override;
  void Send(const protocol::Message& message, const net::Address& to,
            const protocol::Delivery& delivery) override;
  void Flush() override;
  void Close(const net::Address& to) override;
  void Drop(const net::Address& to) override;
  void Confirm(const net::Address& from) override;
  int RoundTripMs(const net::Address& to) const override;

 private:
  net::Peer& peer_;
};

}  // namespace orv::server
