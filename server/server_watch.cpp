/*
 * Builds snapshots of a running server and publishes them to a board that the query responder and
 * the optional HTTP status page read. Start publishes a first snapshot and then hooks the query
 * handler onto the peer. When a status port is set, it also starts the panel and the page. Observe
 * republishes once the last snapshot is kSnapshotIntervalMs old. Publish gathers slots, chat,
 * bans, modes and counters, and TakeRates compares the totals with those of the previous publish.
 */
#include "server/server_watch.h"

#include <numeric>
#include <string>

#include "server/ban_list.h"

namespace orv::server {
namespace {

constexpr double kMsPerSecond = 1000.0;

// The int64 starting value makes the accumulation run in 64 bits, whatever the element type is.
std::int64_t Total(const KindCounts& counts) { return std::accumulate(counts.begin(), counts.end(), std::int64_t{0}); }

void TakeBans(const Server& server, StatusSnapshot* snapshot) {
  if (server.bans() == nullptr) return;
  const std::vector<Ban>& bans = server.bans()->bans();
  snapshot->bansTotal = bans.size();
  // Only the last kPanelMaxBansShown entries are copied, while bansTotal still counts every ban.
  // With 30 bans and a limit of 20, copying starts at index 10.
  const std::size_t from = bans.size() > kPanelMaxBansShown ? bans.size() - kPanelMaxBansShown : 0;
  for (std::size_t i = from; i < bans.size(); ++i) {
    snapshot->bans.push_back({DottedHost(bans[i].host), Printable(bans[i].reason.c_str())});
  }
}

}  // namespace

ServerWatch::ServerWatch(net::Peer& peer, const ServerSettings& settings, NowFunction now)
    : peer_(peer),
      settings_(settings),
      now_(std::move(now)),
      // The server flushes once per pass, so its sends need not wake the transport.
      peerLink_(peer, net::PeerLink::Wake::kOnFlush),
      counting_(peerLink_),
      responder_(RandomQueryKey(),
                 [this] {
                   // This runs on the transport's thread and touches only the board's latest
                   // snapshot. With nothing published yet, it answers an empty Info.
                   const std::shared_ptr<const StatusSnapshot> latest = board_.Latest();
                   return latest ? QueryInfoOf(*latest) : query::Info{};
                 }),
      http_(board_, now_),
      startedAt_(now_()) {}

ServerWatch::~ServerWatch() {
  // A worker waiting for an answer is let go before the endpoint joins it.
  desk_.Close();
  // Takes the peer's lock, so no query is being answered once this returns.
  peer_.SetForeignDatagramHandler(nullptr);
}

bool ServerWatch::Start(const Server& server, std::ostream& console) {
  // Publishing before the handler is installed means a query never finds the board empty.
  Publish(server, now_());
  peer_.SetForeignDatagramHandler(
      [this](const net::Address& from, const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>* reply) {
        *reply = responder_.Reply(from, data, length, now_());
      });
  // With port 0 there is no status page or panel, but queries are still answered.
  if (settings_.statusPort == 0) return true;
  http_.EnablePanel({settings_.panelToken, settings_.panelAdminToken, &desk_});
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

void ServerWatch::ServePanel(Server& server) {
  desk_.Serve([&server](const PanelAction& action) { return server.RunPanelAction(action); });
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
    // Bots report -1, since no round trip is measured for them.
    const int roundTrip = slot.bot ? -1 : counting_.RoundTripMs(slot.address);
    PlayerStatus status{id, slot.name, slot.address, roundTrip, server.ConnectedAt(id), slot.bot};
    PlayerView view;
    if (server.Player(id, &view) && view.hasPosition) {
      status.hasPosition = true;
      status.x = view.x;
      status.y = view.y;
      status.z = view.z;
    }
    snapshot->players.push_back(std::move(status));
  }
  snapshot->chat.assign(server.RecentChat().begin(), server.RecentChat().end());
  TakeBans(server, snapshot.get());
  if (server.modes() != nullptr) {
    snapshot->modes = server.modes()->States();
    snapshot->areas = server.modes()->Areas();
    // The panel shows at most kPanelMaxAreasShown areas, and the rest are cut off.
    if (snapshot->areas.size() > kPanelMaxAreasShown) snapshot->areas.resize(kPanelMaxAreasShown);
  }
  // The link supplies the byte counts, and the received and sent message counts by kind are then
  // taken from the server's own counters.
  snapshot->traffic = counting_.counts();
  snapshot->traffic.received = server.counters().received;
  snapshot->traffic.sent = server.counters().sent;
  const net::Peer::Counters transport = peer_.GetCounters();
  // Refusals and dropped lines add the server's and the transport's counts together.
  snapshot->refusedConnections = server.counters().refusedConnections + transport.refusedConnections;
  snapshot->droppedLines = server.counters().droppedLines + transport.droppedLogLines;
  snapshot->query = responder_.counters();
  // This must run before publishedAt_ is updated, because TakeRates reads it as the time of the
  // previous publish.
  TakeRates(now, snapshot.get());
  board_.Publish(std::move(snapshot));
  publishedAt_ = now;
}

void ServerWatch::TakeRates(net::Millis now, StatusSnapshot* snapshot) {
  const std::int64_t in = Total(snapshot->traffic.received);
  const std::int64_t out = Total(snapshot->traffic.sent);
  const net::Millis elapsed = now - publishedAt_;
  // No rate is given on the first publish (publishedAt_ still 0) or when no time has passed. For
  // example, 500 more messages over 250 ms gives 500 × 1000 / 250 = 2000 per second.
  if (publishedAt_ != 0 && elapsed > 0) {
    snapshot->messagesInPerSecond = static_cast<double>(in - messagesIn_) * kMsPerSecond / static_cast<double>(elapsed);
    snapshot->messagesOutPerSecond = static_cast<double>(out - messagesOut_) * kMsPerSecond / static_cast<double>(elapsed);
  }
  // The totals are stored even when no rate was computed, so the next publish has a base to
  // compare with.
  messagesIn_ = in;
  messagesOut_ = out;
}

}  // namespace orv::server
