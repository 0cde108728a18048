// The in-memory network. Each endpoint keeps one record per connection (its
// half); the two halves of a connection speak only through datagrams on the
// network's paths, so loss and delay reach the hand-shake, the
// acknowledgements and the closing notices as they reach the payloads.
#include "net/memory_link.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/inbound_checks.h"
#include "net/log_sink.h"
#include "net/receive_queue.h"

namespace orv::net {
namespace {

// Means no timer: the largest Millis, so std::min with it leaves any real time unchanged.
constexpr Millis kNever = std::numeric_limits<Millis>::max();
constexpr Millis kPingIntervalMs = 500;       // an idle connection pings this often, as ENet does
constexpr Millis kFirstRetransmitMs = 100;    // before a round trip has been measured
constexpr Millis kMinRetransmitMs = 10;
constexpr Millis kMaxRetransmitMs = 1000;     // the longest back-off between two resends
// Where Open without an address starts counting ports on 127.0.0.1.
constexpr std::uint16_t kFirstAutoPort = 40000;
// Divides a 32-bit mt19937 draw into [0, 1) for Unit.
constexpr double kTwoTo32 = 4294967296.0;

// The datagram kinds two halves exchange. A connection comes up by Request, then Verify, then
// VerifyAck or any other traffic from the requester.
enum class Kind : std::uint8_t {
  kRequest,        // asks for a connection; repeated each interval of the attempt
  kVerify,         // the answer: the connection is up at the requester
  kVerifyAck,      // the requester heard the answer: up at the answerer too
  kData,           // one payload
  kAck,            // a reliable payload arrived
  kPing,           // keeps an idle connection heard
  kPong,           // the answer to a ping
  kDisconnect,     // the sender closed or dropped the connection
  kDisconnectAck,  // the close arrived
};

// One unit on a path, carried whole. Transmit fills from, to, connection and sentAt, so callers
// set only the kind and the fields that kind uses.
struct Datagram {
  Address from;
  Address to;
  std::uint64_t connection = 0;  // which connection: one made later between the same two is another
  Kind kind = Kind::kData;
  std::uint8_t channel = 0;
  bool reliable = false;
  // Reliable: its number on its channel. Unreliable: how many reliable
  // payloads the channel had sent before it.
  std::uint32_t reliableSeq = 0;
  std::uint32_t unreliableSeq = 0;  // unreliable: its number on its channel, from 1
  Millis sentAt = 0;
  Millis echo = 0;  // answers: the sentAt of what they answer, for the round trip
  std::vector<std::uint8_t> payload;
};

enum class Role {
  kConnecting,  // our attempt, repeating its request until the deadline
  kAccepting,   // answered a request; up once the requester is heard again
  kConnected,   // up and reported
  kClosing,     // closed by us: sends what is unacknowledged, then the notice
};

// A reliable payload kept until its kAck arrives; Resend sends it again at dueAt and doubles
// backoff up to kMaxRetransmitMs.
struct Unacked {
  Datagram datagram;
  Millis dueAt = 0;    // next resend
  Millis backoff = 0;  // the wait after that resend
};

// Sequence state of one channel. The next* fields number what this side sends; the rest put what
// it receives in order.
struct Channel {
  std::uint32_t nextReliable = 0;
  // Starts at 1, so that lastUnreliable's 0 means none has been handed over yet.
  std::uint32_t nextUnreliable = 1;
  std::uint32_t delivered = 0;                    // reliable payloads handed over
  std::map<std::uint32_t, Datagram> early;        // reliable ones ahead of their turn
  std::uint32_t lastUnreliable = 0;               // the newest unreliable handed over
  // Unreliable ones that wait for the reliable payload sent before them, by
  // (reliableSeq, unreliableSeq).
  std::map<std::pair<std::uint32_t, std::uint32_t>, Datagram> held;
};

// One side's record of one connection, keyed in its endpoint by the remote's address, so an
// endpoint has at most one connection to a given remote at a time.
struct Half {
  std::uint64_t id = 0;
  Address remote;
  Role role = Role::kConnecting;
  // True for a connection this endpoint asked for; only the others count against maxIncoming and
  // the per-host limit.
  bool outgoing = false;
  // Set by Confirm on an incoming connected half; takes it out of UnconfirmedFrom's count.
  bool confirmed = false;
  int attemptsLeft = 0;  // kConnecting
  int intervalMs = 0;
  Millis nextAttempt = kNever;
  Millis deadline = kNever;
  // Refreshed by every datagram of this connection; kLostPeerTimeoutMs of silence after it ends
  // the half.
  Millis lastHeard = 0;
  // Moves even when the path then loses the datagram; a ping goes out only after kPingIntervalMs
  // with nothing sent.
  Millis lastSent = 0;
  Millis disconnectDue = kNever;  // kClosing, once nothing is unacknowledged
  Millis disconnectBackoff = 0;
  // Smoothed as seven eighths of the old value plus one eighth of the new sample; -1 until the
  // first sample.
  int roundTripMs = -1;
  std::array<Channel, kChannelCount> channels;
  std::vector<Unacked> unacked;
};

// The host shifted above the 16-bit port, giving one key per address.
std::uint64_t KeyOf(const Address& a) { return (static_cast<std::uint64_t>(a.host) << 16) | a.port; }

// One opened address: its connection halves, the queue Receive takes from, and its count of
// refused requests.
struct Endpoint {
  Address address;
  EndpointSettings settings;
  std::unordered_map<std::uint64_t, Half> halves;  // by the remote's address
  ReceiveQueue queue;
  ThrottledLog noise{{"refused connections"}};
  std::int64_t refused = 0;

  Half* Find(const Address& remote) {
    auto it = halves.find(KeyOf(remote));
    return it == halves.end() ? nullptr : &it->second;
  }
  // Counts the halves a remote started, in any role, for the maxIncoming limit.
  int Incoming() const {
    int count = 0;
    for (const auto& entry : halves) count += entry.second.outgoing ? 0 : 1;
    return count;
  }
  // Incoming halves from one host that are not confirmed yet, including those still accepting.
  int UnconfirmedFrom(std::uint32_t host) const {
    int count = 0;
    for (const auto& entry : halves) {
      const Half& h = entry.second;
      count += !h.outgoing && !h.confirmed && h.remote.host == host ? 1 : 0;
    }
    return count;
  }
};

// An event is a one-byte packet holding only the ID_* identifier, marked as coming from the remote
// it concerns.
Packet* MakeEvent(std::uint8_t id, const Address& from) {
  Packet* p = new Packet;
  p->systemAddress = from;
  p->data.assign(1, id);
  return p;
}

// Twice the measured round trip, at least kMinRetransmitMs: 3 ms gives 10, 40 ms gives 80. Before
// any measurement it is kFirstRetransmitMs.
Millis RetransmitAfter(const Half& half) {
  if (half.roundTripMs < 0) return kFirstRetransmitMs;
  return std::max<Millis>(kMinRetransmitMs, 2 * static_cast<Millis>(half.roundTripMs));
}

// The earliest time something falls due on `half`.
Millis DueOf(const Half& half) {
  Millis due = kNever;
  switch (half.role) {
    case Role::kConnecting:
      // While requests are left the half wakes for the next one; after that only the deadline
      // remains, and reaching it fails the attempt.
      return half.attemptsLeft > 0 ? std::min(half.nextAttempt, half.deadline) : half.deadline;
    // Only the silence timeout applies here. The unacked list is skipped, and it is empty anyway,
    // since Send refuses any half that is not connected.
    case Role::kAccepting: return half.lastHeard + kLostPeerTimeoutMs;
    case Role::kConnected: due = std::min(half.lastHeard + kLostPeerTimeoutMs, half.lastSent + kPingIntervalMs); break;
    case Role::kClosing: due = std::min(half.lastHeard + kLostPeerTimeoutMs, half.disconnectDue); break;
  }
  // Any unacknowledged payload due earlier pulls the wake-up forward.
  for (const Unacked& u : half.unacked) due = std::min(due, u.dueAt);
  return due;
}

}  // namespace

// The whole network, guarded by MemoryNetwork's mu_: the clock, the endpoints, the conditions per
// path and the datagrams in flight.
struct MemoryNetwork::State {
  std::mt19937 random;
  Millis now = 0;
  // Breaks ties in flight, so datagrams due at the same moment arrive in the order they were put.
  std::uint64_t nextSerial = 0;
  // Connection ids start at 1 and are never reused, so datagrams of an earlier connection between
  // the same two addresses can be told apart.
  std::uint64_t nextConnection = 1;
  int nextEndpoint = 1;
  std::uint16_t nextPort = kFirstAutoPort;
  std::map<int, Endpoint> endpoints;
  // Address key to endpoint id, used to deliver a datagram where it is addressed.
  std::unordered_map<std::uint64_t, int> byAddress;
  PathConditions defaults;
  // Conditions per (from, to) pair; a direction without an entry uses defaults.
  std::map<std::pair<std::uint64_t, std::uint64_t>, PathConditions> paths;
  std::map<std::pair<Millis, std::uint64_t>, Datagram> flight;  // by arrival time, then the order sent
  std::int64_t lost = 0;

  explicit State(std::uint32_t seed) : random(seed) {}

  Endpoint* EndpointAt(const Address& a) {
    auto it = byAddress.find(KeyOf(a));
    return it == byAddress.end() ? nullptr : &endpoints.at(it->second);
  }
  // A draw in [0, 1), so a ratio of 0 never hits and a ratio of 1 always does.
  double Unit() { return random() / kTwoTo32; }
  const PathConditions& PathOf(const Address& from, const Address& to) const;
  void Put(const Datagram& d, const PathConditions& path);
  void Transmit(Half& half, const Endpoint& from, Datagram d);
  void Answer(const Endpoint& at, const Datagram& to, Kind kind);
  void Refuse(Endpoint& at, const Address& from, const char* why);

  bool Connect(Endpoint& at, const Address& target, int attempts, int intervalMs);
  bool Send(Endpoint& at, const void* data, std::size_t length, const Delivery& delivery, const Address& to);
  void Close(Endpoint& at, const Address& to);
  void Drop(Endpoint& at, const Address& to);
  void Forget(Endpoint& at, Half& half, bool tell);

  void Arrive(Datagram d);
  void OnRequest(Endpoint& at, const Datagram& d);
  void OnVerify(Endpoint& at, Half& half, const Datagram& d);
  void OnData(Endpoint& at, Half& half, Datagram d);
  void OnAck(Half& half, const Datagram& d);
  void OnDisconnect(Endpoint& at, Half& half);
  void Promote(Endpoint& at, Half& half);
  void Hand(Endpoint& at, const Datagram& d);
  void HandReady(Endpoint& at, Channel& channel);
  void Measure(Half& half, const Datagram& d);

  Millis NextDue() const;
  void RunTimers();
  void RunTimers(Endpoint& at, Half& half);
  void Resend(Half& half, const Endpoint& from);
};

const PathConditions& MemoryNetwork::State::PathOf(const Address& from, const Address& to) const {
  auto it = paths.find({KeyOf(from), KeyOf(to)});
  return it == paths.end() ? defaults : it->second;
}

void MemoryNetwork::State::Put(const Datagram& d, const PathConditions& path) {
  // Jitter is uniform from 0 to jitterMs inclusive and comes on top of the delay, with a negative
  // delay counted as 0. Delay 50 and jitter 10 land between now+50 and now+60. Each datagram draws
  // its own jitter, so a later one can overtake an earlier one.
  const Millis jitter = path.jitterMs > 0 ? static_cast<Millis>(random() % (static_cast<unsigned>(path.jitterMs) + 1)) : 0;
  flight.emplace(std::make_pair(now + std::max(path.delayMs, 0) + jitter, nextSerial++), d);
}

// Every datagram goes through here: the path decides whether it arrives, when,
// and how often.
void MemoryNetwork::State::Transmit(Half& half, const Endpoint& from, Datagram d) {
  d.from = from.address;
  d.to = half.remote;
  d.connection = half.id;
  d.sentAt = now;
  // Moves even for a datagram that the path then loses, as a real send would.
  half.lastSent = now;
  const PathConditions& path = PathOf(d.from, d.to);
  // One draw decides loss. A datagram that survives gets a second draw for a duplicate, which is
  // put with its own jitter.
  if (Unit() < path.lossRatio) {
    ++lost;
    return;
  }
  Put(d, path);
  if (Unit() < path.duplicateRatio) Put(d, path);
}

// An answer that needs no half of its own (a close already forgotten).
void MemoryNetwork::State::Answer(const Endpoint& at, const Datagram& to, Kind kind) {
  // A throwaway half holding only id and remote, so Transmit stamps the answer with the connection
  // it answers.
  Half bare;
  bare.id = to.connection;
  bare.remote = to.from;
  Datagram d;
  d.kind = kind;
  d.echo = to.sentAt;
  Transmit(bare, at, d);
}

void MemoryNetwork::State::Refuse(Endpoint& at, const Address& from, const char* why) {
  // Counted every time; the line is written only when noise admits it.
  ++at.refused;
  if (at.noise.Admit(0, now)) LogLine("net: ignored connection request from %s: %s", from.ToString().c_str(), why);
}

bool MemoryNetwork::State::Connect(Endpoint& at, const Address& target, int attempts, int intervalMs) {
  // Fails at once, with no event, for fewer than one attempt, an interval below 1 ms, or a
  // connection to itself.
  if (attempts < 1 || intervalMs < 1 || target == at.address) return false;
  if (Half* existing = at.Find(target)) {
    // A half still closing gives way to the new attempt, and its pending notices and resends go
    // with it.
    if (existing->role != Role::kClosing) {
      LogLine("net: already connected or connecting to %s", target.ToString().c_str());
      return false;
    }
    at.halves.erase(KeyOf(target));
  }
  // The new half counts toward maxConnections like any other half, outgoing or not.
  if (static_cast<int>(at.halves.size()) >= at.settings.maxConnections) {
    LogLine("net: no free connection slot for %s", target.ToString().c_str());
    return false;
  }
  Half& half = at.halves[KeyOf(target)];
  half.id = nextConnection++;
  half.remote = target;
  half.outgoing = true;
  half.intervalMs = intervalMs;
  half.attemptsLeft = attempts;
  half.nextAttempt = now;
  // An attempt lasts attempts × interval. With 3 attempts every 200 ms, requests leave at 0, 200
  // and 400, and with no answer the attempt fails at 600.
  half.deadline = now + static_cast<Millis>(attempts) * intervalMs;
  half.lastHeard = now;
  RunTimers(at, half);  // the first request leaves now
  return true;
}

bool MemoryNetwork::State::Send(Endpoint& at, const void* data, std::size_t length, const Delivery& delivery,
                                const Address& to) {
  // Checked first, because the channel indexes the channels array.
  if (delivery.channel >= kChannelCount) {
    LogLine("net: unsupported send settings for %s", to.ToString().c_str());
    return false;
  }
  if (const char* fault = inbound::PayloadFault(data, length)) {
    LogLine("net: not sending %zu-byte payload to %s: %s", length, to.ToString().c_str(), fault);
    return false;
  }
  Half* half = at.Find(to);
  // Nothing is sent while connecting, accepting or closing, and such a call fails without a log
  // line.
  if (half == nullptr || half->role != Role::kConnected) return false;
  Channel& channel = half->channels[delivery.channel];
  Datagram d;
  d.kind = Kind::kData;
  d.channel = delivery.channel;
  d.reliable = delivery.reliable;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  d.payload.assign(bytes, bytes + length);
  // A reliable payload takes the channel's next number and is kept for resending. An unreliable
  // one records how many reliable payloads went before it, so the receiver hands it over only
  // after them. After reliable 0 and 1, an unreliable send carries reliableSeq 2.
  if (delivery.reliable) {
    d.reliableSeq = channel.nextReliable++;
    const Millis wait = RetransmitAfter(*half);
    half->unacked.push_back(Unacked{d, now + wait, wait});
  } else {
    d.reliableSeq = channel.nextReliable;
    d.unreliableSeq = channel.nextUnreliable++;
  }
  Transmit(*half, at, std::move(d));
  return true;
}

void MemoryNetwork::State::Close(Endpoint& at, const Address& to) {
  Half* half = at.Find(to);
  if (half == nullptr) return;
  // An unanswered attempt ends at once, with a notice sent. A connected half first waits for its
  // acknowledgements. Accepting and closing halves are left as they are.
  if (half->role == Role::kConnecting) {
    Forget(at, *half, true);
  } else if (half->role == Role::kConnected) {
    half->role = Role::kClosing;
    // With nothing unacknowledged the notice is due now; otherwise OnAck sets its time when the
    // last acknowledgement arrives.
    half->disconnectDue = half->unacked.empty() ? now : kNever;
    half->disconnectBackoff = RetransmitAfter(*half);
  }
}

void MemoryNetwork::State::Drop(Endpoint& at, const Address& to) {
  Half* half = at.Find(to);
  // Accepting and closing halves are left to their own timers.
  if (half != nullptr && (half->role == Role::kConnecting || half->role == Role::kConnected)) Forget(at, *half, true);
}

// Removes the half; with `tell`, the remote gets one notice that may be lost.
void MemoryNetwork::State::Forget(Endpoint& at, Half& half, bool tell) {
  if (tell) {
    Datagram d;
    d.kind = Kind::kDisconnect;
    Transmit(half, at, d);
  }
  // half refers into halves and is gone after this erase, so every caller returns right after
  // Forget.
  at.halves.erase(KeyOf(half.remote));
}

void MemoryNetwork::State::Arrive(Datagram d) {
  Endpoint* at = EndpointAt(d.to);
  if (at == nullptr) return;  // nobody there any more
  // Requests are handled before the half lookup, since they are what creates a half.
  if (d.kind == Kind::kRequest) return OnRequest(*at, d);
  Half* half = at->Find(d.from);
  // A half with another id belongs to a newer connection from the same address, so datagrams of
  // the old one are ignored.
  if (half == nullptr || half->id != d.connection) {
    // A close repeated after we forgot the connection still needs its answer.
    if (d.kind == Kind::kDisconnect) Answer(*at, d, Kind::kDisconnectAck);
    return;
  }
  // Any datagram of this connection counts as hearing the remote and holds off the silence
  // timeout.
  half->lastHeard = now;
  switch (d.kind) {
    case Kind::kVerify: return OnVerify(*at, *half, d);
    case Kind::kData: return OnData(*at, *half, std::move(d));
    case Kind::kAck: return OnAck(*half, d);
    case Kind::kPing: Answer(*at, d, Kind::kPong); break;
    case Kind::kPong: Measure(*half, d); break;
    case Kind::kDisconnect: return OnDisconnect(*at, *half);
    case Kind::kDisconnectAck:
      // A closing half ends here once the remote confirms; in any other role a stray
      // acknowledgement is ignored.
      if (half->role == Role::kClosing) at->halves.erase(KeyOf(d.from));
      return;
    case Kind::kVerifyAck: Measure(*half, d); break;
    case Kind::kRequest: break;
  }
  // Whatever the requester sends once it heard our answer means it is up.
  if (half->role == Role::kAccepting) Promote(*at, *half);
}

void MemoryNetwork::State::OnRequest(Endpoint& at, const Datagram& d) {
  if (Half* existing = at.Find(d.from)) {
    if (existing->id == d.connection) {
      // Our answer was lost, or the request came twice: answer again.
      if (existing->role == Role::kAccepting || existing->role == Role::kConnected) Answer(at, d, Kind::kVerify);
      return;
    }
    // A live connection from that address keeps its place: the new request gets no answer and is
    // not counted as refused.
    if (existing->role != Role::kClosing) return;  // a connection to that address exists
    at.halves.erase(KeyOf(d.from));
  }
  const char* refusal = nullptr;
  // maxConnections counts every half and maxIncoming only remote-started ones; a per-host limit of
  // 0 means no per-host limit.
  if (static_cast<int>(at.halves.size()) >= at.settings.maxConnections ||
      at.Incoming() >= at.settings.maxIncoming) {
    refusal = "incoming connections are full";
  } else if (at.settings.maxUnconfirmedPerHost > 0 &&
             at.UnconfirmedFrom(d.from.host) >= at.settings.maxUnconfirmedPerHost) {
    refusal = "too many connections from that address have not joined yet";
  }
  if (refusal != nullptr) return Refuse(at, d.from, refusal);
  Half& half = at.halves[KeyOf(d.from)];
  half.id = d.connection;
  half.remote = d.from;
  // Accepting is not yet connected. ID_NEW_INCOMING_CONNECTION waits until the requester is heard
  // again, so a requester that never got the answer raises no event.
  half.role = Role::kAccepting;
  half.lastHeard = now;
  Answer(at, d, Kind::kVerify);
}

void MemoryNetwork::State::OnVerify(Endpoint& at, Half& half, const Datagram& d) {
  // Only the first answer raises the event. A repeated one, arriving once connected, is just
  // acknowledged again so the answerer can come up; a closing half does neither.
  if (half.role == Role::kConnecting) {
    half.role = Role::kConnected;
    half.deadline = half.nextAttempt = kNever;
    Measure(half, d);
    at.queue.Push(MakeEvent(ID_CONNECTION_REQUEST_ACCEPTED, half.remote));
  }
  if (half.role == Role::kConnected) Answer(at, d, Kind::kVerifyAck);
}

void MemoryNetwork::State::Promote(Endpoint& at, Half& half) {
  half.role = Role::kConnected;
  at.queue.Push(MakeEvent(ID_NEW_INCOMING_CONNECTION, half.remote));
}

void MemoryNetwork::State::OnData(Endpoint& at, Half& half, Datagram d) {
  // Data can come before the acknowledgement of the answer, or in its place if that was lost. The
  // event is raised first, so it comes ahead of the payload in the queue.
  if (half.role == Role::kAccepting) Promote(at, half);
  // Acknowledged before any other check, even for a duplicate or on a closing connection, so the
  // sender stops resending when an earlier acknowledgement was lost.
  if (d.reliable) {
    Datagram ack;
    ack.kind = Kind::kAck;
    ack.channel = d.channel;
    ack.reliableSeq = d.reliableSeq;
    ack.echo = d.sentAt;
    Transmit(half, at, ack);
  }
  // What still arrives on a connection we closed is of no interest.
  if (half.role != Role::kConnected || d.channel >= kChannelCount) return;
  // The channel is checked just above because it indexes the channels array.
  Channel& channel = half.channels[d.channel];
  if (d.reliable) {
    if (d.reliableSeq < channel.delivered) return;  // a copy of one handed over
    // emplace keeps the first copy of a number, so a duplicate that is still early is dropped.
    channel.early.emplace(d.reliableSeq, std::move(d));
  } else {
    if (d.reliableSeq < channel.delivered) return;  // a reliable payload sent after it is through
    // Keyed by (reliableSeq, unreliableSeq), so map order is send order within the channel.
    channel.held.emplace(std::make_pair(d.reliableSeq, d.unreliableSeq), std::move(d));
  }
  HandReady(at, channel);
}

// Hands over, in order, every payload whose turn has come: the unreliable
// ones sent since the last reliable payload handed over, then the next
// reliable one, and so on.
void MemoryNetwork::State::HandReady(Endpoint& at, Channel& channel) {
  for (;;) {
    // Takes held payloads whose reliable predecessors have all been handed over. Those sent after
    // the last reliable one handed over go out if they are newer than the last unreliable one
    // handed over. Those sent before an earlier reliable one are discarded.
    while (!channel.held.empty() && channel.held.begin()->first.first <= channel.delivered) {
      auto first = channel.held.begin();
      // With delivered 1 and lastUnreliable 3, a late (1, 2) is discarded while (1, 4) is handed
      // over and lastUnreliable becomes 4.
      if (first->first.first == channel.delivered && first->second.unreliableSeq > channel.lastUnreliable) {
        channel.lastUnreliable = first->second.unreliableSeq;
        Hand(at, first->second);
      }
      channel.held.erase(first);
    }
    // Then the next reliable payload, if it has arrived; each one handed over opens the next round
    // of unreliable ones.
    auto next = channel.early.find(channel.delivered);
    if (next == channel.early.end()) return;
    Hand(at, next->second);
    channel.early.erase(next);
    ++channel.delivered;
  }
}

void MemoryNetwork::State::Hand(Endpoint& at, const Datagram& d) {
  Packet* p = new Packet;
  p->systemAddress = d.from;
  // The payload is copied into a new packet, which Release deletes.
  p->data = d.payload;
  p->unreliable = !d.reliable;
  p->channel = d.channel;
  at.queue.Push(p);
}

void MemoryNetwork::State::OnAck(Half& half, const Datagram& d) {
  Measure(half, d);
  // Matched by channel and number, so a duplicate acknowledgement finds nothing and only updates
  // the round-trip estimate.
  auto it = std::find_if(half.unacked.begin(), half.unacked.end(), [&](const Unacked& u) {
    return u.datagram.channel == d.channel && u.datagram.reliableSeq == d.reliableSeq;
  });
  if (it != half.unacked.end()) half.unacked.erase(it);
  // The last acknowledgement of a closing half lets its notice go now; a notice already scheduled
  // keeps its time.
  if (half.role == Role::kClosing && half.unacked.empty() && half.disconnectDue == kNever) half.disconnectDue = now;
}

void MemoryNetwork::State::OnDisconnect(Endpoint& at, Half& half) {
  // Acknowledged in every role, so a remote that is closing can end its half.
  Datagram ack;
  ack.kind = Kind::kDisconnectAck;
  Transmit(half, at, ack);
  // A connected half reports the close and an attempt reports failure; an accepting or closing
  // half goes without an event.
  if (half.role == Role::kConnected) at.queue.Push(MakeEvent(ID_DISCONNECTION_NOTIFICATION, half.remote));
  if (half.role == Role::kConnecting) at.queue.Push(MakeEvent(ID_CONNECTION_ATTEMPT_FAILED, half.remote));
  at.halves.erase(KeyOf(half.remote));
}

void MemoryNetwork::State::Measure(Half& half, const Datagram& d) {
  // The sample is the time since the echoed send: sent at 100 and heard back at 160 gives 60. With
  // an estimate of 80, a sample of 40 gives (560 + 40) / 8 = 75.
  const int sample = static_cast<int>(now - d.echo);
  half.roundTripMs = half.roundTripMs < 0 ? sample : (half.roundTripMs * 7 + sample) / 8;
}

Millis MemoryNetwork::State::NextDue() const {
  // The earliest arrival or timer across all endpoints; kNever when nothing is pending.
  Millis due = flight.empty() ? kNever : flight.begin()->first.first;
  for (const auto& entry : endpoints) {
    for (const auto& half : entry.second.halves) due = std::min(due, DueOf(half.second));
  }
  return due;
}

void MemoryNetwork::State::RunTimers() {
  for (auto& entry : endpoints) {
    Endpoint& at = entry.second;
    // A timer may forget its half, so the halves due are listed first.
    std::vector<std::uint64_t> due;
    for (const auto& half : at.halves) {
      if (DueOf(half.second) <= now) due.push_back(half.first);
    }
    for (std::uint64_t key : due) {
      auto it = at.halves.find(key);
      if (it != at.halves.end()) RunTimers(at, it->second);
    }
  }
}

void MemoryNetwork::State::RunTimers(Endpoint& at, Half& half) {
  if (half.role == Role::kConnecting) {
    if (now >= half.deadline) {
      at.queue.Push(MakeEvent(ID_CONNECTION_ATTEMPT_FAILED, half.remote));
      // The target still gets a notice, in case one of the requests got through.
      return Forget(at, half, true);
    }
    // A request goes out each interval until attemptsLeft reaches 0; after that the half only
    // waits for the deadline.
    if (half.attemptsLeft > 0 && now >= half.nextAttempt) {
      --half.attemptsLeft;
      half.nextAttempt = now + half.intervalMs;
      Datagram request;
      request.kind = Kind::kRequest;
      Transmit(half, at, request);
    }
    return;
  }
  // Silence for kLostPeerTimeoutMs ends any half that is not connecting.
  if (now - half.lastHeard >= kLostPeerTimeoutMs) {
    // Only a connection that was reported up is reported lost.
    if (half.role == Role::kConnected) {
      at.queue.Push(MakeEvent(ID_CONNECTION_LOST, half.remote));
      return Forget(at, half, true);
    }
    // Accepting and closing halves are forgotten without a notice or an event.
    return Forget(at, half, false);
  }
  // An accepting half sends nothing on its own; its answer goes out again only when the request
  // does.
  if (half.role == Role::kAccepting) return;
  Resend(half, at);
  // A ping goes out only after kPingIntervalMs with nothing sent, so a busy connection never
  // pings.
  if (half.role == Role::kConnected && now - half.lastSent >= kPingIntervalMs) {
    Datagram ping;
    ping.kind = Kind::kPing;
    Transmit(half, at, ping);
  }
  if (half.role == Role::kClosing && now >= half.disconnectDue) {
    // The notice repeats with a doubling wait capped at kMaxRetransmitMs, until its
    // acknowledgement erases the half or the silence timeout forgets it.
    half.disconnectDue = now + half.disconnectBackoff;
    half.disconnectBackoff = std::min(half.disconnectBackoff * 2, kMaxRetransmitMs);
    Datagram notice;
    notice.kind = Kind::kDisconnect;
    Transmit(half, at, notice);
  }
}

void MemoryNetwork::State::Resend(Half& half, const Endpoint& from) {
  for (Unacked& u : half.unacked) {
    if (u.dueAt > now) continue;
    // Each payload backs off on its own. For a starting wait of 100, the resends come 100, 100,
    // 200, 400, 800 and then 1000 ms apart.
    u.dueAt = now + u.backoff;
    u.backoff = std::min(u.backoff * 2, kMaxRetransmitMs);
    // Resent as stored, so Transmit restamps sentAt and the acknowledgement measures the copy that
    // arrived.
    Transmit(half, from, u.datagram);
  }
}

MemoryNetwork::MemoryNetwork(std::uint32_t seed) : state_(new State(seed)) {}
MemoryNetwork::~MemoryNetwork() = default;

std::unique_ptr<MemoryLink> MemoryNetwork::Open(const Address& at, const EndpointSettings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  // A port of 0, or an address already open, gives null.
  if (at.port == 0 || state_->EndpointAt(at) != nullptr) return nullptr;
  const int id = state_->nextEndpoint++;
  Endpoint& endpoint = state_->endpoints[id];
  endpoint.address = at;
  endpoint.settings = settings;
  endpoint.queue.SetMergeWaitingUnreliable(settings.mergeWaitingUnreliable);
  state_->byAddress[KeyOf(at)] = id;
  return std::unique_ptr<MemoryLink>(new MemoryLink(*this, id, at));
}

std::unique_ptr<MemoryLink> MemoryNetwork::Open(const EndpointSettings& settings) {
  Address at;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Counts up from kFirstAutoPort, skipping ports already open. The lock is let go before
      // Open, which takes it again.
      Address::FromDotted("127.0.0.1", state_->nextPort++, &at);
      if (state_->EndpointAt(at) != nullptr) continue;
    }
    return Open(at, settings);
  }
}

void MemoryNetwork::SetDefaultConditions(const PathConditions& conditions) {
  std::lock_guard<std::mutex> lock(mu_);
  state_->defaults = conditions;
}

void MemoryNetwork::SetConditions(const Address& from, const Address& to, const PathConditions& conditions) {
  std::lock_guard<std::mutex> lock(mu_);
  state_->paths[{KeyOf(from), KeyOf(to)}] = conditions;
}

void MemoryNetwork::SetConditionsBothWays(const Address& a, const Address& b, const PathConditions& conditions) {
  SetConditions(a, b, conditions);
  SetConditions(b, a, conditions);
}

void MemoryNetwork::Advance(Millis now) {
  std::lock_guard<std::mutex> lock(mu_);
  State& s = *state_;
  // Jumps from one due time to the next up to now. Each round delivers everything in flight due by
  // then and runs the timers due, then looks again, since both add new work. A datagram put with
  // zero delay is due at once and arrives in the same call.
  for (Millis due = s.NextDue(); due <= now; due = s.NextDue()) {
    // max keeps the clock from going backwards when something is already overdue.
    s.now = std::max(s.now, due);
    while (!s.flight.empty() && s.flight.begin()->first.first <= s.now) {
      Datagram d = std::move(s.flight.begin()->second);
      s.flight.erase(s.flight.begin());
      s.Arrive(std::move(d));
    }
    s.RunTimers();
  }
  // The clock ends at now even when nothing was due, so a later Step counts from there.
  s.now = std::max(s.now, now);
}

void MemoryNetwork::Step(Millis ms) { Advance(Now() + ms); }

Millis MemoryNetwork::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_->now;
}

std::int64_t MemoryNetwork::lost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_->lost;
}

std::size_t MemoryNetwork::inFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_->flight.size();
}

MemoryLink::~MemoryLink() {
  std::lock_guard<std::mutex> lock(network_.mu_);
  // Once the endpoint is gone, datagrams still in flight to it vanish on arrival, and its remotes
  // hear nothing until their own timeout.
  network_.state_->byAddress.erase(KeyOf(address_));
  network_.state_->endpoints.erase(id_);
}

bool MemoryLink::Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) {
  Address target;
  // Only what Address::FromDotted accepts resolves; no name lookup is done.
  if (host == nullptr || !Address::FromDotted(host, port, &target)) {
    LogLine("net: cannot resolve host name \"%s\"", host == nullptr ? "" : host);
    return false;
  }
  std::lock_guard<std::mutex> lock(network_.mu_);
  return network_.state_->Connect(network_.state_->endpoints.at(id_), target, attempts, intervalMs);
}

Packet* MemoryLink::Receive() {
  std::lock_guard<std::mutex> lock(network_.mu_);
  return network_.state_->endpoints.at(id_).queue.Pop();
}

void MemoryLink::Release(Packet* packet) { delete packet; }

// Never waits: it tells at once whether a packet is queued, whatever the timeout.
bool MemoryLink::WaitForPacket(int) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  return !network_.state_->endpoints.at(id_).queue.empty();
}

bool MemoryLink::Send(const void* data, std::size_t length, const Delivery& delivery, const Address& to) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  return network_.state_->Send(network_.state_->endpoints.at(id_), data, length, delivery, to);
}

std::size_t MemoryLink::SendToMany(const void* data, std::size_t length, const Delivery& delivery, const Address* to,
                                   std::size_t count) {
  std::size_t queued = 0;
  // Each Send takes the lock and checks the payload on its own, so a refused payload logs once per
  // remote.
  for (std::size_t i = 0; i < count; ++i) queued += Send(data, length, delivery, to[i]) ? 1 : 0;
  return queued;
}

void MemoryLink::Close(const Address& to) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  network_.state_->Close(network_.state_->endpoints.at(id_), to);
}

void MemoryLink::Drop(const Address& to) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  network_.state_->Drop(network_.state_->endpoints.at(id_), to);
}

void MemoryLink::Confirm(const Address& from) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  Half* half = network_.state_->endpoints.at(id_).Find(from);
  // Only an incoming half that is already connected can be confirmed; an earlier call, or one for
  // an outgoing connection, changes nothing.
  if (half != nullptr && !half->outgoing && half->role == Role::kConnected) half->confirmed = true;
}

int MemoryLink::RoundTripMs(const Address& to) const {
  std::lock_guard<std::mutex> lock(network_.mu_);
  Half* half = network_.state_->endpoints.at(id_).Find(to);
  // -1 when not connected; a connected half with no sample yet reports 0.
  return half != nullptr && half->role == Role::kConnected ? std::max(half->roundTripMs, 0) : -1;
}

void MemoryLink::SetMaximumIncomingConnections(int count) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  // Only new requests are checked against the limit, so lowering it leaves connections already up
  // alone.
  network_.state_->endpoints.at(id_).settings.maxIncoming = std::max(count, 0);
}

void MemoryLink::SetMaximumUnconfirmedPerHost(int count) {
  std::lock_guard<std::mutex> lock(network_.mu_);
  network_.state_->endpoints.at(id_).settings.maxUnconfirmedPerHost = std::max(count, 0);
}

std::int64_t MemoryLink::refusedConnections() const {
  std::lock_guard<std::mutex> lock(network_.mu_);
  return network_.state_->endpoints.at(id_).refused;
}

}  // namespace orv::net
