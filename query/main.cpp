// orvquery: asks an orvaned for its name, version, players and their names
// without joining it, and prints the answer, or with --json one JSON object.
// The server's texts are the game's Windows-1251 bytes, from a server that
// may be hostile: both forms print them as UTF-8 with every byte that stands
// for no printable character as "\xNN", so nothing printed can drive a
// terminal (protocol::ShownGameText).
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command_line.h"
#include "query/query_client.h"
#include "protocol/game_text.h"

namespace {

constexpr int kExitNoAnswer = 1;
constexpr long kLongestTimeoutMs = 60000;

struct Arguments {
  bool json = false;
  int timeoutMs = orv::query::kDefaultQueryTimeoutMs;
  std::string target;
};

using orv::protocol::ShownGameText;

void PrintText(const orv::query::AskResult& result) {
  const orv::query::Info& info = result.info;
  std::cout << "name: " << ShownGameText(info.serverName) << "\n"
            << "version: " << ShownGameText(info.version) << "\n"
            << "players: " << info.players << "/" << info.maxPlayers << "\n";
  for (const orv::query::PlayerEntry& player : info.list) {
    std::cout << "  " << player.id << " " << ShownGameText(player.name) << "\n";
  }
}

void PrintJson(const std::string& target, const orv::query::AskResult& result) {
  nlohmann::json players = nlohmann::json::array();
  for (const orv::query::PlayerEntry& player : result.info.list) {
    players.push_back({{"id", player.id}, {"name", ShownGameText(player.name)}});
  }
  const nlohmann::json answer = {{"server", target},
                                 {"name", ShownGameText(result.info.serverName)},
                                 {"version", ShownGameText(result.info.version)},
                                 {"player_count", result.info.players},
                                 {"max_players", result.info.maxPlayers},
                                 {"players", players},
                                 {"round_trip_ms", result.roundTripMs}};
  // Every text is well-formed UTF-8 by now; `replace` keeps a slip from throwing.
  std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void Describe(CLI::App& app, Arguments* args) {
  orv::cli::Prepare(app, "Exit status: 0 answered, 1 no answer, 2 bad arguments.");
  app.add_flag("--json", args->json, "print the answer as one JSON object");
  orv::cli::AddDecimal(app, "timeout", "MS", "give up after this many milliseconds (default 3000)", 1,
                       kLongestTimeoutMs, &args->timeoutMs);
  app.add_option("server", args->target, "the server to ask (default port 7777)")->type_name("HOST[:PORT]")->required();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  CLI::App app("Asks an orvaned server for its name, version and players without joining it.", "orvquery");
  Describe(app, &args);
  const orv::cli::Result parsed = orv::cli::Parse(app, argc, argv);
  if (parsed.outcome != orv::cli::Outcome::Run) {
    return orv::cli::Finish(parsed, "orvquery", app.help(), std::cout, std::cerr);
  }
  std::string host;
  std::uint16_t port = 0;
  if (!orv::query::SplitHostPort(args.target, &host, &port)) {
    return orv::cli::Finish({orv::cli::Outcome::Error, "bad server '" + args.target +
                                                           "': expected HOST or HOST:PORT (port 1 to 65535)"},
                            "orvquery", app.help(), std::cout, std::cerr);
  }
  const orv::query::AskResult result = orv::query::AskServer(host, port, args.timeoutMs);
  if (!result.ok) {
    std::cerr << "orvquery: " << result.error << "\n";
    return kExitNoAnswer;
  }
  if (args.json) {
    PrintJson(host + ":" + std::to_string(port), result);
  } else {
    PrintText(result);
  }
  return 0;
}
