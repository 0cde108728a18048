// Prints what holding a key costs the client's network side: the threads
// started per second and the moves that reach a stand-in server, while the
// script loop takes a sample and starts a send pass once per iteration.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/session.h"
#include "client/test_world.h"
#include "protocol/messages.h"

namespace {

using namespace orv;
using namespace orv::client;

// Three seconds of held movement are timed; the hand-shake may take up to ten seconds; each wait
// for a packet lasts 1 ms.
constexpr std::uint32_t kMovingMs = 3000;
constexpr std::uint32_t kHandshakeMs = 10000;
constexpr int kServiceWaitMs = 1;

// A minimal server on a net::Peer: Startup with port 0, with Port() reading back the port actually
// bound, so the client is pointed at that port.
class StandInServer {
 public:
  StandInServer() : peer_(net::Peer::Create()) {
    peer_->Startup(4, 0);
    peer_->SetMaximumIncomingConnections(4);
  }
  std::uint16_t Port() const { return peer_->GetLocalPort(); }
  // Takes every waiting packet, answering the hand-shake; counts the moves.
  void Serve() {
    // Transport events carry no text, so they match neither "connect" nor "move "; only a
    // "connect" text gets an accept back.
    while (net::Packet* packet = peer_->Receive()) {
      const bool isText = !protocol::IsTransportEvent(packet->data.data(), packet->length());
      const std::string text = isText ? protocol::TextFromPayload(packet->data.data(), packet->length()).text : "";
      if (text == "connect") {
        const protocol::Message accept = protocol::MakeAccept();
        peer_->Send(accept.data(), accept.size(), net::MEDIUM_PRIORITY, net::RELIABLE_SEQUENCED, 0,
                    packet->systemAddress, false);
      }
      if (text.rfind("move ", 0) == 0) ++moves;
      peer_->DeallocatePacket(packet);
    }
  }
  void WaitForPacket(int ms) { peer_->WaitForPacket(ms); }
  std::uint64_t moves = 0;

 private:
  std::unique_ptr<net::Peer> peer_;
};

}  // namespace

int main() {
  testing::KeptLog log;
  testing::TestWorld game;
  StandInServer server;
  ClientState state;
  std::strcpy(state.config.serverHost, "127.0.0.1");
  state.config.serverPort = server.Port();
  std::strcpy(state.config.playerName, "Me");
  EventQueue events;
  RemotePlayers players;
  ChatHistory chat;
  Session session(state, events, players, chat);
  session.Start(game);
  const std::uint64_t handshakeEnd = platform::MonotonicMicros() + kHandshakeMs * 1000ull;
  // Serving is interleaved with waiting so the accept is sent while the client's hand-shake is
  // running; with no answer within the limit the bench exits with 1.
  while (state.accepted != 1 && platform::MonotonicMicros() < handshakeEnd) {
    server.Serve();
    server.WaitForPacket(kServiceWaitMs);
  }
  if (state.accepted != 1) {
    std::fprintf(stderr, "send_bench: the stand-in server did not accept the client\n");
    return 1;
  }
  const std::uint64_t threadsAtStart = state.networkThreadsStarted;
  const std::uint64_t start = platform::MonotonicMicros();
  std::uint64_t passes = 0;
  for (std::uint64_t now = start; now - start < kMovingMs * 1000ull; now = platform::MonotonicMicros()) {
    {
      platform::ScopedLock guard(state.sampleLock);
      // x is the pass count, so each sample differs from the last and every pass has a move to
      // send.
      state.sample = LocalSample{static_cast<float>(passes), 0, 0, 1, 0, 0};
    }
    session.StartSendPass();
    ++passes;
    server.Serve();
    platform::SleepMs(kLoopWaitMs);
  }
  const double seconds = static_cast<double>(platform::MonotonicMicros() - start) / 1e6;
  const std::uint64_t threads = state.networkThreadsStarted - threadsAtStart;
  // Finish comes before the last Serve, so moves still arriving at the end are counted too.
  session.Finish();
  server.Serve();
  std::printf("send passes while moving: %.1f per second (%llu in %.2f s)\n", passes / seconds,
              static_cast<unsigned long long>(passes), seconds);
  std::printf("thread creations while moving: %.1f per second (%llu after start)\n", threads / seconds,
              static_cast<unsigned long long>(threads));
  std::printf("moves that reached the server: %.1f per second\n", server.moves / seconds);
  return 0;
}
