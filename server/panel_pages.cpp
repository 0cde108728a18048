// The panel's JSON: the state from a snapshot, and the answers to actions.
// Every text passes through nlohmann's writer, which escapes quotes,
// backslashes and control characters; names and chat lines are made shown
// UTF-8 first (protocol/game_text.h), so no byte of a player's reaches the
// page unescaped or as broken UTF-8.
#include <nlohmann/json.hpp>

#include "protocol/game_text.h"
#include "server/panel_http.h"

namespace orv::server {
namespace {

constexpr double kUsPerSecond = 1000000.0;

std::int64_t WholeSeconds(net::Millis ms) { return ms / 1000; }

std::string Dump(const nlohmann::json& json) {
  // Every text is well-formed UTF-8 by now; `replace` keeps a slip from throwing.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json PlayerJson(const PlayerStatus& p, net::Millis now) {
  nlohmann::json position = nullptr;
  if (p.hasPosition) position = {{"x", p.x}, {"y", p.y}, {"z", p.z}};
  return {{"id", p.id},
          {"name", protocol::ShownGameText(p.name)},
          {"address", p.bot ? std::string("bot") : p.address.ToString()},
          {"rtt", p.roundTripMs < 0 ? nlohmann::json(nullptr) : nlohmann::json(p.roundTripMs)},
          {"connected", WholeSeconds(now - p.connectedAt)},
          {"bot", p.bot},
          {"account", nullptr},  // the server keeps no accounts; a game mode's are its own
          {"position", position}};
}

nlohmann::json AreaJson(const AreaState& a) {
  nlohmann::json area = {{"mode", protocol::ShownOperatorText(a.mode)},
                         {"name", protocol::ShownOperatorText(a.name)},
                         {"kind", a.kind},
                         {"x", a.x},
                         {"y", a.y},
                         {"z", a.z},
                         {"radius", a.radius}};
  if (a.kind == "box") {
    area["low"] = {{"x", a.lowX}, {"y", a.lowY}, {"z", a.lowZ}};
    area["high"] = {{"x", a.highX}, {"y", a.highY}, {"z", a.highZ}};
  }
  if (a.follows >= 0) area["follows"] = a.follows;
  return area;
}

nlohmann::json FiguresJson(const StatusSnapshot& s) {
  nlohmann::json histogram = nlohmann::json::array();
  std::int64_t below = 0;
  // The snapshot counts passes at or under each bound; the page wants each bucket's own.
  for (std::size_t i = 0; i < kPassBucketsUs.size(); ++i) {
    histogram.push_back({static_cast<double>(kPassBucketsUs[i]) / kUsPerSecond, s.traffic.passBuckets[i] - below});
    below = s.traffic.passBuckets[i];
  }
  return {{"players", s.players.size()},
          {"maxPlayers", s.maxPlayers},
          {"messagesInPerSecond", s.messagesInPerSecond},
          {"messagesOutPerSecond", s.messagesOutPerSecond},
          {"passTimeHistogram", histogram},
          {"passesOverLastBound", s.traffic.passes - below}};
}

}  // namespace

std::string PanelStateJson(const StatusSnapshot& s, net::Millis now) {
  nlohmann::json players = nlohmann::json::array();
  for (const PlayerStatus& p : s.players) players.push_back(PlayerJson(p, now));
  nlohmann::json chat = nlohmann::json::array();
  for (const Server::ChatEntry& c : s.chat) chat.push_back({{"at", c.atMs}, {"line", protocol::ShownOperatorText(c.line)}});
  nlohmann::json bans = nlohmann::json::array();
  // Who banned is not kept with a ban; the moderation log says it.
  for (const BanStatus& b : s.bans) bans.push_back({{"address", b.address}, {"reason", protocol::ShownOperatorText(b.reason)}, {"by", nullptr}});
  nlohmann::json areas = nlohmann::json::array();
  for (const AreaState& a : s.areas) areas.push_back(AreaJson(a));
  nlohmann::json modes = nlohmann::json::array();
  for (const ModeState& m : s.modes) {
    modes.push_back({{"name", protocol::ShownOperatorText(m.name)},
                     {"error", m.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(protocol::ShownOperatorText(m.error))}});
  }
  const nlohmann::json state = {{"name", protocol::ShownOperatorText(s.serverName)},
                                {"version", protocol::ShownOperatorText(s.version)},
                                {"uptime", WholeSeconds(now - s.startedAt)},
                                {"players", players},
                                {"areas", areas},
                                {"chat", chat},
                                {"figures", FiguresJson(s)},
                                {"modes", modes},
                                {"bans", bans},
                                {"bansTotal", s.bansTotal}};
  return Dump(state);
}

std::string PanelAnswerJson(const PanelAnswer& answer) {
  if (answer.status != kHttpOk) return Dump({{"ok", false}, {"error", protocol::ShownOperatorText(answer.error)}});
  nlohmann::json lines = nlohmann::json::array();
  for (const std::string& line : answer.lines) lines.push_back(protocol::ShownOperatorText(line));
  return Dump({{"ok", true}, {"lines", lines}});
}

std::string PanelErrorJson(const std::string& error) { return Dump({{"ok", false}, {"error", error}}); }

}  // namespace orv::server
