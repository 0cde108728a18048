// What the game modes may ask of the server (ServerActions), and the
// server-controlled characters (bots) they add. Every action goes through
// the same code as the operator's and the players' own, so the console, the
// log and the wire cannot tell them apart but for the "(by ...)" they carry.
#include <string>
#include <vector>

#include "protocol/fields.h"
#include "protocol/game_text.h"
#include "protocol/send.h"
#include "server/ban_list.h"
#include "server/server.h"

namespace orv::server {
namespace {

constexpr char kNameBlank = '_';    // stands for a blank in a name: the game's names are one word
constexpr char kDefaultBotName[] = "bot";

// UTF-8 from the game modes as one word of the game's text: its blanks as
// kNameBlank, a character without a byte there (a control character too)
// as '?'.
std::string GameWord(const std::string& utf8) {
  std::string word = protocol::GameTextFromOperator(utf8);
  for (char& c : word) {
    if (c == ' ') c = kNameBlank;
  }
  return word;
}

protocol::Message ChatLine(const std::string& text, const std::string& from) {
  const std::string sender = from.empty() ? std::string(kOperatorName) : GameWord(from);
  return protocol::MakeChatRelay(sender.c_str(), protocol::GameTextFromOperator(text).c_str());
}

}  // namespace

bool Server::Hears(int id) const {
  return slots_.InUse(id) && !slots_[id].bot && !players_[static_cast<std::size_t>(id)].leaving;
}

bool Server::Actionable(int id, bool botOnly) const {
  if (id < 0 || id >= slots_.size() || !slots_.InUse(id)) return false;
  if (players_[static_cast<std::size_t>(id)].leaving) return false;
  return !botOnly || slots_[id].bot;
}

std::uint64_t Server::HolderOf(int id) const {
  return slots_.InUse(id) ? players_[static_cast<std::size_t>(id)].holder : 0;
}

PlayerView Server::ViewOf(int id) const {
  const PlayerSlot& slot = slots_[id];
  const PlayerState& player = players_[static_cast<std::size_t>(id)];
  PlayerView view;
  view.id = id;
  view.name = Utf8Of(slot.name);
  view.address = slot.bot ? "bot" : slot.address.ToString();
  view.bot = slot.bot;
  view.named = slot.name[0] != '\0';
  view.x = player.x;
  view.y = player.y;
  view.z = player.z;
  view.hasPosition = player.hasPosition;
  view.onFoot = player.onFoot;
  view.ducking = player.ducking;
  view.connectedAtMs = player.connectedAt;
  view.roundTripMs = slot.bot ? -1 : link_.RoundTripMs(slot.address);
  view.features = protocol::FeatureNames(player.features);
  return view;
}

// A player whose departure the game modes are hearing is gone for them.
std::vector<PlayerView> Server::Players() const {
  std::vector<PlayerView> views;
  for (int id = 0; id < slots_.size(); ++id) {
    if (Actionable(id)) views.push_back(ViewOf(id));
  }
  return views;
}

bool Server::Player(int id, PlayerView* view) const {
  if (id < 0 || id >= slots_.size() || !slots_.InUse(id)) return false;
  *view = ViewOf(id);
  return true;
}

bool Server::SendChat(int id, const std::string& text, const std::string& from) {
  if (id < 0 || id >= slots_.size() || !Hears(id)) return false;
  Send(ChatLine(text, from), slots_[id].address);
  return true;
}

void Server::SendChatToAll(const std::string& text, const std::string& from) {
  std::vector<int> named;
  for (int id = 0; id < slots_.size(); ++id) {
    if (Hears(id) && slots_[id].name[0] != '\0') named.push_back(id);
  }
  SendChatToMany(named, text, from);
}

void Server::SendChatTo(const std::vector<int>& ids, const std::string& text, const std::string& from) {
  SendChatToMany(ids, text, from);
}

// One message for them all, each player once however often it is listed.
void Server::SendChatToMany(const std::vector<int>& ids, const std::string& text, const std::string& from) {
  std::vector<bool> listed(static_cast<std::size_t>(slots_.size()), false);
  std::vector<net::Address> to;
  for (const int id : ids) {
    if (id < 0 || id >= slots_.size() || !Hears(id) || listed[static_cast<std::size_t>(id)]) continue;
    listed[static_cast<std::size_t>(id)] = true;
    to.push_back(slots_[id].address);
  }
  if (to.empty()) return;
  const protocol::Message line = ChatLine(text, from);
  protocol::SendToMany(link_, line, to.data(), to.size());
  CountSent(line, to.size());
}

bool Server::Kick(int id, const std::string& reason, const std::string& by) {
  if (!Actionable(id)) return false;
  KickWithReason(id, reason, by);
  return true;
}

bool Server::Ban(int id, const std::string& reason, const std::string& by) {
  if (!Actionable(id) || slots_[id].bot || moderation_.bans == nullptr) return false;
  BanPlayer(id, slots_[id].address, reason, by);
  return true;
}

bool Server::Rename(int id, const std::string& name, std::string* given) {
  if (!Actionable(id) || slots_[id].name[0] == '\0') return false;
  const std::string wanted = GameWord(name);
  if (wanted.empty()) return false;
  const std::string before = Utf8Of(slots_[id].name);
  const bool changed = StoreName(id, wanted.c_str(), /*fromPlayer=*/false);
  if (given != nullptr) *given = Utf8Of(slots_[id].name);
  if (changed && modes_ != nullptr) modes_->Named(id, /*first=*/false, before);
  return true;
}

void Server::ConsoleLine(const std::string& line) { WriteLine("%s\n", Printable(line.c_str()).c_str()); }

void Server::Record(const std::string& entry) { WriteLog(Printable(entry.c_str())); }

// A bot joins as a named player does, without a connection: the others are
// told of it alike, a later newcomer meets it in the introductions, and it
// never times out.
int Server::AddBot(const std::string& name) {
  const int id = slots_.LowestFree();
  if (id < 0) return -1;
  const std::string wanted = name.empty() ? std::string(kDefaultBotName) : GameWord(name);
  TakeSlot(id, net::Address{}, /*bot=*/true);
  WriteLine("Player %d is a bot of the game modes\n", id);
  StoreName(id, wanted.c_str(), /*fromPlayer=*/false);
  if (near_) near_->Joined(id, now_());
  const std::uint64_t holder = HolderOf(id);
  if (modes_ != nullptr) modes_->Connected(id);
  if (modes_ != nullptr && HolderOf(id) == holder) modes_->Named(id, /*first=*/true, "");
  return id;
}

// As a client's "move" would be relayed from that slot, the move limit
// aside: the game modes pace their bots themselves.
bool Server::MoveBot(int id, float x, float y, float z, bool onFoot) {
  if (!Actionable(id, /*botOnly=*/true)) return false;
  protocol::ParsedAtServer move;
  move.kind = protocol::Kind::Move;
  move.x = x;
  move.y = y;
  move.z = z;
  move.flag = onFoot ? 1 : 0;
  const protocol::Message relay = protocol::MakeRelay(move.kind, protocol::MakeMove(x, y, z, move.flag).text, id);
  const net::Millis now = now_();
  NoteRelayed(id, move);
  if (!near_) KeepNewestPlace(id, relay, now);
  Relay(id, relay, move, now);
  return true;
}

bool Server::BotDuck(int id, bool ducking) {
  if (!Actionable(id, /*botOnly=*/true)) return false;
  protocol::ParsedAtServer duck;
  duck.kind = protocol::Kind::Duck;
  duck.flag = ducking ? 1 : 0;
  NoteRelayed(id, duck);
  Relay(id, protocol::MakeRelay(duck.kind, protocol::MakeDuck(duck.flag).text, id), duck, now_());
  return true;
}

bool Server::BotJump(int id) {
  if (!Actionable(id, /*botOnly=*/true)) return false;
  protocol::ParsedAtServer jump;
  jump.kind = protocol::Kind::Jump;
  Relay(id, protocol::MakeRelay(jump.kind, protocol::MakeJump().text, id), jump, now_());
  return true;
}

bool Server::RemoveBot(int id) {
  if (!Actionable(id, /*botOnly=*/true)) return false;
  Depart(id, LeaveReason::kLeft);
  return true;
}

bool Server::SendExtension(int id, const std::string& feature, const std::string& body) {
  protocol::Feature known;
  return Actionable(id) && protocol::FeatureFromName(feature, &known) && SendExtension(id, known, body);
}

}  // namespace orv::server
