/*
 * Turns one orvctl command line into one HTTP request to a running server's admin API and prints
 * the lines of its answer. RunOrvctl parses the options and hands the remaining words to
 * ReadCommand, which checks them against the Commands table and builds the JSON body. Only then
 * are status-port and panel-admin-token read from the configuration file, and the request is sent
 * as a GET or POST with the token as a bearer header. Bad use ends before any request with status
 * 2; a refusal or an unreachable server ends with 1; every server text passes through Shown before
 * it is printed.
 */
#include "server/orvctl.h"

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "protocol/fields.h"
#include "server/config_file.h"
#include "server/options.h"

namespace orv::server {
namespace {

constexpr char kProgram[] = "orvctl";
constexpr char kPortKey[] = "status-port";
constexpr char kTokenKey[] = "panel-admin-token";
// Limits, in seconds, for httplib's connect and read, so an absent or silent server ends with
// status 1 rather than hanging.
constexpr time_t kConnectTimeoutSeconds = 5;
constexpr time_t kAnswerTimeoutSeconds = 15;  // a reload of every game mode may take a while
// Only a range check before sending. An id in range that no player has comes back as the server's
// own error, with status 1.
constexpr long kMaxPlayerId = 65535;          // the server says which ids exist

// What a command takes after its name.
enum class Takes {
  Nothing,          // players
  IdAndMaybeText,   // kick ID [REASON]
  Word,             // unban ADDRESS
  Text,             // say TEXT
  IdAndText,        // message ID TEXT
  MaybeWord,        // reload [MODE]
};

// One row per console command. ReadCommand matches `name`, and RunOrvctl uses `takes` to choose
// between GET and POST on `path`.
struct Command {
  const char* name;
  const char* usage;    // as the help lists it
  const char* path;     // of the admin API; a GET for Takes::Nothing, else a POST
  Takes takes;
  const char* textKey;  // the JSON key of the word or the text; "" for none
};

// Built once on first use and returned by reference, so the Command pointers ReadCommand hands out
// stay valid for the whole run. The help footer lists the commands in this order.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"players", "players", "/api/players", Takes::Nothing, ""},
      {"bans", "bans", "/api/bans", Takes::Nothing, ""},
      {"kick", "kick ID [REASON]", "/api/kick", Takes::IdAndMaybeText, "reason"},
      {"ban", "ban ID [REASON]", "/api/ban", Takes::IdAndMaybeText, "reason"},
      {"unban", "unban ADDRESS", "/api/unban", Takes::Word, "address"},
      {"say", "say TEXT", "/api/say", Takes::Text, "text"},
      {"message", "message ID TEXT", "/api/message", Takes::IdAndText, "text"},
      {"reload", "reload [MODE]", "/api/reload", Takes::MaybeWord, "mode"},
  };
  return commands;
}

std::string Footer() {
  std::string text = "Commands, as the server's console has them:\n";
  for (const Command& command : Commands()) text += "  " + std::string(command.usage) + "\n";
  text +=
      "The port and the admin token (status-port, panel-admin-token) are read from the\n"
      "configuration file; the request is plain HTTP, so --host is for this machine or a\n"
      "trusted link only.\n"
      "Exit status: 0 done, 1 refused or failed (the server said no, or cannot be reached),\n"
      "2 bad use.";
  return text;
}

struct Arguments {
  std::string config = kOrvctlDefaultConfig;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: the configuration's status-port
};

// `command` stays null whenever ReadCommand reports a problem. `body` starts as an empty object,
// so a command with no words after its name, such as a bare reload, sends {}.
struct Request {
  const Command* command = nullptr;
  nlohmann::json body = nlohmann::json::object();
};

// The words from index `from` on, joined by single spaces; empty when `from` is at or past the
// end. For {"kick","3","cheating","in","races"} with `from` 2, the result is "cheating in races".
std::string Joined(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) text += (i == from ? "" : " ") + words[i];
  return text;
}

// The request for `words` (the command and what follows it); empty
// *problem when they make one, else what is wrong, for a usage line.
Request ReadCommand(const std::vector<std::string>& words, std::string* problem) {
  Request request;
  if (words.empty()) {
    *problem = "no command given";
    return request;
  }
  // There is no break, but the names in the table all differ, so at most one row matches.
  for (const Command& command : Commands()) {
    if (words[0] == command.name) request.command = &command;
  }
  if (request.command == nullptr) {
    *problem = "unknown command '" + words[0] + "'";
    return request;
  }
  const Command& command = *request.command;
  // The count leaves out the command name: "kick 3 x" gives count 2, which fits IdAndMaybeText.
  const std::size_t count = words.size() - 1;
  const bool takesId = command.takes == Takes::IdAndMaybeText || command.takes == Takes::IdAndText;
  bool fits = false;
  switch (command.takes) {
    case Takes::Nothing: fits = count == 0; break;
    case Takes::IdAndMaybeText: fits = count >= 1; break;
    case Takes::Word: fits = count == 1; break;
    case Takes::Text: fits = count >= 1; break;
    case Takes::IdAndText: fits = count >= 2; break;
    case Takes::MaybeWord: fits = count <= 1; break;
  }
  long id = 0;
  // The id is checked only once the word count fits, so a bare "kick" gets the usage line rather
  // than an id error. The range 0 to kMaxPlayerId refuses both "alice" and "-1".
  if (fits && takesId && !cli::ReadDecimal(words[1], 0, kMaxPlayerId, &id)) {
    *problem = "'" + words[1] + "' is no player id (see: orvctl players)";
    return request;
  }
  if (!fits) {
    *problem = std::string("usage: ") + command.usage;
    return request;
  }
  if (takesId) request.body["id"] = id;
  // Text starts after the id for commands that take one, and after the name otherwise. An empty
  // text adds no key, so "kick 3" sends only {"id":3}.
  const std::string text = Joined(words, takesId ? 2 : 1);
  if (!text.empty()) request.body[command.textKey] = text;
  return request;
}

// A line from the server as it may reach a terminal: control bytes (an
// escape sequence in a player's name, say) become '?'.
std::string Shown(const std::string& line) {
  // Each byte is replaced in place, so the length never changes. The server's line "name with
  // ESC[31mescape" prints as "name with ?[31mescape".
  std::string shown = line;
  for (char& c : shown) {
    if (protocol::IsControlByte(c)) c = '?';
  }
  return shown;
}

// Why the server said no: its own error, or what the status means.
std::string RefusalText(int status, const nlohmann::json& answer, const std::string& config) {
  // The server's own error wins over any status text, and it too passes through Shown before it
  // reaches the terminal.
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
    return Shown(answer["error"].get<std::string>());
  }
  switch (status) {
    // Names the key and the file so the operator knows where to look; the token itself is never
    // included.
    case 401: return "the server refused the token (" + std::string(kTokenKey) + " in " + config + ")";
    case 403: return "not allowed: the server has no admin token, or this one may only look";
    case 429: return "too many refused tokens from this address: try again in a minute";
    default: return "the server answered " + std::to_string(status);
  }
}

int Fail(std::ostream& err, const std::string& text, int status) {
  err << kProgram << ": " << text << "\n";
  return status;
}

}  // namespace

int RunOrvctl(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Arguments args;
  CLI::App app("Runs one of the operator console's commands on a running orvaned.", kProgram);
  cli::Prepare(app, Footer());
  cli::AddText(app, "config", "FILE", "the server's configuration file (default /etc/orvaned/orvaned.toml)",
               &args.config);
  cli::AddText(app, "host", "HOST", "the server's address (default 127.0.0.1)", &args.host);
  cli::AddDecimal(app, "port", "PORT", "the status port (default: the file's status-port)", 1, 65535, &args.port);
  // Everything from the command on is the command's, a text starting with
  // "-" too.
  app.prefix_command();
  cli::Result parsed = cli::Parse(app, argc, argv);
  std::string problem;
  Request request;
  if (parsed.outcome == cli::Outcome::Run) {
    // remaining() holds the command and its words. A problem from ReadCommand becomes an Error
    // outcome, so it ends the same way an option error does, before the configuration is read.
    request = ReadCommand(app.remaining(), &problem);
    if (!problem.empty()) parsed = {cli::Outcome::Error, problem};
  }
  if (parsed.outcome != cli::Outcome::Run) {
    // The command is no declared positional (see prefix_command): named here.
    std::string help = app.help();
    const std::string usage = "usage: " + std::string(kProgram) + " [OPTIONS]";
    // Adds " COMMAND [ARGS]" right after "usage: orvctl [OPTIONS]" when the help starts with that
    // text, and leaves the help as it is otherwise.
    if (help.rfind(usage, 0) == 0) help.insert(usage.size(), " COMMAND [ARGS]");
    return cli::Finish(parsed, kProgram, help, out, err);
  }

  std::map<std::string, std::string> values;
  std::string error;
  if (!ReadConfigValues(args.config, {{kPortKey, OptionKind::Number}, {kTokenKey, OptionKind::Text}}, &values,
                        &error)) {
    return Fail(err, error, cli::kExitBadArguments);
  }
  // A --port given on the command line wins. The file's value is read only without one, and must
  // be a whole number from 1 to 65535; a file with neither ends with status 2.
  if (args.port == 0) {
    long port = 0;
    if (values.count(kPortKey) == 0 || !cli::ReadDecimal(values[kPortKey], 1, 65535, &port)) {
      return Fail(err, args.config + " gives no status-port from 1 to 65535 (the server has no admin API without it)",
                  cli::kExitBadArguments);
    }
    args.port = static_cast<int>(port);
  }

  httplib::Client client(args.host, args.port);
  client.set_connection_timeout(kConnectTimeoutSeconds, 0);
  client.set_read_timeout(kAnswerTimeoutSeconds, 0);
  httplib::Headers headers;
  // Without a token in the file, the request goes out with no Authorization header at all.
  if (values.count(kTokenKey) != 0) headers.emplace("Authorization", "Bearer " + values[kTokenKey]);
  const Command& command = *request.command;
  // Only Takes::Nothing commands are GETs, sent without a body. Every other command is a POST with
  // a JSON body, even when that body is {}.
  const httplib::Result result = command.takes == Takes::Nothing
                                     ? client.Get(command.path, headers)
                                     : client.Post(command.path, headers, request.body.dump(), "application/json");
  const std::string where = args.host + ":" + std::to_string(args.port);
  // A null result means the connection or the read failed. httplib's own error name is appended in
  // parentheses.
  if (!result) {
    return Fail(err, "cannot reach orvaned at " + where + " (" + httplib::to_string(result.error()) + ")",
                kOrvctlRefused);
  }
  // Parsing with exceptions off turns a body that is not JSON into a discarded value. That value
  // is no object, so it reaches the "no JSON answer" branch below.
  const nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
  if (result->status != 200) return Fail(err, RefusalText(result->status, answer, args.config), kOrvctlRefused);
  // A 200 answer counts as success when "ok" is absent or true; a GET answer that carries only
  // "lines" passes.
  if (!answer.is_object() || answer.value("ok", true) != true) {
    return Fail(err, answer.is_object() ? RefusalText(result->status, answer, args.config)
                                        : "no JSON answer from " + where + ": is it orvaned's status port?",
                kOrvctlRefused);
  }
  // Entries that are not strings are skipped. An answer with no "lines" prints nothing and still
  // exits 0.
  if (answer.contains("lines") && answer["lines"].is_array()) {
    for (const nlohmann::json& line : answer["lines"]) {
      if (line.is_string()) out << Shown(line.get<std::string>()) << "\n";
    }
  }
  return kOrvctlDone;
}

}  // namespace orv::server
