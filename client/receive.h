// The receive path without the socket: one received payload, recognised by
// the protocol module, applied to the client's records. The receive thread
// calls it for every packet it takes; a fuzz target may drive it directly.
//
// What each message does: the hand-shake answers go back to the packet's
// sender; "connect %d %s" stores the name and queues a join; "move" queues a
// move target, "pos", "duck", "jump" and "disconnect %d" their events (a
// join and a leave also forget the id's car pose, RemotePlayers::Poses); ids
// outside the table change nothing, positions that are not finite are
// dropped and others are kept within the world's box; "disconnect 999", the
// server's closing of the connection and its loss end our own multiplayer
// mode (the script loop then deletes the characters and says why, with the
// server's own line when one came just before: a refusal, a ban, a kick or a
// shutdown tells its reason that way); "Can't
// connect to server" is shown on screen too; "ok" and other transport events
// are dropped; the server's extension offer ("ok ext 1 ...", protocol/
// extension.h) is answered once per connection with the features we take,
// a message of a feature we took goes to featureMessage, and every other
// text beginning with "ok " is dropped, as a base client drops it; everything
// else is a chat line.
//
// Threading: the receive thread (or a test); the targets guard themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "client/chat.h"
#include "client/client_state.h"
#include "client/clock.h"
#include "client/event_queue.h"
#include "client/remote_players.h"
#include "net/rate_limit.h"
#include "net/transport.h"
#include "protocol/extension.h"
#include "protocol/messages.h"

namespace orv::client {

// The receive thread's three status lines.
constexpr char kStatusConnected[] = "MP Connected\n";
constexpr char kStatusAccepted[] = "MultiPlayer start ACCEPTED\n";
constexpr char kStatusCannotConnect[] = "Can't connect to server";
// The lines, on screen and in the log, when the network ends multiplayer mode.
constexpr char kEndedByServer[] = "The server ended multiplayer mode: F1 joins again";
constexpr char kClosedByServer[] = "The server closed the connection: F1 joins again";
constexpr char kConnectionLost[] = "Connection to the server lost: F1 joins again";
// The server's own chat lines begin with this (no player may take its name).
constexpr char kServerLinePrefix[] = "Server: ";
// A server line that came at most this long before the end of the mode is
// its reason: the server sends it right before it closes or kicks, while a
// lost connection takes seconds of silence to be noticed.
constexpr std::uint64_t kEndReasonWindowUs = 2000 * 1000;

// What we take of the extension when a server offers it.
constexpr protocol::FeatureSet kClientFeatures = protocol::FeatureSet::All();

// The game world lies well within this box (world units). A remote position
// beyond it is moved to its edge: the game's physics and streaming were never
// meant for places like 1e+30. The box leaves the whole map and the sky above
// it to the players.
constexpr float kWorldLimitXY = 5000.0f;
constexpr float kWorldLowZ = -500.0f;
constexpr float kWorldHighZ = 5000.0f;

struct ReceiveTargets {
  using ReplyFn = std::function<void(const protocol::Message& message, const net::Address& to)>;
  using StatusFn = std::function<void(const char* line)>;
  using ServerFoundFn = std::function<void(const net::Address& server)>;
  using FeatureMessageFn = std::function<void(protocol::Feature feature, const std::string& body)>;
  ReceiveTargets(ClientState& s, EventQueue& e, RemotePlayers& p, ChatHistory& c, ReplyFn r, StatusFn st,
                 ServerFoundFn found)
      : state(s), events(e), players(p), chat(c), reply(std::move(r)), status(std::move(st)),
        serverFound(std::move(found)) {}

  ClientState& state;
  EventQueue& events;
  RemotePlayers& players;
  ChatHistory& chat;
  // Sends a hand-shake answer to the packet's sender.
  ReplyFn reply;
  // Shows one status line (standard output and the log in the game).
  StatusFn status;
  // Told the server's address when the transport's acceptance names it.
  ServerFoundFn serverFound;
  // Once the connection has ended the mode, later ends of it say nothing more.
  bool modeEnded = false;
  // The server's extension offer was answered on this connection: a later
  // one is not (the take goes once per connection).
  bool answeredOffer = false;
  // Gets the body of each "ok ext FEATURE BODY" for a feature we took; null:
  // such messages are dropped like any other "ok" text.
  FeatureMessageFn featureMessage;
  // The newest of the server's own lines on this connection, and when it came
  // (by `clock`); empty while none has.
  std::string serverLine;
  std::uint64_t serverLineUs = 0;
  // Lines about refused input from the server: a few a second at most, by
  // this clock.
  net::LineThrottle rejectLines;
  Clock clock = SteadyClock();
};

void ApplyReceived(const void* data, std::size_t length, const net::Address& from, ReceiveTargets& targets);

}  // namespace orv::client
