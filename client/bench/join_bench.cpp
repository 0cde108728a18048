// client_join_bench: what a crowd joining at once costs the game's frames.
// The client's script loop runs through its NativeWorld against the game stand-in's world (its
// natives, its model that loads a few frames after it is requested) with no
// network: N joins (199 by default) are queued at once, then the loop runs one
// iteration per frame with the world stepped a frame's time in between, until
// every character exists. It prints one line of figures: frames until all
// exist, frames without the chat box, and the iteration time (the part of a
// frame the client takes) median, 99th percentile and largest, in
// milliseconds, over those frames. A benchmark, not a test.
//
// Usage: client_join_bench [--players N]
// Exit: 0 measured, 1 the characters were not all made, 2 bad arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/client_loop.h"
#include "client/native_world.h"
#include "gamehost/game_host.h"
#include "gamehost/world.h"
#include "platform/platform.h"
#include "vantor/game.h"

namespace orv::client {
namespace {

constexpr std::uint32_t kFrameMs = 16;   // one frame of a game at 60 frames a second
constexpr int kMostFrames = 100000;      // guard against a join that never ends
constexpr double kUsPerMs = 1000.0;
constexpr char kChatTitle[] = "ORVANE MULTIPLAYER CHAT";

class NoNetwork final : public NetworkControl {
 public:
  void Start(GameWorld&) override {}
  bool Started() const override { return false; }
  void StartSendPass() override {}
  void Finish() override {}
};

double Percentile(std::vector<std::uint64_t> values, double p) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  return static_cast<double>(values[rank]) / kUsPerMs;
}

bool ChatBoxDrawn(const gamehost::World& world) {
  for (const auto& text : world.Texts()) {
    if (text.text == kChatTitle) return true;
  }
  return false;
}

int Run(int players) {
  gamehost::GameHost host{gamehost::HostOptions{}};
  Game::m_Version = Game::VersionAutoDetect;
  Game::m_pInstance = nullptr;
  Game::Initialize(Game::VersionAutoDetect);
  gamehost::World world(host, gamehost::WorldOptions{});

  ClientState state;
  EventQueue events;
  RemotePlayers table;
  ChatHistory chat;
  NoNetwork network;
  NativeWorld game;
  ClientLoop loop(state, events, table, chat, network, game);
  LoopInput input;
  state.accepted = 1;
  for (int id = 0; id < players; ++id) {
    table.SetName(id, "player");
    PendingEvent join;
    join.kind = protocol::Kind::Connect;
    join.playerId = id;
    events.Post(join);
  }
  const std::size_t wanted = world.Characters().size() + static_cast<std::size_t>(players);
  std::vector<std::uint64_t> iterationUs;
  int withoutChat = 0;
  while (world.Characters().size() < wanted && static_cast<int>(iterationUs.size()) < kMostFrames) {
    world.BeginFrame();
    const std::uint64_t start = platform::MonotonicMicros();
    loop.Step(start, input);
    iterationUs.push_back(platform::MonotonicMicros() - start);
    if (!ChatBoxDrawn(world)) ++withoutChat;
    world.Step(kFrameMs);
  }
  std::printf("figures joins=%d frames=%zu frames_without_chat_box=%d iteration_ms_p50=%.3f p99=%.3f max=%.3f\n",
              players, iterationUs.size(), withoutChat, Percentile(iterationUs, 50), Percentile(iterationUs, 99),
              Percentile(iterationUs, 100));
  return world.Characters().size() == wanted ? 0 : 1;
}

}  // namespace
}  // namespace orv::client

int main(int argc, char** argv) {
  int players = orv::client::kRemotePlayerCount - 1;
  if (argc == 3 && std::strcmp(argv[1], "--players") == 0) {
    players = std::atoi(argv[2]);
  } else if (argc != 1) {
    players = 0;
  }
  if (players < 1 || players > orv::client::kRemotePlayerCount) {
    std::fprintf(stderr, "usage: client_join_bench [--players 1..%d]\n", orv::client::kRemotePlayerCount);
    return 2;
  }
  return orv::client::Run(players);
}
