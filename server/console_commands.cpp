// The operator's commands, read from the server's standard input.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "net/transport.h"
#include "protocol/game_text.h"
#include "server/ban_list.h"
#include "server/moderation_log.h"
#include "server/server.h"

namespace orv::server {
namespace {

constexpr net::Millis kMsPerSecond = 1000;
constexpr int kUnknownRoundTrip = -1;
constexpr int kKickedPlayerId = 999;  // a client takes "disconnect 999" as the end of its own game
constexpr char kServerCommands[] =
    "players | kick ID [REASON] | say TEXT | ban ID|ADDRESS [REASON] | unban ADDRESS | bans | reload";
constexpr char kGameModeCommands[] = " | scripts | reload MODE | reload-scripts";  // GameModes::RunConsoleCommand
constexpr char kNoBanList[] = "Bans are off: no ban file\n";

// The command word and the rest of the line after one blank.
void Split(const std::string& line, std::string* word, std::string* rest) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return;
  const std::size_t end = line.find(' ', start);
  *word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (end != std::string::npos) *rest = line.substr(end + 1);
}

// A player id in decimal, digits only; -1 for anything else.
int ParseId(const std::string& text) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(text.c_str());
}

}  // namespace

bool Server::RunCommand(const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();  // a console on Windows ends lines so
  std::string word;
  std::string rest;
  Split(line, &word, &rest);
  if (word.empty()) return true;
  if (word == "quit") return false;
  const bool bare = rest.find_first_not_of(' ') == std::string::npos;
  // A plain "reload" stays the server's (bans, log), with game modes or without.
  if (word == "reload" && bare) {
    Reload();
    return true;
  }
  if (modes_ != nullptr && modes_->RunConsoleCommand(line, console_)) {
    console_ << std::flush;
    return true;
  }
  if (word == "players" && bare) {
    ListPlayers();
  } else if (word == "kick") {
    KickCommand(rest);
  } else if (word == "say" && !rest.empty()) {
    Say(rest);
  } else if (word == "ban" && !rest.empty()) {
    BanCommand(rest);
  } else if (word == "unban" && !rest.empty()) {
    UnbanCommand(rest);
  } else if (word == "bans" && bare) {
    ListBans();
  } else {
    WriteLine("Commands: %s%s | quit\n", kServerCommands, modes_ != nullptr ? kGameModeCommands : "");
  }
  return true;
}

void Server::SetGameModes(GameModes* modes) {
  modes_ = modes;
  if (modes_ != nullptr) modes_->Attach(this);
}

void Server::ReloadGameModes() {
  if (modes_ == nullptr) return;
  modes_->ReloadAll(console_);
  console_ << std::flush;
}

std::string Server::Describe(int id) const {
  const PlayerSlot& slot = slots_[id];
  const std::string name = slot.name[0] == '\0' ? "(no name yet)" : protocol::ShownGameText(slot.name);
  return std::to_string(id) + " " + name + " (" + (slot.bot ? "bot" : slot.address.ToString()) + ")";
}

void Server::ListPlayers() {
  int count = 0;
  for (int id = 0; id < slots_.size(); ++id) count += slots_.InUse(id) ? 1 : 0;
  WriteLine("%d of %d players\n", count, slots_.size());
  const net::Millis now = now_();
  for (int id = 0; id < slots_.size(); ++id) {
    if (!slots_.InUse(id)) continue;
    const long long seconds = (now - players_[static_cast<std::size_t>(id)].connectedAt) / kMsPerSecond;
    if (slots_[id].bot) {
      WriteLine("  %s  connected %lld s\n", Describe(id).c_str(), seconds);
      continue;
    }
    const int rtt = link_.RoundTripMs(slots_[id].address);
    const std::string shownRtt = rtt == kUnknownRoundTrip ? "?" : std::to_string(rtt);
    WriteLine("  %s  rtt %s ms  connected %lld s\n", Describe(id).c_str(), shownRtt.c_str(), seconds);
  }
}

// The kicked client is sent "disconnect 999", which ends its multiplayer mode
// (a plain "disconnect ID" would only remove a remote player it never shows:
// its own); the others learn of the departure as of any other. A reason, when
// given, is said to the player first and kept on the console and in the log.
void Server::KickCommand(const std::string& argument) {
  std::string target;
  std::string reason;
  Split(argument, &target, &reason);
  const int id = ParseId(target);
  if (id < 0 || id >= slots_.size() || !slots_.InUse(id) || players_[static_cast<std::size_t>(id)].leaving) {
    WriteLine("No player with id '%s'; see \"players\"\n", Printable(target.c_str()).c_str());
    return;
  }
  KickWithReason(id, reason, "");
}

void Server::KickWithReason(int id, const std::string& reason, const std::string& by) {
  const std::string cleaned = CleanReason(reason);
  KickPlayer(id, cleaned.empty() ? std::string() : "you were kicked from this server: " + cleaned, cleaned,
             LeaveReason::kKicked, by);
}

// `line`, when given, is said to the player in chat before it goes (it is the
// operator's UTF-8, converted like "say"); `reason` goes with the departure's
// console line and log entry. A bot just goes: it has no connection.
void Server::KickPlayer(int id, const std::string& line, const std::string& reason, LeaveReason why,
                        const std::string& by) {
  const net::Address address = slots_[id].address;
  const bool bot = slots_[id].bot;
  Depart(id, why, reason, by);
  if (bot) return;
  if (!line.empty()) Send(OperatorLine(line), address);
  Send(protocol::MakeDisconnectOf(kKickedPlayerId), address);
  link_.Flush();
  sentUnflushed_ = false;
  // A graceful close: what was queued, the "disconnect", still goes out first.
  CloseConnection(address, /*drop=*/false);
}

// The operator types UTF-8; players get the game's Windows-1251.
void Server::Say(const std::string& text, const std::string& by) {
  SendToPlayers(OperatorLine(text), kNoExcept);
  WriteLine("%s: %s\n", kOperatorName, Printable(text.c_str()).c_str());
  RememberChat(std::string(kOperatorName) + ": " + Printable(text.c_str()));
  WriteLog("say " + (by.empty() ? "" : "(by " + Printable(by.c_str()) + ") ") + Printable(text.c_str()));
}

// "ban ID [REASON]" bans that player's address and kicks the player;
// "ban ADDRESS [REASON]" bans an address, whoever uses it next.
void Server::BanCommand(const std::string& argument) {
  if (moderation_.bans == nullptr) {
    WriteLine("%s", kNoBanList);
    return;
  }
  std::string target;
  std::string reason;
  Split(argument, &target, &reason);
  const int id = ParseId(target);
  const bool player = id >= 0 && id < slots_.size() && slots_.InUse(id) && !players_[static_cast<std::size_t>(id)].leaving;
  net::Address address;
  if (player && slots_[id].bot) {
    WriteLine("Player %d is a bot, which has no address to ban; \"kick %d\" removes it\n", id, id);
    return;
  }
  if (player) {
    address = slots_[id].address;
  } else if (!net::Address::FromDotted(target.c_str(), 0, &address)) {
    WriteLine("No player with id '%s' and not an IPv4 address; see \"players\"\n", Printable(target.c_str()).c_str());
    return;
  }
  BanPlayer(player ? id : -1, address, reason, "");
}

// Bans `address` and, when `id` is not -1, kicks the player there, who hears why.
void Server::BanPlayer(int id, const net::Address& address, const std::string& reason, const std::string& by) {
  std::string error;
  const bool saved = moderation_.bans->Add(address.host, reason, moderation_.wallNow(), &error);
  const server::Ban& ban = *moderation_.bans->Find(address.host);
  const std::string dotted = DottedHost(address.host);
  const std::string byWhom = by.empty() ? "" : " (by " + Printable(by.c_str()) + ")";
  WriteLine("Banned %s%s%s%s\n", dotted.c_str(), byWhom.c_str(), ban.reason.empty() ? "" : ": ",
            Printable(ban.reason.c_str()).c_str());
  if (!saved) WriteLine("The ban holds until the server stops: %s\n", error.c_str());
  WriteLog("ban " + dotted + (id >= 0 ? " (player " + Describe(id) + ")" : "") + byWhom +
           (ban.reason.empty() ? "" : ": " + Printable(ban.reason.c_str())));
  if (id >= 0) {
    std::string line = "you are banned from this server";
    if (!ban.reason.empty()) line += ": " + ban.reason;
    KickPlayer(id, line, /*reason=*/"", LeaveReason::kBanned, by);  // the ban's own line above carries the reason
  }
}

void Server::UnbanCommand(const std::string& argument, const std::string& by) {
  if (moderation_.bans == nullptr) {
    WriteLine("%s", kNoBanList);
    return;
  }
  net::Address address;
  if (!net::Address::FromDotted(argument.c_str(), 0, &address)) {
    WriteLine("Not an IPv4 address: '%s'\n", Printable(argument.c_str()).c_str());
    return;
  }
  std::string error;
  const std::string dotted = DottedHost(address.host);
  if (moderation_.bans->Remove(address.host, &error)) {
    WriteLine("Unbanned %s\n", dotted.c_str());
  } else if (error.empty()) {
    WriteLine("%s is not banned; see \"bans\"\n", dotted.c_str());
    return;
  } else {
    WriteLine("Unbanned %s until the server stops: %s\n", dotted.c_str(), error.c_str());
  }
  WriteLog("unban " + dotted + (by.empty() ? "" : " (by " + Printable(by.c_str()) + ")"));
}

void Server::ListBans() {
  if (moderation_.bans == nullptr) {
    WriteLine("%s", kNoBanList);
    return;
  }
  const std::vector<server::Ban>& bans = moderation_.bans->bans();
  WriteLine("%zu bans (%s)\n", bans.size(), moderation_.bans->path().c_str());
  for (const server::Ban& ban : bans) {
    WriteLine("  %s  %s  %s\n", DottedHost(ban.host).c_str(), ban.since == 0 ? "(time unknown)" : FormatUtc(ban.since).c_str(),
              ban.reason.empty() ? "(no reason given)" : Printable(ban.reason.c_str()).c_str());
  }
}

void Server::Reload() {
  if (moderation_.bans != nullptr) moderation_.bans->StartReload();
  if (moderation_.log != nullptr) {
    std::string error;
    if (!moderation_.log->Reopen(&error)) WriteLine("%s\n", error.c_str());
  }
}

// The file was read beside the loop; taking the list is one step of a pass.
void Server::TakeReloadedBans() {
  ReloadOutcome outcome;
  if (moderation_.bans == nullptr || !moderation_.bans->FinishReload(&outcome)) return;
  for (const std::string& problem : outcome.problems) WriteLine("%s\n", Printable(problem.c_str()).c_str());
  WriteLine(outcome.read ? "Bans: %zu in force (%s)\n" : "Bans: %zu still in force, the file was not read (%s)\n",
            moderation_.bans->bans().size(), moderation_.bans->path().c_str());
  if (outcome.resaved) WriteLine("The bans changed since the last good save are saved now\n");
  if (!outcome.saveError.empty()) {
    WriteLine("The bans changed since the last good save hold until the server stops: %s\n", outcome.saveError.c_str());
  }
}

}  // namespace orv::server
