// The game server's logic: start-up, the slot table, and the handling of every
// packet that reaches it (hand-shake, relays, chat, departures).
//
// Ownership: Server borrows its link and console stream; both must outlive it.
// Threading: a Server is driven by one thread (RunPass / HandlePacket); it takes
// no locks. Console lines are flushed as they are written.
#pragma once

#include <cstdint>
#include <ostream>

#include "net/transport.h"
#include "protocol/messages.h"
#include "server/link.h"
#include "server/player_slots.h"

namespace orv::server {

constexpr std::uint16_t kDefaultListenPort = 7777;
constexpr int kPassWaitMs = 5;            // longest idle wait of one pass
constexpr int kMaxPacketsPerPass = 4096;  // bounds a pass so a stop request is seen under flood

struct ServerSettings {
  std::uint16_t listenPort = kDefaultListenPort;
  int maxPlayers = kMaxPlayers;  // slots and transport connections, 1 to kMaxPlayers
};

// Sets the peer's connection limits and binds it on settings.listenPort on all
// interfaces. False when the port cannot be bound.
bool StartPeer(net::Peer& peer, const ServerSettings& settings);

// The three lines every start writes, before anything else.
void WriteStartupLines(std::ostream& console, const ServerSettings& settings);

class Server {
 public:
  // maxPlayers is clamped to [1, kMaxPlayers].
  Server(Link& link, std::ostream& console, int maxPlayers);

  // Handles every packet that waits, in arrival order (at most
  // kMaxPacketsPerPass), flushes what that sent, then waits up to waitMs for
  // the next one. Returns the
  // number of packets handled.
  int RunPass(int waitMs);

  // Acts on one received packet: a message or a transport event.
  void HandlePacket(const net::Packet& packet);

  const SlotTable& slots() const { return slots_; }

 private:
  void HandleEvent(const net::Packet& packet);
  void OnConnect(const net::Address& from);
  void OnName(int id, const char* name);
  void OnRelay(int id, const protocol::Text& text);
  void OnChat(int id, const protocol::Text& text);
  void Depart(int id);
  void SendToPlayers(const protocol::Message& message, int except);
  void WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

  Link& link_;
  std::ostream& console_;
  SlotTable slots_;
};

}  // namespace orv::server
