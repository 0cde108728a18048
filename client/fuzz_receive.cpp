// A coverage-guided fuzzer of the client's receive path: any payload a server
// (or anyone who reaches the client's port) can send, applied to the client's
// records exactly as the receive thread applies it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/receive.h"

namespace {

using namespace orv::client;

constexpr std::size_t kDrainAtEvents = 64;

struct Records {
  ClientState state;
  EventQueue events;
  RemotePlayers players;
  ChatHistory chat;
};

[[noreturn]] void Broken(const char* what) {
  (void)what;
  std::abort();
}

// What must hold whatever arrived: every chat line and name stays a
// terminated text within its field, and the queue stays bounded.
void CheckInvariants(Records& r) {
  if (r.events.Size() > EventQueue::kHardLimitEvents) Broken("event queue past its limit");
  const ChatLines lines = r.chat.Snapshot();
  for (const auto& line : lines.line) {
    if (std::memchr(line, '\0', sizeof line) == nullptr) Broken("chat line without its end");
  }
  for (int id = 0; id < kRemotePlayerCount; ++id) {
    char name[kPlayerNameSize];
    r.players.CopyName(id, name);
    if (std::memchr(name, '\0', sizeof name) == nullptr) Broken("name without its end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Records* records = new Records;
  Records& r = *records;
  ReceiveTargets targets{r.state, r.events, r.players, r.chat,
                         [](const orv::protocol::Message&, const orv::net::Address&) {},
                         [](const char*) {}, [](const orv::net::Address&) {}};
  ApplyReceived(data, size, orv::net::Address{}, targets);
  CheckInvariants(r);
  // The script loop takes events every frame; so does the fuzzer, now and then.
  PendingEvent taken;
  if (r.events.Size() > kDrainAtEvents) {
    while (r.events.Take(&taken)) {
    }
  }
  return 0;
}
