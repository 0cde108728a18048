/*
 * Implements the BotClient declared in the header. Receive takes packets from the peer, turns each
 * into an Incoming (a transport event's identifier or the payload's text) and passes it through
 * Answer before handing it back, so the hand-shake moves on whichever caller receives. Answer
 * records the server's address and the connection state from transport events and sends whatever
 * reply protocol::AnswerHandshake asks for. Join loops over Receive until accepted_ is set, a
 * failure or disconnection event comes, or the deadline passes. Send and SendRaw go to the address
 * recorded on acceptance and do nothing while connected_ is false or after Vanish.
 */
#include "bot/bot_client.h"

#include <chrono>
#include <algorithm>

#include "protocol/handshake.h"
#include "protocol/fields.h"
#include "protocol/send.h"

namespace orv::bot {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed. Receive stops on 0, and Join passes it on, so a last
// Receive only takes what is already waiting.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Incoming FromPacket(const net::Packet& packet) {
  Incoming incoming;
  // An event keeps only its first byte, as its identifier; the rest of the packet is dropped.
  if (protocol::IsTransportEvent(packet.data.data(), packet.length())) {
    incoming.isEvent = true;
    incoming.eventId = packet.data[0];
    return incoming;
  }
  // The text is copied into the Incoming here because Receive deallocates the packet right after
  // this returns.
  const protocol::Text text = protocol::TextFromPayload(packet.data.data(), packet.length());
  incoming.text.assign(text.text, text.length);
  return incoming;
}

// What the hand-shake needs to know of an incoming message or event.
protocol::ClientInbound KindOf(const Incoming& incoming) {
  if (incoming.isEvent) {
    const std::uint8_t id = incoming.eventId;
    // ParseAtClient takes a buffer and a length, so an event is passed as a one-byte buffer
    // holding its identifier.
    return protocol::ParseAtClient(&id, 1).kind;
  }
  // size() + 1 includes the NUL that c_str() guarantees, so the parser is given a terminated text.
  return protocol::ParseAtClient(incoming.text.c_str(), incoming.text.size() + 1).kind;
}

}  // namespace

std::string EventName(std::uint8_t eventId) {
  switch (eventId) {
    case net::ID_CONNECTION_REQUEST_ACCEPTED: return "connection accepted";
    case net::ID_CONNECTION_ATTEMPT_FAILED: return "connection attempt failed";
    case net::ID_NEW_INCOMING_CONNECTION: return "new incoming connection";
    case net::ID_DISCONNECTION_NOTIFICATION: return "disconnected";
    case net::ID_CONNECTION_LOST: return "connection lost";
    default: return "event " + std::to_string(eventId);
  }
}

std::string Describe(const Incoming& incoming) {
  if (incoming.isEvent) return "[" + EventName(incoming.eventId) + "]";
  std::string line = incoming.text;
  // Works on a copy, so the Incoming's own text stays as received.
  std::replace_if(line.begin(), line.end(), protocol::IsControlByte, '?');
  return line;
}

BotClient::BotClient(std::string name)
    : name_(std::move(name)), peer_(net::Peer::Create()), link_(std::make_unique<net::PeerLink>(*peer_)) {
  // started() also needs peer_ to be non-null, so after Vanish it reports false whatever Startup
  // returned.
  started_ = peer_->Startup(1, 0);
}

BotClient::~BotClient() = default;

bool BotClient::Connect(const char* host, std::uint16_t port, int attempts, int intervalMs) {
  if (!started()) return false;
  return peer_->Connect(host, port, attempts, intervalMs);
}

std::optional<Incoming> BotClient::Receive(int timeoutMs) {
  if (!peer_) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A waiting packet is taken before the deadline is checked, so a timeout of 0 still returns
    // what is queued.
    if (net::Packet* packet = peer_->Receive()) {
      const Incoming incoming = FromPacket(*packet);
      // The sender's address is copied before DeallocatePacket frees the packet.
      const net::Address from = packet->systemAddress;
      peer_->DeallocatePacket(packet);
      Answer(incoming, from);
      return incoming;
    }
    const int left = RemainingMs(deadline);
    if (left == 0) return std::nullopt;
    // Waits at most the time left, then loops; a wake-up without a packet just recomputes the time
    // left.
    peer_->WaitForPacket(left);
  }
}

void BotClient::Answer(const Incoming& incoming, const net::Address& from) {
  if (incoming.isEvent) {
    if (incoming.eventId == net::ID_CONNECTION_REQUEST_ACCEPTED) {
      // Send and SendRaw use server_ and are gated on connected_, so nothing is sent before this
      // event.
      server_ = from;
      connected_ = true;
    } else if (incoming.eventId == net::ID_DISCONNECTION_NOTIFICATION ||
               incoming.eventId == net::ID_CONNECTION_LOST) {
      connected_ = false;
    }
  }
  // Every incoming, events included, is offered to the hand-shake together with whether "accept"
  // was already answered. The reply goes through Send, which returns false while the connection is
  // not up.
  const protocol::HandshakeAnswer answer =
      protocol::AnswerHandshake(KindOf(incoming), accepted_, name_.c_str());
  if (answer.step == protocol::HandshakeStep::Accepted) accepted_ = true;
  if (answer.hasReply) Send(answer.reply);
}

JoinResult BotClient::Join(const char* host, std::uint16_t port, int timeoutMs,
                           std::vector<Incoming>* seen) {
  if (!Connect(host, port)) return JoinResult::Unresolved;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!accepted_) {
    const std::optional<Incoming> incoming = Receive(RemainingMs(deadline));
    // Also NoAccept when the transport never connected but its failure event had not arrived by
    // the deadline.
    if (!incoming) return JoinResult::NoAccept;
    if (seen != nullptr) seen->push_back(*incoming);
    if (incoming->isEvent && incoming->eventId == net::ID_CONNECTION_ATTEMPT_FAILED) {
      return JoinResult::Failed;
    }
    if (incoming->isEvent && (incoming->eventId == net::ID_DISCONNECTION_NOTIFICATION ||
                              incoming->eventId == net::ID_CONNECTION_LOST)) {
      return JoinResult::Refused;
    }
  }
  return JoinResult::Joined;
}

bool BotClient::Send(const protocol::Message& message, protocol::Urgency urgency) {
  if (!link_ || !connected_) return false;
  return protocol::Send(*link_, message, server_, urgency);
}

bool BotClient::SendRaw(const void* data, std::size_t length) {
  if (!link_ || !connected_) return false;
  return link_->Send(data, length, net::Delivery{}, server_);
}

void BotClient::Leave() {
  // Flushes only when the send succeeded, pushing "disconnect" out at once.
  if (Send(protocol::MakeDisconnect())) peer_->Flush();
}

void BotClient::CloseConnection() {
  if (!peer_ || !connected_) return;
  peer_->CloseConnection(server_);
  connected_ = false;
}

void BotClient::Vanish() {
  // link_ was built over *peer_, so it is destroyed first.
  link_.reset();
  peer_.reset();
  connected_ = false;
}

}  // namespace orv::bot
