// A minimal fan-out relay on raw ENet: the baseline the benchmark measures the
// game server against, in the same run and on the same machine. It does the
// least a relay of the game's texts has to do: "accept" for "connect", "ok" for
// everything else, and every text other than "connect" and "name" sent on to
// every other joined player with the sender's index appended. One pass drains
// every waiting event and then flushes once, so sends are batched per pass.
//
// Usage: orv_bare_relay [--port N]    (default 7777; bound to 127.0.0.1 only)
// Writes "bare relay listening at port N" once bound; ends on SIGINT or SIGTERM.
#include <enet/enet.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kMaxPlayers = 200;  // as many as orvaned takes
constexpr std::size_t kTextBufferSize = 256;  // 255 characters and the NUL
constexpr enet_uint32 kIdleWaitMs = 5;        // longest wait for the first event of a pass
constexpr unsigned kDefaultPort = 7777;
constexpr unsigned kMaxPort = 65535;

volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

struct Relay {
  ENetHost* host = nullptr;
  bool joined[kMaxPlayers] = {};
};

// Queues one packet for every peer in `to` (indices), then frees it if no peer took it.
void SendToEach(ENetHost* host, const char* text, const std::size_t* to, std::size_t count) {
  ENetPacket* packet = enet_packet_create(text, std::strlen(text) + 1, ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) enet_peer_send(&host->peers[to[i]], 0, packet);
  if (packet->referenceCount == 0) enet_packet_destroy(packet);
}

void HandleText(Relay& relay, std::size_t from, const ENetPacket& packet) {
  char text[kTextBufferSize];
  const std::size_t length = strnlen(reinterpret_cast<const char*>(packet.data),
                                     packet.dataLength < kTextBufferSize - 1 ? packet.dataLength
                                                                             : kTextBufferSize - 1);
  std::memcpy(text, packet.data, length);
  text[length] = '\0';

  if (std::strcmp(text, "connect") == 0) {
    relay.joined[from] = true;
    SendToEach(relay.host, "accept", &from, 1);
    return;
  }
  if (!relay.joined[from]) return;
  SendToEach(relay.host, "ok", &from, 1);
  if (std::strncmp(text, "name ", 5) == 0) return;

  char relayed[kTextBufferSize];
  std::snprintf(relayed, sizeof relayed, "%.*s %zu", static_cast<int>(kTextBufferSize - 4), text, from);
  std::size_t to[kMaxPlayers];
  std::size_t count = 0;
  for (std::size_t j = 0; j < kMaxPlayers; ++j) {
    if (relay.joined[j] && j != from) to[count++] = j;
  }
  SendToEach(relay.host, relayed, to, count);
}

void HandleEvent(Relay& relay, ENetEvent& event) {
  const std::size_t index = static_cast<std::size_t>(event.peer - relay.host->peers);
  switch (event.type) {
    case ENET_EVENT_TYPE_RECEIVE:
      HandleText(relay, index, *event.packet);
      enet_packet_destroy(event.packet);
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      relay.joined[index] = false;
      break;
    default:
      break;
  }
}

bool ParsePort(int argc, char** argv, unsigned* port) {
  *port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") != 0 || i + 1 >= argc) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(argv[++i], &end, 10);
    if (*end != '\0' || value == 0 || value > kMaxPort) return false;
    *port = static_cast<unsigned>(value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned port = 0;
  if (!ParsePort(argc, argv, &port)) {
    std::fprintf(stderr, "usage: %s [--port N]   (1 to %u)\n", argv[0], kMaxPort);
    return 2;
  }
  if (enet_initialize() != 0) {
    std::fprintf(stderr, "bare relay: ENet could not be initialised\n");
    return 1;
  }
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  Relay relay;
  relay.host = enet_host_create(&address, kMaxPlayers, 1, 0, 0);
  if (relay.host == nullptr) {
    std::fprintf(stderr, "bare relay: cannot bind 127.0.0.1:%u\n", port);
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::printf("bare relay listening at port %u\n", port);
  std::fflush(stdout);

  while (!g_stop) {
    ENetEvent event;
    int got = enet_host_service(relay.host, &event, kIdleWaitMs);
    while (got > 0) {
      HandleEvent(relay, event);
      got = enet_host_service(relay.host, &event, 0);
    }
    if (got < 0) {
      std::fprintf(stderr, "bare relay: servicing the host failed\n");
      break;
    }
    enet_host_flush(relay.host);
  }
  enet_host_destroy(relay.host);
  enet_deinitialize();
  return g_stop ? 0 : 1;
}
