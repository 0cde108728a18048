// The simulated players' side of a benchmark's load generator: one ENet host
// per player (each with one connection to the relay), their sockets, the loop
// that services them by polling those sockets, without busy waiting and
// without threads, so that the generator takes as little CPU as possible from
// the relay it measures, and the players' side of the join hand-shake
// ("connect", "accept", "name %s", "ok"). Both load generators (the flat one
// and the world one) drive their players through it.
//
// Threading: an EnetPlayers and its hosts belong to the thread that made it;
// the handlers run on that thread, inside the Service* calls.
#pragma once

#include <enet/enet.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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

// The names the players join with: `prefix` and the player's number, padded
// with zeros to `digits`; the player at index i has number firstNumber + i.
struct PlayerNames {
  const char* prefix = "p";
  int digits = 2;
  int firstNumber = 0;
};

// Where a player is in the hand-shake ("connect", "accept", "name %s", "ok").
enum class Stage { Connecting, Connected, Accepted, Joined, Gone };

class EnetPlayers {
 public:
  // What the generator hears of player `index`'s connection (its start is
  // answered here with "connect"): each packet received, destroyed once the
  // handler returns; and its end, when stage(index) is still the stage the
  // player had reached (Gone once the handler returns).
  struct Handlers {
    std::function<void(std::size_t index, const ENetPacket& packet)> received;
    std::function<void(std::size_t index)> ended;
  };

  EnetPlayers(Handlers handlers, PlayerNames names) : handlers_(std::move(handlers)), names_(names) {}
  EnetPlayers(const EnetPlayers&) = delete;
  EnetPlayers& operator=(const EnetPlayers&) = delete;
  // Drops every connection the relay has not ended (at once, no farewell
  // round) and destroys the hosts.
  ~EnetPlayers();

  // Creates the next player's host, bound to `localIp` (port chosen by the
  // system), with `channels` channels, and starts its connection to the relay
  // at 127.0.0.1:`relayPort`.
  // Empty on success, else what failed ("cannot create the ENet host" or
  // "cannot start the connection"); a host that was created stays, counted
  // in size(), and is destroyed with the rest.
  std::string Add(const std::string& localIp, std::uint16_t relayPort, std::size_t channels);

  std::size_t size() const { return links_.size(); }
  ENetHost* host(std::size_t index) const { return links_[index].host; }
  Stage stage(std::size_t index) const { return links_[index].stage; }
  std::size_t JoinedCount() const;
  bool AllJoined() const { return JoinedCount() == links_.size(); }
  bool AnyGone() const;

  // The hand-shake's next step for a message player `index` received: "accept"
  // after connecting is answered with the player's name, "ok" after that
  // completes the join. True when `message` was that step (and is used up).
  bool JoinStep(std::size_t index, const protocol::ParsedAtClient& message);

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
    Stage stage = Stage::Connecting;
  };

  void ServiceReadable(std::int64_t waitNs);
  void ServiceAll();
  void ServiceHost(std::size_t index);

  Handlers handlers_;
  PlayerNames names_;
  std::vector<Link> links_;
  std::vector<pollfd> sockets_;  // [i]: links_[i].host's socket
  std::int64_t lastHousekeepingNs_ = 0;
};

}  // namespace orv::bench
