// The status page's and the metrics' texts for a snapshot, and the counting
// of traffic on its way through a link.
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "protocol/messages.h"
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
  s.traffic.received[static_cast<int>(MessageKind::kMove)] = 7;
  s.traffic.sent[static_cast<int>(MessageKind::kChat)] = 4;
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
  // A byte that is not UTF-8 cannot break the page; an unknown round trip is null.
  EXPECT_EQ(status["players"][1]["name"], "bob\xef\xbf\xbd");
  EXPECT_TRUE(status["players"][1]["round_trip_ms"].is_null());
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

// Packets come from a queue; what is sent is dropped.
class QueueLink final : public net::Link {
 public:
  std::deque<net::Packet*> waiting;
  net::Packet* Receive() override {
    if (waiting.empty()) return nullptr;
    net::Packet* p = waiting.front();
    waiting.pop_front();
    return p;
  }
  void Release(net::Packet* packet) override { delete packet; }
  bool WaitForPacket(int) override { return !waiting.empty(); }
  bool Connect(const char*, std::uint16_t, int, int) override { return false; }
  bool Send(const void*, std::size_t, const net::Delivery&, const net::Address&) override { return true; }
  std::size_t SendToMany(const void*, std::size_t, const net::Delivery&, const net::Address*,
                         std::size_t count) override {
    return count;
  }
  void Flush() override {}
  void Close(const net::Address&) override {}
  void Drop(const net::Address&) override {}
};

std::int64_t fakeMicros = 0;
std::int64_t FakeMicros() { return fakeMicros; }

TEST(CountingLink, CountsByKindAndTimesTheWork) {
  QueueLink inner;
  CountingLink link(inner, &FakeMicros);
  for (const char* text : {"move 1.0 2.0 3.0 1", "move me", "connect", "hello"}) {
    auto* p = new net::Packet;
    p->data.assign(text, text + std::strlen(text) + 1);
    inner.waiting.push_back(p);
  }
  while (net::Packet* p = link.Receive()) link.Release(p);
  for (const protocol::Message& m : {protocol::MakeOk(), protocol::MakeRelay("jump", 3),
                                     protocol::MakeChatRelay("move", "hi"), protocol::MakeConnectAbout(2, "bob")}) {
    link.Send(m.data(), m.size(), {}, {});
  }
  fakeMicros += 700;
  link.WaitForPacket(0);

  const TrafficCounts& c = link.counts();
  auto in = [&](MessageKind k) { return c.received[static_cast<int>(k)]; };
  auto out = [&](MessageKind k) { return c.sent[static_cast<int>(k)]; };
  EXPECT_EQ(in(MessageKind::kMove), 1);
  EXPECT_EQ(in(MessageKind::kChat), 2);  // "move me" is chat, as the server reads it
  EXPECT_EQ(in(MessageKind::kConnect), 1);
  EXPECT_EQ(out(MessageKind::kOk), 1);
  EXPECT_EQ(out(MessageKind::kJump), 1);
  EXPECT_EQ(out(MessageKind::kChat), 1);  // "move: hi" from a player named move
  EXPECT_EQ(out(MessageKind::kConnect), 1);
  EXPECT_EQ(c.bytesReceived, 19 + 8 + 8 + 6);
  EXPECT_EQ(c.passes, 1);
  EXPECT_EQ(c.passMicrosTotal, 700);
  EXPECT_EQ(c.passBuckets[0], 0);  // over 100 us
  EXPECT_EQ(c.passBuckets[2], 1);  // within 1 ms
}

}  // namespace
