// The query and the status page of a real orvaned: the answer's fields, what
// gets no answer, the bound on what an unproven asker gets, the rate limit,
// /status and /metrics over HTTP, and the orvquery program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bot/bot_client.h"
#include "protocol/query_codec.h"
#include "query/query_client.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kGuardMs = 10000;  // hang guard; the emulator may start programs slowly
constexpr int kPollMs = 20;      // between looks at a page that has not caught up yet
const std::string kServer = std::string(ORV_BUILD_DIR) + "/server/orvaned";
const std::string kQueryTool = std::string(ORV_BUILD_DIR) + "/query/orvquery";

using orv::testing::FreeTcpPort;

// A plain UDP socket on the loopback, as a server list or an attacker has.
class UdpAsker {
 public:
  explicit UdpAsker(std::uint16_t serverPort) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(serverPort);
  }
  ~UdpAsker() { close(fd_); }
  void Send(const Bytes& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
  }
  // The next datagram within waitMs; null when none came.
  std::optional<Bytes> Receive(int waitMs) {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, waitMs) <= 0) return std::nullopt;
    Bytes bytes(2048);
    const ssize_t got = recv(fd_, bytes.data(), bytes.size(), 0);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  int fd_;
  sockaddr_in server_{};
};

Bytes Request(std::uint32_t token = orv::query::kNoToken) { return orv::query::EncodeRequest({token, 0}); }

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<orv::net::Peer> probe = orv::net::Peer::Create();
    ASSERT_TRUE(probe->Startup(1, 0));
    port_ = probe->GetLocalPort();
    probe.reset();
    statusPort_ = FreeTcpPort();
    ASSERT_TRUE(server_.Start(ORV_TEST_EMULATOR,
                              {kServer, "--port", std::to_string(port_), "--max-players", "8", "--name",
                               "Test server", "--status-port", std::to_string(statusPort_)},
                              "", true));
    for (int line = 0; line < 3; ++line) ASSERT_TRUE(server_.ReadLine(kGuardMs));
    EXPECT_EQ(server_.ReadLine(kGuardMs),
              "Status page at http://127.0.0.1:" + std::to_string(statusPort_) + "/status");
    ASSERT_EQ(alice_.Join("127.0.0.1", port_, kGuardMs), orv::bot::JoinResult::Joined);
  }

  // The page at `path` once `ready` holds for its body (pages may lag the
  // server by a snapshot); the last body when the guard runs out.
  std::string PageWhen(const std::string& path, const std::function<bool(const std::string&)>& ready) {
    httplib::Client http("127.0.0.1", statusPort_);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kGuardMs);
    std::string body;
    while (Clock::now() < end) {
      const httplib::Result got = http.Get(path);
      if (got && got->status == 200) {
        body = got->body;
        if (ready(body)) return body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return body;
  }

  // One figure of the metrics page; -1 when it is not there.
  static long long Metric(const std::string& page, const std::string& series) {
    const std::size_t at = page.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stoll(page.substr(at + series.size() + 2));
  }

  std::uint16_t port_ = 0;
  std::uint16_t statusPort_ = 0;
  ChildProcess server_;
  orv::bot::BotClient alice_{"alice"};
};

TEST_F(QueryTest, AnswersWithNameVersionPlayersAndTheirNames) {
  orv::query::AskResult result;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kGuardMs);
  do {
    result = orv::query::AskServer("127.0.0.1", port_);
  } while (result.ok && result.info.players == 0 && Clock::now() < end);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.info.serverName, "Test server");
  EXPECT_EQ(result.info.version, "0.03");
  EXPECT_EQ(result.info.players, 1);
  EXPECT_EQ(result.info.maxPlayers, 8);
  ASSERT_EQ(result.info.list.size(), 1u);
  EXPECT_EQ(result.info.list[0].id, 0);
  EXPECT_EQ(result.info.list[0].name, "alice");
}

// The server handles datagrams in order: had any of the bad ones been
// answered, that reply would come before the challenge.
TEST_F(QueryTest, MalformedAndOversizedQueriesGetNoAnswerAndNoAskerGetsMoreThanItSentUnproven) {
  UdpAsker asker(port_);
  Bytes oversized = Request();
  oversized.resize(1000, 0);
  Bytes shorter = Request();
  shorter.pop_back();
  Bytes otherVersion = Request();
  otherVersion[4] = 9;
  for (const Bytes& bad : {oversized, shorter, otherVersion, Bytes{0xFF, 0xFF, 'O', 'Q'}}) asker.Send(bad);
  asker.Send(Request());
  const std::optional<Bytes> challenge = asker.Receive(kGuardMs);
  ASSERT_TRUE(challenge);
  const auto token = orv::query::DecodeChallenge(challenge->data(), challenge->size());
  ASSERT_TRUE(token);
  EXPECT_LE(challenge->size(), orv::query::kRequestBytes);

  // A wrong token is no proof: only another challenge, no larger than the request.
  asker.Send(Request(*token + 1));
  const std::optional<Bytes> again = asker.Receive(kGuardMs);
  ASSERT_TRUE(again);
  EXPECT_TRUE(orv::query::DecodeChallenge(again->data(), again->size()));
  EXPECT_LE(again->size(), orv::query::kRequestBytes);

  asker.Send(Request(*token));
  const std::optional<Bytes> answer = asker.Receive(kGuardMs);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(orv::query::DecodeAnswer(answer->data(), answer->size()));

  const std::string metrics = PageWhen("/metrics", [](const std::string& page) {
    return Metric(page, "orvaned_queries_total{outcome=\"malformed\"}") >= 4;
  });
  EXPECT_EQ(Metric(metrics, "orvaned_queries_total{outcome=\"malformed\"}"), 4);
}

TEST_F(QueryTest, AnswersToOneAddressAreRateLimited) {
  constexpr int kSent = 4 * orv::query::kQueryBurstPerAddress;
  UdpAsker asker(port_);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSent; ++i) asker.Send(Request());
  // Every request has been decided once the counters add up to them.
  const std::string metrics = PageWhen("/metrics", [](const std::string& page) {
    return Metric(page, "orvaned_queries_total{outcome=\"challenged\"}") +
               Metric(page, "orvaned_queries_total{outcome=\"limited\"}") >= kSent;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long long replied = Metric(metrics, "orvaned_queries_total{outcome=\"challenged\"}");
  EXPECT_GE(replied, orv::query::kQueryBurstPerAddress);
  EXPECT_LE(replied, orv::query::kQueryBurstPerAddress + orv::query::kQueriesPerSecondPerAddress * (seconds + 1));
  EXPECT_EQ(Metric(metrics, "orvaned_queries_total{outcome=\"limited\"}"), kSent - replied);
  for (long long i = 0; i < replied; ++i) {
    const std::optional<Bytes> reply = asker.Receive(kGuardMs);
    ASSERT_TRUE(reply) << i;
    EXPECT_TRUE(orv::query::DecodeChallenge(reply->data(), reply->size()));
  }
}

TEST_F(QueryTest, StatusAndMetricsPagesOverHttp) {
  const std::string status = PageWhen("/status", [](const std::string& page) {
    return nlohmann::json::parse(page)["players"].size() == 1;
  });
  const nlohmann::json json = nlohmann::json::parse(status);
  EXPECT_EQ(json["name"], "Test server");
  EXPECT_EQ(json["version"], "0.03");
  EXPECT_GE(json["uptime_seconds"].get<int>(), 0);
  ASSERT_EQ(json["players"].size(), 1u);
  const nlohmann::json& alice = json["players"][0];
  EXPECT_EQ(alice["id"], 0);
  EXPECT_EQ(alice["name"], "alice");
  EXPECT_TRUE(std::regex_match(alice["address"].get<std::string>(), std::regex(R"(127\.0\.0\.1:\d+)")));
  EXPECT_TRUE(alice["round_trip_ms"].is_number() || alice["round_trip_ms"].is_null());
  EXPECT_GE(alice["connected_seconds"].get<int>(), 0);

  const std::string metrics = PageWhen("/metrics", [](const std::string& page) {
    return Metric(page, "orvaned_players") == 1;
  });
  EXPECT_EQ(Metric(metrics, "orvaned_players"), 1);
  EXPECT_EQ(Metric(metrics, "orvaned_max_players"), 8);
  EXPECT_EQ(Metric(metrics, "orvaned_messages_received_total{kind=\"name\"}"), 1);
  EXPECT_EQ(Metric(metrics, "orvaned_messages_sent_total{kind=\"accept\"}"), 1);
  EXPECT_GT(Metric(metrics, "orvaned_received_bytes_total"), 0);
  EXPECT_GT(Metric(metrics, "orvaned_pass_seconds_count"), 0);
  EXPECT_NE(metrics.find("# TYPE orvaned_refused_connections_total counter"), std::string::npos);

  httplib::Client http("127.0.0.1", statusPort_);
  const httplib::Result missing = http.Get("/players");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(QueryTest, OrvqueryPrintsTheAnswerAsTextAndAsJson) {
  const std::string target = "127.0.0.1:" + std::to_string(port_);
  // The server may take a snapshot's time to count alice.
  std::string text;
  for (const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kGuardMs); Clock::now() < end;) {
    ChildProcess tool;
    ASSERT_TRUE(tool.Start(ORV_TEST_EMULATOR, {kQueryTool, target}));
    ASSERT_EQ(tool.WaitExit(kGuardMs), 0);
    text = tool.RestOfOutput();
    if (text.find("players: 1/8") != std::string::npos) break;
  }
  EXPECT_EQ(text, "name: Test server\nversion: 0.03\nplayers: 1/8\n  0 alice\n");

  ChildProcess json;
  ASSERT_TRUE(json.Start(ORV_TEST_EMULATOR, {kQueryTool, "--json", target}));
  ASSERT_EQ(json.WaitExit(kGuardMs), 0);
  const nlohmann::json answer = nlohmann::json::parse(json.RestOfOutput());
  EXPECT_EQ(answer["server"], target);
  EXPECT_EQ(answer["name"], "Test server");
  EXPECT_EQ(answer["player_count"], 1);
  EXPECT_EQ(answer["max_players"], 8);
  EXPECT_EQ(answer["players"][0]["name"], "alice");

  ChildProcess nobody;
  ASSERT_TRUE(nobody.Start(ORV_TEST_EMULATOR, {kQueryTool, "--timeout", "300", "127.0.0.1:1"}));
  EXPECT_EQ(nobody.WaitExit(kGuardMs), 1);
  ChildProcess bad;
  ASSERT_TRUE(bad.Start(ORV_TEST_EMULATOR, {kQueryTool, "127.0.0.1:70000"}));
  EXPECT_EQ(bad.WaitExit(kGuardMs), 2);
}

}  // namespace

namespace {

// A hostile server on the loopback: it challenges every request without a
// token and answers every other one with `info`, whose texts are whatever
// bytes it likes.
class HostileQueryServer {
 public:
  explicit HostileQueryServer(orv::query::Info info) : info_(std::move(info)), fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
             getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0;
    port_ = ntohs(at.sin_port);
    at_ = at;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  // An empty datagram to itself wakes the serving thread to see the stop.
  ~HostileQueryServer() {
    stop_ = true;
    sendto(fd_, "", 0, 0, reinterpret_cast<const sockaddr*>(&at_), sizeof at_);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }

 private:
  static constexpr std::uint32_t kToken = 7;
  void Serve() {
    while (!stop_) {
      Bytes bytes(2048);
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (stop_) return;
      const auto request = orv::query::DecodeRequest(bytes.data(), got < 0 ? 0 : static_cast<std::size_t>(got));
      if (!request) continue;
      const Bytes reply = request->token == orv::query::kNoToken ? orv::query::EncodeChallenge(kToken)
                                                                 : orv::query::EncodeAnswer(info_, request->firstId);
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), size);
    }
  }

  orv::query::Info info_;
  int fd_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  sockaddr_in at_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What orvquery prints: UTF-8 only, with no control character (C0, DEL, and
// C1 whether as a raw byte or as U+0080..U+009F) but the line ends.
void ExpectSafeForATerminal(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    EXPECT_TRUE(b >= 0x20 || b == '\n') << "byte " << i << ": " << int(b);
    EXPECT_NE(b, 0x7F) << "byte " << i;
    if (b == 0xC2 && i + 1 < out.size()) {
      EXPECT_GT(static_cast<unsigned char>(out[i + 1]), 0x9F) << "byte " << i;
    }
  }
  EXPECT_NO_THROW(nlohmann::json(out).dump()) << "not UTF-8";  // the strict default throws on a bad byte
}

// A server's texts are the game's Windows-1251 bytes: orvquery prints them as
// UTF-8 in both forms, and what a hostile server put in them cannot reach the
// terminal raw (0x9B, a CSI for some terminals, is the letter '›' here).
TEST(Orvquery, PrintsAServersWindows1251AsUtf8AndNothingThatDrivesATerminal) {
  orv::query::Info info;
  info.serverName = "\x1B]0;owned\x07 \x9B" "31m \xCD\xEE\xF7\xFC \x98";  // Ночь
  info.version = "0.03\x9B";
  info.players = 2;
  info.maxPlayers = 32;
  info.list = {{0, "\xC0\xEB\xB8\xF8\xE0"}, {5, std::string("\x1B[2J\x85\x00\x7F", 7)}};  // Алёша
  const struct {
    std::string sent;
    std::string shown;
  } texts[] = {
      {info.serverName, "\\x1b]0;owned\\x07 ›31m Ночь \\x98"},
      {info.version, "0.03›"},
      {info.list[0].name, "Алёша"},
      {info.list[1].name, "\\x1b[2J…\\x00\\x7f"},
  };
  HostileQueryServer hostile(info);
  ASSERT_TRUE(hostile.bound());
  const std::string target = "127.0.0.1:" + std::to_string(hostile.port());

  ChildProcess text;
  ASSERT_TRUE(text.Start(ORV_TEST_EMULATOR, {kQueryTool, target}));
  ASSERT_EQ(text.WaitExit(kGuardMs), 0);
  const std::string printed = text.RestOfOutput();
  EXPECT_EQ(printed, "name: " + texts[0].shown + "\nversion: " + texts[1].shown + "\nplayers: 2/32\n  0 " +
                         texts[2].shown + "\n  5 " + texts[3].shown + "\n");
  ExpectSafeForATerminal(printed);

  ChildProcess json;
  ASSERT_TRUE(json.Start(ORV_TEST_EMULATOR, {kQueryTool, "--json", target}));
  ASSERT_EQ(json.WaitExit(kGuardMs), 0);
  const std::string object = json.RestOfOutput();
  ExpectSafeForATerminal(object);
  const nlohmann::json answer = nlohmann::json::parse(object);
  EXPECT_EQ(answer["name"], texts[0].shown);
  EXPECT_EQ(answer["version"], texts[1].shown);
  ASSERT_EQ(answer["players"].size(), 2u);
  EXPECT_EQ(answer["players"][0]["name"], texts[2].shown);
  EXPECT_EQ(answer["players"][1]["name"], texts[3].shown);
}

}  // namespace

namespace {

// A status port that cannot be bound ends the server with the reason, as a
// game port in use does, rather than running without the page it was asked for.
TEST(StatusPage, APortInUseStopsTheServerWithTheReason) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::string statusPort = std::to_string(ntohs(at.sin_port));
  std::unique_ptr<orv::net::Peer> probe = orv::net::Peer::Create();
  ASSERT_TRUE(probe->Startup(1, 0));
  const std::string gamePort = std::to_string(probe->GetLocalPort());
  probe.reset();

  ChildProcess server;
  ASSERT_TRUE(server.Start(ORV_TEST_EMULATOR, {kServer, "--port", gamePort, "--status-port", statusPort}));
  for (int line = 0; line < 3; ++line) ASSERT_TRUE(server.ReadLine(kGuardMs));
  EXPECT_EQ(server.ReadLine(kGuardMs),
            "Status page could not be started on 127.0.0.1:" + statusPort + ": Address already in use");
  EXPECT_EQ(server.WaitExit(kGuardMs), 1);
  close(taken);
}

}  // namespace
