// client_server_bench: the client plug-in's real session (transport, receive
// thread) and its script loop against a real server, with the game stand-in's
// world (gamehost/world.h: characters that walk, cars that drive, models that
// load a few frames after they are asked for) answering the natives. A
// benchmark, not a test.
//
// It joins as "clientbench" (F1 in the first iteration), says "accepted" on a
// line of its own once the server has taken it, waits until the other
// players' characters exist and their moves arrive (and, given --cars N, until
// the stand-in holds N cars: the drivers sit in theirs), then measures for
// --seconds and prints one line "figures key=value ...". Between iterations
// it sleeps kLoopWaitMs, as the game's Wait does, and the stand-in's world
// moves on by the time gone. The natives an iteration called are the
// stand-in's lookups during it (the client looks a native up at each call).
// The local player touches no key, so the client sends nothing but its
// hand-shake and its goodbye, unless --position-every MS has it report its
// position (a send pass) that often, so that a server with the distance relay
// knows where it stands.
//
// Usage: client_server_bench --port P [--players N] [--seconds S] [--position-every MS] [--cars N]
// Exit: 0 measured, 1 no acceptance or no load in time, 2 bad arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_loop.h"
#include "client/native_world.h"
#include "client/session.h"
#include "gamehost/game_host.h"
#include "gamehost/world.h"
#include "platform/platform.h"
#include "vantor/game.h"

namespace orv::client {
namespace {

constexpr std::uint64_t kUsPerMs = 1000;
constexpr std::uint64_t kUsPerSecond = 1000000;
constexpr std::uint64_t kAcceptTimeoutUs = 30 * kUsPerSecond;
constexpr std::uint64_t kWarmUpTimeoutUs = 60 * kUsPerSecond;
constexpr char kPlayerName[] = "clientbench";
constexpr char kServerHost[] = "127.0.0.1";

struct Options {
  int port = 0;
  int players = 31;  // the others, whose joins are awaited
  int seconds = 10;
  int positionEveryMs = 0;  // 0: never
  int cars = 0;             // the stand-in's cars awaited before measuring
};

bool ParseCount(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    bool ok = false;
    if (flag == "--port") ok = ParseCount(argv[i + 1], 1, 65535, &o->port);
    if (flag == "--players") ok = ParseCount(argv[i + 1], 1, kRemotePlayerCount, &o->players);
    if (flag == "--seconds") ok = ParseCount(argv[i + 1], 1, 3600, &o->seconds);
    if (flag == "--position-every") ok = ParseCount(argv[i + 1], 1, 3600000, &o->positionEveryMs);
    if (flag == "--cars") ok = ParseCount(argv[i + 1], 0, kRemotePlayerCount, &o->cars);
    if (!ok) return false;
  }
  return argc % 2 == 1 && o->port != 0;
}

// The p-th percentile (0 to 100) of the values, nearest rank; 0 when empty.
double Percentile(std::vector<std::uint64_t> values, double p) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  return static_cast<double>(values[rank]);
}

double Ms(double us) { return us / static_cast<double>(kUsPerMs); }

// What the loop's observer sees; read and written on the loop's thread only.
struct Observed {
  int joins = 0;
  std::uint64_t moves = 0;
  bool measuring = false;
  std::vector<std::uint64_t> moveWaitUs;  // arrival to dispatch, while measuring
};

struct Snapshot {
  std::uint64_t atUs, received, merged, receiveCpuUs, moves;
};

// What one iteration of the loop took.
struct FrameCost {
  std::uint64_t us = 0;
  std::int64_t natives = 0;
};

// The game stand-in: its host (natives, clock), the vantor layer's view of
// it, and its world, made in that order.
struct StandIn {
  static bool InitializeGame() {
    Game::m_Version = Game::VersionAutoDetect;
    Game::m_pInstance = nullptr;
    Game::Initialize(Game::VersionAutoDetect);
    return true;
  }
  gamehost::GameHost host{gamehost::HostOptions{}};
  bool gameInitialized = InitializeGame();
  gamehost::World world{host, gamehost::WorldOptions{}};
};

class Bench {
 public:
  explicit Bench(const Options& options)
      : options_(options),
        session_(state_, events_, players_, chat_),
        loop_(state_, events_, players_, chat_, session_, world_) {
    state_.config.serverPort = options.port;
    std::snprintf(state_.config.serverHost, sizeof state_.config.serverHost, "%s", kServerHost);
    std::snprintf(state_.config.playerName, sizeof state_.config.playerName, "%s", kPlayerName);
    loop_.SetDispatchObserver([this](const PendingEvent& event, std::uint64_t) { Observe(event); });
  }

  int Run() {
    if (!IterateUntil([this] { return state_.accepted == 1; }, kAcceptTimeoutUs)) {
      std::fprintf(stderr, "client_server_bench: the server did not accept the client\n");
      return 1;
    }
    std::printf("accepted\n");
    std::fflush(stdout);
    if (!IterateUntil(
            [this] {
              return observed_.joins >= options_.players && observed_.moves > 0 && Cars() >= options_.cars;
            },
            kWarmUpTimeoutUs)) {
      std::fprintf(stderr, "client_server_bench: %d of %d players joined; %llu moves; %d of %d cars\n",
                   observed_.joins, options_.players, static_cast<unsigned long long>(observed_.moves), Cars(),
                   options_.cars);
      return 1;
    }
    Measure();
    loop_.End();
    return 0;
  }

 private:
  // Input "pending" once every positionEveryMs, which makes the loop send its position.
  bool PositionDue() {
    if (options_.positionEveryMs <= 0) return false;
    const std::uint64_t now = platform::MonotonicMicros();
    if (now < nextPositionUs_) return false;
    nextPositionUs_ = now + static_cast<std::uint64_t>(options_.positionEveryMs) * kUsPerMs;
    return true;
  }

  void Observe(const PendingEvent& event) {
    if (event.kind == protocol::Kind::Connect) ++observed_.joins;
    if (event.kind != protocol::Kind::Move) return;
    ++observed_.moves;
    if (observed_.measuring) observed_.moveWaitUs.push_back(platform::MonotonicMicros() - event.arrivalUs);
  }

  int Cars() const { return static_cast<int>(standIn_.world.Vehicles().size()); }

  // One frame: the iteration, then the game's wait, then the world moves on
  // by the time gone since it last did.
  FrameCost Frame() {
    if (!f1Given_) input_.keys.Press(kVkF1);
    f1Given_ = true;
    input_.inputPending = PositionDue();
    standIn_.world.BeginFrame();  // the frame's texts and faults would pile up otherwise
    const std::int64_t lookups = standIn_.host.NativeLookups();
    const std::uint64_t start = platform::MonotonicMicros();
    loop_.Step(start, input_);
    FrameCost cost;
    cost.us = platform::MonotonicMicros() - start;
    cost.natives = standIn_.host.NativeLookups() - lookups;
    platform::SleepMs(kLoopWaitMs);
    const std::uint64_t now = platform::MonotonicMicros();
    if (lastWorldStepUs_ == 0) lastWorldStepUs_ = start;
    standIn_.world.Step(static_cast<std::uint32_t>((now - lastWorldStepUs_) / kUsPerMs));
    lastWorldStepUs_ = now - (now - lastWorldStepUs_) % kUsPerMs;
    return cost;
  }

  template <typename Done>
  bool IterateUntil(Done done, std::uint64_t limitUs) {
    const std::uint64_t deadline = platform::MonotonicMicros() + limitUs;
    while (!done()) {
      if (platform::MonotonicMicros() > deadline) return false;
      Frame();
    }
    return true;
  }

  Snapshot Take() {
    return Snapshot{platform::MonotonicMicros(), state_.messagesReceived.load(), events_.Merged(),
                    state_.receiveCpuUs.load(), observed_.moves};
  }

  void Measure() {
    std::vector<std::uint64_t> frameUs;
    std::int64_t natives = 0, nativesMax = 0;
    observed_.measuring = true;
    const Snapshot start = Take();
    const std::uint64_t end = start.atUs + static_cast<std::uint64_t>(options_.seconds) * kUsPerSecond;
    while (platform::MonotonicMicros() < end) {
      const FrameCost cost = Frame();
      frameUs.push_back(cost.us);
      natives += cost.natives;
      nativesMax = std::max(nativesMax, cost.natives);
    }
    const Snapshot stop = Take();
    observed_.measuring = false;
    const double nativesMean =
        frameUs.empty() ? 0.0 : static_cast<double>(natives) / static_cast<double>(frameUs.size());
    Print(start, stop, frameUs, nativesMean, nativesMax);
  }

  void Print(const Snapshot& a, const Snapshot& b, const std::vector<std::uint64_t>& frameUs, double nativesMean,
             std::int64_t nativesMax) const {
    const double seconds = static_cast<double>(b.atUs - a.atUs) / static_cast<double>(kUsPerSecond);
    const auto perSecond = [seconds](std::uint64_t from, std::uint64_t to) {
      return static_cast<double>(to - from) / seconds;
    };
    const std::uint64_t frameMax = frameUs.empty() ? 0 : *std::max_element(frameUs.begin(), frameUs.end());
    std::printf(
        "figures seconds=%.2f received_per_s=%.0f merged=%llu merged_per_s=%.0f dispatched_moves_per_s=%.0f "
        "wait_p50_ms=%.2f wait_p99_ms=%.2f frame_p50_ms=%.3f frame_p99_ms=%.3f frame_max_ms=%.3f "
        "frames=%zu receive_cpu_percent=%.1f natives_mean=%.1f natives_max=%lld cars=%d\n",
        seconds, perSecond(a.received, b.received), static_cast<unsigned long long>(b.merged - a.merged),
        perSecond(a.merged, b.merged), perSecond(a.moves, b.moves), Ms(Percentile(observed_.moveWaitUs, 50)),
        Ms(Percentile(observed_.moveWaitUs, 99)), Ms(Percentile(frameUs, 50)), Ms(Percentile(frameUs, 99)),
        Ms(static_cast<double>(frameMax)), frameUs.size(),
        100.0 * static_cast<double>(b.receiveCpuUs - a.receiveCpuUs) / static_cast<double>(b.atUs - a.atUs),
        nativesMean, static_cast<long long>(nativesMax), Cars());
    std::fflush(stdout);
  }

  Options options_;
  StandIn standIn_;
  ClientState state_;
  EventQueue events_;
  RemotePlayers players_;
  ChatHistory chat_;
  Session session_;
  NativeWorld world_;
  ClientLoop loop_;
  LoopInput input_;
  bool f1Given_ = false;
  std::uint64_t nextPositionUs_ = 0;
  std::uint64_t lastWorldStepUs_ = 0;
  Observed observed_;
};

}  // namespace
}  // namespace orv::client

int main(int argc, char** argv) {
  orv::client::Options options;
  if (!orv::client::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: client_server_bench --port P [--players N] [--seconds S] [--position-every MS] "
                 "[--cars N]\n");
    return 2;
  }
  orv::client::Bench bench(options);
  return bench.Run();
}
