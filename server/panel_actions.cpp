// The operators' panel's requests, run on the server's thread through the
// console's own paths.
#include <sstream>

#include "server/ban_list.h"
#include "server/moderation_log.h"
#include "server/panel_access.h"
#include "server/server.h"

namespace orv::server {
namespace {

// Mode names are limited to these letters, digits, '_' and '-' and to 64 characters before one is
// put into a "reload NAME" console command, so a name cannot carry spaces or further words.
constexpr char kNoBans[] = "bans are off: no ban file";
constexpr char kModeNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::size_t kMaxModeNameChars = 64;

PanelAnswer Refused(int status, std::string error) {
  PanelAnswer answer;
  answer.status = status;
  answer.error = std::move(error);
  return answer;
}

// Splits on '\n' with the ends dropped; a last line without an end is kept, and empty text gives
// no lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string NoPlayer(int id) { return "no player " + std::to_string(id); }

}  // namespace

// echo_ points at a local buffer only for the run, so console output the action appends to it (as
// PanelReload does) becomes the answer's lines; it is reset before the buffer goes out of scope.
// Lines are kept only for a 200 answer.
PanelAnswer Server::RunPanelAction(const PanelAction& action) {
  std::string echoed;
  echo_ = &echoed;
  PanelAnswer answer = RunPanel(action);
  echo_ = nullptr;
  if (answer.status == kHttpOk) answer.lines = LinesOf(echoed);
  // Whatever the action left marked as sent but unflushed goes out in one flush here.
  if (sentUnflushed_) {
    link_.Flush();
    sentUnflushed_ = false;
  }
  return answer;
}

bool Server::PanelTarget(int id) const {
  // id >= 0 is tested first, so a negative id never reaches the size comparison or the index; a
  // slot that is in use but leaving is no target.
  return id >= 0 && id < slots_.size() && slots_.InUse(id) && !players_[static_cast<std::size_t>(id)].leaving;
}

PanelAnswer Server::RunPanel(const PanelAction& action) {
  using Kind = PanelAction::Kind;
  switch (action.kind) {
    case Kind::kPlayers:
      ListPlayers();
      // An empty PanelAnswer is status 200 with no error; its lines are filled from the echo by
      // RunPanelAction.
      return {};
    case Kind::kBans:
      ListBans();
      return {};
    case Kind::kKick:
      if (!PanelTarget(action.id)) return Refused(kHttpNotFound, NoPlayer(action.id));
      KickWithReason(action.id, action.text, kPanelName);
      return {};
    case Kind::kBan:
      return PanelBan(action);
    case Kind::kUnban: {
      net::Address address;
      if (moderation_.bans == nullptr) return Refused(kHttpBadRequest, kNoBans);
      // Port 0: only the host part is used, to look the ban up so that an address with no ban is
      // answered 404 before UnbanCommand runs.
      if (!net::Address::FromDotted(action.address.c_str(), 0, &address)) {
        return Refused(kHttpBadRequest, "not an IPv4 address");
      }
      if (moderation_.bans->Find(address.host) == nullptr) {
        return Refused(kHttpNotFound, DottedHost(address.host) + " is not banned");
      }
      UnbanCommand(action.address, kPanelName);
      return {};
    }
    case Kind::kSay:
      if (action.text.empty()) return Refused(kHttpBadRequest, "nothing to say");
      Say(action.text, kPanelName);
      return {};
    case Kind::kMessage:
      return PanelMessage(action);
    case Kind::kReload:
      return PanelReload(action);
  }
  // Reached only when kind holds a value that none of the cases names.
  return Refused(kHttpBadRequest, "unknown action");
}

PanelAnswer Server::PanelBan(const PanelAction& action) {
  if (moderation_.bans == nullptr) return Refused(kHttpBadRequest, kNoBans);
  if (!PanelTarget(action.id)) return Refused(kHttpNotFound, NoPlayer(action.id));
  if (slots_[action.id].bot) {
    return Refused(kHttpBadRequest, "player " + std::to_string(action.id) + " is a bot, which has no address to ban");
  }
  BanPlayer(action.id, slots_[action.id].address, action.text, kPanelName);
  return {};
}

// A private line "Server: TEXT" to one player, on the console and in the log.
PanelAnswer Server::PanelMessage(const PanelAction& action) {
  if (action.text.empty()) return Refused(kHttpBadRequest, "nothing to say");
  if (!PanelTarget(action.id)) return Refused(kHttpNotFound, NoPlayer(action.id));
  if (!Hears(action.id)) return Refused(kHttpBadRequest, "player " + std::to_string(action.id) + " hears nothing");
  Send(OperatorLine(action.text), slots_[action.id].address);
  // The player gets the text as given; the console and the log get its Printable form.
  const std::string shown = Printable(action.text.c_str());
  WriteLine("%s to %s: %s\n", kOperatorName, Describe(action.id).c_str(), shown.c_str());
  WriteLog("message to " + Describe(action.id) + " (by " + kPanelName + "): " + shown);
  return {};
}

PanelAnswer Server::PanelReload(const PanelAction& action) {
  if (action.mode.empty()) {
    WriteLine("Reloading the bans, the log and the game modes (by %s)\n", kPanelName);
    Reload();
    ReloadGameModes();
    WriteLog(std::string("reload (by ") + kPanelName + ")");
    return {};
  }
  if (action.mode.size() > kMaxModeNameChars || action.mode.find_first_not_of(kModeNameChars) != std::string::npos) {
    return Refused(kHttpBadRequest, "not a game mode's name");
  }
  if (modes_ == nullptr) return Refused(kHttpNotFound, "no game modes");
  // The mode's output is collected, then copied both to the console and, when a panel run is
  // capturing, into the answer's lines.
  std::ostringstream out;
  modes_->RunConsoleCommand("reload " + action.mode, out);
  console_ << out.str() << std::flush;
  if (echo_ != nullptr) *echo_ += out.str();
  WriteLog("reload " + action.mode + " (by " + kPanelName + ")");
  return {};
}

}  // namespace orv::server
