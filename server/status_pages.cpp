// The texts of /status and /metrics.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "protocol/game_text.h"
#include "server/status_http.h"

namespace orv::server {
namespace {

// Milliseconds and microseconds per second, used as divisors that turn the snapshot's integer
// times into the fractional seconds that Prometheus expects.
constexpr double kMsPerSecond = 1000.0;
constexpr double kUsPerSecond = 1000000.0;

// Integer division truncates toward zero, so 2999 ms gives 2 seconds and a negative difference of
// -1500 ms gives -1.
std::int64_t WholeSeconds(net::Millis ms) { return ms / 1000; }

// A shown text (UTF-8 without control characters) as a label's value in the
// Prometheus text format: the backslash and the double quote escaped.
std::string LabelValue(const std::string& shown) {
  std::string out;
  for (const char c : shown) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Collects the exposition text in a string stream. Head writes the HELP and TYPE lines, and Value
// writes one sample line. The labels string is appended directly after the name, so it must bring
// its own braces.
class MetricsWriter {
 public:
  void Head(const char* name, const char* type, const char* help) {
    out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  }
  void Value(const char* name, std::int64_t value, const std::string& labels = "") {
    out_ << name << labels << ' ' << value << '\n';
  }
  void Value(const char* name, double value, const std::string& labels = "") {
    char text[32];
    // Always six decimals in fixed notation, so 1.5 is written as 1.500000.
    std::snprintf(text, sizeof text, "%.6f", value);
    out_ << name << labels << ' ' << text << '\n';
  }
  void Counter(const char* name, const char* help, std::int64_t value) {
    Head(name, "counter", help);
    Value(name, value);
  }
  void Gauge(const char* name, const char* help, std::int64_t value) {
    Head(name, "gauge", help);
    Value(name, value);
  }
  // One counter family with a sample per kind index. KindLabel names each index, and any index
  // past the protocol's kinds is labelled "event".
  void ByKind(const char* name, const char* help, const KindCounts& counts) {
    Head(name, "counter", help);
    for (std::size_t k = 0; k < counts.size(); ++k) {
      Value(name, counts[k], std::string("{kind=\"") + KindLabel(k) + "\"}");
    }
  }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// CountingLink increments every bucket whose bound is at least the pass time, so these counts are
// already cumulative, as histogram buckets must be. The +Inf bucket is the total number of passes.
// Bounds held in microseconds are printed as seconds with %g, so 500 becomes le="0.0005".
void WritePassTimes(MetricsWriter& w, const TrafficCounts& t) {
  w.Head("orvaned_pass_seconds", "histogram", "Time a server pass spends working (handling packets, timed rules, sending).");
  for (std::size_t i = 0; i < kPassBucketsUs.size(); ++i) {
    char le[32];
    std::snprintf(le, sizeof le, "{le=\"%g\"}", static_cast<double>(kPassBucketsUs[i]) / kUsPerSecond);
    w.Value("orvaned_pass_seconds_bucket", t.passBuckets[i], le);
  }
  w.Value("orvaned_pass_seconds_bucket", t.passes, "{le=\"+Inf\"}");
  w.Value("orvaned_pass_seconds_sum", static_cast<double>(t.passMicrosTotal) / kUsPerSecond);
  w.Value("orvaned_pass_seconds_count", t.passes);
}

// A single counter family with one sample per outcome label, written under one HELP and TYPE head.
void WriteQueries(MetricsWriter& w, const QueryResponder::Counters& q) {
  w.Head("orvaned_queries_total", "counter", "Query datagrams on the game port, by what became of them.");
  w.Value("orvaned_queries_total", q.answers, "{outcome=\"answered\"}");
  w.Value("orvaned_queries_total", q.challenges, "{outcome=\"challenged\"}");
  w.Value("orvaned_queries_total", q.limited, "{outcome=\"limited\"}");
  w.Value("orvaned_queries_total", q.malformed, "{outcome=\"malformed\"}");
}

}  // namespace

// A player with a negative round-trip time gets null for it, and a bot shows "bot" in place of an
// address.
std::string StatusJson(const StatusSnapshot& snapshot, net::Millis now) {
  nlohmann::json players = nlohmann::json::array();
  for (const PlayerStatus& p : snapshot.players) {
    players.push_back({{"id", p.id},
                       {"name", protocol::ShownGameText(p.name)},
                       {"address", p.bot ? std::string("bot") : p.address.ToString()},
                       {"round_trip_ms", p.roundTripMs < 0 ? nlohmann::json(nullptr) : nlohmann::json(p.roundTripMs)},
                       {"connected_seconds", WholeSeconds(now - p.connectedAt)}});
  }
  // The uptime and each player's connected time are differences from `now`, truncated to whole
  // seconds.
  const nlohmann::json status = {{"name", protocol::ShownOperatorText(snapshot.serverName)},
                                 {"version", protocol::ShownOperatorText(snapshot.version)},
                                 {"uptime_seconds", WholeSeconds(now - snapshot.startedAt)},
                                 {"max_players", snapshot.maxPlayers},
                                 {"players", players}};
  // Every text is well-formed UTF-8 by now; `replace` keeps a slip from throwing.
  return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Writes the gauges and counters first, then the pass-time histogram, then the query outcomes.
// Every family appears even when its values are zero.
std::string MetricsText(const StatusSnapshot& snapshot, net::Millis now) {
  MetricsWriter w;
  const TrafficCounts& t = snapshot.traffic;
  w.Gauge("orvaned_players", "Players in the game.", static_cast<std::int64_t>(snapshot.players.size()));
  w.Gauge("orvaned_max_players", "Player slots.", snapshot.maxPlayers);
  w.Head("orvaned_server_info", "gauge", "Always 1; the labels name the server and its version.");
  w.Value("orvaned_server_info", std::int64_t{1},
          "{name=\"" + LabelValue(protocol::ShownOperatorText(snapshot.serverName)) + "\",version=\"" +
              LabelValue(protocol::ShownOperatorText(snapshot.version)) + "\"}");
  w.Head("orvaned_uptime_seconds", "gauge", "Seconds since the server started.");
  // Uptime keeps its fraction here, unlike the JSON, so 90500 ms gives 90.500000.
  w.Value("orvaned_uptime_seconds", static_cast<double>(now - snapshot.startedAt) / kMsPerSecond);
  w.ByKind("orvaned_messages_received_total", "Messages received, by kind (event: the transport's own).", t.received);
  w.ByKind("orvaned_messages_sent_total", "Messages sent (replies and relays), by kind.", t.sent);
  w.Counter("orvaned_received_bytes_total", "Payload bytes received.", t.bytesReceived);
  w.Counter("orvaned_sent_bytes_total", "Payload bytes sent.", t.bytesSent);
  w.Counter("orvaned_refused_connections_total", "Connections refused or dropped by a limit.", snapshot.refusedConnections);
  w.Counter("orvaned_dropped_lines_total", "Console and diagnostic lines held back by their limits.", snapshot.droppedLines);
  WritePassTimes(w, t);
  WriteQueries(w, snapshot.query);
  return w.Text();
}

}  // namespace orv::server
