#include "server/server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/delivery.h"
#include "protocol/send.h"
#include "protocol/fields.h"
#include "protocol/game_text.h"
#include "server/ban_list.h"
#include "server/moderation_log.h"

namespace orv::server {
namespace {

// Room for any line: the longest is a chat line (255 bytes, and a 31-byte
// name) shown as UTF-8, where a byte of the game's text takes up to 4 bytes.
constexpr std::size_t kConsoleLineSize = 2048;
constexpr char kReplacementChar = '?';
constexpr net::Millis kMsPerSecond = 1000;

// What each kind of limited console line is about, for the count of the held-back ones.
constexpr const char* kNoiseNames[] = {
    "messages from connections without a player slot", "messages too long to relay",
    "connections refused on a full server",             "connections dropped before joining",
    "chat lines over the limit",                        "moves over the limit",
    "chat lines shown",                                 "connections from banned addresses",
};
constexpr char kShuttingDown[] = "the server is shutting down";

// What other players are shown from one player (a name, a chat line): a
// control byte would be refused by the transport when it leads a message, and
// elsewhere could drive a client's screen or terminal.
void ReplaceControlBytes(char* text) {
  for (; *text != '\0'; ++text) {
    if (protocol::IsControlByte(*text)) *text = kReplacementChar;
  }
}

constexpr char kCommandMark = '/';          // a chat line beginning with it is a command for the game modes
constexpr std::size_t kMaxShownCommandChars = 32;  // of a command's word on the console

// The command's word as the console may show it: the mark and the letters,
// digits, '_' and '-' after it, no more (what follows may be a password,
// even without a blank before it).
std::string CommandWord(const char* line) {
  std::string word(1, kCommandMark);
  for (const char* c = line + 1; *c != '\0' && word.size() <= kMaxShownCommandChars; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') break;
    word += *c;
  }
  return word;
}

std::uint64_t ConnectionKey(const net::Address& address) {
  return (static_cast<std::uint64_t>(address.host) << 16) | address.port;
}

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

}  // namespace

net::Millis SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TransportLimits TransportLimitsFor(const ServerSettings& settings) {
  TransportLimits limits;
  // Spare places let a newcomer to a full server connect and be told so,
  // instead of hearing nothing until its attempts run out.
  limits.connections = settings.maxPlayers + kSpareConnections;
  limits.maxUnconfirmedPerHost = kMaxJoiningPerHost;
  // Behind on its work, the server takes a player's newest move, not every stale one.
  limits.mergeWaitingUnreliable = true;
  return limits;
}

bool StartPeer(net::Peer& peer, const ServerSettings& settings) {
  const TransportLimits limits = TransportLimitsFor(settings);
  peer.SetMaximumIncomingConnections(limits.connections);
  peer.SetMaximumUnconfirmedPerHost(limits.maxUnconfirmedPerHost);
  peer.SetMergeWaitingUnreliable(limits.mergeWaitingUnreliable);
  return peer.Startup(limits.connections, settings.listenPort, net::kServiceIntervalMs, settings.bindHost);
}

void WriteStartupLines(std::ostream& console, const ServerSettings& settings) {
  console << "ORVANE-MP v0.03\n"
          << "Server started at port " << settings.listenPort << "\n"
          << "Max players is " << settings.maxPlayers << "\n"
          << std::flush;
}

namespace {

// A console line longer than kConsoleLineSize is cut with "..." and keeps its
// line end, so the next line does not run on after it.
std::string FormatConsoleLine(const char* format, va_list args) {
  static constexpr char kCutMark[] = "...\n";
  char line[kConsoleLineSize];
  const int wanted = std::vsnprintf(line, sizeof line, format, args);
  if (wanted >= static_cast<int>(sizeof line)) {
    std::memcpy(line + sizeof line - sizeof kCutMark, kCutMark, sizeof kCutMark);
  }
  return line;
}

}  // namespace

std::string Printable(const char* text) { return protocol::ShownOperatorText(text); }

std::string Utf8Of(const char* gameText) { return protocol::Cp1251ToUtf8(gameText, protocol::Unprintable::kReplace); }

protocol::Message OperatorLine(const std::string& text) {
  return protocol::MakeChatRelay(kOperatorName, protocol::GameTextFromOperator(text).c_str());
}

namespace {
ServerSettings SettingsFor(int maxPlayers) {
  ServerSettings settings;
  settings.maxPlayers = maxPlayers;
  return settings;
}
}  // namespace

Server::Server(net::Link& link, std::ostream& console, int maxPlayers)
    : Server(link, console, SettingsFor(maxPlayers)) {}

Server::Server(net::Link& link, std::ostream& console, const ServerSettings& settings, NowFunction now)
    : link_(link),
      console_(console),
      settings_(settings),
      now_(std::move(now)),
      slots_(settings.maxPlayers),
      players_(static_cast<std::size_t>(slots_.size())) {
  if (settings_.nearDistance > 0) {
    near_ = std::make_unique<NearRelay>(
        slots_.size(), settings_.nearDistance, kSettleAfterMs,
        [this](const int* to, std::size_t count, const protocol::Message& message, const net::Delivery& delivery) {
          // A bot takes part in the relay's judgement of who is near whom,
          // but has nobody to send to.
          recipients_.clear();
          for (std::size_t i = 0; i < count; ++i) {
            if (Hears(to[i])) recipients_.push_back(slots_[to[i]].address);
          }
          if (recipients_.empty()) return;
          protocol::SendToMany(link_, message, recipients_.data(), recipients_.size(), delivery);
          CountSent(message, recipients_.size());
        });
  }
}

int Server::RunPass(int waitMs) {
  int handled = 0;
  while (handled < kMaxPacketsPerPass) {
    net::Packet* packet = link_.Receive();
    if (packet == nullptr) break;
    HandlePacket(*packet);
    link_.Release(packet);
    ++handled;
  }
  RunTimedRules();
  TakeReloadedBans();
  // One flush for the whole batch: relays leave at once, not at the
  // transport's next service, and a burst of them shares its datagrams.
  if (sentUnflushed_) {
    link_.Flush();
    sentUnflushed_ = false;
  }
  // A full pass means more may be waiting: come straight back for it.
  if (handled < kMaxPacketsPerPass) link_.WaitForPacket(WaitBeforeNextDue(waitMs));
  return handled;
}

// Every packet is counted by kind as it is recognised here, whatever
// becomes of it; an empty one reads as an empty chat line.
void Server::HandlePacket(const net::Packet& packet) {
  const net::Address& from = packet.systemAddress;
  if (protocol::IsTransportEvent(packet.data.data(), packet.length())) {
    ++counters_.received[kTransportEventCount];
    HandleEvent(packet);
    return;
  }
  const protocol::Text text = protocol::TextFromPayload(packet.data.data(), packet.length());
  protocol::ParsedAtServer parsed = protocol::ParseAtServer(text.text);
  parsed.kind = KindFrom(from, text.text, parsed.kind);
  ++counters_.received[CountIndex(parsed.kind)];
  if (packet.length() == 0) {
    WriteNoisy(Noise::kNoSlot, "Ignored empty packet from %s\n", from.ToString().c_str());
    return;
  }
  // Only a connection the server admitted and still keeps may take or use a
  // place: a "connect" queued behind its own connection's drop would seat a
  // player nobody can ever remove.
  if (!IsOpen(from)) {
    WriteNoisy(Noise::kNoSlot, "Ignored message from %s: its connection is not open\n", from.ToString().c_str());
    return;
  }
  if (parsed.kind == protocol::Kind::Connect) {
    OnConnect(from);
    return;
  }
  const int id = slots_.FindInUse(from);
  if (id < 0) {
    WriteNoisy(Noise::kNoSlot, "Ignored message from %s: it holds no player slot\n", from.ToString().c_str());
    return;
  }
  Dispatch(id, text, parsed);
}

// A player's message: the kinds the server passes on go by their row's relay
// (protocol/kinds.h); the kinds it acts on itself each have a handler here.
void Server::Dispatch(int id, const protocol::Text& text, const protocol::ParsedAtServer& parsed) {
  switch (protocol::RowOf(parsed.kind).relay) {
    case protocol::Relay::kToAll: OnChat(id, text); return;
    case protocol::Relay::kByPlace:
    case protocol::Relay::kToNear: OnRelay(id, text, parsed); return;
    case protocol::Relay::kNone: break;
  }
  if (parsed.kind == protocol::Kind::Ext) {
    OnExtension(id, text);
    return;
  }
  struct OwnHandler {
    protocol::Kind kind;
    void (Server::*handle)(int id, const protocol::ParsedAtServer& parsed);
  };
  static constexpr OwnHandler kOwnHandlers[] = {
      {protocol::Kind::Name, &Server::OnName},
      {protocol::Kind::Disconnect, &Server::OnLeave},
  };
  for (const OwnHandler& own : kOwnHandlers) {
    if (own.kind == parsed.kind) (this->*own.handle)(id, parsed);
  }
}

// Without the offer nobody may take it, and a feature's message counts only
// from a player who took the feature: from anyone else (a base client's
// player who typed it) the text is the chat line it always was.
protocol::Kind Server::KindFrom(const net::Address& from, const char* text, protocol::Kind parsed) const {
  if (parsed != protocol::Kind::Ext) return parsed;
  if (!settings_.offerExtension) return protocol::Kind::Chat;
  protocol::Feature feature;
  std::string body;
  if (!protocol::ReadClientFeatureMessage(text, &feature, &body)) return parsed;  // a take
  return PlayerHasFeature(slots_.FindInUse(from), feature) ? parsed : protocol::Kind::Chat;
}

// Nobody sees the extension's texts: whatever they say, they are never
// relayed as they came, answered with "ok", or written to the console or log.
// A body off its format is dropped without a word.
void Server::OnExtension(int id, const protocol::Text& text) {
  protocol::Feature feature;
  std::string body;
  if (!protocol::ReadClientFeatureMessage(text.text, &feature, &body)) {
    OnTake(id, text);
    return;
  }
  switch (feature) {
    case protocol::Feature::kCar: OnCarPose(id, body); return;
    case protocol::Feature::kScreen: return;  // the server's to send; a client has nothing to say in it
  }
}

// Our own client's answer to the offer. It is never chat: nobody sees it,
// whatever it says. Only the first take after the offer counts; one in a
// version this server does not speak takes nothing.
void Server::OnTake(int id, const protocol::Text& text) {
  PlayerState& player = players_[static_cast<std::size_t>(id)];
  if (!player.offered || player.answered) return;
  player.answered = true;
  protocol::ExtensionHello take;
  if (text.cut || !protocol::ReadTake(text.text, &take) || take.version != protocol::kExtensionVersion) return;
  player.features = take.features.And(kServerFeatures);
  if (player.features.Has(protocol::Feature::kCar)) IntroduceCarPoses(id);
}

// A pose the same as the one the others have goes nowhere (CarPoses::Owed).
void Server::OnCarPose(int id, const std::string& body) {
  protocol::CarPose pose;
  if (!protocol::ReadCarPoseBody(body, &pose)) return;
  CarPoses& car = players_[static_cast<std::size_t>(id)].car;
  car.newest = pose;
  car.any = true;
  RelayCarPose(id, now_());
}

// The relay is written from the values read, never the sender's text. A
// hostile client's flood costs the others at most one pose an interval, and
// the newest always reaches them, at the latest one interval after it came.
// Poses go to every taker, the distance relay on or not: a far player's car
// comes into view later showing the model it has, and a pose changes a few
// times a minute, not many times a second as a move does.
void Server::RelayCarPose(int id, net::Millis now) {
  CarPoses& car = players_[static_cast<std::size_t>(id)].car;
  if (!car.Owed() || (car.relayedAny && now - car.relayedAt < kCarPoseIntervalMs)) return;
  protocol::Message relay;
  if (protocol::MakeFeatureMessage(protocol::Feature::kCar, protocol::RelayedCarPoseBody(id, car.newest), &relay)) {
    SendToTakers(relay, protocol::Feature::kCar, id);
  }
  car.relayed = car.newest;
  car.relayedAny = true;
  car.relayedAt = now;
}

void Server::RelayCarPoses() {
  const net::Millis now = now_();
  for (int id = 0; id < slots_.size(); ++id) {
    if (slots_.InUse(id)) RelayCarPose(id, now);
  }
}

net::Millis Server::NextCarPoseDue() const {
  net::Millis due = -1;
  for (int id = 0; id < slots_.size(); ++id) {
    const CarPoses& car = players_[static_cast<std::size_t>(id)].car;
    if (!slots_.InUse(id) || !car.Owed()) continue;
    const net::Millis at = car.relayedAny ? car.relayedAt + kCarPoseIntervalMs : now_();
    if (due < 0 || at < due) due = at;
  }
  return due;
}

// A newcomer sees a parked car's model and heading at once, not when its
// driver next turns: the newest pose of every other named player, even one
// still waiting for its interval (it comes again then, the same).
void Server::IntroduceCarPoses(int newcomer) {
  for (int other = 0; other < slots_.size(); ++other) {
    const CarPoses& car = players_[static_cast<std::size_t>(other)].car;
    if (other == newcomer || !slots_.InUse(other) || slots_[other].name[0] == '\0' || !car.any) continue;
    SendExtension(newcomer, protocol::Feature::kCar, protocol::RelayedCarPoseBody(other, car.newest));
  }
}

bool Server::CarPoseOf(int id, protocol::CarPose* pose) const {
  if (id < 0 || id >= slots_.size() || !slots_.InUse(id)) return false;
  const CarPoses& car = players_[static_cast<std::size_t>(id)].car;
  if (!car.any) return false;
  *pose = car.newest;
  return true;
}

bool Server::PlayerHasFeature(int id, protocol::Feature feature) const {
  return id >= 0 && id < slots_.size() && Hears(id) && players_[static_cast<std::size_t>(id)].features.Has(feature);
}

bool Server::SendExtension(int id, protocol::Feature feature, const std::string& body) {
  protocol::Message message;
  if (!PlayerHasFeature(id, feature) || !protocol::MakeFeatureMessage(feature, body, &message)) return false;
  Send(message, slots_[id].address);
  return true;
}

void Server::OnLeave(int id, const protocol::ParsedAtServer&) {
  const net::Address address = slots_[id].address;
  Depart(id, LeaveReason::kLeft);
  // Out of the game, the connection must join again in time like a new one.
  StartJoining(address, /*confirmed=*/true);
}

// A connection that closes or breaks takes its player out of the game, just as
// "disconnect" does; otherwise the slot would stay taken by nobody for good.
void Server::HandleEvent(const net::Packet& packet) {
  const std::uint8_t id = packet.data[0];
  if (id == net::ID_NEW_INCOMING_CONNECTION) {
    OnIncoming(packet.systemAddress);
    return;
  }
  if (id != net::ID_DISCONNECTION_NOTIFICATION && id != net::ID_CONNECTION_LOST) return;
  // A connection the server closed itself had its place freed then.
  if (!IsOpen(packet.systemAddress)) return;
  ForgetConnection(packet.systemAddress);
  const int slot = slots_.FindInUse(packet.systemAddress);
  if (slot >= 0) Depart(slot, id == net::ID_CONNECTION_LOST ? LeaveReason::kLost : LeaveReason::kLeft);
}

// Connections that never join would otherwise hold the transport's places for
// good: one address may keep only a few waiting, and each gets a deadline.
void Server::OnIncoming(const net::Address& from) {
  // The transport hands out an address again only once its last connection
  // is gone, and a connection it reset reports nothing: what that one held
  // goes now.
  if (IsOpen(from)) {
    ForgetConnection(from);
    const int stale = slots_.FindInUse(from);
    if (stale >= 0) Depart(stale, LeaveReason::kLost);
  }
  if (RefuseBanned(from)) return;
  int waiting = 0;
  for (const Joining& j : joining_) {
    if (j.address.host == from.host && !j.confirmed) ++waiting;
  }
  if (waiting >= kMaxJoiningPerHost) {
    ++counters_.refusedConnections;
    WriteNoisy(Noise::kJoining, "Dropped connection from %s: %d connections from that address have not joined yet\n",
               from.ToString().c_str(), waiting);
    link_.Drop(from);
    return;
  }
  open_.insert(ConnectionKey(from));
  StartJoining(from);
}

void Server::OnConnect(const net::Address& from) {
  // A repeated "connect" (say, its "accept" was slow to arrive) keeps the
  // player's one slot; a second slot would be a ghost that never leaves.
  if (slots_.FindInUse(from) >= 0) {
    Send(protocol::MakeAccept(), from);
    return;
  }
  const int id = slots_.LowestFree();
  if (id < 0) {
    RefuseFull(from);
    return;
  }
  WriteLine("New player connected\n");
  WriteLine("Player %d joins from %s\n", id, from.ToString().c_str());
  TakeSlot(id, from, /*bot=*/false);
  Send(protocol::MakeAccept(), from);
  if (modes_ != nullptr) modes_->Connected(id);
}

void Server::TakeSlot(int id, const net::Address& address, bool bot) {
  PlayerSlot& slot = slots_[id];
  slot.address = address;
  slot.bot = bot;
  // The slot's last holder must not lend its name to chat sent before "name".
  slot.name[0] = '\0';
  PlayerState& player = players_[static_cast<std::size_t>(id)];
  player = PlayerState{
      net::TokenBucket(settings_.chatBurst, settings_.chatPerSecond), net::TokenBucket(kMoveBurst, kMovesPerSecond),
      protocol::Message{}, 0, false, now_()};
  player.holder = ++lastHolder_;
  slot.inUse = kSlotTaken;
}

// The newcomer hears why in a chat line, which every client shows, before
// its connection is closed.
void Server::RefuseFull(const net::Address& from) {
  ++counters_.refusedConnections;
  WriteNoisy(Noise::kFull, "No free player slot for %s; connection closed\n", from.ToString().c_str());
  const std::string reason = "the server is full (" + std::to_string(slots_.size()) + "/" + std::to_string(slots_.size()) + " players); try again later";
  SayAndClose(from, reason);
}

// The refused connection hears why in one chat line, flushed before the
// graceful close so it goes out first.
void Server::SayAndClose(const net::Address& to, const std::string& line) {
  Send(OperatorLine(line), to);
  link_.Flush();
  sentUnflushed_ = false;
  CloseConnection(to, /*drop=*/false);
}

// Names are shown on every client and the console, and every chat relay
// begins with one: a control byte there would be refused by the transport
// (silencing its owner) or drive a terminal. And a player must not pass for
// another: a name in use gets a number.
void Server::OnName(int id, const protocol::ParsedAtServer& parsed) {
  const std::uint64_t holder = HolderOf(id);
  const bool first = slots_[id].name[0] == '\0';
  const std::string before = Utf8Of(slots_[id].name);
  const bool changed = StoreName(id, parsed.name, /*fromPlayer=*/true);
  if (modes_ != nullptr && changed && HolderOf(id) == holder) modes_->Named(id, first, before);
}

// A player's own "name" is answered, confirms its connection and brings it
// the others' introductions; a name the server gives (a bot's, a game mode's
// rename) is only announced, and the player told its new name.
bool Server::StoreName(int id, const char* wanted, bool fromPlayer) {
  PlayerSlot& newcomer = slots_[id];
  char name[protocol::kNameFieldSize] = {};  // the whole field is looked at below
  std::snprintf(name, sizeof name, "%s", wanted);
  ReplaceControlBytes(name);
  UniqueName(id, name);
  const bool first = newcomer.name[0] == '\0';
  const bool changed = std::strcmp(newcomer.name, name) != 0;
  if (!fromPlayer && !changed) return false;
  const std::string before = protocol::ShownGameText(newcomer.name);
  std::snprintf(newcomer.name, sizeof newcomer.name, "%s", name);
  if (fromPlayer) {
    StopJoining(newcomer.address);
    link_.Confirm(newcomer.address);
  }
  WriteLine("New player name is %s\n", protocol::ShownGameText(newcomer.name).c_str());
  const protocol::Message aboutNewcomer = protocol::MakeConnectAbout(id, newcomer.name);
  if (fromPlayer) {
    Send(protocol::MakeOk(), newcomer.address);
    Send(protocol::MakeConnectedOk(), newcomer.address);
    // Once per join; a base client drops it unseen, as it drops every "ok".
    if (first && settings_.offerExtension) {
      Send(protocol::MakeOffer(kServerFeatures), newcomer.address);
      players_[static_cast<std::size_t>(id)].offered = true;
    }
  }
  // A client never learns its stored name otherwise; it differs when the
  // name was taken, too long or had control bytes, or the server gave it.
  if (!newcomer.bot && (!fromPlayer || std::strcmp(newcomer.name, wanted) != 0)) {
    Send(protocol::MakeNameHere(newcomer.name), newcomer.address);
  }
  WriteLog(first ? "join " + Describe(id) : "name " + std::to_string(id) + " " + before + " is now " +
                                                 protocol::ShownGameText(newcomer.name));
  const protocol::Message announcement = protocol::MakeConnectedPlayer(newcomer.name);
  for (int other = 0; other < slots_.size(); ++other) {
    // A player still without a name would be announced as "connect %d " with
    // no name, which no client reads as a player; it introduces itself, and
    // meets this newcomer, when its own "name" arrives.
    if (other == id || !slots_.InUse(other) || slots_[other].name[0] == '\0') continue;
    const PlayerSlot& slot = slots_[other];
    if (fromPlayer) Send(protocol::MakeConnectAbout(other, slot.name), newcomer.address);
    if (!Hears(other)) continue;
    Send(aboutNewcomer, slot.address);
    Send(announcement, slot.address);
  }
  if (fromPlayer) IntroducePositions(id);
  return changed;
}

// A client sends moves only while its user presses keys, so without this a
// newcomer would show every player who stands still at the spawn point until
// that one walks. Each named player's newest position goes to the newcomer
// after the introductions, as its relay went: reliably once it stands still;
// as a move goes while it walks (it settles to everyone once it stops).
// The distance relay keeps what each player was sent of whom, so with it on
// the debt is its to pay (in this pass's timed rules).
void Server::IntroducePositions(int newcomer) {
  if (near_) {
    near_->Joined(newcomer, now_());
    return;
  }
  if (!Hears(newcomer)) return;
  const net::Address& to = slots_[newcomer].address;
  for (int other = 0; other < slots_.size(); ++other) {
    const PlayerState& player = players_[static_cast<std::size_t>(other)];
    if (other == newcomer || !slots_.InUse(other) || slots_[other].name[0] == '\0') continue;
    if (player.newestPlace.length == 0) continue;
    Send(player.newestPlace, to, player.unsettled ? protocol::Urgency::kRoutine : protocol::Urgency::kSettling);
  }
}

void Server::UniqueName(int id, char (&name)[protocol::kNameFieldSize]) const {
  const std::string base = name;
  for (int n = 2;; ++n) {
    bool taken = false;
    for (int other = 0; other < slots_.size() && !taken; ++other) {
      taken = other != id && slots_.InUse(other) && SameNameIgnoringCase(slots_[other].name, name);
    }
    // The operator's "say" lines go out under this name; no player may pass for it.
    taken = taken || SameNameIgnoringCase(name, kOperatorName);
    if (!taken) return;
    const std::string suffix = "(" + std::to_string(n) + ")";
    const std::string stem = base.substr(0, protocol::kMaxNameChars - suffix.size());
    std::snprintf(name, sizeof name, "%s%s", stem.c_str(), suffix.c_str());
  }
}

// A relayed kind goes on as it came, with the sender's id, to the players its
// row names; the distance relay, when on, picks among them.
void Server::OnRelay(int id, const protocol::Text& text, const protocol::ParsedAtServer& parsed) {
  const protocol::Message relay = protocol::MakeRelay(parsed.kind, text.text, id);
  if (!Relayable(id, text, relay)) return;
  const protocol::KindRow& row = protocol::RowOf(parsed.kind);
  const net::Millis now = now_();
  NoteRelayed(id, parsed);
  if (!near_ && row.relay == protocol::Relay::kByPlace) KeepNewestPlace(id, relay, now);
  if (row.traffic == protocol::Traffic::kStream && !TakeStream(id, now)) return;
  Send(protocol::MakeOk(), slots_[id].address);
  Relay(id, relay, parsed, now);
  TellRelayed(id, parsed);
}

void Server::Relay(int id, const protocol::Message& relay, const protocol::ParsedAtServer& parsed, net::Millis now) {
  if (!near_) {
    SendToPlayers(relay, id);
  } else if (protocol::RowOf(parsed.kind).relay == protocol::Relay::kByPlace) {
    near_->Position(id, parsed.x, parsed.y, parsed.z, relay, now);
  } else {
    near_->Action(id, relay);
  }
}

// What the game modes read of a player: its newest position and flags,
// whether or not a relay carried them.
void Server::NoteRelayed(int id, const protocol::ParsedAtServer& parsed) {
  PlayerState& player = players_[static_cast<std::size_t>(id)];
  switch (parsed.kind) {
    case protocol::Kind::Move:
      player.onFoot = parsed.flag != 0;
      [[fallthrough]];
    case protocol::Kind::Pos:
      player.x = parsed.x;
      player.y = parsed.y;
      player.z = parsed.z;
      player.hasPosition = true;
      return;
    case protocol::Kind::Duck: player.ducking = parsed.flag != 0; return;
    default: return;
  }
}

void Server::TellRelayed(int id, const protocol::ParsedAtServer& parsed) {
  if (modes_ == nullptr) return;
  switch (parsed.kind) {
    case protocol::Kind::Move: modes_->Moved(id, parsed.x, parsed.y, parsed.z, parsed.flag != 0); return;
    case protocol::Kind::Pos: modes_->Placed(id, parsed.x, parsed.y, parsed.z); return;
    case protocol::Kind::Duck: modes_->Ducked(id, parsed.flag != 0); return;
    case protocol::Kind::Jump: modes_->Jumped(id); return;
    default: return;
  }
}

// The newest position of each player is kept, so that once the player stops
// it can be sent again reliably (SettleMoves) whether its own relay was lost
// or held back here, and so that a newcomer learns it. A "pos" goes reliably
// by itself, and a stop after it must not send an older move.
// With the distance relay on, that relay keeps the newest and settles it instead.
void Server::KeepNewestPlace(int id, const protocol::Message& relay, net::Millis now) {
  PlayerState& player = players_[static_cast<std::size_t>(id)];
  player.newestPlace = relay;
  player.newestAt = now;
  player.unsettled = !protocol::DeliveryFor(relay).reliable;
}

// Moves are relayed as they come, up to a rate no honest client reaches.
bool Server::TakeStream(int id, net::Millis now) {
  if (players_[static_cast<std::size_t>(id)].moves.Take(now)) return true;
  WriteNoisy(Noise::kMoves, "Dropped moves from player %d: more than %d a second\n", id, kMovesPerSecond);
  return false;
}

// A relay that had to be cut to make room for the id would no longer be the
// message that was sent; the other clients would misread it.
bool Server::Relayable(int id, const protocol::Text& text, const protocol::Message& relay) {
  if (relay.length == text.length + 1 + std::to_string(id).size()) return true;
  WriteNoisy(Noise::kTooLong, "Ignored message from player %d: too long to relay\n", id);
  return false;
}

// The chat lines the console showed, newest last, for the operators' panel.
void Server::RememberChat(const std::string& line) {
  if (recentChat_.size() >= kChatTailLines) recentChat_.pop_front();
  recentChat_.push_back({static_cast<std::int64_t>(moderation_.wallNow()) * 1000, line});
}

// No "ok" for a line over the limit: it was not relayed.
void Server::OnChat(int id, const protocol::Text& text) {
  if (!players_[static_cast<std::size_t>(id)].chat.Take(now_())) {
    WriteNoisy(Noise::kChat, "Dropped chat line from player %d: over the limit of %d lines, then %d a second\n", id,
               settings_.chatBurst, settings_.chatPerSecond);
    return;
  }
  protocol::Text clean = text;
  ReplaceControlBytes(clean.text);
  Send(protocol::MakeOk(), slots_[id].address);
  if (modes_ == nullptr) {
    SendToPlayers(protocol::MakeChatRelay(slots_[id].name, clean.text), kNoExcept);
    ShowChat(id, protocol::ShownGameText(slots_[id].name), clean.text, "");
  } else if (clean.text[0] == kCommandMark) {
    OnCommand(id, clean);
  } else {
    OnModeratedChat(id, clean);
  }
}

// The console and the log keep what the player wrote; `note` says what the
// game modes made of it.
void Server::ShowChat(int id, const std::string& name, const char* gameText, const std::string& note) {
  const std::string line = protocol::ShownGameText(gameText);
  WriteNoisy(Noise::kChatShown, "Chat %d %s: %s%s\n", id, name.c_str(), line.c_str(), note.c_str());
  RememberChat(name + ": " + line + note);
  WriteLog("chat " + std::to_string(id) + " " + name + ": " + line + note);
}

// The arguments of a command may be a password (/login), so neither the
// console nor the log ever sees them: the console names the command only.
void Server::OnCommand(int id, const protocol::Text& clean) {
  WriteNoisy(Noise::kChatShown, "Command %d %s: %s\n", id, protocol::ShownGameText(slots_[id].name).c_str(),
             CommandWord(clean.text).c_str());
  modes_->Command(id, Utf8Of(clean.text));
}

// The game modes may let the line pass, change it or stop it; a handler
// that removed its sender (a kick) stops it too.
void Server::OnModeratedChat(int id, const protocol::Text& clean) {
  const std::uint64_t holder = HolderOf(id);
  const std::string nameBefore = protocol::ShownGameText(slots_[id].name);
  const std::string asSent = Utf8Of(clean.text);
  const ChatVerdict verdict = modes_->Chat(id, asSent);
  if (!verdict.relay || HolderOf(id) != holder) {
    ShowChat(id, HolderOf(id) == holder ? protocol::ShownGameText(slots_[id].name) : nameBefore, clean.text,
             " (not relayed)");
    return;
  }
  const std::string name = protocol::ShownGameText(slots_[id].name);  // a handler may have renamed it
  // Unchanged, the line goes on byte for byte (UTF-8 has no 0x98).
  const std::string relayed = verdict.text == asSent ? std::string(clean.text) : protocol::GameTextFromOperator(verdict.text);
  SendToPlayers(protocol::MakeChatRelay(slots_[id].name, relayed.c_str()), kNoExcept);
  ShowChat(id, name, clean.text,
           relayed == clean.text ? "" : " (relayed as: " + protocol::ShownGameText(relayed) + ")");
}

void Server::Depart(int id, LeaveReason why, const std::string& reason, const std::string& by) {
  static constexpr const char* kHow[] = {"left", "was lost (no answer)", "was kicked", "was kicked", "left"};
  const int how = static_cast<int>(why);
  const bool kicked = why == LeaveReason::kKicked || why == LeaveReason::kBanned;
  const std::string byWhom = by.empty() ? "" : " (by " + Printable(by.c_str()) + ")";
  const std::string because = reason.empty() ? "" : ": " + Printable(reason.c_str());
  WriteLine("Player %s %s%s%s\n", Describe(id).c_str(), kHow[how], byWhom.c_str(), because.c_str());
  WriteLog((kicked ? "kick " + Describe(id) : "leave " + Describe(id) + " " + kHow[how]) + byWhom + because);
  TellLeft(id, why);
  FreeSlot(id);
  if (near_) near_->Left(id);
  SendToPlayers(protocol::MakeDisconnectOf(id), kNoExcept);
}

// A banned address hears why in one chat line before its connection closes;
// it never gets a place.
bool Server::RefuseBanned(const net::Address& from) {
  const server::Ban* ban = moderation_.bans == nullptr ? nullptr : moderation_.bans->Find(from.host);
  if (ban == nullptr) return false;
  WriteNoisy(Noise::kBanned, "Refused %s: the address is banned\n", from.ToString().c_str());
  std::string line = "you are banned from this server";
  if (!ban->reason.empty()) line += ": " + ban->reason;
  SayAndClose(from, line);
  return true;
}

void Server::WriteLog(const std::string& entry) {
  if (moderation_.log != nullptr) moderation_.log->Write(moderation_.wallNow(), entry);
}

// The slot stays readable during the call and is freed by the caller right
// after; nothing may be asked of it meanwhile.
void Server::TellLeft(int id, LeaveReason why) {
  if (modes_ == nullptr) return;
  players_[static_cast<std::size_t>(id)].leaving = true;
  modes_->Left(id, why);
}

void Server::Shutdown() {
  if (modes_ != nullptr) {
    modes_->ShuttingDown();
    modes_ = nullptr;
  }
  SendToPlayers(OperatorLine(kShuttingDown), kNoExcept);
  link_.Flush();
  sentUnflushed_ = false;
  std::vector<net::Address> open;
  for (const std::uint64_t key : open_) {
    open.push_back(net::Address{static_cast<std::uint32_t>(key >> 16), static_cast<std::uint16_t>(key & 0xffff)});
  }
  for (const net::Address& address : open) CloseConnection(address, /*drop=*/false);
}

void Server::RunTimedRules() {
  DropLateJoiners();
  // Before the settling and the distance relay's turn, so that what the
  // game modes move now (a bot) is settled and relayed on time.
  if (modes_ != nullptr) modes_->RunTimed(now_());
  SettleMoves();
  RelayCarPoses();
  if (near_) near_->RunTimed(now_());
  ReportHeldBack();
}

// The distance relay's far turns, the game modes' timers and a waiting car
// pose are due on time, not at the next packet.
int Server::WaitBeforeNextDue(int waitMs) const {
  net::Millis due = -1;
  for (const net::Millis at : {near_ ? near_->NextDue() : -1, modes_ != nullptr ? modes_->NextDue() : -1,
                               NextCarPoseDue()}) {
    if (at >= 0 && (due < 0 || at < due)) due = at;
  }
  if (due < 0) return waitMs;
  const net::Millis until = due - now_();
  return until <= 0 ? 0 : static_cast<int>(std::min<net::Millis>(until, waitMs));
}

void Server::DropLateJoiners() {
  const net::Millis now = now_();
  std::vector<net::Address> late;
  for (const Joining& j : joining_) {
    if (now - j.since >= kHandshakeTimeoutMs) late.push_back(j.address);
  }
  for (const net::Address& address : late) {
    WriteNoisy(Noise::kJoining, "Dropped connection from %s: it did not join within %lld s\n",
               address.ToString().c_str(), static_cast<long long>(kHandshakeTimeoutMs / kMsPerSecond));
    // Its slot, if it took one, was never announced: it goes without a word
    // to the players.
    const int id = slots_.FindInUse(address);
    if (id >= 0) TellLeft(id, LeaveReason::kLost);
    CloseConnection(address, /*drop=*/true);
  }
}

void Server::SettleMoves() {
  const net::Millis now = now_();
  for (int id = 0; id < slots_.size(); ++id) {
    PlayerState& player = players_[static_cast<std::size_t>(id)];
    if (!player.unsettled || !slots_.InUse(id) || now - player.newestAt < kSettleAfterMs) continue;
    player.unsettled = false;
    SendToPlayers(player.newestPlace, id, protocol::Urgency::kSettling);
  }
}

void Server::ReportHeldBack() {
  for (int kind = 0; kind < static_cast<int>(Noise::kCount); ++kind) ReportHeldBack(static_cast<Noise>(kind));
}

void Server::ReportHeldBack(Noise kind) {
  const int index = static_cast<int>(kind);
  if (const std::int64_t count = noise_[index].TakeHeldBack(now_())) {
    counters_.droppedLines += count;
    WriteLine("... %lld more like this (%s)\n", static_cast<long long>(count), kNoiseNames[index]);
  }
}

void Server::StartJoining(const net::Address& address, bool confirmed) {
  StopJoining(address);
  joining_.push_back(Joining{address, now_(), confirmed});
}

void Server::StopJoining(const net::Address& address) {
  for (std::size_t i = 0; i < joining_.size(); ++i) {
    if (joining_[i].address == address) {
      joining_.erase(joining_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool Server::IsOpen(const net::Address& address) const { return open_.count(ConnectionKey(address)) != 0; }

void Server::ForgetConnection(const net::Address& address) {
  open_.erase(ConnectionKey(address));
  StopJoining(address);
}

void Server::CloseConnection(const net::Address& address, bool drop) {
  ForgetConnection(address);
  const int id = slots_.FindInUse(address);
  if (id >= 0) FreeSlot(id);
  if (drop) {
    link_.Drop(address);
  } else {
    link_.Close(address);
  }
}

void Server::FreeSlot(int id) {
  slots_[id].inUse = 0;
  PlayerState& player = players_[static_cast<std::size_t>(id)];
  player.unsettled = false;
  player.car = CarPoses{};
}

void Server::Send(const protocol::Message& message, const net::Address& to, protocol::Urgency urgency) {
  protocol::Send(link_, message, to, urgency);
  CountSent(message, 1);
}

void Server::SendToPlayers(const protocol::Message& message, int except, protocol::Urgency urgency) {
  recipients_.clear();
  for (int id = 0; id < slots_.size(); ++id) {
    if (id != except && Hears(id)) recipients_.push_back(slots_[id].address);
  }
  if (recipients_.empty()) return;
  protocol::SendToMany(link_, message, recipients_.data(), recipients_.size(), urgency);
  CountSent(message, recipients_.size());
}

void Server::SendToTakers(const protocol::Message& message, protocol::Feature feature, int except) {
  recipients_.clear();
  for (int id = 0; id < slots_.size(); ++id) {
    if (id != except && PlayerHasFeature(id, feature)) recipients_.push_back(slots_[id].address);
  }
  if (recipients_.empty()) return;
  protocol::SendToMany(link_, message, recipients_.data(), recipients_.size(), protocol::Urgency::kRoutine);
  CountSent(message, recipients_.size());
}

// Counted once per recipient whether or not the link still had a connection
// to it, as the messages the server meant to send.
void Server::CountSent(const protocol::Message& message, std::size_t recipients) {
  counters_.sent[CountIndex(message.kind)] += static_cast<std::int64_t>(recipients);
  sentUnflushed_ = true;
}

void Server::WriteLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatConsoleLine(format, args);
  va_end(args);
  console_ << line << std::flush;
  if (echo_ != nullptr) *echo_ += line;
}

void Server::WriteNoisy(Noise kind, const char* format, ...) {
  // The count of an ended window comes before the line that opens the next.
  ReportHeldBack(kind);
  if (!noise_[static_cast<int>(kind)].Admit(now_())) return;
  va_list args;
  va_start(args, format);
  const std::string line = FormatConsoleLine(format, args);
  va_end(args);
  console_ << line << std::flush;
  if (echo_ != nullptr) *echo_ += line;
}

}  // namespace orv::server
