// orvctl against a small stand-in of the server's admin API (cpp-httplib on a
// free loopback port): what each command sends, what it prints, how it ends
// when the server says no or is not there, and what it refuses before
// sending anything. No output, whatever happened, may hold the token.
#include "server/orvctl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv::server {
namespace {

// A text distinct enough for TearDown to search every output for it. The token only ever reaches
// orvctl through the configuration files, never as an argument.
constexpr char kToken[] = "s3cret-admin-token-7f2c";

// One request as the fake server received it. Admitted records it before checking the token, so
// refused requests appear here too.
struct Seen {
  std::string method, path, body, contentType, authorization;
};

// The admin API's answers as the contract gives them, for the cases the
// tests need: player 9 does not exist, a request without the admin token
// is 401 (a wrong one) or 403 (none at all).
class FakeServer {
 public:
  FakeServer() {
    // Both GET paths return the same two lines. The second carries an escape byte that orvctl must
    // print as '?'.
    server_.Get(R"(/api/(players|bans))", [this](const httplib::Request& q, httplib::Response& a) {
      if (!Admitted(q, a)) return;
      Json(a, 200, {{"lines", {"0 alice 1.2.3.4:5678 rtt 12", "name with \x1b[31mescape"}}});
    });
    // Any /api/WORD POST is handled here. The line echoes the request path, so each case can tell
    // which command arrived.
    server_.Post(R"(/api/\w+)", [this](const httplib::Request& q, httplib::Response& a) {
      if (!Admitted(q, a)) return;
      const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
      // value("id", -1) gives -1 when the body has no id, so only an explicit 9 takes the 404
      // branch.
      if (body.is_object() && body.value("id", -1) == 9) {
        Json(a, 404, {{"ok", false}, {"error", "no player 9"}});
        return;
      }
      Json(a, 200, {{"ok", true}, {"lines", {"done: " + q.path}}});
    });
    // Bound and listening from here on: a request waits in the backlog until
    // the thread accepts it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return, which lets the join finish.
  ~FakeServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because the handlers append from the server's threads.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  // The right bearer value admits the request. No header gets 403 with {"ok":false}. Any other
  // value gets a bare 401 with no body, so orvctl has to fall back on its own 401 text.
  bool Admitted(const httplib::Request& q, httplib::Response& a) {
    const std::string authorization = q.get_header_value("Authorization");
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back({q.method, q.path, q.body, q.get_header_value("Content-Type"), authorization});
    }
    if (authorization == std::string("Bearer ") + kToken) return true;
    if (authorization.empty()) {
      Json(a, 403, {{"ok", false}});
    } else {
      a.status = 401;
    }
    return false;
  }
  static void Json(httplib::Response& a, int status, const nlohmann::json& body) {
    a.status = status;
    a.set_content(body.dump(), "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A loopback TCP port that was free a moment ago and that nobody listens on.
int ClosedPort() {
  // Binding to port 0 lets the system choose, and getsockname reads back which port it chose. The
  // socket is closed without ever listening, so a connection to it is refused. Returns 0 if either
  // call fails.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(s);
  return bound ? ntohs(address.sin_port) : 0;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class OrvctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvctl_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A key orvctl does not know stays the server's business.
    config_ = WriteConfig("good.toml", "name = \"Friday\"\nstatus-port = " + std::to_string(server_.port()) +
                                           "\npanel-admin-token = \"" + kToken + "\"\nsome-later-key = 3\n");
  }
  void TearDown() override {
    // Every Run in the test is checked here, refusals and bad use included.
    for (const std::string& text : printed_) EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    std::filesystem::remove_all(dir_);
  }
  std::string WriteConfig(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // The program name is prepended as argv[0]. The pointers in argv stay valid because `args`
  // outlives the call.
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "orvctl");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = RunOrvctl(static_cast<int>(argv.size()), argv.data(), out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    printed_.push_back(outcome.out + outcome.err);
    return outcome;
  }

  FakeServer server_;
  std::string dir_, config_;
  std::vector<std::string> printed_;
};

TEST_F(OrvctlTest, EachCommandIsOneRequestWithTheAdminToken) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    nlohmann::json body;  // null: a GET without one
  };
  const std::vector<Case> cases = {
      {{"players"}, "GET", "/api/players", nullptr},
      {{"bans"}, "GET", "/api/bans", nullptr},
      {{"kick", "3"}, "POST", "/api/kick", {{"id", 3}}},
      {{"kick", "3", "cheating", "in", "races"}, "POST", "/api/kick", {{"id", 3}, {"reason", "cheating in races"}}},
      {{"ban", "0", "spam"}, "POST", "/api/ban", {{"id", 0}, {"reason", "spam"}}},
      {{"unban", "1.2.3.4"}, "POST", "/api/unban", {{"address", "1.2.3.4"}}},
      {{"say", "restart", "in", "5", "minutes"}, "POST", "/api/say", {{"text", "restart in 5 minutes"}}},
      {{"say", "--not-an-option"}, "POST", "/api/say", {{"text", "--not-an-option"}}},
      {{"message", "3", "hi", "there"}, "POST", "/api/message", {{"id", 3}, {"text", "hi there"}}},
      {{"reload"}, "POST", "/api/reload", nlohmann::json::object()},
      {{"reload", "race"}, "POST", "/api/reload", {{"mode", "race"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--config", config_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The count before and after proves that each command sends exactly one request.
    const std::size_t before = server_.seen().size();
    const Outcome outcome = Run(args);
    const std::string what = c.args[0] + " (" + std::to_string(c.args.size()) + " words)";
    EXPECT_EQ(outcome.status, kOrvctlDone) << what << ": " << outcome.err;
    const std::vector<Seen> seen = server_.seen();
    ASSERT_EQ(seen.size(), before + 1) << what;
    EXPECT_EQ(seen.back().method, c.method) << what;
    EXPECT_EQ(seen.back().path, c.path) << what;
    EXPECT_EQ(seen.back().authorization, std::string("Bearer ") + kToken) << what;
    // A null body marks a GET. Its output shows the escape byte replaced by '?'.
    if (c.body.is_null()) {
      EXPECT_EQ(outcome.out, "0 alice 1.2.3.4:5678 rtt 12\nname with ?[31mescape\n") << what;
    } else {
      EXPECT_EQ(seen.back().contentType, "application/json") << what;
      // Comparing parsed JSON makes key order irrelevant. A bare reload must send exactly {}.
      EXPECT_EQ(nlohmann::json::parse(seen.back().body, nullptr, false), c.body) << what;
      EXPECT_EQ(outcome.out, "done: " + c.path + "\n") << what;
    }
  }
}

TEST_F(OrvctlTest, RefusalsAndAnAbsentServerEndWithStatusOne) {
  const std::string wrongToken = WriteConfig(
      "wrong.toml", "status-port = " + std::to_string(server_.port()) + "\npanel-admin-token = \"guess\"\n");
  const std::string noToken = WriteConfig("none.toml", "status-port = " + std::to_string(server_.port()) + "\n");
  const int closedPort = ClosedPort();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In order: the server's own error text for player 9, orvctl's 401 text naming the key and file,
  // its 403 text, and an unreachable port. The last one is matched by prefix only, since httplib's
  // error name follows it.
  const std::vector<Case> cases = {
      {{"--config", config_, "kick", "9", "x"}, "orvctl: no player 9\n"},
      {{"--config", wrongToken, "players"},
       "orvctl: the server refused the token (panel-admin-token in " + wrongToken + ")\n"},
      {{"--config", noToken, "say", "hi"},
       "orvctl: not allowed: the server has no admin token, or this one may only look\n"},
      {{"--config", config_, "--port", std::to_string(closedPort), "players"},
       "orvctl: cannot reach orvaned at 127.0.0.1:" + std::to_string(closedPort)},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.args);
    // args[2] tags the failing case.
    EXPECT_EQ(outcome.status, kOrvctlRefused) << c.args[2];
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err) << c.args[2];
    EXPECT_EQ(outcome.out, "") << c.args[2];
  }
}

TEST_F(OrvctlTest, BadUseEndsWithStatusTwoAndSendsNothing) {
  // The first file has no status-port, the second gives it as a string, and the third leaves a
  // string unclosed.
  const std::string noPort = WriteConfig("noport.toml", std::string("panel-admin-token = \"") + kToken + "\"\n");
  const std::string badPort = WriteConfig("badport.toml", "status-port = \"8077\"\n");
  const std::string broken = WriteConfig("broken.toml", std::string("panel-admin-token = \"") + kToken + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // how the first line starts
  };
  // Every row must end before any request is sent, which the empty seen() after the loop confirms.
  // "--port 0" is refused by the option's range of 1 to 65535.
  const std::vector<Case> cases = {
      {{"--config", config_}, "orvctl: no command given"},
      {{"--config", config_, "shutdown"}, "orvctl: unknown command 'shutdown'"},
      {{"--config", config_, "players", "all"}, "orvctl: usage: players"},
      {{"--config", config_, "kick"}, "orvctl: usage: kick ID [REASON]"},
      {{"--config", config_, "kick", "alice"}, "orvctl: 'alice' is no player id"},
      {{"--config", config_, "kick", "-1"}, "orvctl: '-1' is no player id"},
      {{"--config", config_, "unban"}, "orvctl: usage: unban ADDRESS"},
      {{"--config", config_, "unban", "1.2.3.4", "5.6.7.8"}, "orvctl: usage: unban ADDRESS"},
      {{"--config", config_, "say"}, "orvctl: usage: say TEXT"},
      {{"--config", config_, "message", "3"}, "orvctl: usage: message ID TEXT"},
      {{"--config", config_, "reload", "race", "tag"}, "orvctl: usage: reload [MODE]"},
      {{"--config", config_, "--port", "0", "players"}, "orvctl: --port"},
      {{"--config", dir_ + "/absent.toml", "players"}, "orvctl: " + dir_ + "/absent.toml: cannot be read"},
      {{"--config", noPort, "players"}, "orvctl: " + noPort + " gives no status-port"},
      {{"--config", badPort, "players"}, "orvctl: " + badPort + ":1: status-port: expected a number"},
      {{"--config", broken, "players"}, "orvctl: " + broken + ":1: "},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.args);
    const std::string what = c.args.size() > 2 ? c.args[2] : "(nothing)";
    EXPECT_EQ(outcome.status, 2) << what;
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err) << what << ": " << outcome.err;
  }
  // None of the rows above reached the server.
  EXPECT_TRUE(server_.seen().empty());
  // The port may come from the command line when the file has none.
  EXPECT_EQ(Run({"--config", noPort, "--port", std::to_string(server_.port()), "bans"}).status, kOrvctlDone);
}

}  // namespace
}  // namespace orv::server
