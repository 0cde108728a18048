// A net::Link for the server's tests: packets come from a script the test
// queues, and everything the server sends, flushes, closes or drops is kept
// for the test to read. No sockets and no clock, so counts are exact.
//
// Threading: one thread (the test's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/link.h"

namespace orv::server {

struct Sent {
  net::Address to;
  std::string text;
  bool reliable = true;
};

class ScriptedLink final : public net::Link {
 public:
  void Queue(const net::Address& from, std::vector<std::uint8_t> data) {
    auto* packet = new net::Packet;
    packet->systemAddress = from;
    packet->data = std::move(data);
    waiting.push_back(packet);
  }
  void QueueText(const net::Address& from, const std::string& text) {
    Queue(from, std::vector<std::uint8_t>(text.c_str(), text.c_str() + text.size() + 1));
  }
  // A new connection as the transport reports it, then its "connect".
  void QueueConnect(const net::Address& from) {
    Queue(from, {net::ID_NEW_INCOMING_CONNECTION});
    QueueText(from, "connect");
  }
  ~ScriptedLink() override {
    for (net::Packet* p : waiting) delete p;
  }

  bool Connect(const char*, std::uint16_t, int, int) override { return false; }
  net::Packet* Receive() override {
    if (waiting.empty()) return nullptr;
    net::Packet* p = waiting.front();
    waiting.pop_front();
    return p;
  }
  void Release(net::Packet* packet) override { delete packet; }
  bool WaitForPacket(int timeoutMs) override {
    waits.push_back({timeoutMs, waiting.size(), flushedAfter.size()});
    return !waiting.empty();
  }
  // Every payload the server sends is a message: its text and NUL.
  bool Send(const void* data, std::size_t, const net::Delivery& delivery, const net::Address& to) override {
    sent.push_back({to, static_cast<const char*>(data), delivery.reliable});
    return true;
  }
  std::size_t SendToMany(const void* data, std::size_t length, const net::Delivery& delivery, const net::Address* to,
                         std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) Send(data, length, delivery, to[i]);
    return count;
  }
  void Flush() override { flushedAfter.push_back(sent.size()); }
  void Close(const net::Address& to) override { closed.push_back(to); }
  void Drop(const net::Address& to) override { dropped.push_back(to); }

  std::vector<std::string> TextsTo(const net::Address& to) const {
    std::vector<std::string> texts;
    for (const Sent& s : sent) {
      if (s.to == to) texts.push_back(s.text);
    }
    return texts;
  }

  struct Wait {
    int timeoutMs;
    std::size_t waitingThen;
    std::size_t flushesThen;
  };
  std::deque<net::Packet*> waiting;
  std::vector<Wait> waits;
  std::vector<Sent> sent;
  std::vector<std::size_t> flushedAfter;  // how many sends each Flush found made
  std::vector<net::Address> closed;
  std::vector<net::Address> dropped;
};

}  // namespace orv::server
