#include "bench/enet_players.h"

#include <ctime>
#include <utility>

namespace orv::bench {

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

EnetPlayers::~EnetPlayers() {
  for (Link& link : links_) {
    if (link.server != nullptr && !link.ended) enet_peer_disconnect_now(link.server, 0);
    enet_host_destroy(link.host);
  }
}

std::string EnetPlayers::Add(const std::string& localIp, const ENetAddress& relay, std::size_t channels) {
  ENetAddress local{};
  enet_address_set_host_ip(&local, localIp.c_str());
  local.port = 0;
  Link link;
  link.host = enet_host_create(&local, 1, channels, 0, 0);
  if (link.host == nullptr) return "cannot create the ENet host";
  link.server = enet_host_connect(link.host, &relay, channels, 0);
  links_.push_back(link);
  sockets_.push_back(pollfd{link.host->socket, POLLIN, 0});
  if (link.server == nullptr) return "cannot start the connection";
  return {};
}

void EnetPlayers::Send(std::size_t index, const protocol::Message& message, bool reliable, std::uint8_t channel) {
  const Link& link = links_[index];
  // A relay that opened one channel only gets everything on channel 0.
  const std::uint8_t ch = channel < link.server->channelCount ? channel : 0;
  ENetPacket* packet = enet_packet_create(message.data(), message.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (packet == nullptr) return;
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
  const timespec wait{static_cast<time_t>(waitNs / kNsPerSecond), static_cast<long>(waitNs % kNsPerSecond)};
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
  if (enet_host_service(link.host, &event, 0) <= 0) return;
  do {
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) link.ended = true;
    onEvent_(index, event);
  } while (enet_host_check_events(link.host, &event) > 0);
}

}  // namespace orv::bench
