#include "server/server_watch.h"

#include <string>

namespace orv::server {

ServerWatch::ServerWatch(net::Peer& peer, const ServerSettings& settings, NowFunction now)
    : peer_(peer),
      settings_(settings),
      now_(std::move(now)),
      // The server flushes once per pass, so its sends need not wake the transport.
      peerLink_(peer, net::PeerLink::Wake::kOnFlush),
      counting_(peerLink_),
      responder_(RandomQueryKey(),
                 [this] {
                   const std::shared_ptr<const StatusSnapshot> latest = board_.Latest();
                   return latest ? QueryInfoOf(*latest) : query::Info{};
                 }),
      http_(board_, now_),
      startedAt_(now_()) {}

ServerWatch::~ServerWatch() {
  // Takes the peer's lock, so no query is being answered once this returns.
  peer_.SetForeignDatagramHandler(nullptr);
}

bool ServerWatch::Start(const Server& server, std::ostream& console) {
  Publish(server, now_());
  peer_.SetForeignDatagramHandler(
      [this](const net::Address& from, const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>* reply) {
        *reply = responder_.Reply(from, data, length, now_());
      });
  if (settings_.statusPort == 0) return true;
  const std::string& bindHost = settings_.statusBind;
  std::string error;
  if (!http_.Start(bindHost, settings_.statusPort, &error)) {
    console << "Status page could not be started on " << bindHost << ":" << settings_.statusPort << ": " << error
            << std::endl;
    return false;
  }
  console << "Status page at http://" << bindHost << ":" << settings_.statusPort << "/status" << std::endl;
  return true;
}

void ServerWatch::Observe(const Server& server) {
  const net::Millis now = now_();
  if (now - publishedAt_ >= kSnapshotIntervalMs) Publish(server, now);
}

void ServerWatch::Publish(const Server& server, net::Millis now) {
  auto snapshot = std::make_shared<StatusSnapshot>();
  snapshot->serverName = settings_.serverName;
  snapshot->version = kServerVersion;
  snapshot->maxPlayers = server.slots().size();
  snapshot->startedAt = startedAt_;
  snapshot->takenAt = now;
  for (int id = 0; id < server.slots().size(); ++id) {
    if (!server.slots().InUse(id)) continue;
    const PlayerSlot& slot = server.slots()[id];
    const int roundTrip = slot.bot ? -1 : counting_.RoundTripMs(slot.address);
    snapshot->players.push_back(PlayerStatus{id, slot.name, slot.address, roundTrip, server.ConnectedAt(id), slot.bot});
  }
  snapshot->traffic = counting_.counts();
  snapshot->traffic.received = server.counters().received;
  snapshot->traffic.sent = server.counters().sent;
  const net::Peer::Counters transport = peer_.GetCounters();
  snapshot->refusedConnections = server.counters().refusedConnections + transport.refusedConnections;
  snapshot->droppedLines = server.counters().droppedLines + transport.droppedLogLines;
  snapshot->query = responder_.counters();
  board_.Publish(std::move(snapshot));
  publishedAt_ = now;
}

}  // namespace orv::server
