/*
 * Simulates a world of players as ENet clients of a relay and measures what the relay delivers
 * back to them. RunWorld checks the settings and maps one anonymous shared region that holds the
 * Shared counters and a table of send times for each player. It then forks workers, each owning a
 * contiguous slice of the players. The parent waits until every player has joined, publishes
 * startNs a little ahead of time, samples the relay's CPU across the window, reaps the workers and
 * turns the counters into a WorldResult. Each Worker creates and joins its players, waits for
 * startNs, then runs Load: every worker walks the same global send schedule but sends only for its
 * own slice. Meanwhile OnText times the moves that come back against the shared send times.
 * Counting only happens between startNs and windowEndNs_.
 */
#include "bench/world_load.h"

#include <enet/enet.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/enet_players.h"
#include "bench/relay_process.h"
#include "protocol/car_pose.h"
#include "protocol/car_pose_timing.h"
#include "protocol/extension.h"
#include "protocol/messages.h"

namespace orv::bench {
namespace {

constexpr int kJoinTimeoutMs = 30000;
constexpr int kSettleMs = 1000;     // after the joins, for the introductions to pass
// Publishing the start time this far ahead lets every worker see it before the first scheduled
// send.
constexpr int kStartLeadMs = 100;   // the workers learn the start time this much before it
constexpr int kDrainMs = 2000;      // after the last send, for relays still on their way
constexpr int kChildExitGuardMs = 10000;
constexpr float kHeight = 20;       // everybody walks on flat ground
constexpr int kMaxWorkers = 16;
constexpr std::uint8_t kMoveChannel = 1;
constexpr int kInCarFlag = 0;       // a move's fourth field while not on foot
constexpr float kDriveReach = 30;   // a driver this near its point takes the next
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kFullTurn = protocol::kFullTurnDegrees;

// The game's heading of a direction: degrees anticlockwise from +y, as the
// client reckons it (client/remote_players.cpp).
float HeadingOf(float dx, float dy) {
  // Moving along +y gives 0 and moving along -x gives atan2(1, 0) = 90; moving along +x gives -90,
  // which wraps to 270.
  const float degrees = std::atan2(-dx, dy) * kDegreesPerRadian;
  return degrees < 0 ? degrees + kFullTurn : degrees;
}

// -180 to 180: the turn from heading `from` to heading `to`.
float TurnBetween(float from, float to) {
  // std::fmod keeps the sign of to - from, so the result is folded into a half turn either way.
  // For example, from 350 to 10 gives -340, and adding a full turn makes it 20.
  float d = std::fmod(to - from, kFullTurn);
  if (d > kFullTurn / 2) d -= kFullTurn;
  if (d < -kFullTurn / 2) d += kFullTurn;
  return d;
}

void SleepUntilNs(std::int64_t at) {
  const std::int64_t wait = at - NowNs();
  // A time already passed returns at once, without sleeping.
  if (wait <= 0) return;
  const timespec ts{static_cast<time_t>(wait / kNsPerSecond), static_cast<long>(wait % kNsPerSecond)};
  nanosleep(&ts, nullptr);
}

// Latencies in microseconds: 10 us steps up to 10 ms, then 1 ms steps up to
// kMaxTrackedUs; anything longer lands in the last bucket (max keeps the truth).
class Histogram {
 public:
  static constexpr std::uint64_t kFineStepUs = 10, kFineLimitUs = 10000;
  static constexpr std::uint64_t kCoarseStepUs = 1000, kMaxTrackedUs = 20000000;
  static constexpr std::size_t kFine = kFineLimitUs / kFineStepUs;
  // This makes 1000 fine buckets plus 19990 coarse ones plus one overflow bucket, 20991 in all.
  static constexpr std::size_t kBuckets = kFine + (kMaxTrackedUs - kFineLimitUs) / kCoarseStepUs + 1;

  void Add(std::uint64_t us) {
    // Every update is relaxed, because the numbers are read only after the workers have exited.
    buckets_[Index(us)].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t seen = max_.load(std::memory_order_relaxed);
    // The compare-and-swap loop raises max_ only when this sample is larger; a failed exchange
    // reloads `seen` and tries again.
    while (us > seen && !max_.compare_exchange_weak(seen, us, std::memory_order_relaxed)) {
    }
  }
  std::int64_t count() const { return static_cast<std::int64_t>(count_.load()); }
  LatencySummary Summary() const {
    LatencySummary s;
    const std::uint64_t n = count_.load();
    // With no samples, the default LatencySummary is returned as it is.
    if (n == 0) return s;
    s.p50Ms = Quantile(n, 0.50);
    s.p99Ms = Quantile(n, 0.99);
    s.maxMs = static_cast<double>(max_.load()) / 1000.0;
    return s;
  }

 private:
  static std::size_t Index(std::uint64_t us) {
    // For example, 2345 us lands in bucket 234, and 15500 us lands in 1000 + 5 = bucket 1005,
    // whose upper edge is 16 ms.
    if (us < kFineLimitUs) return static_cast<std::size_t>(us / kFineStepUs);
    return std::min(kBuckets - 1, kFine + static_cast<std::size_t>((us - kFineLimitUs) / kCoarseStepUs));
  }
  static double UpperMs(std::size_t i) {
    const std::uint64_t us = i < kFine ? (i + 1) * kFineStepUs : kFineLimitUs + (i - kFine + 1) * kCoarseStepUs;
    return static_cast<double>(us) / 1000.0;
  }
  // The upper edge of the bucket that holds the nearest-rank sample.
  double Quantile(std::uint64_t n, double fraction) const {
    // With 250 samples, p99 has rank ceil(247.5) = 248, the 248th smallest sample.
    const auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(n)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      seen += buckets_[i].load();
      // The value is capped at the true maximum, so a quantile never prints above the max beside
      // it.
      if (seen >= rank) return std::min(UpperMs(i), static_cast<double>(max_.load()) / 1000.0);
    }
    return static_cast<double>(max_.load()) / 1000.0;
  }
  // No constructor ever runs on these arrays; they start at zero only because the shared mapping
  // arrives zeroed.
  std::atomic<std::uint64_t> buckets_[kBuckets];
  std::atomic<std::uint64_t> count_;
  std::atomic<std::uint64_t> max_;
};

// Shared by the parent and every worker (anonymous shared memory, zeroed).
struct Shared {
  std::atomic<int> joined;
  std::atomic<int> failed;
  std::atomic<std::int64_t> startNs;  // 0 until the parent sets it
  std::atomic<std::int64_t> movesSent, movesReceived, oneClientMessages, oneClientBytes;
  std::atomic<std::int64_t> chatsSent, chatsReceived, lost, backwards;
  std::atomic<std::int64_t> firstSendNs, lastSendNs;
  std::atomic<std::int64_t> moveBytesSent;
  std::atomic<std::int64_t> poses[2], poseBytes[2], posesReceived[2], receivedPoseBytes[2];  // [1]: drivers'
  std::atomic<std::int64_t> workerCpuNs[kMaxWorkers];
  Histogram nearLatency, farStaleness;
  // Followed by the send times: [player * kSequenceSpanStored + sequence].
};

// A player's walk: within its group's area, now and then over to another group.
// A driver's is about its group's centre, facing `heading` (degrees).
struct Walker {
  // tx and ty are the point being walked or driven towards.
  float x = 0, y = 0, tx = 0, ty = 0;
  float cx = 0, cy = 0;  // the centre of the current group's area
  bool travelling = false;
  // A walker also uses this as the end of its stay in a group, which Walk checks before it leaves
  // for another.
  std::int64_t leaveAtNs = 0;  // a driver: when it gives its point up
  std::int64_t lastNs = 0;
  float heading = 0;
};

struct Player {
  int index = 0;
  bool driver = false;
  Walker walk;
  bool tookCar = false;           // the take went: poses go from then on
  protocol::SentPose sentPose;    // on the clock of NowNs, in microseconds
  std::mt19937 random;
  // There is one entry for each player in the whole world, indexed by sender, so that repeats and
  // reordering can be told apart.
  std::vector<std::int64_t> lastSeqFrom;  // per sender: newest sequence received, -1 none
  std::int64_t nextChatNs = 0;
  int chatsSent = 0;
};

class Worker {
 public:
  // The links' callbacks route received packets to OnText and ended connections to OnEnded, both
  // with a local player index.
  Worker(const WorldConfig& config, Shared* shared, std::int64_t* sendNs, std::int64_t capacity, int id, int first,
         int last)
      : config_(config),
        shared_(*shared),
        sendNs_(sendNs),
        capacity_(capacity),
        id_(id),
        first_(first),
        last_(last),
        links_({[this](std::size_t i, const ENetPacket& packet) { OnText(i, packet); },
                [this](std::size_t i) { OnEnded(i); }},
               PlayerNames{"w", 3, first}) {}
  int Run();

 private:
  bool Create();
  bool JoinAll();
  void Load();
  void Drain(std::int64_t until);
  void OnEnded(std::size_t i);
  void OnText(std::size_t i, const ENetPacket& packet);
  void OnMove(Player& receiver, const protocol::ParsedAtClient& move, std::int64_t now);
  void Send(Player& p, const protocol::Message& message, bool reliable, std::uint8_t channel);
  void SendMove(Player& p, std::int64_t sequence, std::int64_t now);
  void Walk(Player& p, std::int64_t now);
  void Drive(Player& p, std::int64_t now);
  void PickTarget(Player& p);
  void PickDriveTarget(Player& p, std::int64_t now);
  protocol::CarPose PoseOf(const Player& p) const;
  void SendPose(Player& p, std::int64_t now);
  void OnExtension(Player& p, const char* text, std::int64_t now);
  void GroupCentre(int group, float* x, float* y) const;
  int Groups() const { return (config_.players + kGroupSize - 1) / kGroupSize; }
  // A startNs of 0 means the parent has not published a start time yet.
  bool Measuring(std::int64_t now) const {
    const std::int64_t start = shared_.startNs.load();
    return start != 0 && now >= start;
  }

  const WorldConfig& config_;
  Shared& shared_;
  std::int64_t* sendNs_;
  std::int64_t capacity_;
  int id_, first_, last_;
  std::vector<Player> players_;
  EnetPlayers links_;  // [i]: players_[i]'s host and connection
  // This stays 0 until Load runs, so every `now >= windowEndNs_` check holds before then and
  // nothing is counted early.
  std::int64_t windowEndNs_ = 0;
};

void Worker::GroupCentre(int group, float* x, float* y) const {
  // The groups sit on a square grid. With 7 groups the width is 3, so group 4 is at (1, 1) and
  // group 6 at (0, 2), both times kGroupSpacing.
  const int width = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(Groups()))));
  *x = static_cast<float>(group % width) * kGroupSpacing;
  *y = static_cast<float>(group / width) * kGroupSpacing;
}

void Worker::PickTarget(Player& p) {
  std::uniform_real_distribution<float> angle(0, 6.2831853f), radius(0, kAreaRadius);
  const float a = angle(p.random), r = radius(p.random);
  p.walk.tx = p.walk.cx + r * std::cos(a);
  p.walk.ty = p.walk.cy + r * std::sin(a);
}

// Moves the walker along to `now`: towards its target at its speed; at the
// target a new one in the area, or, when its stay is over, another group.
void Worker::Walk(Player& p, std::int64_t now) {
  Walker& w = p.walk;
  const float dt = static_cast<float>(now - w.lastNs) / static_cast<float>(kNsPerSecond);
  w.lastNs = now;
  const float step = (w.travelling ? kTravelSpeed : kWalkSpeed) * dt;
  const float dx = w.tx - w.x, dy = w.ty - w.y;
  const float left = std::sqrt(dx * dx + dy * dy);
  // While the target is more than one step away, the walker advances by exactly one step along the
  // straight line to it.
  if (left > step) {
    w.x += dx / left * step;
    w.y += dy / left * step;
    return;
  }
  w.x = w.tx;
  w.y = w.ty;
  // Once the stay is over, the walker picks a random group, which may be its own. The target
  // chosen below then lies around the new centre, so the walk there happens at travel speed.
  if (!w.travelling && now >= w.leaveAtNs && Groups() > 1) {
    std::uniform_int_distribution<int> other(0, Groups() - 1);
    float gx = 0, gy = 0;
    GroupCentre(other(p.random), &gx, &gy);
    w.cx = gx;
    w.cy = gy;
    w.travelling = true;
  } else if (w.travelling) {
    w.travelling = false;
    // On arrival from travelling, a new stay is drawn with mean kMeanStayMs; the draw is truncated
    // to whole milliseconds before it is scaled.
    std::exponential_distribution<double> stay(1.0 / kMeanStayMs);
    w.leaveAtNs = now + static_cast<std::int64_t>(stay(p.random)) * kNsPerMs;
  }
  PickTarget(p);
}

void Worker::PickDriveTarget(Player& p, std::int64_t now) {
  // Points lie between half of kDriveAreaRadius and all of it, so that the driver never heads
  // straight at its centre.
  std::uniform_real_distribution<float> angle(0, 6.2831853f), radius(kDriveAreaRadius / 2, kDriveAreaRadius);
  const float a = angle(p.random), r = radius(p.random);
  p.walk.tx = p.walk.cx + r * std::cos(a);
  p.walk.ty = p.walk.cy + r * std::sin(a);
  p.walk.leaveAtNs = now + kDriveLegMs * kNsPerMs;
}

// Moves the driver along to `now`: at its speed, turning towards its point as
// fast as it may; near it, or when the leg has lasted too long (circling a
// point inside its turn), on to the next.
void Worker::Drive(Player& p, std::int64_t now) {
  Walker& w = p.walk;
  const float dt = static_cast<float>(now - w.lastNs) / static_cast<float>(kNsPerSecond);
  w.lastNs = now;
  const float most = kDriveTurnDegreesPerSecond * dt;
  // The heading turns towards the point, by at most kDriveTurnDegreesPerSecond times the elapsed
  // time.
  const float turn = std::clamp(TurnBetween(w.heading, HeadingOf(w.tx - w.x, w.ty - w.y)), -most, most);
  w.heading = std::fmod(w.heading + turn + kFullTurn, kFullTurn);
  const float radians = w.heading / kDegreesPerRadian;
  // This is the same convention as HeadingOf: heading 0 drives along +y and heading 90 along -x.
  w.x -= std::sin(radians) * kDriveSpeed * dt;
  w.y += std::cos(radians) * kDriveSpeed * dt;
  const float dx = w.tx - w.x, dy = w.ty - w.y;
  // The leg timeout frees a driver that is circling a point inside its turning circle.
  if (dx * dx + dy * dy <= kDriveReach * kDriveReach || now >= w.leaveAtNs) PickDriveTarget(p, now);
}

// A driver faces its car's way; a walker the way it went last.
protocol::CarPose Worker::PoseOf(const Player& p) const {
  protocol::CarPose pose;
  pose.headingDegrees = protocol::WholeHeadingDegrees(p.walk.heading);
  // Only the heading and the model are set here; every other CarPose field keeps its default.
  pose.model = p.driver ? kDriversCarModel : protocol::kOnFootModel;
  return pose;
}

// Sends the pose when the client's rule says it is due; a turn the rate
// holds back is looked at again with the next move, as the client looks at
// it with its next frame. Counted while in the load window.
void Worker::SendPose(Player& p, std::int64_t now) {
  const protocol::CarPose pose = PoseOf(p);
  const std::uint64_t nowUs = static_cast<std::uint64_t>(now / kNsPerUs);
  // Nothing is sent until the car feature is taken, or while TimePose says the pose is not due
  // yet.
  if (!p.tookCar || protocol::TimePose(p.sentPose, pose, nowUs) != protocol::PoseTiming::kNow) return;
  protocol::Message sent;
  if (!protocol::MakeClientFeatureMessage(protocol::Feature::kCar, protocol::CarPoseBody(pose), &sent)) return;
  Send(p, sent, true, 0);  // as the client sends every message but "move"
  // The pose just sent becomes the reference that TimePose compares the next one against.
  p.sentPose = protocol::SentPose{true, pose, nowUs};
  if (!Measuring(now) || now >= windowEndNs_) return;
  const int kind = p.driver ? 1 : 0;
  shared_.poses[kind].fetch_add(1, std::memory_order_relaxed);
  shared_.poseBytes[kind].fetch_add(static_cast<std::int64_t>(sent.size()), std::memory_order_relaxed);
}

// The offer is answered once, with "car" only, as our client answers it; a
// relayed pose that reaches player 0 in the window is counted.
void Worker::OnExtension(Player& p, const char* text, std::int64_t now) {
  protocol::ExtensionHello offer;
  // Any offer after the first, an offer of the wrong version, or an offer without the car feature
  // is ignored. So is every offer when config_.takeCar is off.
  if (protocol::ReadOffer(text, &offer)) {
    if (!config_.takeCar || p.tookCar || offer.version != protocol::kExtensionVersion ||
        !offer.features.Has(protocol::Feature::kCar)) {
      return;
    }
    Send(p, protocol::MakeTake(protocol::FeatureSet().With(protocol::Feature::kCar)), true, 0);
    p.tookCar = true;
    // The first pose goes out straight after the take, instead of waiting for the next move.
    SendPose(p, now);
    return;
  }
  protocol::Feature feature;
  std::string body;
  if (!protocol::ReadFeatureMessage(text, &feature, &body)) return;
  int id = 0;
  protocol::CarPose pose;
  // Only player 0 counts relayed poses, so the received figures describe what one client gets.
  if (p.index != 0 || feature != protocol::Feature::kCar || !protocol::ReadRelayedCarPoseBody(body, &id, &pose) ||
      !Measuring(now) || now >= windowEndNs_) {
    return;
  }
  const int kind = pose.model != protocol::kOnFootModel ? 1 : 0;
  shared_.posesReceived[kind].fetch_add(1, std::memory_order_relaxed);
  // The byte count includes the text's terminating zero.
  shared_.receivedPoseBytes[kind].fetch_add(static_cast<std::int64_t>(std::strlen(text) + 1),
                                            std::memory_order_relaxed);
}

bool Worker::Create() {
  const std::int64_t now = NowNs();
  for (int index = first_; index < last_; ++index) {
    Player p;
    p.index = index;
    // With halfDrive set, the odd-numbered players drive.
    p.driver = config_.halfDrive && index % 2 == 1;
    // The seed depends only on the global index, so each player follows the same path in every run
    // and at every worker count.
    p.random.seed(static_cast<std::uint32_t>(index) * 7919u + 17u);
    // Each player from its own loopback address, as players come from their own homes.
    const std::string own = "127.0." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
    // Any non-empty return from Add counts as failure. The links are added in the same order as
    // players_, which lets OnText use a link index as an index into players_.
    if (!links_.Add(own, config_.port, 2).empty()) return false;
    float gx = 0, gy = 0;
    GroupCentre(index / kGroupSize, &gx, &gy);
    p.walk.cx = gx;
    p.walk.cy = gy;
    PickTarget(p);
    // The player starts at one random point in its area and then faces a second one.
    p.walk.x = p.walk.tx;
    p.walk.y = p.walk.ty;
    PickTarget(p);
    p.walk.lastNs = now;
    std::exponential_distribution<double> stay(1.0 / kMeanStayMs);
    p.walk.leaveAtNs = now + static_cast<std::int64_t>(stay(p.random)) * kNsPerMs;
    p.walk.heading = HeadingOf(p.walk.tx - p.walk.x, p.walk.ty - p.walk.y);
    // A driver's target is replaced by a drive point, which also sets the end of its first leg.
    if (p.driver) PickDriveTarget(p, now);
    p.lastSeqFrom.assign(static_cast<std::size_t>(config_.players), -1);
    players_.push_back(std::move(p));
  }
  return true;
}

bool Worker::JoinAll() {
  links_.ServiceUntil(NowNs() + kJoinTimeoutMs * kNsPerMs,
                      [this] { return links_.AllJoined() || shared_.failed.load() != 0; });
  return links_.AllJoined();
}

void Worker::Send(Player& p, const protocol::Message& message, bool reliable, std::uint8_t channel) {
  // Links are indexed locally, from 0 at first_.
  links_.Send(static_cast<std::size_t>(p.index - first_), message, reliable, channel);
}

void Worker::SendMove(Player& p, std::int64_t sequence, std::int64_t now) {
  if (p.driver) {
    Drive(p, now);
  } else {
    const float x = p.walk.x, y = p.walk.y;
    Walk(p, now);
    // A walker keeps its last heading while it stands still.
    if (p.walk.x != x || p.walk.y != y) p.walk.heading = HeadingOf(p.walk.x - x, p.walk.y - y);
  }
  // The send time is stored before the send, at the slot that OnMove reads for this sender and
  // sequence.
  sendNs_[p.index * capacity_ + sequence] = now;
  const int tag = static_cast<int>(p.index * kSequenceSpan + sequence);
  // The fourth field carries index × kSequenceSpan + sequence, so a receiver can recover both.
  // Drivers send kInCarFlag instead, so their moves are never timed.
  const protocol::Message move = protocol::MakeMove(p.walk.x, p.walk.y, kHeight, p.driver ? kInCarFlag : tag);
  Send(p, move, false, kMoveChannel);
  shared_.movesSent.fetch_add(1, std::memory_order_relaxed);
  // movesSent counts every send, but bytes are counted only before the end of the window.
  if (now < windowEndNs_) shared_.moveBytesSent.fetch_add(static_cast<std::int64_t>(move.size()));
  SendPose(p, now);
  std::int64_t first = 0;
  // Only the first send in any process replaces the initial 0; later exchanges fail.
  shared_.firstSendNs.compare_exchange_strong(first, now);
  std::int64_t last = shared_.lastSendNs.load();
  // lastSendNs only ever grows; the loop retries until it holds the later time.
  while (now > last && !shared_.lastSendNs.compare_exchange_weak(last, now)) {
  }
}

// One schedule for all players of all workers: the players take turns, so
// each sends at exactly its rate and the relay sees an even stream.
void Worker::Load() {
  const std::int64_t start = shared_.startNs.load();
  const std::int64_t n = config_.players;
  // Each player sends ratePerPlayer × seconds moves, which RunWorld keeps below both capacity and
  // kSequenceSpan.
  const std::int64_t total = static_cast<std::int64_t>(config_.ratePerPlayer) * config_.seconds * n;
  // For example, 32 players at 20 moves a second are spaced 1e9 / 640 = 1562500 ns apart.
  const double intervalNs = static_cast<double>(kNsPerSecond) / (static_cast<double>(config_.ratePerPlayer) * n);
  windowEndNs_ = start + config_.seconds * kNsPerSecond;
  for (std::size_t i = 0; i < players_.size(); ++i) {
    // Chats are staggered across one period: player i first chats i/n of the way through
    // kChatEveryMs after the start.
    players_[i].nextChatNs = start + players_[i].index * (kChatEveryMs * kNsPerMs / n);
  }
  const std::int64_t cpuStart = ProcessCpuTimeNs(getpid());
  // Only the worker that holds player 0 reads host 0, which is player 0's host.
  const std::int64_t bytesStart = first_ == 0 ? static_cast<std::int64_t>(links_.host(0)->totalReceivedData) : 0;
  std::int64_t nextChatCheck = start;
  for (std::int64_t g = 0; g < total; ++g) {
    // Continuing the example, g = 33 is player 1's sequence 1, due 51.5625 ms after the start.
    const int index = static_cast<int>(g % n);
    if (index < first_ || index >= last_) continue;
    const std::int64_t at = start + static_cast<std::int64_t>(static_cast<double>(g) * intervalNs);
    // The wait for this slot services ENet, so that incoming packets are handled instead of
    // idling.
    for (std::int64_t now = NowNs(); now < at; now = NowNs()) {
      links_.ServiceRound(at - now);
    }
    const std::int64_t now = NowNs();
    SendMove(players_[static_cast<std::size_t>(index - first_)], g / n, now);
    if (now >= nextChatCheck) {
      // Due chats are checked at most once every 10 ms, rather than after every move.
      nextChatCheck = now + 10 * kNsPerMs;
      for (Player& p : players_) {
        if (now < p.nextChatNs || now >= windowEndNs_) continue;
        const std::string line = "chat:" + std::to_string(p.index) + ":" + std::to_string(p.chatsSent++);
        Send(p, protocol::MakeChat(line.c_str()), true, 0);
        shared_.chatsSent.fetch_add(1, std::memory_order_relaxed);
        p.nextChatNs += kChatEveryMs * kNsPerMs;
      }
    }
  }
  // The worker keeps servicing until the window ends, so that its CPU time and byte counts cover
  // the whole window.
  Drain(windowEndNs_);
  const std::int64_t cpuEnd = ProcessCpuTimeNs(getpid());
  shared_.workerCpuNs[id_].store(cpuEnd - cpuStart);
  if (first_ == 0) {
    shared_.oneClientBytes.store(static_cast<std::int64_t>(links_.host(0)->totalReceivedData) - bytesStart);
  }
}

void Worker::Drain(std::int64_t until) {
  while (NowNs() < until) {
    links_.ServiceRound(std::min(kHousekeepingNs, until - NowNs()));
  }
}

void Worker::OnEnded(std::size_t i) {
  // A player that had joined counts as a lost connection. Ending before the join sets failed,
  // which cuts short every process's join wait.
  if (links_.stage(i) == Stage::Joined) shared_.lost.fetch_add(1);
  if (links_.stage(i) != Stage::Joined) shared_.failed.store(1);
}

void Worker::OnText(std::size_t i, const ENetPacket& packet) {
  Player& p = players_[i];
  const std::int64_t now = NowNs();
  // Every message to player 0 in the window is counted, whatever its kind.
  if (p.index == 0 && Measuring(now) && now < windowEndNs_) shared_.oneClientMessages.fetch_add(1);
  const protocol::ParsedAtClient parsed = protocol::ParseAtClient(packet.data, packet.dataLength);
  // Join traffic is consumed here and never reaches the switch below.
  if (links_.JoinStep(i, parsed)) {
    if (links_.stage(i) == Stage::Joined) shared_.joined.fetch_add(1);
    return;
  }
  switch (parsed.kind) {
    case protocol::ClientInbound::Ext:
      OnExtension(p, parsed.text.text, now);
      break;
    case protocol::ClientInbound::Move:
      OnMove(p, parsed, now);
      break;
    case protocol::ClientInbound::Chat: {
      const std::string text = parsed.text.text;
      const std::size_t at = text.find("chat:");
      int sender = -1, number = -1;
      // The tag is searched anywhere in the text, so any prefix the relay adds does not matter; a
      // player's own chat coming back is not counted.
      if (at != std::string::npos && std::sscanf(text.c_str() + at, "chat:%d:%d", &sender, &number) == 2 &&
          sender != p.index) {
        shared_.chatsReceived.fetch_add(1, std::memory_order_relaxed);
      }
      break;
    }
    default:
      break;  // introductions, departures
  }
}

void Worker::OnMove(Player& receiver, const protocol::ParsedAtClient& move, std::int64_t now) {
  if (config_.halfDrive && move.flag == kInCarFlag) return;  // a driver's: no tag
  const std::int64_t sender = move.flag / kSequenceSpan;
  const std::int64_t sequence = move.flag % kSequenceSpan;
  // A flag that decodes to an out-of-range sender, to the receiver itself, or to a sequence with
  // no send-time slot is dropped.
  if (move.flag < 0 || sender >= config_.players || sender == receiver.index || sequence >= capacity_) return;
  std::int64_t& last = receiver.lastSeqFrom[static_cast<std::size_t>(sender)];
  if (sequence <= last) {
    // The same again is a settling repeat; an older one must never come.
    if (sequence < last) shared_.backwards.fetch_add(1);
    return;
  }
  const std::int64_t previous = last;
  last = sequence;
  shared_.movesReceived.fetch_add(1, std::memory_order_relaxed);
  // Near or far as the relay judges it: by the receiver's position as it last
  // reported it, not where it has walked since.
  const float dx = move.x - receiver.walk.x, dy = move.y - receiver.walk.y, dz = move.z - kHeight;
  // The check is a 3D distance, so a move at a different height from kHeight can fall outside
  // nearDistance.
  const bool near = dx * dx + dy * dy + dz * dz <= config_.nearDistance * config_.nearDistance;
  const std::int64_t base = sender * capacity_;
  if (near) {
    // For a near move, latency is the time since this exact move was sent.
    shared_.nearLatency.Add(static_cast<std::uint64_t>((now - sendNs_[base + sequence]) / kNsPerUs));
  } else if (previous >= 0) {
    // For a far move, staleness is the age of the sender's previous move, the newest this receiver
    // had, when this one replaced it; a sender's first far move has nothing before it to measure.
    shared_.farStaleness.Add(static_cast<std::uint64_t>((now - sendNs_[base + previous]) / kNsPerUs));
  }
}

int Worker::Run() {
  if (!Create()) {
    shared_.failed.store(1);
    return 1;
  }
  if (!JoinAll()) {
    shared_.failed.store(1);
    return 1;
  }
  const auto started = [this] { return shared_.startNs.load() != 0; };
  // The worker waits without a deadline for the parent to publish the start time or for any
  // process to fail.
  links_.ServiceUntil(std::numeric_limits<std::int64_t>::max(),
                      [&] { return started() || shared_.failed.load() != 0; });
  if (!started()) return 1;
  Load();
  // Relays still on their way after the window are received but not counted, because every counter
  // checks windowEndNs_.
  Drain(NowNs() + kDrainMs * kNsPerMs);
  return 0;
}

}  // namespace

WorldResult RunWorld(const WorldConfig& config) {
  WorldResult result;
  if (config.port == 0 || config.players < 2 || config.players > kWorldMaxPlayers || config.ratePerPlayer <= 0 ||
      config.seconds <= 0 || config.processes < 1 || config.processes > kMaxWorkers ||
      static_cast<std::int64_t>(config.ratePerPlayer) * config.seconds >= kSequenceSpan) {
    result.error = "configuration out of range";
    return result;
  }
  // The extra slot leaves room for every sequence from 0 to rate × seconds − 1.
  const std::int64_t capacity = static_cast<std::int64_t>(config.ratePerPlayer) * config.seconds + 1;
  const std::size_t bytes = sizeof(Shared) + sizeof(std::int64_t) * static_cast<std::size_t>(capacity * config.players);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    result.error = "no shared memory";
    return result;
  }
  auto* shared = static_cast<Shared*>(memory);  // zeroed by the kernel: every atomic starts at 0
  auto* sendNs = reinterpret_cast<std::int64_t*>(static_cast<char*>(memory) + sizeof(Shared));
  const int workers = std::min(config.processes, config.players);
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int w = 0; w < workers; ++w) {
    // Each worker gets a contiguous slice; for example, 50 players over 3 workers split into [0,
    // 16), [16, 33) and [33, 50).
    const int first = config.players * w / workers, last = config.players * (w + 1) / workers;
    const pid_t pid = fork();
    if (pid == 0) {
      // The child pins itself and initialises ENet after the fork, then leaves with _exit and the
      // worker's status.
      if (config.workerCpu >= 0) PinToCpu(config.workerCpu);
      int status = 1;
      if (enet_initialize() == 0) {
        Worker worker(config, shared, sendNs, capacity, w, first, last);
        status = worker.Run();
      }
      _exit(status);
    }
    // A failed fork yields no child to wait for.
    if (pid > 0) children.push_back(pid);
  }
  // The parent allows one second more than a worker's own join timeout.
  const std::int64_t joinDeadline = NowNs() + (kJoinTimeoutMs + 1000) * kNsPerMs;
  while (shared->joined.load() < config.players && shared->failed.load() == 0 && NowNs() < joinDeadline) {
    SleepUntilNs(NowNs() + 10 * kNsPerMs);
  }
  const bool joined = shared->joined.load() == config.players;
  if (joined) {
    SleepUntilNs(NowNs() + kSettleMs * kNsPerMs);
    // Players have a second to settle first, then the start is published 100 ms ahead of time.
    const std::int64_t start = NowNs() + kStartLeadMs * kNsPerMs;
    shared->startNs.store(start);
    SleepUntilNs(start);
    // The relay's CPU time is sampled exactly at the start and end of the window, so the
    // percentage covers only the load.
    const std::int64_t relayCpuStart = config.relayPid > 0 ? ProcessCpuTimeNs(config.relayPid) : -1;
    SleepUntilNs(start + config.seconds * kNsPerSecond);
    const std::int64_t relayCpuEnd = config.relayPid > 0 ? ProcessCpuTimeNs(config.relayPid) : -1;
    if (relayCpuStart >= 0 && relayCpuEnd >= 0) {
      result.relayCpuPercent = 100.0 * static_cast<double>(relayCpuEnd - relayCpuStart) /
                               static_cast<double>(config.seconds * kNsPerSecond);
    }
  } else {
    // Setting failed makes every worker waiting for the start time give up and exit.
    shared->failed.store(1);
    result.error = std::to_string(shared->joined.load()) + " of " + std::to_string(config.players) +
                   " players joined within " + std::to_string(kJoinTimeoutMs) + " ms";
  }
  // Workers get their drain time plus a guard; any still running after that is killed and reaped.
  const std::int64_t exitDeadline = NowNs() + (kDrainMs + kChildExitGuardMs) * kNsPerMs;
  for (pid_t pid : children) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (NowNs() > exitDeadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      SleepUntilNs(NowNs() + 10 * kNsPerMs);
    }
  }
  if (joined) {
    result.ok = true;
    // The seconds come from the first and last actual sends, so the rates reflect when moves
    // really went out.
    result.seconds = static_cast<double>(shared->lastSendNs.load() - shared->firstSendNs.load()) / kNsPerSecond;
    result.movesSent = shared->movesSent.load();
    result.moveBytesSent = shared->moveBytesSent.load();
    result.drivers = config.halfDrive ? DriversAmong(config.players) : 0;
    for (int kind = 0; kind < 2; ++kind) {
      CarPoseCounts& counts = kind == 1 ? result.driverPoses : result.walkerPoses;
      counts.poses = shared->poses[kind].load();
      counts.bytes = shared->poseBytes[kind].load();
      counts.received = shared->posesReceived[kind].load();
      counts.receivedBytes = shared->receivedPoseBytes[kind].load();
    }
    result.movesReceived = shared->movesReceived.load();
    // Each move should reach every other player; for example, 1000 moves among 32 players make
    // 31000 due.
    result.movesDue = result.movesSent * (config.players - 1);
    result.oneClientMessages = shared->oneClientMessages.load();
    result.oneClientBytes = shared->oneClientBytes.load();
    result.chatsSent = shared->chatsSent.load();
    result.chatsDue = result.chatsSent * (config.players - 1);
    result.chatsReceived = shared->chatsReceived.load();
    result.connectionsLost = shared->lost.load();
    result.backwards = shared->backwards.load();
    result.nearLatency = shared->nearLatency.Summary();
    result.farStaleness = shared->farStaleness.Summary();
    result.nearSamples = shared->nearLatency.count();
    result.farSamples = shared->farStaleness.count();
    std::int64_t cpu = 0, busiest = 0;
    for (int w = 0; w < workers; ++w) {
      cpu += shared->workerCpuNs[w].load();
      busiest = std::max<std::int64_t>(busiest, shared->workerCpuNs[w].load());
    }
    const double window = static_cast<double>(config.seconds * kNsPerSecond);
    // The sum is in units of one core, so several unpinned workers can go above 100%; the busiest
    // worker alone shows whether any single process was saturated.
    result.generatorCpuPercent = 100.0 * static_cast<double>(cpu) / window;
    result.busiestWorkerCpuPercent = 100.0 * static_cast<double>(busiest) / window;
  }
  // The mapping is released only after every child has been reaped.
  munmap(memory, bytes);
  return result;
}

}  // namespace orv::bench
