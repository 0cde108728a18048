// The receive path without the socket: one received payload, recognised by
// the protocol module, applied to the client's records. The receive thread
// calls it for every packet it takes; a fuzz target may drive it directly.
//
// What each message does: the hand-shake answers go back to the packet's
// sender; "connect %d %s" stores the name and queues a join; "move" queues a
// move target, "pos", "duck", "jump" and "disconnect %d" their events; ids
// outside the table change nothing; "disconnect 999" ends our own
// multiplayer mode; "ok" and transport events other than 14 and 15 are
// dropped; everything else is a chat line.
//
// Threading: the receive thread (or a test); the targets guard themselves.
#pragma once

#include <cstddef>
#include <functional>

#include "client/chat.h"
#include "client/client_state.h"
#include "client/remote_players.h"
#include "net/transport.h"
#include "protocol/messages.h"

namespace orv::client {

// The receive thread's three status lines.
constexpr char kStatusConnected[] = "MP Connected\n";
constexpr char kStatusAccepted[] = "MultiPlayer start ACCEPTED\n";
constexpr char kStatusCannotConnect[] = "Can't connect to server";

struct ReceiveTargets {
  ClientState& state;
  EventQueue& events;
  RemotePlayers& players;
  ChatHistory& chat;
  // Sends a hand-shake answer to the packet's sender.
  std::function<void(const protocol::Message& message, const net::Address& to)> reply;
  // Shows one status line (standard output and the log in the game).
  std::function<void(const char* line)> status;
  // Told the server's address when the transport's acceptance names it.
  std::function<void(const net::Address& server)> serverFound;
};

void ApplyReceived(const void* data, std::size_t length, const net::Address& from, ReceiveTargets& targets);

}  // namespace orv::client
