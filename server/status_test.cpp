// The status page's and the metrics' texts for a snapshot, and the counting
// of traffic on its way through a link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "protocol/messages.h"
#include "server/raw_http_test.h"
#include "server/scripted_link.h"
#include "server/status_http.h"
#include "server/status_snapshot.h"

namespace {

using namespace orv;
using namespace orv::server;

StatusSnapshot TwoPlayers() {
  StatusSnapshot s;
  s.serverName = "Test server";
  s.version = "0.03";
  s.maxPlayers = 32;
  s.startedAt = 1000;
  s.players.push_back({0, "alice", {0x0100007F, 4000}, 12, 2000});
  s.players.push_back({3, "bob\xff", {0x0100007F, 4001}, -1, 5000});
  s.traffic.received[CountIndex(protocol::Kind::Move)] = 7;
  s.traffic.sent[CountIndex(protocol::Kind::Chat)] = 4;
  s.traffic.bytesReceived = 123;
  s.refusedConnections = 2;
  s.droppedLines = 9;
  s.query.limited = 5;
  return s;
}

TEST(StatusPages, StatusIsJsonWithEveryPlayer) {
  const nlohmann::json status = nlohmann::json::parse(StatusJson(TwoPlayers(), 11500));
  EXPECT_EQ(status["name"], "Test server");
  EXPECT_EQ(status["version"], "0.03");
  EXPECT_EQ(status["uptime_seconds"], 10);
  ASSERT_EQ(status["players"].size(), 2u);
  const nlohmann::json& alice = status["players"][0];
  EXPECT_EQ(alice["id"], 0);
  EXPECT_EQ(alice["name"], "alice");
  EXPECT_EQ(alice["address"], "127.0.0.1:4000");
  EXPECT_EQ(alice["round_trip_ms"], 12);
  EXPECT_EQ(alice["connected_seconds"], 9);
  // The game's byte 0xFF is a letter; an unknown round trip is null.
  EXPECT_EQ(status["players"][1]["name"], "bobя");
  EXPECT_TRUE(status["players"][1]["round_trip_ms"].is_null());
  StatusSnapshot withBot = TwoPlayers();
  withBot.players[1].bot = true;  // a game mode's: it has no address
  EXPECT_EQ(nlohmann::json::parse(StatusJson(withBot, 11500))["players"][1]["address"], "bot");
}

// Players' names are the game's Windows-1251; the server's name is what its
// operator wrote, UTF-8. The page and the metrics show both as UTF-8; the
// query carries both as the game's bytes.
TEST(StatusPages, OperatorsReadUtf8AndTheQueryGetsTheGamesBytes) {
  StatusSnapshot s = TwoPlayers();
  s.serverName = "Ночной \"дрифт\" \\ ★";
  s.players[0].name = "\xC0\xEB\xB8\xF8\xE0";  // Алёша
  s.players[1].name = "\x9B" "31m\x98";         // '›', then a byte that stands for nothing
  const nlohmann::json status = nlohmann::json::parse(StatusJson(s, 11500));
  EXPECT_EQ(status["name"], "Ночной \"дрифт\" \\ ★");
  EXPECT_EQ(status["players"][0]["name"], "Алёша");
  EXPECT_EQ(status["players"][1]["name"], "›31m\\x98");

  const std::string metrics = MetricsText(s, 11500);
  const std::string info = "orvaned_server_info{name=\"Ночной \\\"дрифт\\\" \\\\ ★\",version=\"0.03\"} 1\n";
  EXPECT_NE(metrics.find(info), std::string::npos) << metrics;

  const query::Info answer = QueryInfoOf(s);
  EXPECT_EQ(answer.serverName, "\xCD\xEE\xF7\xED\xEE\xE9 \"\xE4\xF0\xE8\xF4\xF2\" \\ ?");
  EXPECT_EQ(answer.list[0].name, "\xC0\xEB\xB8\xF8\xE0");
  EXPECT_EQ(answer.list[1].name, "\x9B" "31m\x98");
}

TEST(StatusPages, MetricsCarryEachFigure) {
  const std::string text = MetricsText(TwoPlayers(), 11500);
  for (const char* line : {"orvaned_players 2\n", "orvaned_max_players 32\n",
                           "orvaned_messages_received_total{kind=\"move\"} 7\n",
                           "orvaned_messages_sent_total{kind=\"chat\"} 4\n", "orvaned_received_bytes_total 123\n",
                           "orvaned_refused_connections_total 2\n", "orvaned_dropped_lines_total 9\n",
                           "orvaned_queries_total{outcome=\"limited\"} 5\n", "orvaned_pass_seconds_count 0\n",
                           "# TYPE orvaned_pass_seconds histogram\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

std::int64_t fakeMicros = 0;
std::int64_t FakeMicros() { return fakeMicros; }

// The kinds are counted by the server's dispatch (server_pass_test.cpp); the
// link counts bytes each way, once per recipient, and times the work.
TEST(CountingLink, CountsBytesAndTimesTheWork) {
  ScriptedLink inner;
  CountingLink link(inner, &FakeMicros);
  for (const char* text : {"move 1.0 2.0 3.0 1", "move me", "connect", "hello"}) inner.QueueText({}, text);
  while (net::Packet* p = link.Receive()) link.Release(p);
  const protocol::Message ok = protocol::MakeOk();
  link.Send(ok.data(), ok.size(), {}, {});
  const net::Address three[3] = {};
  const protocol::Message relay = protocol::MakeRelay("jump", 3);
  link.SendToMany(relay.data(), relay.size(), {}, three, 3);
  fakeMicros += 700;
  link.WaitForPacket(0);

  const TrafficCounts& c = link.counts();
  EXPECT_EQ(c.bytesReceived, 19 + 8 + 8 + 6);
  EXPECT_EQ(c.bytesSent, 3 + 3 * 7);
  EXPECT_EQ(c.passes, 1);
  EXPECT_EQ(c.passMicrosTotal, 700);
  EXPECT_EQ(c.passBuckets[0], 0);  // over 100 us
  EXPECT_EQ(c.passBuckets[2], 1);  // within 1 ms
}

// The metrics name each count as they always have, in the same order.
TEST(StatusPages, EachKindKeepsItsMetricsLabel) {
  const char* const labels[] = {"connect",    "name", "move",   "duck", "jump", "pos",
                                "disconnect", "chat", "accept", "ok",   "ext",  "event"};
  ASSERT_EQ(std::size(labels), kCountedKinds);
  for (std::size_t k = 0; k < kCountedKinds; ++k) EXPECT_STREQ(KindLabel(k), labels[k]) << k;
  EXPECT_EQ(CountIndex(protocol::Kind::ConnectionAccepted), CountIndex(protocol::Kind::OtherEvent));
}

// The endpoint itself, on a loopback port of its own.
class StatusEndpoint : public ::testing::Test {
 protected:
  static constexpr int kAnswerLimitMs = 20000;  // generous: the answer is awaited, not timed

  void SetUp() override {
    board_.Publish(std::make_shared<StatusSnapshot>(TwoPlayers()));
    std::string error;
    ASSERT_TRUE(http_.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_NE(http_.Port(), 0);
  }
  void TearDown() override {
    for (int fd : open_) close(fd);
  }

  int Open() {
    const int fd = ConnectLoopback(http_.Port());
    open_.push_back(fd);
    return fd;
  }

  // The first line of the answer on fd, awaited up to kAnswerLimitMs.
  static std::string StatusLine(int fd) {
    std::string got;
    ReadUntil(fd, "\r\n", &got, kAnswerLimitMs);
    return got.substr(0, got.find("\r\n"));
  }

  // True when the server has neither closed fd nor sent anything on it.
  static bool StillOpenAndSilent(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  StatusBoard board_;
  StatusHttp http_{board_, [] { return net::Millis{11500}; }};
  std::vector<int> open_;
};

// Connections that send nothing, or a head that never ends, hold no worker:
// a fresh request is answered while every one of them is still open.
TEST_F(StatusEndpoint, AnswersAFreshRequestWhileManyConnectionsIdleOrDribble) {
  constexpr int kIdle = 300;
  constexpr int kDribbling = 20;
  std::vector<int> idle, dribbling;
  for (int i = 0; i < kIdle; ++i) idle.push_back(Open());
  for (int i = 0; i < kDribbling; ++i) {
    dribbling.push_back(Open());
    SendAll(dribbling.back(), "GET /status HTTP/1.1\r\nHost: a");
  }
  for (int fd : dribbling) SendAll(fd, "b");

  httplib::Client client("127.0.0.1", http_.Port());
  client.set_read_timeout(std::chrono::milliseconds(kAnswerLimitMs));
  const httplib::Result fresh = client.Get("/status");
  ASSERT_TRUE(fresh) << httplib::to_string(fresh.error());
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(nlohmann::json::parse(fresh->body)["name"], "Test server");

  for (int fd : dribbling) SendAll(fd, "c");
  for (int fd : idle) EXPECT_TRUE(StillOpenAndSilent(fd));
  for (int fd : dribbling) EXPECT_TRUE(StillOpenAndSilent(fd));
}

// The request line and headers together are capped; within the cap, a
// request is answered as ever.
TEST_F(StatusEndpoint, RefusesAHeadOverTheCap) {
  struct Case {
    const char* what;
    int headers;
    std::size_t headerBytes;
    const char* statusLine;
  };
  const Case cases[] = {
      {"131 headers of 8 KB", 131, 8 * 1024, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"one header of 9 KB", 1, 9 * 1024, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"ten headers of 600 bytes", 10, 600, "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    std::string head = "GET /status HTTP/1.1\r\nHost: test\r\n";
    for (int i = 0; i < c.headers; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(c.headerBytes, 'a') + "\r\n";
    head += "\r\n";
    const int fd = Open();
    SendAll(fd, head);
    EXPECT_EQ(StatusLine(fd), c.statusLine) << c.what;
  }
}

TEST_F(StatusEndpoint, ServesEachPageAndClosesAfterIt) {
  struct Case {
    const char* request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"GET /status HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /elsewhere HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /status HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    const int fd = Open();
    SendAll(fd, c.request);
    EXPECT_EQ(StatusLine(fd), c.statusLine) << c.request;
  }
}

}  // namespace
