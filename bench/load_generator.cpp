/*
 * Measures a relay under load from simulated ENet players in this process. RunLoad checks the
 * configuration, then drives one Generator through a fixed order: create the players, join them
 * all, let announcements settle, send moves on one shared schedule, and drain the relays still in
 * flight. EnetPlayers calls back into OnText and OnEnded from inside its service calls; OnText
 * lets the join hand-shake take its messages and passes relayed moves to OnRelayedMove. Each move
 * carries sender and sequence, so a receipt finds its send time in sendNs_ and adds a one-way
 * latency; loading_ limits what counts to the send and drain phases.
 */
#include "bench/load_generator.h"

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "bench/enet_players.h"
#include "bench/relay_process.h"
#include "protocol/messages.h"

namespace orv::bench {
namespace {

constexpr float kMoveZ = 20.0f;                          // any height; the relays never read it
constexpr int kOnFoot = 1;

struct Player {
  std::vector<std::int64_t> lastSeqFrom;  // per sender: last sequence relayed to us, -1 none
};

class Generator {
 public:
  // links_ is declared after players_ and so is built after it; its handlers capture this and only
  // run inside the service calls made by the phases.
  Generator(const LoadConfig& config, LoadResult* result)
      : config_(config),
        result_(*result),
        players_(static_cast<std::size_t>(config.players)),
        links_({[this](std::size_t index, const ENetPacket& packet) { OnText(index, packet); },
                [this](std::size_t index) { OnEnded(index); }},
               PlayerNames{"bench", 2, 0}) {}

  bool CreatePlayers();
  bool Join();
  void Settle();
  void Load();
  void Drain();

 private:
  void OnEnded(std::size_t index);
  void OnText(std::size_t index, const ENetPacket& packet);
  void OnRelayedMove(std::size_t receiver, const protocol::ParsedAtClient& move);
  void SendMove(std::int64_t number);
  void Send(std::size_t index, const protocol::Message& message);

  const LoadConfig& config_;
  LoadResult& result_;
  std::vector<Player> players_;
  EnetPlayers links_;  // [i]: players_[i]'s host and connection
  bool loading_ = false;
  std::int64_t movesPerPlayer_ = 0;
  std::vector<std::int64_t> sentFrom_;  // per sender: moves sent so far
  std::vector<std::int64_t> sendNs_;    // [sender * movesPerPlayer_ + seq]: send time
  std::vector<std::uint32_t> latencyUs_;
  std::int64_t firstSendNs_ = 0;
  std::int64_t lastSendNs_ = 0;
  std::int64_t lastReceiptNs_ = 0;
};

bool Generator::CreatePlayers() {
  for (std::size_t i = 0; i < players_.size(); ++i) {
    // Each player from its own loopback address, as players come from their own
    // homes: the server lets one address hold only a few connections that have
    // not joined yet, and all 32 join at once here.
    const std::string failure = links_.Add("127.0.0." + std::to_string(i + 1), config_.port, 1);
    if (!failure.empty()) {
      result_.error = failure + " of player " + std::to_string(i);
      return false;
    }
    // Every player gets one slot per possible sender, -1 until that sender's first move is relayed
    // here.
    players_[i].lastSeqFrom.assign(players_.size(), -1);
  }
  return true;
}

bool Generator::Join() {
  // Stops early as soon as any connection ends, since a join can then no longer complete for
  // everyone.
  links_.ServiceUntil(NowNs() + kJoinTimeoutMs * kNsPerMs, [this] { return links_.AllJoined() || links_.AnyGone(); });
  if (links_.AnyGone()) {
    result_.error = "a player's connection ended while joining";
    return false;
  }
  if (links_.AllJoined()) return true;
  result_.error = std::to_string(links_.JoinedCount()) + " of " + std::to_string(players_.size()) +
                  " players joined within " + std::to_string(kJoinTimeoutMs) + " ms";
  return false;
}

void Generator::Settle() {
  // Never done, so it always services for the full kSettleMs, letting join announcements pass
  // before any move is counted.
  links_.ServiceUntil(NowNs() + kSettleMs * kNsPerMs, [] { return false; });
}

void Generator::Load() {
  movesPerPlayer_ = static_cast<std::int64_t>(config_.ratePerPlayer) * config_.seconds;
  const std::int64_t total = movesPerPlayer_ * config_.players;
  sentFrom_.assign(players_.size(), 0);
  sendNs_.assign(static_cast<std::size_t>(total), 0);
  // Each move should reach every other player, so e.g. 32 players at 100 moves a second for 10 s
  // send 32,000 moves and expect 32,000 × 31 = 992,000 relays.
  latencyUs_.reserve(static_cast<std::size_t>(total) * (players_.size() - 1));
  result_.expected = total * (config_.players - 1);
  // One schedule for all: the players take turns, so each sends at exactly its
  // rate and the relay sees an even stream rather than bursts of 32.
  const double intervalNs = static_cast<double>(kNsPerSecond) / (static_cast<double>(config_.ratePerPlayer) * config_.players);

  const std::int64_t cpuStart = ProcessCpuTimeNs(getpid());
  // The relay's CPU is read only when a pid was given; -1 marks it unmeasured for the check below.
  const std::int64_t relayCpuStart = config_.relayPid > 0 ? ProcessCpuTimeNs(config_.relayPid) : -1;
  loading_ = true;
  const std::int64_t start = NowNs();
  // Housekeeping is timed from the load's start, not from the last pass of the settle phase.
  links_.RestartHousekeeping(start);
  std::int64_t next = 0;
  while (next < total) {
    std::int64_t now = NowNs();
    // Sends every move whose scheduled time has passed, so a late wake-up catches up in a burst
    // instead of shifting the rest of the schedule.
    for (; next < total && start + static_cast<std::int64_t>(next * intervalNs) <= now; ++next) SendMove(next);
    if (next == total) break;
    now = NowNs();
    // Waits only until the next move is due; a time already past gives a negative wait, which
    // means no wait.
    links_.ServiceRound(start + static_cast<std::int64_t>(next * intervalNs) - now);
  }
  const std::int64_t cpuEnd = ProcessCpuTimeNs(getpid());
  const std::int64_t relayCpuEnd = config_.relayPid > 0 ? ProcessCpuTimeNs(config_.relayPid) : -1;

  result_.loadSeconds = static_cast<double>(lastSendNs_ - firstSendNs_) / kNsPerSecond;
  const double windowNs = static_cast<double>(lastSendNs_ - start);
  // When the last send fell at the very start there is no window, and both CPU figures keep their
  // defaults.
  if (windowNs <= 0) return;
  result_.generatorCpuPercent = 100.0 * static_cast<double>(cpuEnd - cpuStart) / windowNs;
  if (relayCpuStart >= 0 && relayCpuEnd >= 0) {
    result_.relayCpuPercent = 100.0 * static_cast<double>(relayCpuEnd - relayCpuStart) / windowNs;
  }
}

void Generator::Drain() {
  const std::int64_t deadline = NowNs() + kDrainMs * kNsPerMs;
  // Stops once every due relay has arrived or after kDrainMs, whichever is first; loading_ stays
  // true meanwhile so late relays still count.
  while (result_.received < result_.expected && NowNs() < deadline) {
    links_.ServiceRound(kHousekeepingNs);
  }
  loading_ = false;
  // Left at 0 when nothing was received after the first send.
  if (lastReceiptNs_ > firstSendNs_) {
    result_.deliverySeconds = static_cast<double>(lastReceiptNs_ - firstSendNs_) / kNsPerSecond;
  }
  result_.latency = Summarize(latencyUs_);
}

void Generator::OnEnded(std::size_t index) {
  // Any end reported here is counted, since the stage has not yet been set to Gone when this
  // handler runs.
  if (links_.stage(index) != Stage::Gone) ++result_.dropped;
}

void Generator::OnText(std::size_t index, const ENetPacket& packet) {
  const protocol::ParsedAtClient parsed = protocol::ParseAtClient(packet.data, packet.dataLength);
  // Accept and ok during the join are used up by the hand-shake; only later messages reach the
  // switch.
  if (links_.JoinStep(index, parsed)) return;
  switch (parsed.kind) {
    case protocol::ClientInbound::Ok:
      // An ok that is not a join step is counted as a reply only during the load and drain.
      if (loading_) ++result_.okReplies;
      break;
    case protocol::ClientInbound::Move:
      OnRelayedMove(index, parsed);
      break;
    default:
      break;  // join announcements and the like
  }
}

void Generator::OnRelayedMove(std::size_t receiver, const protocol::ParsedAtClient& move) {
  const std::int64_t now = NowNs();
  const auto sender = static_cast<std::int64_t>(move.y);
  const auto seq = static_cast<std::int64_t>(move.x);
  // The float comparisons reject fractional or out-of-range x and y; a move is known only if it
  // came from another player and its sequence was already sent by that sender.
  const bool known = loading_ && static_cast<float>(sender) == move.y && static_cast<float>(seq) == move.x &&
                     sender >= 0 && sender < config_.players && sender != static_cast<std::int64_t>(receiver) &&
                     seq >= 0 && seq < sentFrom_[static_cast<std::size_t>(sender)];
  if (!known) {
    ++result_.anomalies;
    return;
  }
  std::int64_t& last = players_[receiver].lastSeqFrom[static_cast<std::size_t>(sender)];
  // The server sends a player's newest move again once the player stops.
  if (seq == last) return;
  if (seq < last) {
    ++result_.anomalies;
    return;
  }
  last = seq;
  ++result_.received;
  lastReceiptNs_ = now;
  // sendNs_ is indexed sender × movesPerPlayer_ + seq, the same slot SendMove filled; the
  // difference in ns is divided by 1000 and clamped to the largest uint32.
  const std::int64_t latencyUs = (now - sendNs_[static_cast<std::size_t>(sender * movesPerPlayer_ + seq)]) / kNsPerUs;
  latencyUs_.push_back(static_cast<std::uint32_t>(
      std::min<std::int64_t>(latencyUs, std::numeric_limits<std::uint32_t>::max())));
}

void Generator::SendMove(std::int64_t number) {
  // Players take turns: with 32 players, move number 70 is sender 6's move with sequence 2.
  const auto sender = static_cast<std::size_t>(number % config_.players);
  const std::int64_t seq = number / config_.players;
  const protocol::Message move =
      protocol::MakeMove(static_cast<float>(seq), static_cast<float>(sender), kMoveZ, kOnFoot);
  const std::int64_t now = NowNs();
  if (number == 0) firstSendNs_ = now;
  lastSendNs_ = now;
  // With 1,000 moves per player, sender 6's sequence 2 lands at index 6,002.
  sendNs_[static_cast<std::size_t>(static_cast<std::int64_t>(sender) * movesPerPlayer_ + seq)] = now;
  // Counted before the send, so by the time any relay of this move is processed its sequence is
  // below sentFrom_.
  ++sentFrom_[sender];
  ++result_.sent;
  Send(sender, move);
}

void Generator::Send(std::size_t index, const protocol::Message& message) {
  // Every move is sent reliable on channel 0.
  links_.Send(index, message, true, 0);
}

std::string CheckConfig(const LoadConfig& config) {
  if (config.port == 0) return "no relay port";
  if (config.players < kMinPlayers || config.players > kMaxPlayers) {
    return "players must be " + std::to_string(kMinPlayers) + " to " + std::to_string(kMaxPlayers);
  }
  if (config.ratePerPlayer <= 0 || config.seconds <= 0 ||
      static_cast<std::int64_t>(config.ratePerPlayer) * config.seconds > kMaxMovesPerPlayer) {
    return "rate and seconds must be positive and their product at most 2^24";
  }
  return {};
}

}  // namespace

LoadResult RunLoad(const LoadConfig& config) {
  LoadResult result;
  result.error = CheckConfig(config);
  if (!result.error.empty()) return result;
  Generator generator(config, &result);
  // Join runs only if every player was created; on failure result.error already holds the reason.
  if (!generator.CreatePlayers() || !generator.Join()) return result;
  generator.Settle();
  generator.Load();
  generator.Drain();
  result.ok = true;
  // The Generator's EnetPlayers is destroyed on return, which drops the connections still open.
  return result;
}

}  // namespace orv::bench
