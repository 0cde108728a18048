#include "bench/enet_players.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace orv::bench {

std::int64_t NowNs() {
  timespec now{};
  // Monotonic, so the difference between two readings is not disturbed by changes to the wall
  // clock.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

EnetPlayers::~EnetPlayers() {
  for (Link& link : links_) {
    // A player whose connection never started has no peer, and one the relay already ended needs
    // no disconnect.
    if (link.server != nullptr && link.stage != Stage::Gone) enet_peer_disconnect_now(link.server, 0);
    enet_host_destroy(link.host);
  }
}

std::string EnetPlayers::Add(const std::string& localIp, std::uint16_t relayPort, std::size_t channels) {
  ENetAddress relay{};
  enet_address_set_host_ip(&relay, "127.0.0.1");
  relay.port = relayPort;
  ENetAddress local{};
  enet_address_set_host_ip(&local, localIp.c_str());
  local.port = 0;
  Link link;
  link.host = enet_host_create(&local, 1, channels, 0, 0);
  if (link.host == nullptr) return "cannot create the ENet host";
  link.server = enet_host_connect(link.host, &relay, channels, 0);
  // The link and its socket are kept even when the connect fails just below, so indices stay
  // aligned with the players already added.
  links_.push_back(link);
  sockets_.push_back(pollfd{link.host->socket, POLLIN, 0});
  if (link.server == nullptr) return "cannot start the connection";
  return {};
}

std::size_t EnetPlayers::JoinedCount() const {
  return static_cast<std::size_t>(
      std::count_if(links_.begin(), links_.end(), [](const Link& link) { return link.stage == Stage::Joined; }));
}

bool EnetPlayers::AnyGone() const {
  return std::any_of(links_.begin(), links_.end(), [](const Link& link) { return link.stage == Stage::Gone; });
}

bool EnetPlayers::JoinStep(std::size_t index, const protocol::ParsedAtClient& message) {
  Link& link = links_[index];
  if (message.kind == protocol::ClientInbound::Accept && link.stage == Stage::Connected) {
    char name[protocol::kNameFieldSize];
    // For example prefix "bench", 2 digits, first number 0 and index 3 give "bench03"; snprintf
    // cuts a longer name to the field size.
    std::snprintf(name, sizeof name, "%s%0*d", names_.prefix, names_.digits,
                  names_.firstNumber + static_cast<int>(index));
    Send(index, protocol::MakeName(name), true, 0);
    link.stage = Stage::Accepted;
    return true;
  }
  if (message.kind == protocol::ClientInbound::Ok && link.stage == Stage::Accepted) {
    link.stage = Stage::Joined;
    return true;
  }
  return false;
}

void EnetPlayers::Send(std::size_t index, const protocol::Message& message, bool reliable, std::uint8_t channel) {
  const Link& link = links_[index];
  // A relay that opened one channel only gets everything on channel 0.
  const std::uint8_t ch = channel < link.server->channelCount ? channel : 0;
  ENetPacket* packet = enet_packet_create(message.data(), message.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (packet == nullptr) return;
  // A packet the peer did not take is destroyed here, since nothing else holds it; the flush puts
  // it on the wire now rather than at the next service.
  if (enet_peer_send(link.server, ch, packet) != 0) enet_packet_destroy(packet);
  enet_host_flush(link.host);
}

void EnetPlayers::ServiceRound(std::int64_t waitNs) {
  ServiceReadable(waitNs);
  if (NowNs() - lastHousekeepingNs_ >= kHousekeepingNs) ServiceAll();
}

bool EnetPlayers::ServiceUntil(std::int64_t deadlineNs, const std::function<bool()>& done) {
  while (!done()) {
    if (NowNs() >= deadlineNs) return false;
    ServiceReadable(kHousekeepingNs);
    ServiceAll();
  }
  return true;
}

void EnetPlayers::ServiceReadable(std::int64_t waitNs) {
  if (waitNs < 0) waitNs = 0;
  // For example 7,500,000 ns becomes 0 s and 7,500,000 ns; a wait of 0 makes ppoll only check the
  // sockets and return.
  const timespec wait{static_cast<time_t>(waitNs / kNsPerSecond), static_cast<long>(waitNs % kNsPerSecond)};
  // On timeout or error no host is serviced here; the housekeeping pass in the callers still runs
  // ENet's timers.
  if (ppoll(sockets_.data(), sockets_.size(), &wait, nullptr) <= 0) return;
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (sockets_[i].revents != 0) ServiceHost(i);
  }
}

// ENet's timers (acknowledgements, resends, pings) run only when a host is
// serviced, so every host is serviced now and then even when nothing arrives.
void EnetPlayers::ServiceAll() {
  for (std::size_t i = 0; i < links_.size(); ++i) ServiceHost(i);
  lastHousekeepingNs_ = NowNs();
}

// One round on the socket (which also sends the acknowledgements of what it
// read), then whatever that round queued, without further system calls; data
// arriving meanwhile wakes the next poll.
void EnetPlayers::ServiceHost(std::size_t index) {
  Link& link = links_[index];
  ENetEvent event;
  // Timeout 0 never blocks: the poll has already said whether anything is waiting.
  if (enet_host_service(link.host, &event, 0) <= 0) return;
  do {
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT:
        link.stage = Stage::Connected;
        Send(index, protocol::MakeConnect(), true, 0);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        handlers_.received(index, *event.packet);
        enet_packet_destroy(event.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        // The handler runs before the stage becomes Gone, so it still sees the stage the player
        // had reached.
        handlers_.ended(index);
        link.stage = Stage::Gone;
        break;
      default:
        break;
    }
  } while (enet_host_check_events(link.host, &event) > 0);
}

}  // namespace orv::bench
