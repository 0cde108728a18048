// The seam between the server and the game modes (server scripts).
//
// The server calls a GameModes on its own thread, in the middle of its
// handlers, with the world as it stands: after it has checked and taken a
// player's message, before it relays a chat line. The game modes answer
// through ServerActions, which the server implements. An action may be asked
// for from inside any of these calls (a join handler that kicks, a chat
// handler that renames); the server re-reads its slots after every call, so
// a player that an action removed is never used again in the same handler.
//
// Text: names and chat lines cross this seam as UTF-8. The server converts
// the game's text (Windows-1251) to UTF-8 before it calls in, and what the
// game modes send back to the game's text before it reaches a client (a
// character without a byte there becomes '?').
//
// Without a GameModes (no --scripts) the server behaves exactly as before: a
// line beginning with '/' is chat like any other.
//
// Ownership: the server borrows its GameModes, and the GameModes borrows the
// server's ServerActions; the owner (orvaned's main) makes both outlive the
// other's use. Threading: the server's loop thread only.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "net/line_throttle.h"  // net::Millis

namespace orv::server {

// Why a player left, as game modes hear it.
enum class LeaveReason { kLeft, kLost, kKicked, kBanned, kShutdown };
// "left", "lost", "kicked", "banned", "shutdown": as scripts read them.
constexpr const char* LeaveReasonName(LeaveReason why) {
  switch (why) {
    case LeaveReason::kLeft: return "left";
    case LeaveReason::kLost: return "lost";
    case LeaveReason::kKicked: return "kicked";
    case LeaveReason::kBanned: return "banned";
    case LeaveReason::kShutdown: return "shutdown";
  }
  return "left";
}

// What the chat handlers decided about one line.
struct ChatVerdict {
  bool relay = true;  // false: nobody sees it
  std::string text;   // UTF-8; what is relayed when `relay`
};

// One player (or server-controlled character) as the game modes see it.
struct PlayerView {
  int id = -1;
  std::string name;         // UTF-8; empty until the player has named itself
  std::string address;      // "a.b.c.d:port"; "bot" for a server-controlled character
  bool bot = false;
  bool named = false;
  float x = 0, y = 0, z = 0;  // the newest position taken ("move" or "pos"); 0 0 0 before any
  bool hasPosition = false;
  bool onFoot = true;        // the newest "move"'s flag
  bool ducking = false;      // the newest "duck"
  std::int64_t connectedAtMs = 0;  // on the server's clock
  int roundTripMs = -1;            // -1: unknown (and for bots)
  // The extension's features the player's client took ("car", "screen":
  // protocol/extension.h); empty for a client that follows the base
  // protocol only, and for bots.
  std::vector<std::string> features;
};

// What game modes can ask of the server. Every call names the player by id;
// an id that is not in use (or, for the Bot* calls, not a bot) is refused
// with false / -1 and nothing happens.
class ServerActions {
 public:
  virtual ~ServerActions() = default;

  // The server's clock, in milliseconds (the one given to the server).
  virtual net::Millis Now() const = 0;
  // Every slot in use, by id.
  virtual std::vector<PlayerView> Players() const = 0;
  // One slot in use; false when `id` is not.
  virtual bool Player(int id, PlayerView* view) const = 0;
  // The most players (slots) the server has.
  virtual int MaxPlayers() const = 0;

  // A chat line "FROM: TEXT" to one player / to every named player / to the
  // players listed. `from` empty: the server's own name ("Server").
  virtual bool SendChat(int id, const std::string& text, const std::string& from) = 0;
  virtual void SendChatToAll(const std::string& text, const std::string& from) = 0;
  virtual void SendChatTo(const std::vector<int>& ids, const std::string& text, const std::string& from) = 0;

  // The console's own paths, logged the same way; `by` names who asked
  // ("mode race") in the console line and the moderation log.
  virtual bool Kick(int id, const std::string& reason, const std::string& by) = 0;
  virtual bool Ban(int id, const std::string& reason, const std::string& by) = 0;
  // Gives the player a new name, made unique as a "name" message's is; every
  // client hears it as when the player names itself again. The name given
  // (after control bytes and uniqueness) comes back in `given`.
  virtual bool Rename(int id, const std::string& name, std::string* given) = 0;

  // A line on the server's console (the caller tags it) / an entry in the
  // moderation log, when there is one.
  virtual void ConsoleLine(const std::string& line) = 0;
  virtual void Record(const std::string& entry) = 0;

  // Server-controlled characters: every client sees one as a player (a join
  // with its name, its moves, ducks and jumps, a leave). It takes a slot like
  // a player and counts against the maximum; -1 when the server is full.
  virtual int AddBot(const std::string& name) = 0;
  virtual bool MoveBot(int id, float x, float y, float z, bool onFoot) = 0;
  virtual bool BotDuck(int id, bool ducking) = 0;
  virtual bool BotJump(int id) = 0;
  virtual bool RemoveBot(int id) = 0;

  // Sends the extension's message "ok ext FEATURE BODY" to a player whose
  // client took FEATURE (PlayerView::features); false, and nothing sent, for
  // any other player, a feature the server does not know, or a body with a
  // control byte or too long for one message (never cut).
  virtual bool SendExtension(int id, const std::string& feature, const std::string& body) = 0;
};

// A game mode as the operators' panel shows it.
struct ModeState {
  std::string name;
  std::string error;  // why it is not loaded, or its newest error; empty: none
};

// An area of a game mode as the operators' panel shows it.
struct AreaState {
  std::string mode;
  std::string name;  // the area's id in its mode
  std::string kind;  // "sphere", "box", "around" (a sphere that follows a player)
  float x = 0, y = 0, z = 0;  // the centre (a box's too)
  float radius = 0;           // sphere, around
  float lowX = 0, lowY = 0, lowZ = 0, highX = 0, highY = 0, highZ = 0;  // box: its corners
  int follows = -1;           // around: the player's id
};

// What the server tells the game modes. Implemented by the script host.
class GameModes {
 public:
  virtual ~GameModes() = default;

  // The server is ready; `actions` lives as long as the server.
  virtual void Attach(ServerActions* actions) = 0;

  // A connection took slot `id` (no name yet).
  virtual void Connected(int id) = 0;
  // The player named itself: `first` for its first name (its join), else a
  // rename, with the name it had before.
  virtual void Named(int id, bool first, const std::string& before) = 0;
  // The slot is still readable during the call; it is free right after.
  virtual void Left(int id, LeaveReason why) = 0;

  // A chat line that does not begin with '/', after the chat limit took it.
  virtual ChatVerdict Chat(int id, const std::string& text) = 0;
  // A line beginning with '/' (the whole line, with its '/'), after the chat
  // limit took it. It is never relayed and never written out by the server;
  // the game modes answer its sender (an unknown command included).
  virtual void Command(int id, const std::string& line) = 0;

  // A relayed message the server took (and relayed): its kind's fields.
  virtual void Moved(int id, float x, float y, float z, bool onFoot) = 0;
  virtual void Placed(int id, float x, float y, float z) = 0;
  virtual void Ducked(int id, bool ducking) = 0;
  virtual void Jumped(int id) = 0;

  // Runs what is due at `now` (timers, bots' paths, names held for accounts).
  virtual void RunTimed(net::Millis now) = 0;
  // When RunTimed is next due, or -1 for nothing pending.
  virtual net::Millis NextDue() const = 0;

  // The console's "scripts", "reload MODE", "reload-scripts": true when
  // `line` was one of them (its answer is written to `out`).
  virtual bool RunConsoleCommand(const std::string& line, std::ostream& out) = 0;
  // Every mode again (SIGHUP, "reload-scripts").
  virtual void ReloadAll(std::ostream& out) = 0;
  // Every game mode and its newest fault, for the operators' panel.
  virtual std::vector<ModeState> States() const { return {}; }
  // Every area of every running game mode, for the operators' panel.
  virtual std::vector<AreaState> Areas() const { return {}; }
  // The server is about to close every connection: each mode hears every
  // player leave (kShutdown) and then "stop".
  virtual void ShuttingDown() = 0;
};

}  // namespace orv::server
