// The peer over one ENet host. ENet hosts are not thread-safe: every call on
// the host, and all bookkeeping about its peers, happens under hostMu. The
// service thread is the only caller of enet_host_service, so it is also the
// only thread on which the connect-request filter runs.
#include <enet/enet.h>
#include <enet/time.h>  // ENet's clock comparisons, for the times it keeps of each peer

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "net/inbound_checks.h"
#include "net/log_sink.h"
#include "net/rate_limit.h"
#include "net/receive_queue.h"
#include "net/transport.h"

namespace orv::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kWakeByte = 0;  // the content of a wake datagram; only its arrival counts
constexpr int kMaxConnections = ENET_PROTOCOL_MAXIMUM_PEER_ID;
// Longer naps would stretch attempt budgets and the lost-peer check.
constexpr int kMaxServiceSleepMs = 100;
// A leaving thread's longest wait on the socket at a time, so it sees its
// close acknowledged and its deadline soon.
constexpr long long kLeaveSliceMs = 10;
// Marks a close made through CloseConnection; a disconnect without it is a
// peer that stopped answering (ENet reports both the same way otherwise).
constexpr enet_uint32 kGracefulCloseCode = 0x4F52564E;
// Our answer to a connection request (ENet's verify-connect datagram). A
// request's source address is unproven until the asker answers it, so the
// answer is never sent more often than what comes from that address pays
// for (see Peer::Impl::PayTowardsAnswer).
constexpr std::size_t kAnswerBytes = sizeof(ENetProtocolHeader) + sizeof(ENetProtocolVerifyConnect);
static_assert(kAnswerBytes == 48, "the answer to a connection request is ENet's 48-byte verify-connect datagram");
// How long an answered request waits for the asker's acknowledgement; ENet
// resends nothing meanwhile (it would, five times over 15 s, to anyone).
constexpr enet_uint32 kAnswerHoldMs = kLostPeerTimeoutMs;
// Once the asker showed that it took the answer (see PayTowardsAnswer), the
// answer is resent as ENet resends on any connection: first after this,
// then at doubling intervals, until kLostPeerTimeoutMs pass unacknowledged.
constexpr enet_uint32 kProvenResendMs = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;

// Kinds of diagnostic line that remote input can cause; each is limited on
// its own, so a flood of one kind does not hide the others.
enum class Noise { kUnreadable, kRefusedPayload, kOversized, kRefusedConnection };  // in the order of Impl::noise

enum class Role {
  kIdle,        // no connection we report on (free, or an incoming one not yet up)
  kConnecting,  // our own attempt, waiting for the answer until the deadline
  kConnected,   // up and reported
  kClosing,     // closed by us; ENet finishes it, nothing more is reported
};

struct SlotState {
  Role role = Role::kIdle;
  bool outgoing = false;  // we started it (it never counts as incoming)
  bool confirmed = false;  // the program vouched for it (ConfirmConnection)
  ENetAddress remote{};   // kept here: ENet may reset its own copy before the last event
  Clock::time_point deadline;  // kConnecting: when the attempt budget runs out
  enet_uint32 upSince = 0;     // kConnected: ENet time the connection came up
  enet_uint32 lastHeard = 0;   // kConnected: ENet time of its last acknowledgement seen
  // An incoming request ENet answered and whose asker has not acknowledged
  // the answer yet (ENet's acknowledging-connect state); held by us.
  bool answering = false;
  enet_uint32 connectId = 0;    // answering: the request's connect id, as ENet keeps it
  std::size_t paidBytes = 0;    // answering: bytes from the asker not yet spent on answers
  enet_uint32 heldUntil = 0;    // answering: ENet time the hold ends, however often it was answered
  bool proven = false;          // answering: the asker showed it took the answer; ENet resends
};

std::uint64_t KeyOf(enet_uint32 host, enet_uint16 port) {
  return (static_cast<std::uint64_t>(host) << 16) | port;
}

// ENet stops reading the socket at the first datagram that yields an event;
// a few rounds per pass take a backlog without a wait on the socket each.
constexpr int kServiceRoundsPerPass = 64;

Address ToAddress(const ENetAddress& a) {
  Address out;
  out.host = a.host;
  out.port = a.port;
  return out;
}

Packet* MakeEvent(std::uint8_t id, const ENetAddress& from) {
  Packet* p = new Packet;
  p->systemAddress = ToAddress(from);
  p->data.assign(1, id);
  return p;
}

bool EnsureEnetInitialized() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = enet_initialize() == 0; });
  return ok;
}

// ENet's own give-up on unacknowledged resends, kept as a backstop to the
// silence check in CheckDeadlines and set no shorter, so it never drops a
// peer that the check would keep.
void SetLiveTimeout(ENetPeer* peer) {
  enet_peer_timeout(peer, ENET_PEER_TIMEOUT_LIMIT, kLostPeerTimeoutMs, kLostPeerTimeoutMs);
}

// ENet's throttle drops unreliable packets at random once round trips grow,
// which would thin position updates on any busy or lossy link; our traffic is
// small, so the throttle stays open.
void KeepThrottleOpen(ENetPeer* peer) {
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

}  // namespace

struct Peer::Impl {
  Peer::SteadyNow clock;      // times connection attempts; set once at creation
  mutable std::mutex hostMu;  // guards everything down to the queue
  ENetHost* host = nullptr;
  ThrottledLog noise{{"unreadable datagrams", "refused payloads", "oversized payloads", "refused connections"}};
  std::vector<Packet*> dropped;  // events from the datagram filter, delivered after its pass
  std::vector<SlotState> slots;                       // one per ENet peer, same index
  std::unordered_map<std::uint64_t, ENetPeer*> live;  // connecting or connected, by address
  int maxIncoming = 0;
  int maxUnconfirmedPerHost = 0;  // 0: no limit
  std::atomic<std::uint16_t> localPort{0};
  Peer::ForeignDatagramHandler foreign;  // set under hostMu, called under it
  std::atomic<std::int64_t> refusedConnections{0};
  std::atomic<std::int64_t> unacknowledgedAnswers{0};
  std::unordered_map<std::uint64_t, std::size_t> answering;  // slot of each held answer, by address
  bool requestAdmitted = false;  // a request went on to ENet; its answer is to be held

  std::mutex queueMu;
  std::condition_variable queueCv;
  ReceiveQueue queue;  // under queueMu

  std::atomic<bool> stop{false};
  std::thread service;
  int sleepMs = kServiceIntervalMs;
  // Wakes the service thread from its wait on the sockets: a datagram to
  // ourselves on a loopback socket of our own.
  ENetSocket wakeSocket = ENET_SOCKET_NULL;
  ENetAddress wakeAddress{};
  std::atomic<bool> wakePending{false};

  ~Impl();
  void Run();
  bool OpenWakeSocket();
  void Wake();
  void WaitForWork();
  void Say(Noise kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ReportHeldBack();
  Millis NowMs() const;
  void RefuseOversized(const inbound::Oversize& oversize);
  void ServiceOnce(std::vector<Packet*>* out);
  void Handle(const ENetEvent& ev, std::vector<Packet*>* out);
  void OnConnect(ENetPeer* peer, std::vector<Packet*>* out);
  void OnDisconnect(ENetPeer* peer, enet_uint32 data, std::vector<Packet*>* out);
  void OnReceive(ENetPeer* peer, ENetPacket* packet, enet_uint8 channel, std::vector<Packet*>* out);
  void CheckDeadlines(std::vector<Packet*>* out);
  void Drop(std::size_t index, std::uint8_t event, std::vector<Packet*>* out);
  void Deliver(std::vector<Packet*>* arrived);
  std::size_t QueueToMany(const void* data, std::size_t length, PacketReliability reliability, char orderingChannel,
                          const Address* to, std::size_t count);
  bool DriveUntilClosed(ENetPeer* peer, Clock::time_point deadline);
  int IncomingCount() const;
  int UnconfirmedFrom(enet_uint32 host) const;
  ENetPeer* Find(const Address& a) const;
  SlotState& SlotOf(ENetPeer* peer) { return slots[static_cast<std::size_t>(peer - host->peers)]; }
  void Forget(ENetPeer* peer);
  bool TakeForeign();
  static int ENET_CALLBACK FilterDatagram(ENetHost* host, ENetEvent* event);
  void HoldNewAnswers();
  void PayTowardsAnswer();
  bool StillAnswering(std::size_t index) const;
  void StopAnswering(std::size_t index);
};

namespace {
// The peer whose service thread is running; the datagram filter finds its
// bookkeeping through this, since an ENet host carries no user pointer.
thread_local Peer::Impl* tServiced = nullptr;
}  // namespace

Peer::Impl::~Impl() {
  stop.store(true);
  if (service.joinable()) service.join();
  // Destroying the host resets every peer without sending anything.
  if (host != nullptr) enet_host_destroy(host);
  if (wakeSocket != ENET_SOCKET_NULL) enet_socket_destroy(wakeSocket);
  for (Packet* p : dropped) delete p;
}

void Peer::Impl::Run() {
  tServiced = this;
  std::vector<Packet*> arrived;
  while (!stop.load(std::memory_order_relaxed)) {
    // Cleared before the pass: a send queued from here on is either flushed
    // by this pass or wakes the wait that follows it.
    wakePending.store(false);
    ServiceOnce(&arrived);
    if (!arrived.empty()) Deliver(&arrived);
    WaitForWork();
  }
}

bool Peer::Impl::OpenWakeSocket() {
  wakeSocket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  if (wakeSocket == ENET_SOCKET_NULL) return false;
  ENetAddress local{};
  local.host = ENET_HOST_ANY;
  if (enet_address_set_host_ip(&local, "127.0.0.1") != 0 || enet_socket_bind(wakeSocket, &local) != 0 ||
      enet_socket_get_address(wakeSocket, &wakeAddress) != 0 ||
      enet_socket_set_option(wakeSocket, ENET_SOCKOPT_NONBLOCK, 1) != 0) {
    enet_socket_destroy(wakeSocket);
    wakeSocket = ENET_SOCKET_NULL;
    return false;
  }
  return true;
}

// One wake datagram per turn of the service thread is enough; further sends
// before it runs find wakePending set and cost nothing.
void Peer::Impl::Wake() {
  if (wakePending.exchange(true)) return;
  ENetBuffer buffer;
  std::uint8_t byte = kWakeByte;
  buffer.data = &byte;
  buffer.dataLength = sizeof byte;
  enet_socket_send(wakeSocket, &wakeAddress, &buffer, 1);
}

// Waits for a datagram, a wake or the idle time. The wait touches only the
// descriptors, never the host's state, so it runs without the lock and
// senders go on queueing meanwhile.
void Peer::Impl::WaitForWork() {
  ENetSocketSet readable;
  ENET_SOCKETSET_EMPTY(readable);
  ENET_SOCKETSET_ADD(readable, host->socket);
  ENET_SOCKETSET_ADD(readable, wakeSocket);
  const ENetSocket highest = std::max(host->socket, wakeSocket);
  if (enet_socketset_select(highest, &readable, nullptr, static_cast<enet_uint32>(sleepMs)) <= 0) return;
  if (!ENET_SOCKETSET_CHECK(readable, wakeSocket)) return;
  std::uint8_t drain[16];
  ENetBuffer buffer;
  buffer.data = drain;
  buffer.dataLength = sizeof drain;
  while (enet_socket_receive(wakeSocket, nullptr, &buffer, 1) > 0) {
  }
}

// Diagnostic lines are timed by the peer's clock, so a test steps their windows.
Millis Peer::Impl::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
}

void Peer::Impl::Say(Noise kind, const char* format, ...) {
  if (!noise.Admit(static_cast<std::size_t>(kind), NowMs())) return;
  char line[kMaxLogLineChars + 1];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogLine("%s", line);
}

void Peer::Impl::ReportHeldBack() {
  noise.ReportHeldBack(NowMs());
}

void Peer::Impl::ServiceOnce(std::vector<Packet*>* out) {
  std::lock_guard<std::mutex> lock(hostMu);
  ENetEvent ev;
  // Rounds of socket work, each followed by whatever else it left to dispatch.
  int got = 0;
  for (int round = 0; round < kServiceRoundsPerPass; ++round) {
    got = enet_host_service(host, &ev, 0);
    HoldNewAnswers();
    if (got <= 0) break;
    while (got > 0) {
      Handle(ev, out);
      got = enet_host_check_events(host, &ev);
    }
  }
  // ENet gives up a whole pass on a datagram it cannot read; on Linux that is
  // one too big for its buffer, which says nothing about our peers.
  if (got < 0) {
    Say(Noise::kUnreadable, "net: dropped an unreadable datagram (over %u bytes, or a socket error)",
        static_cast<unsigned>(ENET_PROTOCOL_MAXIMUM_MTU));
  }
  out->insert(out->end(), dropped.begin(), dropped.end());
  dropped.clear();
  CheckDeadlines(out);
  ReportHeldBack();
  // enet_host_service returns as soon as it has an event, possibly before it
  // sent what is due (acknowledgements, resends, replies to this very pass);
  // with a long nap ahead that would stretch every round trip by it.
  enet_host_flush(host);
}

void Peer::Impl::Handle(const ENetEvent& ev, std::vector<Packet*>* out) {
  switch (ev.type) {
    case ENET_EVENT_TYPE_CONNECT: OnConnect(ev.peer, out); break;
    case ENET_EVENT_TYPE_DISCONNECT: OnDisconnect(ev.peer, ev.data, out); break;
    case ENET_EVENT_TYPE_RECEIVE: OnReceive(ev.peer, ev.packet, ev.channelID, out); break;
    case ENET_EVENT_TYPE_NONE: break;
  }
}

void Peer::Impl::OnConnect(ENetPeer* peer, std::vector<Packet*>* out) {
  StopAnswering(static_cast<std::size_t>(peer - host->peers));
  SlotState& slot = SlotOf(peer);
  if (slot.outgoing) {
    if (slot.role != Role::kConnecting) return;
    slot.role = Role::kConnected;
    slot.upSince = slot.lastHeard = host->serviceTime;
    SetLiveTimeout(peer);
    KeepThrottleOpen(peer);
    out->push_back(MakeEvent(ID_CONNECTION_REQUEST_ACCEPTED, peer->address));
    return;
  }
  // The filter keeps surplus requests out; this catches a limit lowered while
  // a request was already being answered, and an address we already talk to.
  const std::uint64_t key = KeyOf(peer->address.host, peer->address.port);
  const char* refusal = nullptr;
  if (IncomingCount() > maxIncoming) refusal = "no incoming connection allowed";
  if (live.count(key) != 0) refusal = "a connection to that address exists";
  if (refusal != nullptr) {
    ++refusedConnections;
    Say(Noise::kRefusedConnection, "net: dropped connection from %s: %s",
        ToAddress(peer->address).ToString().c_str(), refusal);
    enet_peer_disconnect_now(peer, 0);
    return;
  }
  slot.role = Role::kConnected;
  slot.remote = peer->address;
  slot.upSince = slot.lastHeard = host->serviceTime;
  live[key] = peer;
  SetLiveTimeout(peer);
  KeepThrottleOpen(peer);
  out->push_back(MakeEvent(ID_NEW_INCOMING_CONNECTION, peer->address));
}

void Peer::Impl::OnDisconnect(ENetPeer* peer, enet_uint32 data, std::vector<Packet*>* out) {
  const SlotState slot = SlotOf(peer);
  Forget(peer);
  if (slot.role == Role::kConnecting) {
    out->push_back(MakeEvent(ID_CONNECTION_ATTEMPT_FAILED, slot.remote));
  } else if (slot.role == Role::kConnected) {
    // ENet gives its own give-up and a close the remote asked for as the same
    // event, with the remote's data; a client of another maker closes with 0
    // as a give-up does. A give-up comes only after kLostPeerTimeoutMs without
    // an acknowledgement, so a peer heard from within half of that closed.
    const bool heardLately = ENET_TIME_DIFFERENCE(host->serviceTime, slot.lastHeard) < kLostPeerTimeoutMs / 2;
    const bool graceful = data == kGracefulCloseCode || heardLately;
    out->push_back(MakeEvent(graceful ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, slot.remote));
  }
}

void Peer::Impl::OnReceive(ENetPeer* peer, ENetPacket* packet, enet_uint8 channel,
                           std::vector<Packet*>* out) {
  // Whatever still arrives on a connection we closed is of no interest.
  if (SlotOf(peer).role == Role::kConnected) {
    const char* fault = channel >= kChannelCount ? "not on a known channel"
                                                 : inbound::PayloadFault(packet->data, packet->dataLength);
    if (fault != nullptr) {
      Say(Noise::kRefusedPayload, "net: refused %zu-byte payload from %s: %s", packet->dataLength,
          ToAddress(peer->address).ToString().c_str(), fault);
    } else {
      Packet* p = new Packet;
      p->systemAddress = ToAddress(peer->address);
      p->data.assign(packet->data, packet->data + packet->dataLength);
      p->unreliable = (packet->flags & ENET_PACKET_FLAG_RELIABLE) == 0;
      p->channel = channel;
      out->push_back(p);
    }
  }
  enet_packet_destroy(packet);
}

// ENet's own timeout only looks at a silent peer when a resend falls due, and
// its resends back off exponentially, so an idle connection to a vanished peer
// would linger for 6 s or more. A live peer acknowledges ENet's pings twice a
// second, so kLostPeerTimeoutMs without any acknowledgement means it is gone.
void Peer::Impl::CheckDeadlines(std::vector<Packet*>* out) {
  const Clock::time_point now = clock();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    SlotState& slot = slots[i];
    // ENet dropped the peer silently when its hold ran out.
    if (slot.answering && !StillAnswering(i)) {
      ++unacknowledgedAnswers;
      StopAnswering(i);
    }
    if (slot.role == Role::kConnecting && now >= slot.deadline) {
      Drop(i, ID_CONNECTION_ATTEMPT_FAILED, out);
    } else if (slot.role == Role::kConnected) {
      enet_uint32 heard = host->peers[i].lastReceiveTime;
      if (ENET_TIME_LESS(heard, slot.upSince)) heard = slot.upSince;
      slot.lastHeard = heard;  // ENet clears its own copy before a disconnect reaches us
      if (ENET_TIME_DIFFERENCE(host->serviceTime, heard) >= kLostPeerTimeoutMs) Drop(i, ID_CONNECTION_LOST, out);
    }
  }
}

void Peer::Impl::Drop(std::size_t index, std::uint8_t event, std::vector<Packet*>* out) {
  const ENetAddress remote = slots[index].remote;
  // Should the remote still be there (a late answer, a one-way outage), this
  // tells it to drop its half too.
  enet_peer_disconnect_now(&host->peers[index], 0);
  Forget(&host->peers[index]);
  out->push_back(MakeEvent(event, remote));
}

void Peer::Impl::Deliver(std::vector<Packet*>* arrived) {
  {
    std::lock_guard<std::mutex> lock(queueMu);
    // ENet hands a channel's unreliable payloads over in order, as the queue needs.
    for (Packet* p : *arrived) queue.Push(p);
  }
  arrived->clear();
  queueCv.notify_all();
}

int Peer::Impl::IncomingCount() const {
  int count = 0;
  for (std::size_t i = 0; i < host->peerCount; ++i) {
    if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED && !slots[i].outgoing) ++count;
  }
  return count;
}

// ENet keeps the requester's address from the moment it answers a request,
// so connections still being made count too.
int Peer::Impl::UnconfirmedFrom(enet_uint32 remoteHost) const {
  int count = 0;
  for (std::size_t i = 0; i < host->peerCount; ++i) {
    const ENetPeer& peer = host->peers[i];
    if (peer.state != ENET_PEER_STATE_DISCONNECTED && !slots[i].outgoing && !slots[i].confirmed &&
        peer.address.host == remoteHost) {
      ++count;
    }
  }
  return count;
}

ENetPeer* Peer::Impl::Find(const Address& a) const {
  auto it = live.find(KeyOf(a.host, a.port));
  return it == live.end() ? nullptr : it->second;
}

void Peer::Impl::Forget(ENetPeer* peer) {
  StopAnswering(static_cast<std::size_t>(peer - host->peers));
  SlotState& slot = SlotOf(peer);
  auto it = live.find(KeyOf(slot.remote.host, slot.remote.port));
  if (it != live.end() && it->second == peer) live.erase(it);
  slot = SlotState{};
}

// A payload over the limit would be dropped by ENet without an
// acknowledgement, so its sender would resend it for ever and everything it
// sent afterwards would wait behind it. Dropping the connection at once says
// what happened and frees the place.
void Peer::Impl::RefuseOversized(const inbound::Oversize& oversize) {
  if (oversize.peerId >= host->peerCount) return;
  ENetPeer* peer = &host->peers[oversize.peerId];
  // Only the peer's own address may end its connection.
  if (peer->address.host != host->receivedAddress.host || peer->address.port != host->receivedAddress.port) {
    return;
  }
  const SlotState slot = SlotOf(peer);
  Say(Noise::kOversized, "net: dropped connection from %s: it sent a %zu-byte payload, over the %zu-byte limit",
      ToAddress(peer->address).ToString().c_str(), oversize.totalLength, kMaxPayloadBytes);
  enet_peer_disconnect_now(peer, 0);
  Forget(peer);
  if (slot.role == Role::kConnected) dropped.push_back(MakeEvent(ID_CONNECTION_LOST, slot.remote));
}

// Hands a datagram that is not ENet traffic to the program's handler and
// sends its reply; false when the datagram is ENet's.
bool Peer::Impl::TakeForeign() {
  const std::size_t length = host->receivedDataLength;
  const enet_uint8* data = host->receivedData;
  if (length < sizeof kForeignDatagramMark || std::memcmp(data, kForeignDatagramMark, sizeof kForeignDatagramMark) != 0) {
    return false;
  }
  if (!foreign) return true;
  std::vector<std::uint8_t> reply;
  foreign(ToAddress(host->receivedAddress), data, length, &reply);
  if (!reply.empty() && reply.size() <= kMaxForeignReplyBytes) {
    ENetBuffer buffer;
    buffer.data = reply.data();
    buffer.dataLength = reply.size();
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
  }
  return true;
}

// ENet answers a request at once and, left alone, resends the answer to the
// request's source five times over 15 s until acknowledged: six datagrams
// for one, to an address anyone can forge. So the answer's resend timer is
// pushed to the end of the hold, where ENet's time-out (one millisecond past
// due) drops the peer silently instead of resending; resends happen only in
// PayTowardsAnswer. The answer is the peer's only command in flight (nothing
// is sent to a peer before it is up), so it heads the sent list.
void Peer::Impl::HoldNewAnswers() {
  if (!requestAdmitted) return;
  requestAdmitted = false;
  for (std::size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& peer = host->peers[i];
    SlotState& slot = slots[i];
    if (peer.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || slot.outgoing || slot.answering) continue;
    if (enet_list_empty(&peer.sentReliableCommands)) {
      requestAdmitted = true;  // not sent yet: held once it is
      continue;
    }
    auto* answer = static_cast<ENetOutgoingCommand*>(enet_list_front(&peer.sentReliableCommands));
    answer->roundTripTimeout = kAnswerHoldMs;
    answer->roundTripTimeoutLimit = kAnswerHoldMs;
    peer.nextTimeout = answer->sentTime + kAnswerHoldMs;
    enet_peer_timeout(&peer, ENET_PEER_TIMEOUT_LIMIT, 1, 1);
    slot.answering = true;
    slot.remote = peer.address;
    slot.connectId = peer.connectID;
    slot.paidBytes = 0;
    slot.heldUntil = answer->sentTime + kAnswerHoldMs;
    slot.proven = false;
    answering[KeyOf(peer.address.host, peer.address.port)] = i;
  }
}

// Every datagram from an asker still waiting for our acknowledgement counts
// towards another answer, which goes out once the bytes pay for it: a lost
// answer is sent again when the asker repeats its request, never more than
// it sent, and the hold begun by the first answer still ends it. A datagram
// addressed to the answered peer's id and session, which only our answer
// told, shows that the asker took it and its acknowledgement was lost: such
// an asker has answered, so from then on ENet resends the answer on its own
// schedule, as to any peer (a quiet client pings in 8 bytes, which would
// never pay). A new request from the same address (another connect id) is
// its own asker.
void Peer::Impl::PayTowardsAnswer() {
  if (answering.empty()) return;
  const auto it = answering.find(KeyOf(host->receivedAddress.host, host->receivedAddress.port));
  if (it == answering.end() || !StillAnswering(it->second)) return;
  ENetPeer& peer = host->peers[it->second];
  SlotState& slot = slots[it->second];
  const std::uint8_t* data = host->receivedData;
  const std::size_t length = host->receivedDataLength;
  std::uint32_t connectId = 0;
  if (inbound::ReadConnectRequest(data, length, &connectId) && connectId != slot.connectId) return;
  if (slot.proven) return;
  slot.paidBytes += length;
  const enet_uint32 now = host->serviceTime;
  if (!ENET_TIME_LESS(now, slot.heldUntil) || enet_list_empty(&peer.sentReliableCommands)) return;
  auto* answer = static_cast<ENetOutgoingCommand*>(enet_list_front(&peer.sentReliableCommands));
  if (inbound::IsAddressedTo(data, length, peer.incomingPeerID, peer.incomingSessionID)) {
    slot.proven = true;
    answer->roundTripTimeout = kProvenResendMs;
    answer->roundTripTimeoutLimit = ENET_PEER_TIMEOUT_LIMIT * kProvenResendMs;
    enet_peer_timeout(&peer, ENET_PEER_TIMEOUT_LIMIT, kLostPeerTimeoutMs, kLostPeerTimeoutMs);
  } else if (slot.paidBytes >= kAnswerBytes) {
    slot.paidBytes -= kAnswerBytes;
    // Sent now, the answer is due again (so dropped) when the hold ends.
    answer->roundTripTimeout = answer->roundTripTimeoutLimit = ENET_TIME_DIFFERENCE(slot.heldUntil, now);
  } else {
    return;
  }
  // Back to the head of the queue, as ENet's own resend does; the pass that
  // follows this datagram sends it.
  ENetListNode* node = &answer->outgoingCommandList;
  node->previous->next = node->next;
  node->next->previous = node->previous;
  ENetListNode* head = enet_list_end(&peer.outgoingCommands);
  node->next = head->next;
  node->previous = head;
  head->next->previous = node;
  head->next = node;
}

// Whether the slot still holds the answered request it was held for (ENet
// may have dropped it and reused the slot within one pass).
bool Peer::Impl::StillAnswering(std::size_t index) const {
  const ENetPeer& peer = host->peers[index];
  const SlotState& slot = slots[index];
  return slot.answering && peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && peer.connectID == slot.connectId &&
         peer.address.host == slot.remote.host && peer.address.port == slot.remote.port;
}

void Peer::Impl::StopAnswering(std::size_t index) {
  SlotState& slot = slots[index];
  if (!slot.answering) return;
  const auto it = answering.find(KeyOf(slot.remote.host, slot.remote.port));
  if (it != answering.end() && it->second == index) answering.erase(it);
  slot.answering = false;
}

int ENET_CALLBACK Peer::Impl::FilterDatagram(ENetHost* host, ENetEvent*) {
  Impl* self = tServiced;
  if (self == nullptr || self->host != host) return 0;
  if (self->TakeForeign()) return 1;
  self->PayTowardsAnswer();
  const inbound::Oversize oversize =
      inbound::FindOversizedPayload(host->receivedData, host->receivedDataLength, kMaxPayloadBytes);
  if (oversize.found) {
    self->RefuseOversized(oversize);
    return 1;
  }
  if (!inbound::IsConnectRequest(host->receivedData, host->receivedDataLength)) return 0;
  const char* refusal = nullptr;
  if (self->IncomingCount() >= self->maxIncoming) {
    refusal = "incoming connections are full";
  } else if (self->maxUnconfirmedPerHost > 0 &&
             self->UnconfirmedFrom(host->receivedAddress.host) >= self->maxUnconfirmedPerHost) {
    refusal = "too many connections from that address have not joined yet";
  }
  if (refusal == nullptr) {
    self->requestAdmitted = true;
    return 0;
  }
  ++self->refusedConnections;
  // Unanswered, the requester runs out of attempts and reports a failure.
  self->Say(Noise::kRefusedConnection, "net: ignored connection request from %s: %s",
            ToAddress(host->receivedAddress).ToString().c_str(), refusal);
  return 1;
}

// Under the lock, on whatever thread leaves. The datagram filter must find
// this peer's bookkeeping here as on the service thread. Whatever arrives
// meanwhile is dropped: its taker is going away, and queueing it would need
// the queue's lock, which may be as orphaned as the host's could have been.
bool Peer::Impl::DriveUntilClosed(ENetPeer* peer, Clock::time_point deadline) {
  Impl* const wasServiced = tServiced;
  tServiced = this;
  std::vector<Packet*> arrived;
  enet_host_flush(host);
  const auto closed = [peer] {
    return peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE;
  };
  while (!closed()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    ENetEvent ev;
    int got = enet_host_service(host, &ev, static_cast<enet_uint32>(std::min<long long>(left, kLeaveSliceMs)));
    while (got > 0) {
      Handle(ev, &arrived);
      got = enet_host_check_events(host, &ev);
    }
    if (got < 0) break;
  }
  for (Packet* p : arrived) delete p;
  tServiced = wasServiced;
  return closed();
}

Peer::Peer(SteadyNow now) : impl_(new Impl) { impl_->clock = std::move(now); }
Peer::~Peer() = default;

std::unique_ptr<Peer> Peer::Create() { return Create(&Clock::now); }

std::unique_ptr<Peer> Peer::Create(SteadyNow now) { return std::unique_ptr<Peer>(new Peer(std::move(now))); }

bool Peer::Startup(int maxConnections, std::uint16_t localPort, int threadSleepTimeMs, std::uint32_t bindHost) {
  if (maxConnections < 1 || maxConnections > kMaxConnections) {
    LogLine("net: cannot start with %d connections", maxConnections);
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  if (impl_->host != nullptr || !EnsureEnetInitialized()) return false;
  ENetAddress bindTo;
  bindTo.host = bindHost == 0 ? ENET_HOST_ANY : bindHost;
  bindTo.port = localPort;
  ENetHost* host = enet_host_create(&bindTo, static_cast<std::size_t>(maxConnections), kChannelCount, 0, 0);
  if (host == nullptr) {
    LogLine("net: cannot bind UDP port %u", static_cast<unsigned>(localPort));
    return false;
  }
  host->intercept = &Impl::FilterDatagram;
  host->maximumPacketSize = kMaxPayloadBytes;
  host->maximumWaitingData = kMaxWaitingBytesPerPeer;
  if (!impl_->OpenWakeSocket()) {
    LogLine("net: cannot open the service thread's wake socket");
    enet_host_destroy(host);
    return false;
  }
  ENetAddress bound;
  impl_->localPort = enet_socket_get_address(host->socket, &bound) == 0 ? bound.port : localPort;
  impl_->host = host;
  impl_->slots.assign(static_cast<std::size_t>(maxConnections), SlotState{});
  impl_->sleepMs = std::clamp(threadSleepTimeMs, 1, kMaxServiceSleepMs);
  impl_->service = std::thread([impl = impl_.get()] { impl->Run(); });
  return true;
}

std::uint16_t Peer::GetLocalPort() const { return impl_->localPort.load(); }

int Peer::RoundTripMs(const Address& to) const {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  const ENetPeer* peer = impl_->host == nullptr ? nullptr : impl_->Find(to);
  if (peer == nullptr || peer->state != ENET_PEER_STATE_CONNECTED) return -1;
  return static_cast<int>(peer->roundTripTime);
}

void Peer::SetForeignDatagramHandler(ForeignDatagramHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  impl_->foreign = std::move(handler);
}

Peer::Counters Peer::GetCounters() const {
  Counters counters;
  counters.refusedConnections = impl_->refusedConnections.load();
  counters.unacknowledgedAnswers = impl_->unacknowledgedAnswers.load();
  counters.droppedLogLines = impl_->noise.reported();
  return counters;
}

void Peer::SetMaximumIncomingConnections(int count) {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  impl_->maxIncoming = std::max(count, 0);
}

void Peer::SetMaximumUnconfirmedPerHost(int count) {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  impl_->maxUnconfirmedPerHost = std::max(count, 0);
}

void Peer::ConfirmConnection(const Address& from) {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  ENetPeer* peer = impl_->host != nullptr ? impl_->Find(from) : nullptr;
  if (peer != nullptr) impl_->SlotOf(peer).confirmed = true;
}

bool Peer::Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) {
  if (host == nullptr || attempts < 1 || intervalMs < 1) return false;
  ENetAddress target;
  target.port = port;
  // Resolving may wait on the network, so it happens before taking the lock.
  if (enet_address_set_host(&target, host) != 0) {
    LogLine("net: cannot resolve host name \"%s\"", host);
    return false;
  }
  const int budgetMs = static_cast<int>(std::min<long long>(1LL * attempts * intervalMs, 1LL << 30));
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  if (impl_->host == nullptr) return false;
  if (impl_->Find(ToAddress(target)) != nullptr) {
    LogLine("net: already connected or connecting to %s", ToAddress(target).ToString().c_str());
    return false;
  }
  ENetPeer* peer = enet_host_connect(impl_->host, &target, kChannelCount, 0);
  if (peer == nullptr) {
    LogLine("net: no free connection slot for %s", ToAddress(target).ToString().c_str());
    return false;
  }
  // ENet must not give up before the attempt budget does; the deadline decides.
  const enet_uint32 enetLimitMs = static_cast<enet_uint32>(budgetMs) + kLostPeerTimeoutMs;
  enet_peer_timeout(peer, ENET_PEER_TIMEOUT_LIMIT, enetLimitMs, enetLimitMs);
  SlotState& slot = impl_->SlotOf(peer);
  slot.role = Role::kConnecting;
  slot.outgoing = true;
  slot.remote = target;
  slot.deadline = impl_->clock() + std::chrono::milliseconds(budgetMs);
  impl_->live[KeyOf(target.host, target.port)] = peer;
  impl_->Wake();
  return true;
}

bool Peer::Send(const void* data, std::size_t length, PacketPriority priority, PacketReliability reliability,
                char orderingChannel, const Address& to, bool broadcast) {
  if (broadcast) {
    LogLine("net: unsupported send settings for %s", to.ToString().c_str());
    return false;
  }
  return SendToMany(data, length, priority, reliability, orderingChannel, &to, 1, true) == 1;
}

bool Peer::QueueSend(const void* data, std::size_t length, PacketPriority priority, PacketReliability reliability,
                     char orderingChannel, const Address& to) {
  return SendToMany(data, length, priority, reliability, orderingChannel, &to, 1, false) == 1;
}

namespace {

// The packets of one send, each built on first use and shared by every
// recipient that takes it: one with the reliability asked for, and a
// reliable one for remotes that opened one channel only. ENet counts the
// recipients of a packet and frees it after the last; one that nobody took
// is freed here. Lives under the host's lock.
class SharedPackets {
 public:
  SharedPackets(const void* data, std::size_t length) : data_(data), length_(length) {}
  ~SharedPackets() {
    for (ENetPacket* p : {asked_, reliable_}) {
      if (p != nullptr && p->referenceCount == 0) enet_packet_destroy(p);
    }
  }
  SharedPackets(const SharedPackets&) = delete;
  SharedPackets& operator=(const SharedPackets&) = delete;

  ENetPacket* With(enet_uint32 flags, bool fallback) {
    ENetPacket*& packet = fallback ? reliable_ : asked_;
    if (packet == nullptr) packet = enet_packet_create(data_, length_, flags);
    return packet;
  }

 private:
  const void* data_;
  std::size_t length_;
  ENetPacket* asked_ = nullptr;
  ENetPacket* reliable_ = nullptr;
};

}  // namespace

namespace {

// The settings and payloads every send accepts; a refusal is logged.
bool Sendable(const void* data, std::size_t length, PacketPriority priority, PacketReliability reliability,
              char orderingChannel, const Address& to) {
  const bool knownReliability = reliability == RELIABLE_SEQUENCED || reliability == UNRELIABLE_SEQUENCED;
  if (priority != MEDIUM_PRIORITY || !knownReliability || orderingChannel < 0 || orderingChannel >= kChannelCount) {
    LogLine("net: unsupported send settings for %s", to.ToString().c_str());
    return false;
  }
  if (const char* fault = inbound::PayloadFault(data, length)) {
    LogLine("net: not sending %zu-byte payload to %s: %s", length, to.ToString().c_str(), fault);
    return false;
  }
  return true;
}

// Takes the lock only by trying, a millisecond apart, until the deadline: at
// a process's end on Windows the service thread may have been ended while it
// held it, and a blocking lock would then never return.
bool TryLockUntil(std::unique_lock<std::mutex>* lock, Clock::time_point deadline) {
  while (!lock->try_lock()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

std::size_t Peer::SendToMany(const void* data, std::size_t length, PacketPriority priority,
                             PacketReliability reliability, char orderingChannel, const Address* to,
                             std::size_t count, bool wake) {
  if (count == 0 || to == nullptr) return 0;
  if (!Sendable(data, length, priority, reliability, orderingChannel, to[0])) return 0;
  // Whether a packet goes reliably depends on the channels each remote
  // opened, so the packets are chosen under the lock; building one is a copy
  // of at most kMaxPayloadBytes, once per send however many recipients.
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  const std::size_t queued = impl_->QueueToMany(data, length, reliability, orderingChannel, to, count);
  if (queued > 0 && wake) impl_->Wake();
  return queued;
}

std::size_t Peer::Impl::QueueToMany(const void* data, std::size_t length, PacketReliability reliability,
                                    char orderingChannel, const Address* to, std::size_t count) {
  if (host == nullptr) return 0;
  SharedPackets packets(data, length);
  std::size_t queued = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ENetPeer* peer = Find(to[i]);
    if (peer == nullptr || SlotOf(peer).role != Role::kConnected) continue;
    // A remote that opened one channel only gets everything on channel 0,
    // reliably as ever: unreliable sends there would be sequenced against the
    // reliable ones and dropped behind any of them.
    const bool ownChannel = static_cast<std::size_t>(orderingChannel) < peer->channelCount;
    const enet_uint8 channel = ownChannel ? static_cast<enet_uint8>(orderingChannel) : 0;
    // ENet's unreliable packets are sequenced per channel by default.
    const bool reliable = reliability == RELIABLE_SEQUENCED || !ownChannel;
    ENetPacket* packet = packets.With(reliable ? ENET_PACKET_FLAG_RELIABLE : 0, reliable && reliability != RELIABLE_SEQUENCED);
    if (packet != nullptr && enet_peer_send(peer, channel, packet) == 0) ++queued;
  }
  return queued;
}

bool Peer::SendLastAndClose(const void* data, std::size_t length, PacketReliability reliability,
                            char orderingChannel, const Address& to, int budgetMs) {
  if (!Sendable(data, length, MEDIUM_PRIORITY, reliability, orderingChannel, to)) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(budgetMs, 0));
  std::unique_lock<std::mutex> lock(impl_->hostMu, std::defer_lock);
  if (!TryLockUntil(&lock, deadline)) return false;
  if (impl_->QueueToMany(data, length, reliability, orderingChannel, &to, 1) != 1) return false;
  ENetPeer* peer = impl_->Find(to);
  // "Later": ENet sends the close once everything queued before it is out.
  enet_peer_disconnect_later(peer, kGracefulCloseCode);
  impl_->live.erase(KeyOf(to.host, to.port));
  impl_->SlotOf(peer).role = Role::kClosing;
  return impl_->DriveUntilClosed(peer, deadline);
}

void Peer::Flush() {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  if (impl_->host != nullptr) enet_host_flush(impl_->host);
}

Packet* Peer::Receive() {
  std::lock_guard<std::mutex> lock(impl_->queueMu);
  return impl_->queue.Pop();
}

void Peer::SetMergeWaitingUnreliable(bool merge) {
  std::lock_guard<std::mutex> lock(impl_->queueMu);
  impl_->queue.SetMergeWaitingUnreliable(merge);
}

std::int64_t Peer::MergedUnreliable() const {
  std::lock_guard<std::mutex> lock(impl_->queueMu);
  return impl_->queue.merged();
}

bool Peer::WaitForPacket(int timeoutMs) {
  std::unique_lock<std::mutex> lock(impl_->queueMu);
  return impl_->queueCv.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                 [this] { return !impl_->queue.empty(); });
}

void Peer::DeallocatePacket(Packet* packet) { delete packet; }

void Peer::CloseConnection(const Address& to, bool graceful) {
  std::lock_guard<std::mutex> lock(impl_->hostMu);
  ENetPeer* peer = impl_->host != nullptr ? impl_->Find(to) : nullptr;
  if (peer == nullptr) return;
  SlotState& slot = impl_->SlotOf(peer);
  if (slot.role == Role::kConnecting || !graceful) {
    enet_peer_disconnect_now(peer, 0);
    impl_->Forget(peer);
    return;
  }
  // "Later": the remote gets everything already queued before the close.
  enet_peer_disconnect_later(peer, kGracefulCloseCode);
  impl_->live.erase(KeyOf(to.host, to.port));
  slot.role = Role::kClosing;
  impl_->Wake();
}

}  // namespace orv::net
