/*
 * Supports the status snapshot. It labels message kinds for the metrics, turns a snapshot into the
 * query responder's Info, and keeps the latest snapshot on a mutex-guarded board for readers on
 * other threads. CountingLink wraps a link, counting payload bytes and timing each server pass as
 * the span from leaving one WaitForPacket to entering the next. It therefore relies on the loop
 * calling WaitForPacket once per pass.
 */
#include "server/status_snapshot.h"

#include <chrono>

#include "protocol/game_text.h"
#include "protocol/messages.h"

namespace orv::server {

const char* KindLabel(std::size_t index) {
  if (index >= protocol::kMessageKinds) return "event";
  return protocol::kKindRows[index].name;
}

query::Info QueryInfoOf(const StatusSnapshot& snapshot) {
  query::Info info;
  // The operator wrote the name in UTF-8; the query's texts are the game's
  // Windows-1251, as the players' names in it are.
  info.serverName = protocol::GameTextFromOperator(snapshot.serverName);
  info.version = protocol::GameTextFromOperator(snapshot.version);
  info.players = static_cast<int>(snapshot.players.size());
  info.maxPlayers = snapshot.maxPlayers;
  for (const PlayerStatus& player : snapshot.players) info.list.push_back(query::PlayerEntry{player.id, player.name});
  return info;
}

// Replaces the pointer under the lock. A reader still holding the previous snapshot keeps it alive
// through its shared_ptr.
void StatusBoard::Publish(std::shared_ptr<const StatusSnapshot> snapshot) {
  std::lock_guard<std::mutex> lock(mu_);
  latest_ = std::move(snapshot);
}

std::shared_ptr<const StatusSnapshot> StatusBoard::Latest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return latest_;
}

// Setting workSince_ at construction times the first pass from the moment the link is wrapped.
CountingLink::CountingLink(net::Link& inner, MicrosFunction nowUs) : inner_(inner), nowUs_(nowUs), workSince_(nowUs()) {}

std::int64_t CountingLink::SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

net::Packet* CountingLink::Receive() {
  net::Packet* packet = inner_.Receive();
  if (packet != nullptr) {
    counts_.bytesReceived += static_cast<std::int64_t>(packet->length());
  }
  return packet;
}

// The work time of the pass that just ended is added to every bucket it fits under before the wait
// starts. The clock restarts only after the inner wait returns, so the waiting itself is never
// counted as work.
bool CountingLink::WaitForPacket(int timeoutMs) {
  const std::int64_t worked = nowUs_() - workSince_;
  ++counts_.passes;
  counts_.passMicrosTotal += worked;
  for (std::size_t i = 0; i < kPassBucketsUs.size(); ++i) {
    if (worked <= kPassBucketsUs[i]) ++counts_.passBuckets[i];
  }
  const bool arrived = inner_.WaitForPacket(timeoutMs);
  workSince_ = nowUs_();
  return arrived;
}

bool CountingLink::Send(const void* data, std::size_t length, const net::Delivery& delivery,
                        const net::Address& to) {
  counts_.bytesSent += static_cast<std::int64_t>(length);
  return inner_.Send(data, length, delivery, to);
}

std::size_t CountingLink::SendToMany(const void* data, std::size_t length, const net::Delivery& delivery,
                                     const net::Address* to, std::size_t count) {
  // Counts the bytes requested for every recipient, length times count, whatever number the inner
  // link reports as sent.
  counts_.bytesSent += static_cast<std::int64_t>(length * count);
  return inner_.SendToMany(data, length, delivery, to, count);
}

}  // namespace orv::server
