// The game server's logic: start-up, the slot table, and the handling of every
// packet that reaches it (hand-shake, relays, chat, departures), with the
// guards a public server needs: connections that do not join in time are
// dropped, names are printable and unique, chat and moves are rate limited,
// and console lines caused by remote input are limited per kind. What it does
// with a message follows its kind's row (protocol/kinds.h): the relayed kinds
// go on as the row says; the others have a handler in Dispatch. Every message
// is sent through the link (net/link.h) with the delivery its kind asks for.
//
// Ownership: Server borrows its link and console stream; both must outlive it.
// Threading: a Server is driven by one thread (RunPass / HandlePacket); it takes
// no locks but the scoped one of the ban list's reload hand-over (BanList).
// Console lines are flushed as they are written.
// Time: every timed rule reads the clock given at construction, so a test
// can step time instead of waiting for it.
//
// Game modes (server/game_modes.h), when given, hear of joins, names, chat,
// moves and departures as the handlers take them, and act through the
// ServerActions the server implements; without them nothing of this changes
// what the server sends or writes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/link.h"
#include "net/rate_limit.h"
#include "net/transport.h"
#include "protocol/car_pose.h"
#include "protocol/delivery.h"
#include "protocol/extension.h"
#include "protocol/messages.h"
#include "server/game_modes.h"
#include "server/near_relay.h"
#include "server/panel_desk.h"
#include "server/player_slots.h"
#include "server/utc_time.h"

namespace orv::server {

constexpr std::uint16_t kDefaultListenPort = 7777;
constexpr int kPassWaitMs = 5;            // longest idle wait of one pass in the tests' harness
constexpr int kIdlePassWaitMs = 100;      // orvaned's: bounds how late the timed rules run
constexpr int kMaxPacketsPerPass = 4096;  // bounds a pass so a stop request is seen under flood

constexpr net::Millis kHandshakeTimeoutMs = 10000;  // from connection to "name"
constexpr int kMaxJoiningPerHost = 4;       // connections of one IP that have not joined yet
constexpr int kSpareConnections = 4;        // transport places beyond the slots, to tell a newcomer it is full
constexpr int kDefaultChatBurst = 10;       // chat lines a player may send at once...
constexpr int kDefaultChatPerSecond = 2;    // ...then this many a second
constexpr int kMoveBurst = 500;             // a backlog after a stall of the server is no flood
constexpr int kMovesPerSecond = 250;        // beyond this a client's moves are dropped
constexpr net::Millis kSettleAfterMs = 250;  // a player silent this long has stopped moving
// A player's car poses reach the others at most this often (4 a second, twice
// what our client sends); a newer one waits, and the newest goes when due.
constexpr net::Millis kCarPoseIntervalMs = 250;
constexpr std::size_t kChatTailLines = 100;   // chat lines kept for the operators' panel
constexpr char kPanelName[] = "panel";      // who acted, in console lines and the log, for the panel's actions
constexpr char kOperatorName[] = "Server";   // the sender of the operator's chat lines
constexpr char kDefaultServerName[] = "ORVANE server";
constexpr char kDefaultStatusBind[] = "127.0.0.1";  // the status page is for this machine unless asked

struct ServerSettings {
  std::uint16_t listenPort = kDefaultListenPort;
  std::uint32_t bindHost = 0;    // IPv4 address in network byte order; 0: all interfaces
  bool timestamps = false;       // every console line starts with the local time
  bool waitForPort = false;      // a port in use is waited for instead of ending the process
  int maxPlayers = kMaxPlayers;  // slots and transport connections, 1 to kMostPlayers
  int chatBurst = kDefaultChatBurst;          // 0: chat is not limited
  int chatPerSecond = kDefaultChatPerSecond;
  std::string serverName = kDefaultServerName;  // what the query and the status page call the server
  std::uint16_t statusPort = 0;                 // HTTP status page; 0: none
  std::string statusBind = kDefaultStatusBind;  // its IPv4 address, dotted
  // The operators' panel on the status port (server/panel_access.h). Secrets:
  // never written anywhere. Empty look token: looking from this machine only;
  // empty admin token: no acting.
  std::string panelToken;
  std::string panelAdminToken;
  float nearDistance = 0;  // world units; above 0 turns on the distance relay (server/near_relay.h)
  std::string banFile;  // the ban list's file; ParseOptions puts the default in
  std::string logFile;  // the moderation log; empty: none
  std::string scriptsFolder;  // game modes, a folder each; empty: none
  std::string dataFolder;     // the game modes' databases; ParseOptions fills it in when scriptsFolder is set
  // Each joining player is offered the extension ("ok ext ...", protocol/extension.h),
  // which only our own clients answer. Off: the server is the base protocol's
  // to the byte, a typed "ext 1 car" included (chat).
  bool offerExtension = true;
};

// What the server offers of the extension: every feature it knows.
constexpr protocol::FeatureSet kServerFeatures = protocol::FeatureSet::All();

class BanList;
class ModerationLog;

// What moderation uses beyond the game, all borrowed and optional: the ban
// list, checked at the door and changed by the console; the moderation log;
// the wall clock their time stamps come from.
struct Moderation {
  BanList* bans = nullptr;
  ModerationLog* log = nullptr;
  std::function<UnixSeconds()> wallNow = UnixNow;
};

// Milliseconds on a monotonic clock.
using NowFunction = std::function<net::Millis()>;
net::Millis SteadyNowMs();

// What the server asks of its transport: its connections (the slots and
// kSpareConnections more), how many of them one address may hold before they
// join, and that a player's waiting moves merge to the newest.
struct TransportLimits {
  int connections = 0;
  int maxUnconfirmedPerHost = 0;
  bool mergeWaitingUnreliable = false;
};
TransportLimits TransportLimitsFor(const ServerSettings& settings);

// Sets the peer's TransportLimitsFor(settings) and binds it on
// settings.listenPort at settings.bindHost. False when the port cannot be
// bound.
bool StartPeer(net::Peer& peer, const ServerSettings& settings);

// Message counts by kind: one per message kind (protocol/kinds.h, in its
// order), then one for the transport's own events.
constexpr std::size_t kCountedKinds = protocol::kMessageKinds + 1;
constexpr std::size_t kTransportEventCount = protocol::kMessageKinds;  // the index of the events' count
using KindCounts = std::array<std::int64_t, kCountedKinds>;
// The index of a kind's count; every transport event counts as one kind.
constexpr std::size_t CountIndex(protocol::Kind kind) {
  return protocol::HasRow(kind) ? static_cast<std::size_t>(kind) : kTransportEventCount;
}

// The three lines every start writes, before anything else.
void WriteStartupLines(std::ostream& console, const ServerSettings& settings);

// An operator's own text (a typed argument, a ban's reason, a line of the
// ban file) for the console and the moderation log: UTF-8 as typed, with
// control characters and broken bytes as "\xNN" (protocol::ShownOperatorText).
// The game's text, names and chat lines, goes through protocol::ShownGameText.
std::string Printable(const char* text);

// The game's text (a name, a chat line) as the game modes read it: UTF-8,
// with the bytes that stand for no printable character as U+FFFD.
std::string Utf8Of(const char* gameText);

// The chat line "Server: TEXT" for players, with the operator's UTF-8 text in
// the game's Windows-1251 (a character without a byte there becomes '?').
protocol::Message OperatorLine(const std::string& text);

class Server final : public ServerActions {
 public:
  // maxPlayers is clamped to [1, kMostPlayers]; default limits, steady clock.
  Server(net::Link& link, std::ostream& console, int maxPlayers);
  Server(net::Link& link, std::ostream& console, const ServerSettings& settings, NowFunction now = SteadyNowMs);

  // Handles every packet that waits, in arrival order (at most
  // kMaxPacketsPerPass), runs the timed rules, flushes what that sent, then
  // waits up to waitMs for the next packet. Returns the number of packets
  // handled.
  int RunPass(int waitMs);

  // Acts on one received packet: a message or a transport event.
  void HandlePacket(const net::Packet& packet);

  const SlotTable& slots() const { return slots_; }
  // When the player in slot `id` took it, on the server's clock.
  net::Millis ConnectedAt(int id) const { return players_[static_cast<std::size_t>(id)].connectedAt; }

  // What the server refused, held back, received and sent since it started,
  // for monitoring.
  struct Counters {
    std::int64_t refusedConnections = 0;  // a full server, too many joining from one address
    std::int64_t droppedLines = 0;        // console lines held back by their limits
    KindCounts received{};                // packets as the dispatch recognised them
    KindCounts sent{};                    // messages, once per recipient
  };
  const Counters& counters() const { return counters_; }

  // True when the player in slot `id` took `feature` of the extension on its
  // current join; false for a slot not in use, a bot, or a client that did
  // not take it (every client that follows the base protocol only).
  bool PlayerHasFeature(int id, protocol::Feature feature) const;
  // Sends "ok ext FEATURE BODY" to the player in slot `id` when it took
  // `feature`; false (nothing sent) otherwise, or when the body is refused
  // (protocol::MakeFeatureMessage: a control byte, too long).
  bool SendExtension(int id, protocol::Feature feature, const std::string& body);
  // The newest car pose the player in slot `id` sent ("ext car HEADING
  // MODEL") on its current join; false (and *pose untouched) for none, a slot
  // not in use, or a bot.
  bool CarPoseOf(int id, protocol::CarPose* pose) const;

  // True while the connection from `address` is one the server admitted (its
  // transport reported it) and has not closed or seen go. Every slot in use
  // belongs to such a connection.
  bool IsOpen(const net::Address& address) const;

  // Runs one operator command (a line from the console, without its line end)
  // and writes its answer to the console: "players", "kick ID [REASON]", "say TEXT",
  // "ban ID [REASON]", "ban ADDRESS [REASON]", "unban ADDRESS", "bans",
  // "reload", "quit"; with game modes, the lines they take ("scripts",
  // "reload MODE", "reload-scripts") go to them first, but for a plain
  // "reload". Anything else gets the one-line help. False on "quit".
  bool RunCommand(const std::string& line);

  // Runs one of the operators' panel's requests through the console's own
  // paths (its console lines and log entries, "by panel"), answering with
  // what the console printed; 404 for a player or ban that is not there,
  // 400 for a request the console would refuse.
  PanelAnswer RunPanelAction(const PanelAction& action);

  // The newest chat lines as the console showed them ("NAME: TEXT", UTF-8),
  // oldest first, at most kChatTailLines.
  struct ChatEntry {
    std::int64_t atMs = 0;  // wall clock, milliseconds since 1970
    std::string line;
  };
  const std::deque<ChatEntry>& RecentChat() const { return recentChat_; }
  // The game modes; null: none.
  const GameModes* modes() const { return modes_; }
  // The ban list in force; null: bans are off.
  const BanList* bans() const { return moderation_.bans; }

  // Both must outlive the server; may be set once before the first pass.
  void SetModeration(const Moderation& moderation) { moderation_ = moderation; }
  // The game modes the server tells of what happens (null: none); they must
  // outlive the server. May be set once before the first pass; attaches them
  // to this server.
  void SetGameModes(GameModes* modes);
  // Loads every game mode again (SIGHUP); nothing without game modes.
  void ReloadGameModes();
  // Reopens the moderation log and reads the ban file again ("reload",
  // SIGHUP). The file is read beside the loop: passes go on with the bans in
  // force, and the first pass after the reading takes the new list and says
  // on the console what it found.
  void Reload();
  // Tells the game modes, then every player that the server is shutting down,
  // and closes every connection gracefully, so clients see the leave at once.
  // The caller gives the transport a moment to send it before the process
  // ends. The game modes hear nothing more after it.
  void Shutdown();

  // ServerActions, for the game modes (see server/game_modes.h). Beyond its
  // contract: a chat line's `from` is the game's one word, so its blanks
  // become '_' and its control characters '?'; a bot hears nothing (SendChat
  // to one is false) and cannot be banned (it has no address), while Kick and
  // RemoveBot remove it; Rename refuses a player that has not named itself
  // yet. A bot's moves, ducks and jumps are relayed as a player's would be
  // (the distance relay included) but not told back to the game modes, who
  // asked for them. A bot takes its slot as a connection does: the game modes
  // hear Connected, then Named (first), and Left (kLeft) when it is removed.
  // A slot whose departure the game modes are hearing (Left) is refused and
  // left out of Players(), though Player() still reads it. A "name" that
  // leaves the name as it was is not told as a rename.
  net::Millis Now() const override { return now_(); }
  std::vector<PlayerView> Players() const override;
  bool Player(int id, PlayerView* view) const override;
  int MaxPlayers() const override { return slots_.size(); }
  bool SendChat(int id, const std::string& text, const std::string& from) override;
  void SendChatToAll(const std::string& text, const std::string& from) override;
  void SendChatTo(const std::vector<int>& ids, const std::string& text, const std::string& from) override;
  bool Kick(int id, const std::string& reason, const std::string& by) override;
  bool Ban(int id, const std::string& reason, const std::string& by) override;
  bool Rename(int id, const std::string& name, std::string* given) override;
  void ConsoleLine(const std::string& line) override;
  void Record(const std::string& entry) override;
  int AddBot(const std::string& name) override;
  bool MoveBot(int id, float x, float y, float z, bool onFoot) override;
  bool BotDuck(int id, bool ducking) override;
  bool BotJump(int id) override;
  bool RemoveBot(int id) override;
  bool SendExtension(int id, const std::string& feature, const std::string& body) override;

 private:
  // A player's car poses: the newest it sent, and the newest the others
  // were sent (they are owed the newest while the two differ).
  struct CarPoses {
    bool any = false;  // a pose has come on this join
    protocol::CarPose newest;
    bool relayedAny = false;
    protocol::CarPose relayed;
    net::Millis relayedAt = 0;
    bool Owed() const { return any && (!relayedAny || relayed != newest); }
  };
  // What the server keeps about a player beyond its slot.
  struct PlayerState {
    net::TokenBucket chat;
    net::TokenBucket moves;
    protocol::Message newestPlace;  // the newest relay of the player's position ("move" or "pos"); length 0: none
    net::Millis newestAt = 0;
    bool unsettled = false;  // newestPlace not yet sent reliably
    net::Millis connectedAt = 0;
    // What the game modes read of the player: the newest position, whatever
    // the relays did with it, and the newest "move" and "duck" flags.
    float x = 0, y = 0, z = 0;
    bool hasPosition = false;
    bool onFoot = true;
    bool ducking = false;
    // Which holder of the slot this is (1 up, never reused): a call into the
    // game modes may free the slot and give it to someone else.
    std::uint64_t holder = 0;
    bool leaving = false;  // the game modes are hearing of its departure
    // The extension on this join: offered after its first "name", answered
    // by at most one take, and the features taken of those offered.
    bool offered = false;
    bool answered = false;
    protocol::FeatureSet features = protocol::FeatureSet();
    CarPoses car = CarPoses();
  };
  // A connection that has not completed the hand-shake yet.
  struct Joining {
    net::Address address;
    net::Millis since = 0;
    // The transport counts only connections it has not been told joined: one
    // that joined and then said "disconnect" is not counted against its host.
    bool confirmed = false;
  };
  static constexpr int kNoExcept = -1;                  // SendToPlayers: nobody is left out
  // Kinds of console line that remote input can cause.
  enum class Noise { kNoSlot, kTooLong, kFull, kJoining, kChat, kMoves, kChatShown, kBanned, kCount };

  void HandleEvent(const net::Packet& packet);
  void OnIncoming(const net::Address& from);
  void OnConnect(const net::Address& from);
  void RefuseFull(const net::Address& from);
  void SayAndClose(const net::Address& to, const std::string& line);
  void Dispatch(int id, const protocol::Text& text, const protocol::ParsedAtServer& parsed);
  void TakeSlot(int id, const net::Address& address, bool bot);
  void OnName(int id, const protocol::ParsedAtServer& parsed);
  // What a "name" does and a rename by the game modes too; false when the
  // name stays as it was.
  bool StoreName(int id, const char* wanted, bool fromPlayer);
  void OnLeave(int id, const protocol::ParsedAtServer& parsed);
  // What a text from `from` is: the extension only from a sender that may
  // speak it, chat as it always was from anyone else.
  protocol::Kind KindFrom(const net::Address& from, const char* text, protocol::Kind parsed) const;
  void OnExtension(int id, const protocol::Text& text);
  void OnTake(int id, const protocol::Text& text);
  void OnCarPose(int id, const std::string& body);
  // Sends the player's newest pose to every other taker of "car" when they
  // are owed it and its interval allows; otherwise it waits for RelayCarPoses.
  void RelayCarPose(int id, net::Millis now);
  void RelayCarPoses();
  net::Millis NextCarPoseDue() const;
  void IntroduceCarPoses(int newcomer);
  // A freed slot owes the others nothing: no settling move, no waiting pose.
  void FreeSlot(int id);
  void SendToTakers(const protocol::Message& message, protocol::Feature feature, int except);
  void OnRelay(int id, const protocol::Text& text, const protocol::ParsedAtServer& parsed);
  void Relay(int id, const protocol::Message& relay, const protocol::ParsedAtServer& parsed, net::Millis now);
  void NoteRelayed(int id, const protocol::ParsedAtServer& parsed);
  void TellRelayed(int id, const protocol::ParsedAtServer& parsed);
  void KeepNewestPlace(int id, const protocol::Message& relay, net::Millis now);
  bool TakeStream(int id, net::Millis now);
  void IntroducePositions(int newcomer);
  void OnChat(int id, const protocol::Text& text);
  void OnCommand(int id, const protocol::Text& clean);
  void OnModeratedChat(int id, const protocol::Text& clean);
  void ShowChat(int id, const std::string& name, const char* gameText, const std::string& note);
  // A player's departure, in one place: its console line and log entry, the
  // game modes' Left, then the slot freed and the others told.
  void Depart(int id, LeaveReason why, const std::string& reason = "", const std::string& by = "");
  void ListPlayers();
  void KickCommand(const std::string& argument);
  // A kick with the operator's (or a game mode's) reason, said to the player.
  void KickWithReason(int id, const std::string& reason, const std::string& by);
  void KickPlayer(int id, const std::string& line, const std::string& reason, LeaveReason why = LeaveReason::kKicked,
                  const std::string& by = "");
  void Say(const std::string& text, const std::string& by = "");
  void BanCommand(const std::string& argument);
  void BanPlayer(int id, const net::Address& address, const std::string& reason, const std::string& by);
  void UnbanCommand(const std::string& argument, const std::string& by = "");
  PanelAnswer RunPanel(const PanelAction& action);
  PanelAnswer PanelBan(const PanelAction& action);
  PanelAnswer PanelMessage(const PanelAction& action);
  PanelAnswer PanelReload(const PanelAction& action);
  // Slot `id` in use by a player not leaving.
  bool PanelTarget(int id) const;
  void RememberChat(const std::string& line);
  void ListBans();
  bool RefuseBanned(const net::Address& from);
  void TakeReloadedBans();
  void WriteLog(const std::string& entry);
  std::string Describe(int id) const;
  // True while slot `id` is held by a connected player who may be sent to.
  bool Hears(int id) const;
  // A slot the game modes may act on: in use and not leaving (and, for
  // `botOnly`, a bot's).
  bool Actionable(int id, bool botOnly = false) const;
  // Which holder has slot `id` now (0: none): compared across a call into the
  // game modes, it tells whether the player is still the one it was.
  std::uint64_t HolderOf(int id) const;
  PlayerView ViewOf(int id) const;
  void SendChatToMany(const std::vector<int>& ids, const std::string& text, const std::string& from);
  void RunTimedRules();
  int WaitBeforeNextDue(int waitMs) const;
  void DropLateJoiners();
  void SettleMoves();
  void ReportHeldBack();
  void ReportHeldBack(Noise kind);
  void StartJoining(const net::Address& address, bool confirmed = false);
  void StopJoining(const net::Address& address);
  // Ends a connection the server itself gives up on: its place (if any) is
  // freed at once, its joining deadline forgotten, and later packets from it
  // are ignored. The caller has already told the others of a named player.
  void CloseConnection(const net::Address& address, bool drop);
  void ForgetConnection(const net::Address& address);
  void UniqueName(int id, char (&name)[protocol::kNameFieldSize]) const;
  // Tells the game modes that the player in slot `id` leaves (the slot is
  // freed right after).
  void TellLeft(int id, LeaveReason why);
  bool Relayable(int id, const protocol::Text& text, const protocol::Message& relay);
  void Send(const protocol::Message& message, const net::Address& to,
            protocol::Urgency urgency = protocol::Urgency::kRoutine);
  void SendToPlayers(const protocol::Message& message, int except,
                     protocol::Urgency urgency = protocol::Urgency::kRoutine);
  void CountSent(const protocol::Message& message, std::size_t recipients);
  void WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteNoisy(Noise kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

  net::Link& link_;
  std::ostream& console_;
  ServerSettings settings_;
  NowFunction now_;
  SlotTable slots_;
  std::vector<PlayerState> players_;
  std::unique_ptr<NearRelay> near_;  // null: every relay goes to every player
  std::vector<Joining> joining_;
  std::unordered_set<std::uint64_t> open_;  // ConnectionKey of each connection admitted and not yet closed or gone
  net::LineThrottle noise_[static_cast<int>(Noise::kCount)];
  Moderation moderation_;
  GameModes* modes_ = nullptr;  // null: none, or the server has shut down
  std::uint64_t lastHolder_ = 0;
  bool sentUnflushed_ = false;
  std::vector<net::Address> recipients_;  // SendToPlayers' and the distance relay's list, kept to spare an allocation per relay
  Counters counters_;
  std::string* echo_ = nullptr;  // while set, every console line is copied here too (the panel's answer)
  std::deque<ChatEntry> recentChat_;
};

}  // namespace orv::server
