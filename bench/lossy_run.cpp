/*
 * Measures what players see through a lossy, delaying proxy in front of a server, using bot
 * clients. RunLossy starts the proxy, then LossyRun joins every player with its own receiving
 * thread, sends moves and chat lines on one schedule, makes half the players leave, joins the
 * threads and only then reads what each one recorded. Each receiving thread appends to its own
 * player's arrivals only, so the main thread touches those vectors only before the thread starts
 * and after StopReceiving joins it. Analyse rebuilds server ids from the join messages, then
 * compares every receiver's arrivals against what it should have heard: moves, stops, joins, chat
 * lines and leaves.
 */
#include "bench/lossy_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "net/lossy_proxy.h"
#include "bot/bot_client.h"
#include "protocol/messages.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJoinTimeoutMs = 20000;
constexpr int kSettleMs = 3000;     // for joins, the last chat lines and leaves to get through the loss
constexpr int kReceiveSliceMs = 20;
constexpr float kMoveZ = 20.0f;
constexpr double kUsPerMs = 1000.0;

// One message as a receiver got it, with the time it was taken off the bot.
struct Arrival {
  Clock::time_point at;
  std::string text;
};

struct Player {
  std::unique_ptr<bot::BotClient> bot;
  std::vector<Arrival> arrivals;  // written by its receiving thread only
  std::thread receiver;
};

// Player i joins as "p" followed by i, e.g. "p7"; the analysis parses these names back into
// indices.
std::string NameOf(int index) { return "p" + std::to_string(index); }

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class LossyRun {
 public:
  LossyRun(const LossyConfig& config, LossyResult* result)
      : config_(config), result_(*result), players_(static_cast<std::size_t>(config.players)) {}

  bool JoinAll(std::uint16_t port);
  void SendPhase();
  void LeaveHalf();
  void StopReceiving();
  void Analyse();

 private:
  void Receive(Player& player);
  void AnalyseMoves(std::size_t receiver, const std::vector<Arrival>& arrivals);
  void AnalyseEvents(std::size_t receiver, const std::vector<Arrival>& arrivals);
  static void Tally(EventTally* tally, const std::vector<std::string>& expected, const std::vector<std::string>& got);

  const LossyConfig& config_;
  LossyResult& result_;
  std::vector<Player> players_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<Clock::time_point>> sentAt_;  // [sender][sequence]
  std::vector<Clock::time_point> stoppedAt_;            // [sender]: when its last move left
  std::int64_t lastSequence_ = 0;
  int chatsEach_ = 0;
  std::vector<int> idOf_;  // player index -> server id, as the joins told it
  std::vector<std::uint32_t> latenciesUs_;  // first arrivals at every receiver
};

bool LossyRun::JoinAll(std::uint16_t port) {
  for (std::size_t i = 0; i < players_.size(); ++i) {
    Player& p = players_[i];
    p.bot = std::make_unique<bot::BotClient>(NameOf(static_cast<int>(i)));
    std::vector<bot::Incoming> seen;
    if (p.bot->Join("127.0.0.1", port, kJoinTimeoutMs, &seen) != bot::JoinResult::Joined) {
      result_.error = NameOf(static_cast<int>(i)) + " could not join through the proxy";
      // Players already joined keep their receiving threads; StopReceiving still joins them.
      return false;
    }
    const Clock::time_point now = Clock::now();
    for (const bot::Incoming& in : seen) {
      // Messages seen during the join all get one timestamp, taken after Join returned.
      if (!in.isEvent) p.arrivals.push_back({now, in.text});
    }
    // The reference to p stays valid because players_ is sized once in the constructor and never
    // resized.
    p.receiver = std::thread([this, &p] { Receive(p); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  return true;
}

void LossyRun::Receive(Player& player) {
  while (!stop_.load()) {
    // Receives in 20 ms slices, so a set stop_ is noticed about a slice later at most.
    if (std::optional<bot::Incoming> in = player.bot->Receive(kReceiveSliceMs)) {
      if (!in->isEvent) player.arrivals.push_back({Clock::now(), in->text});
    }
  }
}

// Every player sends its moves on one shared schedule, a chat line every
// chatEveryMs, and at the end its last position as a settling move.
void LossyRun::SendPhase() {
  const std::int64_t moves = static_cast<std::int64_t>(config_.movesPerSecond) * config_.seconds;
  const auto period = std::chrono::duration<double>(1.0 / config_.movesPerSecond);
  // Example: 500 ms between chats at 50 moves a second gives a chat every 25 moves; never less
  // than 1.
  const int movesPerChat = std::max(1, config_.chatEveryMs * config_.movesPerSecond / 1000);
  // Sequences run from 0 to moves inclusive, so each sender has moves + 1 send times.
  sentAt_.assign(players_.size(), std::vector<Clock::time_point>(static_cast<std::size_t>(moves) + 1));
  stoppedAt_.assign(players_.size(), Clock::time_point{});
  lastSequence_ = moves;
  const Clock::time_point start = Clock::now();
  for (std::int64_t k = 0; k <= moves; ++k) {
    // Sleeping until an absolute time from start keeps the schedule from drifting when a round
    // runs long.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * k));
    const bool last = k == moves;
    for (std::size_t i = 0; i < players_.size(); ++i) {
      const protocol::Message move = protocol::MakeMove(static_cast<float>(k), static_cast<float>(i), kMoveZ, 1);
      sentAt_[i][static_cast<std::size_t>(k)] = Clock::now();
      players_[i].bot->Send(move, last ? protocol::Urgency::kSettling : protocol::Urgency::kRoutine);
      if (last) stoppedAt_[i] = sentAt_[i][static_cast<std::size_t>(k)];
      if (!last && k % movesPerChat == 0) {
        const std::string line = "c " + std::to_string(i) + " " + std::to_string(k / movesPerChat);
        players_[i].bot->Send(protocol::MakeChat(line.c_str()));
      }
    }
    // Counts rounds here; the line after the loop turns that into moves from all players.
    ++result_.movesSent;
  }
  result_.movesSent *= static_cast<std::int64_t>(players_.size());
  // Chats go out on rounds 0 to moves - 1 divisible by movesPerChat: with 100 moves and 25 per
  // chat, rounds 0, 25, 50 and 75, and (99 / 25) + 1 = 4.
  chatsEach_ = static_cast<int>((moves - 1) / movesPerChat + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
}

// The first half leaves, one after the other; the rest watch.
void LossyRun::LeaveHalf() {
  // Players 0 to size/2 - 1 leave; with 5 players, p0 and p1 leave and p2 to p4 stay.
  for (std::size_t i = 0; i < players_.size() / 2; ++i) players_[i].bot->Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
}

void LossyRun::StopReceiving() {
  stop_ = true;
  for (Player& p : players_) {
    if (p.receiver.joinable()) p.receiver.join();
  }
}

void LossyRun::Analyse() {
  // Ids come from what the last player was told (every other player is
  // introduced to it); it never learns its own, which nobody needs.
  idOf_.assign(players_.size(), -1);
  for (const Player& p : players_) {
    for (const Arrival& a : p.arrivals) {
      // The size passed includes the string's terminating zero.
      const protocol::ParsedAtClient parsed = protocol::ParseAtClient(a.text.c_str(), a.text.size() + 1);
      if (parsed.kind != protocol::ClientInbound::Connect || parsed.name[0] != 'p') continue;
      const int index = std::atoi(parsed.name + 1);
      if (index >= 0 && index < static_cast<int>(players_.size())) idOf_[static_cast<std::size_t>(index)] = parsed.playerId;
    }
  }
  for (std::size_t r = 0; r < players_.size(); ++r) {
    AnalyseMoves(r, players_[r].arrivals);
    AnalyseEvents(r, players_[r].arrivals);
  }
  result_.moveLatency = Summarize(latenciesUs_);
}

void LossyRun::AnalyseMoves(std::size_t receiver, const std::vector<Arrival>& arrivals) {
  std::vector<std::int64_t> lastSeen(players_.size(), -1);
  for (const Arrival& a : arrivals) {
    const protocol::ParsedAtClient parsed = protocol::ParseAtClient(a.text.c_str(), a.text.size() + 1);
    if (parsed.kind != protocol::ClientInbound::Move) continue;
    const auto sender = static_cast<std::size_t>(parsed.y);
    const auto sequence = static_cast<std::int64_t>(parsed.x);
    // Moves not from a known player or outside 0..lastSequence_ are ignored without being counted.
    if (sender >= players_.size() || sequence < 0 || sequence > lastSequence_) continue;
    std::int64_t& last = lastSeen[sender];
    if (sequence < last) ++result_.movesBackwards;
    // Only the first arrival of each newer sequence counts, so every counted move gives one
    // latency.
    if (sequence <= last) continue;  // the settled repeat of the last one, or older
    last = sequence;
    ++result_.movesArrived;
    latenciesUs_.push_back(static_cast<std::uint32_t>(MsBetween(sentAt_[sender][static_cast<std::size_t>(sequence)], a.at) * kUsPerMs));
    if (sequence == lastSequence_) {
      // The last sequence is the settling move; its delay since leaving is compared with
      // kStopShownMs.
      const double ms = MsBetween(stoppedAt_[sender], a.at);
      result_.stopMaxMs = std::max(result_.stopMaxMs, ms);
      if (ms <= kStopShownMs) ++result_.stopsShownInTime;
    }
  }
  const std::int64_t others = static_cast<std::int64_t>(players_.size()) - 1;
  // Each other sender owes lastSequence_ + 1 moves: with 100 moves and 4 others, 404 are due.
  result_.movesDue += (lastSequence_ + 1) * others;
  result_.stopsDue += others;
  (void)receiver;
}

// What a receiver must have heard, in order, for each kind of event.
void LossyRun::AnalyseEvents(std::size_t receiver, const std::vector<Arrival>& arrivals) {
  std::vector<std::string> joins, chats, leaves;
  for (const Arrival& a : arrivals) {
    const protocol::ParsedAtClient parsed = protocol::ParseAtClient(a.text.c_str(), a.text.size() + 1);
    if (parsed.kind == protocol::ClientInbound::Connect) joins.push_back(a.text);
    if (parsed.kind == protocol::ClientInbound::Disconnect) leaves.push_back(a.text);
    // Only the run's own chat lines, whose text contains ": c ", are kept.
    if (parsed.kind == protocol::ClientInbound::Chat && a.text.find(": c ") != std::string::npos) chats.push_back(a.text);
  }
  std::vector<std::string> expectedJoins, expectedChats, expectedLeaves;
  for (std::size_t s = 0; s < players_.size(); ++s) {
    // The expected text is built from the ids Analyse found, so it matches only when the last
    // player was told of each join.
    if (s != receiver) expectedJoins.push_back("connect " + std::to_string(idOf_[s]) + " " + NameOf(static_cast<int>(s)));
  }
  // Joins come in two runs: the players already in (ascending id), then each newcomer.
  std::sort(joins.begin(), joins.end());
  std::sort(expectedJoins.begin(), expectedJoins.end());
  Tally(&result_.joins, expectedJoins, joins);
  // Chat lines of one sender keep their order; lines of different senders may interleave.
  for (std::size_t s = 0; s < players_.size(); ++s) {
    // For example sender 3's lines are expected as "p3: c 3 0", "p3: c 3 1" and so on, up to
    // chatsEach_ lines.
    const std::string prefix = NameOf(static_cast<int>(s)) + ": c " + std::to_string(s) + " ";
    std::vector<std::string> fromS, expected;
    for (const std::string& c : chats) {
      if (c.rfind(prefix, 0) == 0) fromS.push_back(c);
    }
    for (int n = 0; n < chatsEach_; ++n) expected.push_back(prefix + std::to_string(n));
    Tally(&result_.chats, expected, fromS);
  }
  // Leavers' connections keep no order between them, so only "once" counts.
  if (receiver >= players_.size() / 2) {
    std::vector<std::string> expected;
    for (std::size_t l = 0; l < players_.size() / 2; ++l) expected.push_back("disconnect " + std::to_string(idOf_[l]));
    std::sort(expected.begin(), expected.end());
    std::sort(leaves.begin(), leaves.end());
    Tally(&result_.leaves, expected, leaves);
  }
}

void LossyRun::Tally(EventTally* tally, const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  tally->expected += static_cast<std::int64_t>(expected.size());
  std::size_t i = 0;
  // Compares position by position: a line that matches its expected slot counts once, a differing
  // one is an anomaly.
  for (; i < expected.size() && i < got.size(); ++i) {
    if (expected[i] == got[i]) {
      ++tally->once;
    } else {
      ++tally->anomalies;
    }
  }
  // Whatever the longer list has beyond the shorter one counts as anomalies: 3 expected and 2
  // matching arrivals give 2 once and 1 anomaly.
  tally->anomalies += static_cast<std::int64_t>(std::max(expected.size(), got.size()) - i);
}

}  // namespace

LossyResult RunLossy(const LossyConfig& config) {
  LossyResult result;
  net::LossyProxy proxy;
  net::ProxyConfig proxyConfig;
  proxyConfig.serverPort = config.serverPort;
  proxyConfig.lossRatio = config.lossRatio;
  proxyConfig.delayMs = config.delayMs;
  if (!proxy.Start(proxyConfig)) {
    result.error = "the proxy could not bind a socket";
    return result;
  }
  LossyRun run(config, &result);
  const bool joined = run.JoinAll(proxy.port());
  if (joined) {
    run.SendPhase();
    run.LeaveHalf();
  }
  // Runs even when a join failed, so every receiving thread started is joined before the run is
  // destroyed.
  run.StopReceiving();
  if (joined) run.Analyse();
  proxy.Stop();
  // The proxy's counters are read after it stops, covering the whole run.
  result.proxyLost = proxy.lost();
  result.proxyForwarded = proxy.forwarded();
  result.ok = joined;
  return result;
}

}  // namespace orv::bench
