// orvquery: asks an orvaned for its name, version, players and their names
// without joining it, and prints the answer, or with --json one JSON object.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "query/query_client.h"

namespace {

constexpr int kExitNoAnswer = 1;
constexpr int kExitBadArguments = 2;
constexpr int kLongestTimeoutMs = 60000;

constexpr char kUsage[] =
    "usage: orvquery [--json] [--timeout MS] HOST[:PORT]\n"
    "Asks an orvaned server (default port 7777) for its name, version and players.\n"
    "  --json        print the answer as one JSON object\n"
    "  --timeout MS  give up after this many milliseconds (default 3000)\n"
    "  --help        show this text\n"
    "Exit status: 0 answered, 1 no answer, 2 bad arguments.\n";

struct Arguments {
  bool json = false;
  int timeoutMs = orv::query::kDefaultQueryTimeoutMs;
  std::string target;
};

// A server's texts shown on a terminal: control bytes as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
      continue;
    }
    char escaped[sizeof "\\xff"];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
    out += escaped;
  }
  return out;
}

void PrintText(const orv::query::AskResult& result) {
  const orv::query::Info& info = result.info;
  std::cout << "name: " << Printable(info.serverName) << "\n"
            << "version: " << Printable(info.version) << "\n"
            << "players: " << info.players << "/" << info.maxPlayers << "\n";
  for (const orv::query::PlayerEntry& player : info.list) {
    std::cout << "  " << player.id << " " << Printable(player.name) << "\n";
  }
}

void PrintJson(const std::string& target, const orv::query::AskResult& result) {
  nlohmann::json players = nlohmann::json::array();
  for (const orv::query::PlayerEntry& player : result.info.list) {
    players.push_back({{"id", player.id}, {"name", player.name}});
  }
  const nlohmann::json answer = {{"server", target},
                                 {"name", result.info.serverName},
                                 {"version", result.info.version},
                                 {"player_count", result.info.players},
                                 {"max_players", result.info.maxPlayers},
                                 {"players", players},
                                 {"round_trip_ms", result.roundTripMs}};
  // Texts are the server's bytes; what JSON cannot carry becomes U+FFFD.
  std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// Empty when the arguments are good, else what is wrong.
std::string Parse(int argc, char** argv, Arguments* args, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return "";
    }
    if (arg == "--json") {
      args->json = true;
    } else if (arg == "--timeout" || arg.rfind("--timeout=", 0) == 0) {
      const std::string value = arg == "--timeout" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(sizeof "--timeout=" - 1);
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) < 1 || std::stoi(value) > kLongestTimeoutMs) {
        return "--timeout " + value + ": expected a number from 1 to " + std::to_string(kLongestTimeoutMs);
      }
      args->timeoutMs = std::stoi(value);
    } else if (arg.rfind("--", 0) == 0 || !args->target.empty()) {
      return "unexpected argument '" + arg + "'";
    } else {
      args->target = arg;
    }
  }
  return args->target.empty() ? "which server? give HOST or HOST:PORT" : "";
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  bool help = false;
  const std::string error = Parse(argc, argv, &args, &help);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  std::string host;
  std::uint16_t port = 0;
  if (error.empty() && !orv::query::SplitHostPort(args.target, &host, &port)) {
    std::cerr << "orvquery: bad server '" << args.target << "': expected HOST or HOST:PORT (port 1 to 65535)\n";
    return kExitBadArguments;
  }
  if (!error.empty()) {
    std::cerr << "orvquery: " << error << "\n" << kUsage;
    return kExitBadArguments;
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
