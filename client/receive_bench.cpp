// Prints how fast the receive path takes the relays of a full server: 31
// other players' moves (with a duck, a jump and a chat line now and then)
// applied to the client's records, and how large the event queue grows while
// the script loop takes nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/receive.h"

namespace {

constexpr int kOtherPlayers = 31;
constexpr int kRounds = 20000;

}  // namespace

int main() {
  using namespace orv::client;
  ClientState state;
  EventQueue events;
  RemotePlayers players;
  ChatHistory chat;
  ReceiveTargets targets{state, events, players, chat, [](const orv::protocol::Message&, const orv::net::Address&) {},
                         [](const char*) {}, [](const orv::net::Address&) {}};
  std::vector<std::string> texts;
  for (int id = 0; id < kOtherPlayers; ++id) {
    texts.push_back("move 1021.250000 -602.125000 14.500000 1 " + std::to_string(id));
  }
  texts.push_back("duck 1 3");
  texts.push_back("jump 4");
  texts.push_back("Bob: hello everyone");
  const orv::net::Address from;
  const auto start = std::chrono::steady_clock::now();
  std::size_t applied = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& text : texts) {
      ApplyReceived(text.c_str(), text.size() + 1, from, targets);
      ++applied;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("receive path: %zu messages in %.3f s: %.0f messages/s, %.2f us each\n", applied, seconds,
              applied / seconds, seconds * 1e6 / applied);
  std::printf("event queue after the flood, nothing taken: %zu events (bound %zu)\n", events.Size(),
              EventQueue::kMaxQueuedEvents);
  return 0;
}
