// The simulated players' side of a benchmark's load generator: one ENet host
// per player (each with one connection to the relay), their sockets, and the
// loop that services them by polling those sockets, without busy waiting and
// without threads, so that the generator takes as little CPU as possible from
// the relay it measures. Both load generators (the flat one and the world one)
// drive their players through it.
//
// Threading: an EnetPlayers and its hosts belong to the thread that made it;
// the event handler runs on that thread, inside the Service* calls.
#pragma once

#include <enet/enet.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace orv::bench {

constexpr std::int64_t kNsPerUs = 1000;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kHousekeepingNs = 5 * kNsPerMs;  // every host serviced at least this often

// CLOCK_MONOTONIC in nanoseconds: the one clock the players' send and receipt
// times are taken on (shared by forked workers, so latencies are one way).
std::int64_t NowNs();

// Where a player is in the hand-shake ("connect", "accept", "name %s", "ok").
enum class Stage { Connecting, Connected, Accepted, Joined, Gone };

class EnetPlayers {
 public:
  // Receives each event of player `index`'s host; a received packet is the
  // handler's to destroy.
  using EventHandler = std::function<void(std::size_t index, const ENetEvent& event)>;

  explicit EnetPlayers(EventHandler onEvent) : onEvent_(std::move(onEvent)) {}
  EnetPlayers(const EnetPlayers&) = delete;
  EnetPlayers& operator=(const EnetPlayers&) = delete;
  // Drops every connection the relay has not ended (at once, no farewell
  // round) and destroys the hosts.
  ~EnetPlayers();

  // Creates the next player's host, bound to `localIp` (port chosen by the
  // system), with `channels` channels, and starts its connection to `relay`.
  // Empty on success, else what failed ("cannot create the ENet host" or
  // "cannot start the connection"); a host that was created stays, counted
  // in size(), and is destroyed with the rest.
  std::string Add(const std::string& localIp, const ENetAddress& relay, std::size_t channels);

  std::size_t size() const { return links_.size(); }
  ENetHost* host(std::size_t index) const { return links_[index].host; }

  // Queues `message` to the relay on `channel` (channel 0 when the relay opened
  // fewer), reliable or not, and flushes it at once.
  void Send(std::size_t index, const protocol::Message& message, bool reliable, std::uint8_t channel);

  // While the load runs: waits up to `waitNs` (negative: not at all) for any
  // player's socket to be readable, services the hosts whose sockets are, and
  // then every host if kHousekeepingNs have passed since they last all were.
  void ServiceRound(std::int64_t waitNs);
  // Outside the load (joining, settling, waiting for the start): rounds of up
  // to kHousekeepingNs of polling, each followed by servicing every host,
  // until `done()` (asked before each round) or `deadlineNs`. True when done.
  bool ServiceUntil(std::int64_t deadlineNs, const std::function<bool()>& done);
  // Counts the time to the next housekeeping pass from `now`.
  void RestartHousekeeping(std::int64_t now) { lastHousekeepingNs_ = now; }

 private:
  struct Link {
    ENetHost* host = nullptr;
    ENetPeer* server = nullptr;
    bool ended = false;  // the relay ended the connection
  };

  void ServiceReadable(std::int64_t waitNs);
  void ServiceAll();
  void ServiceHost(std::size_t index);

  EventHandler onEvent_;
  std::vector<Link> links_;
  std::vector<pollfd> sockets_;  // [i]: links_[i].host's socket
  std::int64_t lastHousekeepingNs_ = 0;
};

}  // namespace orv::bench
