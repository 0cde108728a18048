// The operator's commands, read from the server's standard input.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "server/server.h"

namespace orv::server {
namespace {

constexpr net::Millis kMsPerSecond = 1000;
constexpr int kUnknownRoundTrip = -1;
constexpr int kKickedPlayerId = 999;  // a client takes "disconnect 999" as the end of its own game
constexpr char kHelp[] = "Commands: players | kick ID | say TEXT | quit\n";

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
  if (word == "players" && rest.find_first_not_of(' ') == std::string::npos) {
    ListPlayers();
  } else if (word == "kick") {
    Kick(rest);
  } else if (word == "say" && !rest.empty()) {
    Say(rest);
  } else {
    WriteLine("%s", kHelp);
  }
  return true;
}

std::string Server::Describe(int id) const {
  const PlayerSlot& slot = slots_[id];
  const std::string name = slot.name[0] == '\0' ? "(no name yet)" : Printable(slot.name);
  return std::to_string(id) + " " + name + " (" + slot.address.ToString() + ")";
}

void Server::ListPlayers() {
  int count = 0;
  for (int id = 0; id < slots_.size(); ++id) count += slots_.InUse(id) ? 1 : 0;
  WriteLine("%d of %d players\n", count, slots_.size());
  const net::Millis now = now_();
  for (int id = 0; id < slots_.size(); ++id) {
    if (!slots_.InUse(id)) continue;
    const int rtt = link_.RoundTripMs(slots_[id].address);
    const std::string shownRtt = rtt == kUnknownRoundTrip ? "?" : std::to_string(rtt);
    const long long seconds = (now - players_[static_cast<std::size_t>(id)].connectedAt) / kMsPerSecond;
    WriteLine("  %s  rtt %s ms  connected %lld s\n", Describe(id).c_str(), shownRtt.c_str(), seconds);
  }
}

// The kicked client is sent "disconnect 999", which ends its multiplayer mode
// (a plain "disconnect ID" would only remove a remote player it never shows:
// its own); the others learn of the departure as of any other.
void Server::Kick(const std::string& argument) {
  const int id = ParseId(argument);
  if (id < 0 || id >= slots_.size() || !slots_.InUse(id)) {
    WriteLine("No player with id '%s'; see \"players\"\n", Printable(argument.c_str()).c_str());
    return;
  }
  const net::Address address = slots_[id].address;
  Depart(id, Leaving::kKicked);
  Send(protocol::MakeDisconnectOf(kKickedPlayerId), address);
  link_.Flush();
  sentUnflushed_ = false;
  // A graceful close: what was queued, the "disconnect", still goes out first.
  CloseConnection(address, /*drop=*/false);
}

void Server::Say(const std::string& text) {
  const protocol::Message line = protocol::MakeChatRelay(kOperatorName, text.c_str());
  SendToPlayers(line, kNoExcept, kEvent);
  WriteLine("%s: %s\n", kOperatorName, Printable(text.c_str()).c_str());
}

}  // namespace orv::server
