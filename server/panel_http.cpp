/*
 * Puts the operators' panel on an httplib server: the built-in page files, GET routes that look,
 * POST routes that act, and 405 answers for other methods. Every API route first passes Admitted,
 * which asks PanelAccess; /api/state answers from the StatusBoard's latest snapshot, while the
 * other looking and acting routes turn the request into a PanelAction and wait on the PanelDesk
 * for the server's thread. /api/stream only sets a thread-local flag that TakeStreamAdoption reads
 * back and clears.
 */
#include "server/panel_http.h"

#include <nlohmann/json.hpp>

#include "server/panel_files.h"

namespace orv::server {
namespace {

constexpr char kJsonType[] = "application/json";
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr int kMaxPlayerId = 999;
// The group captures the path's last word, which ReadAction gets as request.matches[1].
constexpr char kActionPaths[] = R"(/api/(kick|ban|unban|say|message|reload))";
constexpr char kLookPaths[] = R"(/api/(state|players|bans|stream))";

// Thread-local, so the flag set by a stream handler is seen only on the thread that ran it.
thread_local bool tAdoptStream = false;

// ASCII controls and DEL; bytes from 0x80 up, as in UTF-8 text, pass.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void Answer(httplib::Response& response, int status, const std::string& json) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  if (status == kHttpUnauthorized) response.set_header("WWW-Authenticate", "Bearer");
  response.set_content(json, kJsonType);
}

// Says why access is refused; true when it is allowed.
bool Admitted(PanelContext& panel, const httplib::Request& request, httplib::Response& response, PanelNeed need) {
  const bool has = request.has_header("Authorization");
  const std::string authorization = has ? request.get_header_value("Authorization") : std::string();
  const int status = panel.access.Check(request.remote_addr, has ? &authorization : nullptr, need, panel.now());
  if (status == kHttpOk) return true;
  static const char* const kWhy[] = {"no token or a wrong one", "not allowed", "too many failed logins; wait a minute"};
  // Check refuses only with 401, 403 or 429, so any status other than 401 and 403 is the lockout.
  const char* why = status == kHttpUnauthorized ? kWhy[0] : status == kHttpForbidden ? kWhy[1] : kWhy[2];
  Answer(response, status, PanelErrorJson(why));
  return false;
}

void Run(PanelContext& panel, const PanelAction& action, httplib::Response& response) {
  PanelAnswer answer;
  // Submit fails when the queue is full, the desk is closed or the server's thread did not take
  // the action in time; all three are 503.
  if (panel.desk == nullptr || !panel.desk->Submit(action, &answer)) {
    Answer(response, kHttpServiceUnavailable, PanelErrorJson("the server is busy or stopping; try again"));
    return;
  }
  // The status is the action's own, so a refused action gives its 400 or 404 with the error.
  Answer(response, answer.status, PanelAnswerJson(answer));
}

// A string field of the body: absent is empty; false for another type or a
// control character.
bool TextField(const nlohmann::json& body, const char* name, std::string* text) {
  const auto found = body.find(name);
  // JSON null counts as absent, leaving *text as it was.
  if (found == body.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  *text = found->get<std::string>();
  for (const char c : *text) {
    if (IsControl(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IdField(const nlohmann::json& body, int* id) {
  const auto found = body.find("id");
  // Only a JSON integer: 3.0 or "3" is refused, as are ids below 0 or above 999.
  if (found == body.end() || !found->is_number_integer()) return false;
  const auto value = found->get<long long>();
  if (value < 0 || value > kMaxPlayerId) return false;
  *id = static_cast<int>(value);
  return true;
}

// The action a POST asks for, from its path's last word and its JSON body;
// empty *error when it reads.
PanelAction ReadAction(const std::string& word, const httplib::Request& request, std::string* error) {
  PanelAction action;
  if (request.get_header_value("Content-Type").rfind(kJsonType, 0) != 0) {
    *error = "expected Content-Type application/json";
    return action;
  }
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    *error = "expected a JSON object";
    return action;
  }
  using Kind = PanelAction::Kind;
  bool good = true;
  // word is one of the six captured by kActionPaths, so the last branch is reload. A kick or ban
  // may leave out its reason; a reload without mode reloads all.
  if (word == "kick" || word == "ban") {
    action.kind = word == "kick" ? Kind::kKick : Kind::kBan;
    good = IdField(body, &action.id) && TextField(body, "reason", &action.text);
  } else if (word == "unban") {
    action.kind = Kind::kUnban;
    good = TextField(body, "address", &action.address) && !action.address.empty();
  } else if (word == "say") {
    action.kind = Kind::kSay;
    good = TextField(body, "text", &action.text) && !action.text.empty();
  } else if (word == "message") {
    action.kind = Kind::kMessage;
    good = IdField(body, &action.id) && TextField(body, "text", &action.text) && !action.text.empty();
  } else {
    action.kind = Kind::kReload;
    good = TextField(body, "mode", &action.mode);
  }
  if (!good) *error = "the body does not read as a " + word + " request";
  return action;
}

const char* TypeOf(const std::string& path) {
  struct Row {
    const char* ending;
    const char* type;
  };
  static const Row kTypes[] = {{".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
                               {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
                               {".png", "image/png"},                 {".ico", "image/x-icon"},
                               {".json", "application/json"}};
  for (const Row& row : kTypes) {
    const std::string ending = row.ending;
    // The first row whose ending closes the path wins; a name with none of them is sent as
    // octet-stream.
    if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0) {
      return row.type;
    }
  }
  return "application/octet-stream";
}

void AddFileRoutes(httplib::Server& http) {
  for (const PanelFile& file : PanelFiles()) {
    const std::string name = file.name;
    const std::string path = name == "index.html" ? "/" : "/" + name;
    // The route is a pattern: the dots of a name are taken literally.
    std::string pattern;
    for (const char c : path) {
      if (c == '.') pattern += '\\';
      pattern += c;
    }
    // The handler keeps a pointer into the table from PanelFiles, which its header declares
    // constant.
    const PanelFile* f = &file;
    http.Get(pattern, [f, name](const httplib::Request&, httplib::Response& response) {
      response.set_content(reinterpret_cast<const char*>(f->data), f->size, TypeOf(name));
    });
  }
}

void AddActionRoutes(httplib::Server& http, PanelContext& panel) {
  http.Post(kActionPaths, [&panel](const httplib::Request& request, httplib::Response& response) {
    // The token check comes before the body is read, so a wrong token is refused and counted
    // whatever the body holds.
    if (!Admitted(panel, request, response, PanelNeed::kAct)) return;
    std::string error;
    const PanelAction action = ReadAction(request.matches[1], request, &error);
    if (!error.empty()) {
      Answer(response, kHttpBadRequest, PanelErrorJson(error));
      return;
    }
    Run(panel, action, response);
  });
}

void AddLookRoutes(httplib::Server& http, PanelContext& panel) {
  http.Get("/api/state", [&panel](const httplib::Request& request, httplib::Response& response) {
    if (!Admitted(panel, request, response, PanelNeed::kLook)) return;
    // State is read from the board without the desk, so it does not wait on the server's thread.
    const std::shared_ptr<const StatusSnapshot> latest = panel.board.Latest();
    if (!latest) {
      Answer(response, kHttpServiceUnavailable, PanelErrorJson("starting"));
      return;
    }
    Answer(response, kHttpOk, PanelStateJson(*latest, panel.now()));
  });
  for (const char* word : {"players", "bans"}) {
    const PanelAction::Kind kind = std::string(word) == "players" ? PanelAction::Kind::kPlayers : PanelAction::Kind::kBans;
    http.Get(std::string("/api/") + word, [&panel, kind](const httplib::Request& request, httplib::Response& response) {
      if (!Admitted(panel, request, response, PanelNeed::kLook)) return;
      PanelAction action;
      action.kind = kind;
      Run(panel, action, response);
    });
  }
  http.Get("/api/stream", [&panel](const httplib::Request& request, httplib::Response& response) {
    if (!Admitted(panel, request, response, PanelNeed::kLook)) return;
    // At kPanelMaxStreams open streams a new one is refused with 503 and pointed to polling.
    if (panel.streams.Count() >= kPanelMaxStreams) {
      Answer(response, kHttpServiceUnavailable, PanelErrorJson("too many streams; poll /api/state"));
      return;
    }
    // The handler sets no response; it only raises the flag for TakeStreamAdoption.
    tAdoptStream = true;
  });
}

// Every other method on a panel path: 405, saying which one it takes.
void AddWrongMethods(httplib::Server& http) {
  const auto refuse = [](const char* allowed) {
    return [allowed](const httplib::Request&, httplib::Response& response) {
      response.set_header("Allow", allowed);
      Answer(response, kHttpMethodNotAllowed, PanelErrorJson(std::string("use ") + allowed));
    };
  };
  // GET is refused only on the action paths, since the look paths have their own GET handlers;
  // POST on the look paths is refused at the end.
  http.Get(kActionPaths, refuse("POST"));
  for (const char* paths : {kActionPaths, kLookPaths}) {
    const char* allowed = paths == kActionPaths ? "POST" : "GET";
    http.Put(paths, refuse(allowed));
    http.Delete(paths, refuse(allowed));
    http.Patch(paths, refuse(allowed));
  }
  http.Post(kLookPaths, refuse("GET"));
}

}  // namespace

httplib::Headers SecurityHeaders() {
  return {{"Content-Security-Policy", kContentSecurityPolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"}};
}

PanelContext::PanelContext(const StatusBoard& b, std::function<net::Millis()> n, const PanelSetup& setup)
    : board(b),
      now(n),
      access(setup.lookToken, setup.adminToken),
      desk(setup.desk),
      streams(b, n, &PanelStateJson) {}

void AddPanelRoutes(httplib::Server& http, PanelContext& panel) {
  AddFileRoutes(http);
  AddLookRoutes(http, panel);
  AddActionRoutes(http, panel);
  AddWrongMethods(http);
}

// Reads and clears, so one request's flag cannot carry into the next request on the same thread.
bool TakeStreamAdoption() {
  const bool adopted = tAdoptStream;
  tAdoptStream = false;
  return adopted;
}

bool StreamAdoptionPending() { return tAdoptStream; }

std::string StreamHead() {
  // No Content-Length is sent, as the event stream has no set length; the security headers are
  // appended and a blank line closes the head.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : SecurityHeaders()) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

}  // namespace orv::server
