// The operators' panel over HTTP, on an endpoint inside the test process:
// who may do what, the bodies it takes, the headers on every answer, the
// page's files and the live stream. The actions reach a stand-in for the
// server's thread that says what it was asked (orvaned_panel_test.cpp has
// the real server's paths).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "server/panel_access.h"
#include "server/panel_desk.h"
#include "server/panel_files.h"
#include "server/panel_http.h"
#include "server/panel_stream.h"
#include "server/raw_http_test.h"
#include "server/status_http.h"
#include "server/status_snapshot.h"

namespace {

using namespace orv;
using namespace orv::server;

// The two bearer tokens handed to EnablePanel in Start: in these tests kLook may read the state,
// the players and the stream, and only kAdmin may act.
constexpr char kLook[] = "look-token-0123456789";
constexpr char kAdmin[] = "admin-token-0123456789";
// Used as the read timeout of every client and raw socket here, so a slow answer fails only after
// this bound rather than on a tight deadline.
constexpr int kAnswerLimitMs = 20000;  // generous: answers are awaited, not timed
// Mixes markup, a quote, a backslash and raw control and high bytes, so the name must pass through
// both the game-text shaping and the JSON writer's escaping before a page can hold it.
constexpr char kHostileName[] = "<img src=x onerror=alert(1)>\"\\\x01\x9B\x98";

// Builds the one snapshot every test publishes: each text that reaches the page carries markup,
// quotes or control bytes, and the player has a position so "position" is an object rather than
// null.
StatusSnapshot Hostile() {
  StatusSnapshot s;
  s.serverName = "Panel test";
  s.version = "0.03";
  s.maxPlayers = 32;
  s.players.push_back({0, kHostileName, {0x0100007F, 4000}, 12, 0});
  s.players[0].hasPosition = true;
  s.players[0].x = 1.5F;
  s.chat.push_back({1734480000000, std::string("mallory: ") + "</script>\"\x07\xff"});
  s.bans.push_back({"192.0.2.1", "spam \"again\""});
  // An empty error text becomes JSON null in PanelStateJson, while the second mode's non-empty
  // error is kept and shaped.
  s.modes.push_back({"race", ""});
  // AreaJson adds the "low" and "high" objects only for kind "box", which is why highX 2 can be
  // read back as areas[0].high.x.
  AreaState box;
  box.mode = "race";
  box.name = "1";
  box.kind = "box";
  box.x = 1;
  box.highX = 2;
  s.areas.push_back(box);
  s.modes.push_back({"dm", "main.lua:3: \x1b[31m"});
  return s;
}

// The JSON as a page reads it, and its raw text holds no control byte.
TEST(PanelPages, StateEscapesEveryText) {
  const std::string text = PanelStateJson(Hostile(), 11500);
  // Any raw byte under 0x20 in the text would mean some control character got through unescaped.
  for (const char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << text;
  const nlohmann::json state = nlohmann::json::parse(text);
  const nlohmann::json& player = state["players"][0];
  EXPECT_EQ(player["name"], "<img src=x onerror=alert(1)>\"\\\\x01›\\x98");
  EXPECT_EQ(player["position"]["x"], 1.5);
  // PlayerJson always writes a null account, whatever the player.
  EXPECT_TRUE(player["account"].is_null());
  EXPECT_EQ(state["chat"][0]["at"], 1734480000000);
  EXPECT_EQ(state["chat"][0]["line"], "mallory: </script>\"\\x07\\xff");
  EXPECT_EQ(state["bans"][0]["reason"], "spam \"again\"");
  EXPECT_EQ(state["figures"]["maxPlayers"], 32);
  EXPECT_EQ(state["areas"][0]["kind"], "box");
  EXPECT_EQ(state["areas"][0]["x"], 1.0);
  EXPECT_EQ(state["areas"][0]["high"]["x"], 2.0);
  EXPECT_EQ(state["modes"][0]["name"], "race");
  EXPECT_TRUE(state["modes"][0]["error"].is_null());
  EXPECT_EQ(state["modes"][1]["error"], "main.lua:3: \\x1b[31m");
}

class PanelEndpoint : public ::testing::Test {
 protected:
  // stop_ is checked only between Serve passes, so the join waits for at most one pass and its 1
  // ms sleep.
  void TearDown() override {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
  }

  // Starts the endpoint with these tokens ("" for none) and a stand-in for
  // the server's thread: it answers each action with one line naming it, and
  // "no player 9" for player 9.
  void Start(const std::string& look, const std::string& admin) {
    // The snapshot is published and the panel enabled before Start, so the first request already
    // finds a state and a desk.
    board_.Publish(std::make_shared<StatusSnapshot>(Hostile()));
    http_.EnablePanel({look, admin, &desk_});
    std::string error;
    ASSERT_TRUE(http_.Start("127.0.0.1", 0, &error)) << error;
    serving_ = std::thread([this] {
      while (!stop_.load()) {
        // Each action is recorded under mu_ because the tests read asked_ from their own thread
        // through Asked.
        desk_.Serve([this](const PanelAction& action) {
          std::lock_guard<std::mutex> lock(mu_);
          asked_.push_back(action);
          PanelAnswer answer;
          // Player 9 stands for an action the server refuses: the 404 status and the error text
          // must be passed through to the client unchanged.
          if (action.id == 9) {
            answer.status = kHttpNotFound;
            answer.error = "no player 9";
          } else {
            // The line is "did <kind as a number> <text>"; the players' list comes back as "did 0
            // ", which LookTokenLooks checks.
            answer.lines = {"did " + std::to_string(static_cast<int>(action.kind)) + " " + action.text};
          }
          return answer;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the server's pass, in small
      }
    });
  }

  // A fresh client is built for each call; an empty token sends no Authorization header, and any
  // method other than GET or PUT is sent as POST.
  httplib::Result Call(const std::string& method, const std::string& path, const std::string& token,
                       const std::string& body = "{}") {
    httplib::Client client("127.0.0.1", http_.Port());
    client.set_read_timeout(std::chrono::milliseconds(kAnswerLimitMs));
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (method == "GET") return client.Get(path.c_str(), headers);
    if (method == "PUT") return client.Put(path.c_str(), headers, body, "application/json");
    return client.Post(path.c_str(), headers, body, "application/json");
  }

  std::size_t Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_.size();
  }

  // A raw loopback socket, for requests the client library cannot form: a NUL inside a header, an
  // oversized body, a stream held open.
  int Open() { return ConnectLoopback(http_.Port()); }

  static bool ReadUntil(int fd, const std::string& text, std::string* got) {
    return server::ReadUntil(fd, text, got, kAnswerLimitMs);
  }

  StatusBoard board_;
  PanelDesk desk_;
  // The clock is fixed at 11500 ms, so uptime and connected times in the JSON do not depend on
  // when the test runs.
  StatusHttp http_{board_, [] { return net::Millis{11500}; }};
  std::thread serving_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<PanelAction> asked_;
};

struct ActionCase {
  const char* path;
  const char* body;
};
// One well-formed body for each action route; each body alone must be enough for the admin call to
// succeed.
const ActionCase kActions[] = {
    {"/api/kick", R"({"id": 3, "reason": "cheating"})"}, {"/api/ban", R"({"id": 3, "reason": "x"})"},
    {"/api/unban", R"({"address": "192.0.2.1"})"},       {"/api/say", R"({"text": "hello"})"},
    {"/api/message", R"({"id": 3, "text": "hi"})"},      {"/api/reload", R"({})"},
};

// Only the admin token acts; the look token is refused, no token and a wrong
// one are unauthorised, and nothing refused reaches the server.
TEST_F(PanelEndpoint, EveryActionTakesTheAdminTokenOnly) {
  Start(kLook, kAdmin);
  std::size_t done = 0;
  for (const ActionCase& a : kActions) {
    const httplib::Result none = Call("POST", a.path, "", a.body);
    ASSERT_TRUE(none) << a.path;
    EXPECT_EQ(none->status, kHttpUnauthorized) << a.path;
    const httplib::Result look = Call("POST", a.path, kLook, a.body);
    EXPECT_EQ(look->status, kHttpForbidden) << a.path;
    EXPECT_EQ(Asked(), done) << a.path;
    const httplib::Result admin = Call("POST", a.path, kAdmin, a.body);
    EXPECT_EQ(admin->status, kHttpOk) << a.path << " " << admin->body;
    const nlohmann::json answer = nlohmann::json::parse(admin->body);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["lines"].size(), 1u);
    EXPECT_EQ(admin->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(Asked(), ++done) << a.path;
  }
  EXPECT_EQ(Asked(), std::size(kActions));
  // One wrong token per action path: under the limit of failures.
  for (const ActionCase& a : {kActions[0], kActions[3], kActions[5]}) {
    EXPECT_EQ(Call("POST", a.path, "wrong-token-0123456789", a.body)->status, kHttpUnauthorized) << a.path;
  }
  EXPECT_EQ(Asked(), std::size(kActions));
}

TEST_F(PanelEndpoint, WrongMethodsBodiesAndTargetsAreRefused) {
  Start(kLook, kAdmin);
  for (const ActionCase& a : kActions) {
    // A GET on an action route is refused with 405 and an Allow header naming POST.
    const httplib::Result got = Call("GET", a.path, kAdmin);
    EXPECT_EQ(got->status, kHttpMethodNotAllowed) << a.path;
    EXPECT_EQ(got->get_header_value("Allow"), "POST");
  }
  EXPECT_EQ(Call("POST", "/api/state", kAdmin)->status, kHttpMethodNotAllowed);
  EXPECT_EQ(Call("PUT", "/api/kick", kAdmin)->status, kHttpMethodNotAllowed);
  // In order: not JSON, not an object, a string id, a negative id, a non-string reason, an empty
  // text, and a newline in a reason.
  const char* const badBodies[] = {"not json", "[1]", R"({"id": "3"})", R"({"id": -1})", R"({"id": 3, "reason": 7})",
                                   R"({"text": ""})", R"({"id": 3, "reason": "a\nb"})"};
  for (const char* body : badBodies) {
    // Bodies that mention "text" go to /api/say and the others to /api/kick, so each bad field is
    // checked on a route that reads it.
    const std::string path = std::string(body).find("text") != std::string::npos ? "/api/say" : "/api/kick";
    EXPECT_EQ(Call("POST", path, kAdmin, body)->status, kHttpBadRequest) << body;
  }
  httplib::Client client("127.0.0.1", http_.Port());
  const httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kAdmin}};
  // A valid JSON body still fails with 400 when its content type is not JSON.
  EXPECT_EQ(client.Post("/api/say", admin, R"({"text": "hi"})", "text/plain")->status, kHttpBadRequest);
  const httplib::Result missing = Call("POST", "/api/kick", kAdmin, R"({"id": 9})");
  EXPECT_EQ(missing->status, kHttpNotFound);
  EXPECT_EQ(nlohmann::json::parse(missing->body)["error"], "no player 9");
  EXPECT_EQ(Asked(), 1u);  // player 9 only
}

// A body over the bound is refused whole, before anything reads it, and the
// answer reaches the client.
TEST_F(PanelEndpoint, RefusesABigBody) {
  Start(kLook, kAdmin);
  const int fd = Open();
  // A 1 MiB body; the answer must be 413, and nothing may reach the server.
  const std::string body(1024 * 1024, 'a');
  SendAll(fd, std::string("POST /api/say HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ") + kAdmin +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body);
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "\r\n", &got));
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 413 Payload Too Large");
  close(fd);
  EXPECT_EQ(Asked(), 0u);
}

// A token with a NUL inside is no token, however the parser takes the line.
TEST_F(PanelEndpoint, RefusesATokenWithNulBytes) {
  Start(kLook, kAdmin);
  const int fd = Open();
  // The NUL comes right after the admin token and is followed by "x"; Content-Length 15 counts the
  // JSON object plus its trailing newline.
  SendAll(fd, std::string("POST /api/say HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ") + kAdmin + std::string(1, '\0') +
                  "x\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"text\": \"hi\"}\n");
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "\r\n", &got));
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 400 Bad Request");
  close(fd);
  EXPECT_EQ(Asked(), 0u);
}

TEST_F(PanelEndpoint, WithoutTokensLooksFromHereAndNeverActs) {
  // With both tokens empty, looking needs no token, and every action is forbidden (403) rather
  // than unauthorised (401).
  Start("", "");
  const httplib::Result state = Call("GET", "/api/state", "");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, kHttpOk);
  EXPECT_EQ(nlohmann::json::parse(state->body)["name"], "Panel test");
  EXPECT_EQ(Call("GET", "/api/players", "")->status, kHttpOk);
  for (const ActionCase& a : kActions) EXPECT_EQ(Call("POST", a.path, "", a.body)->status, kHttpForbidden) << a.path;
  EXPECT_EQ(Asked(), 1u);  // the players' list
}

TEST_F(PanelEndpoint, LookTokenLooks) {
  Start(kLook, kAdmin);
  // Once a look token is set, a request without a token gets 401.
  EXPECT_EQ(Call("GET", "/api/state", "")->status, kHttpUnauthorized);
  const httplib::Result state = Call("GET", "/api/state", kLook);
  EXPECT_EQ(state->status, kHttpOk);
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
  const httplib::Result players = Call("GET", "/api/players", kLook);
  EXPECT_EQ(players->status, kHttpOk);
  EXPECT_EQ(nlohmann::json::parse(players->body)["lines"][0], "did 0 ");
  // The admin token may also look.
  EXPECT_EQ(Call("GET", "/api/bans", kAdmin)->status, kHttpOk);
}

// The security headers are on every answer: the page's files, the API, the
// status page, a page that is not there, a refusal.
TEST_F(PanelEndpoint, EveryAnswerCarriesTheSecurityHeaders) {
  Start(kLook, kAdmin);
  // Only /api/state needs the look token here; /nowhere checks that even a not-found answer
  // carries the headers.
  for (const char* path : {"/", "/panel.js", "/panel.css", "/api/state", "/status", "/metrics", "/nowhere"}) {
    const httplib::Result got = Call("GET", path, path == std::string("/api/state") ? kLook : "");
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
        << path;
    EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(got->get_header_value("Referrer-Policy"), "no-referrer") << path;
  }
}

TEST_F(PanelEndpoint, ServesEveryFileOfThePage) {
  Start(kLook, kAdmin);
  ASSERT_FALSE(PanelFiles().empty());
  for (const PanelFile& file : PanelFiles()) {
    // index.html is served at "/", and every other file at "/" followed by its name.
    const std::string path = file.name == std::string("index.html") ? "/" : std::string("/") + file.name;
    const httplib::Result got = Call("GET", path, "");
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, kHttpOk) << path;
    EXPECT_EQ(got->body, std::string(reinterpret_cast<const char*>(file.data), file.size)) << path;
  }
  EXPECT_EQ(Call("GET", "/panel.js", "")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Call("GET", "/", "")->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

// A stream sends the state again and again; it takes the look token, and
// beyond the bound of streams the next is refused.
TEST_F(PanelEndpoint, StreamsTheStateAndBoundsTheStreams) {
  Start(kLook, kAdmin);
  const std::string request = std::string("GET /api/stream HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ") + kLook + "\r\n\r\n";
  std::vector<int> streams;
  std::string first;
  // Fills the bound exactly; each stream's first event arrives at once, because the writer sends
  // new streams the state without waiting for the next tick.
  for (std::size_t i = 0; i < kPanelMaxStreams; ++i) {
    streams.push_back(Open());
    SendAll(streams.back(), request);
    std::string got;
    ASSERT_TRUE(ReadUntil(streams.back(), "event: state\ndata: ", i == 0 ? &first : &got)) << i;
  }
  // A second event on the first stream shows the periodic broadcast, which comes every
  // kPanelStreamIntervalMs.
  ASSERT_TRUE(ReadUntil(streams[0], "\n\nevent: state\ndata: ", &first)) << "a second event";
  EXPECT_EQ(first.substr(0, first.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // The JSON starts just after "data: " (6 characters) and ends at the next newline.
  const std::size_t data = first.find("data: ") + 6;
  EXPECT_EQ(nlohmann::json::parse(first.substr(data, first.find('\n', data) - data))["name"], "Panel test");

  // With kPanelMaxStreams already open, Adopt refuses the next stream, and the client gets 503.
  const int beyond = Open();
  SendAll(beyond, request);
  std::string refused;
  EXPECT_TRUE(ReadUntil(beyond, "\r\n", &refused));
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
  close(beyond);

  // Without a token, the stream request is refused with 401 before any stream is adopted.
  const int unauthorised = Open();
  SendAll(unauthorised, "GET /api/stream HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string no;
  EXPECT_TRUE(ReadUntil(unauthorised, "\r\n", &no));
  EXPECT_EQ(no.substr(0, no.find("\r\n")), "HTTP/1.1 401 Unauthorized");
  close(unauthorised);
  for (int fd : streams) close(fd);
}

}  // namespace
