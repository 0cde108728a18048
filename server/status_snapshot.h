// What the server shows about itself to the status page, the metrics and the
// query: an immutable snapshot that the main thread takes between passes and
// publishes on a board, where other threads (the transport's, the HTTP
// server's) pick up the latest one. They never touch the server's tables.
//
// Threading: StatusBoard may be used from any thread; a published snapshot
// is never changed again. TrafficCounts and CountingLink belong to the
// server's main thread. Time: milliseconds on the server's monotonic clock.
// The messages by kind are the server's own counts (Server::Counters), taken
// in its dispatch; the link counts only bytes and times the passes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/rate_limit.h"
#include "net/transport.h"
#include "net/link.h"
#include "protocol/query_codec.h"
#include "server/query_responder.h"
#include "server/server.h"

namespace orv::server {

// The label of a count in KindCounts in the metrics: the kind's name ("move",
// "chat", ...), or "event" for the transport's own events.
const char* KindLabel(std::size_t index);

// The upper bounds of the pass-time histogram, in microseconds.
constexpr std::array<std::int64_t, 7> kPassBucketsUs = {100, 500, 1000, 5000, 10000, 50000, 100000};

struct TrafficCounts {
  KindCounts received{};  // by kind, as the server's dispatch recognised them
  KindCounts sent{};      // by the kind each message was built as, once per recipient
  std::int64_t bytesReceived = 0;
  std::int64_t bytesSent = 0;
  // Time a pass spends working (not waiting for packets).
  std::array<std::int64_t, kPassBucketsUs.size()> passBuckets{};  // passes at or under each bound
  std::int64_t passes = 0;
  std::int64_t passMicrosTotal = 0;
};

struct PlayerStatus {
  int id = 0;
  std::string name;  // the game's bytes (Windows-1251); empty until the player sent its name
  net::Address address;
  int roundTripMs = -1;  // -1: not known
  net::Millis connectedAt = 0;
  bool bot = false;  // a game mode's server-controlled character: no address, no round trip
  bool hasPosition = false;  // x, y, z: the newest position it sent
  float x = 0, y = 0, z = 0;
};

// A ban as the panel shows it.
struct BanStatus {
  std::string address;  // dotted
  std::string reason;   // printable UTF-8; may be empty
};

constexpr std::size_t kPanelMaxAreasShown = 500;  // of the game modes' areas in a snapshot
constexpr std::size_t kPanelMaxBansShown = 200;  // of the newest bans in a snapshot; "bans" lists every one

struct StatusSnapshot {
  std::string serverName;  // as the operator wrote it (UTF-8)
  std::string version;
  int maxPlayers = 0;
  net::Millis startedAt = 0;
  net::Millis takenAt = 0;
  std::vector<PlayerStatus> players;  // slots in use, ascending ids
  TrafficCounts traffic;
  std::int64_t refusedConnections = 0;  // by the server and by the transport
  std::int64_t droppedLines = 0;        // console and diagnostic lines held back by limits
  QueryResponder::Counters query;
  // For the operators' panel.
  std::vector<Server::ChatEntry> chat;  // oldest first, at most kChatTailLines
  double messagesInPerSecond = 0;       // since the snapshot before
  double messagesOutPerSecond = 0;
  std::vector<BanStatus> bans;          // the newest, at most kPanelMaxBansShown
  std::size_t bansTotal = 0;
  std::vector<ModeState> modes;         // the game modes and their newest faults
  std::vector<AreaState> areas;         // at most kPanelMaxAreasShown
};

// The query's view of a snapshot, its texts in the game's Windows-1251.
query::Info QueryInfoOf(const StatusSnapshot& snapshot);

class StatusBoard {
 public:
  void Publish(std::shared_ptr<const StatusSnapshot> snapshot);
  // The latest snapshot; null before the first.
  std::shared_ptr<const StatusSnapshot> Latest() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const StatusSnapshot> latest_;
};

// A Link that counts the bytes that pass through it on the way to another
// one, and times each pass's work: from the end of one wait for packets to
// the start of the next.
class CountingLink final : public net::Link {
 public:
  using MicrosFunction = std::int64_t (*)();
  explicit CountingLink(net::Link& inner, MicrosFunction nowUs = &SteadyMicros);
  static std::int64_t SteadyMicros();

  bool Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) override {
    return inner_.Connect(host, port, attempts, intervalMs);
  }
  net::Packet* Receive() override;
  void Release(net::Packet* packet) override { inner_.Release(packet); }
  bool WaitForPacket(int timeoutMs) override;
  bool Send(const void* data, std::size_t length, const net::Delivery& delivery, const net::Address& to) override;
  std::size_t SendToMany(const void* data, std::size_t length, const net::Delivery& delivery, const net::Address* to,
                         std::size_t count) override;
  void Flush() override { inner_.Flush(); }
  void Close(const net::Address& to) override { inner_.Close(to); }
  void Drop(const net::Address& to) override { inner_.Drop(to); }
  void Confirm(const net::Address& from) override { inner_.Confirm(from); }
  int RoundTripMs(const net::Address& to) const override { return inner_.RoundTripMs(to); }

  // Bytes and passes; the kinds are left to the server.
  const TrafficCounts& counts() const { return counts_; }

 private:
  net::Link& inner_;
  MicrosFunction nowUs_;
  std::int64_t workSince_;
  TrafficCounts counts_;
};

}  // namespace orv::server
