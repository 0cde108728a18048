#include "client/receive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "protocol/handshake.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

using protocol::Kind;
using protocol::ParsedAtClient;

constexpr std::uint64_t kUsPerMs = 1000;

net::Millis NowMs(const ReceiveTargets& targets) { return static_cast<net::Millis>(targets.clock() / kUsPerMs); }

// Rejects a position that is not finite (false, with a line) and moves any
// other into the world's box.
bool KeepInWorld(ReceiveTargets& targets, int playerId, float* x, float* y, float* z) {
  if (!std::isfinite(*x) || !std::isfinite(*y) || !std::isfinite(*z)) {
    const net::Millis now = NowMs(targets);
    if (const std::int64_t held = targets.rejectLines.TakeHeldBack(now)) {
      Log::Warn("%s more positions that were not finite were dropped", std::to_string(held).c_str());
    }
    if (targets.rejectLines.Admit(now)) Log::Warn("Position of player %d is not finite: dropped", playerId);
    return false;
  }
  *x = std::clamp(*x, -kWorldLimitXY, kWorldLimitXY);
  *y = std::clamp(*y, -kWorldLimitXY, kWorldLimitXY);
  *z = std::clamp(*z, kWorldLowZ, kWorldHighZ);
  return true;
}

bool RelayedToPlayers(Kind kind) {
  if (!protocol::HasRow(kind)) return false;
  const protocol::Relay relay = protocol::RowOf(kind).relay;
  return relay == protocol::Relay::kByPlace || relay == protocol::Relay::kToNear;
}

// Ends the mode once per connection; the script loop shows the line, and the
// server's own line with it when that came just before (posted first, so the
// loop finds it once it sees the end).
void EndMode(ReceiveTargets& targets, ModeEnd why) {
  if (targets.modeEnded) return;
  targets.modeEnded = true;
  const bool told = !targets.serverLine.empty() && targets.clock() - targets.serverLineUs <= kEndReasonWindowUs;
  targets.state.endReason.Post(told ? targets.serverLine.c_str() : "");
  targets.state.accepted = 0;
  targets.state.serverFeatures = 0;
  targets.state.modeEnd = static_cast<int>(why);
}

// A message about another player becomes an event for the script loop, which
// acts on it (client/remote_players.cpp): every kind the server relays to
// players, and a leave. Nothing for an id outside the table, or a position
// that is not finite.
void QueueEvent(const ParsedAtClient& message, ReceiveTargets& targets) {
  if (!RemotePlayers::IsValidId(message.playerId)) return;
  PendingEvent event;
  event.kind = message.kind;
  event.playerId = message.playerId;
  event.x = message.x;
  event.y = message.y;
  event.z = message.z;
  event.flag = message.flag;
  const bool placed = protocol::RowOf(message.kind).relay == protocol::Relay::kByPlace;
  if (placed && !KeepInWorld(targets, message.playerId, &event.x, &event.y, &event.z)) return;
  targets.events.Post(event);
}

void OnDisconnect(const ParsedAtClient& message, const net::Address&, ReceiveTargets& targets) {
  if (message.playerId == protocol::kOwnDisconnectId) {
    EndMode(targets, ModeEnd::EndedByServer);
  } else {
    // Its pose goes with it: a newcomer given the id sends its own.
    targets.players.Poses().Forget(message.playerId);
    QueueEvent(message, targets);
  }
}

void OnChat(const ParsedAtClient& message, const net::Address&, ReceiveTargets& targets) {
  targets.chat.AddChatLine(message.text.text);
  if (std::strncmp(message.text.text, kServerLinePrefix, sizeof kServerLinePrefix - 1) == 0) {
    targets.serverLine = message.text.text;
    targets.serverLineUs = targets.clock();
  }
}

void OnCannotConnect(const ParsedAtClient&, const net::Address&, ReceiveTargets& targets) {
  targets.status(kStatusCannotConnect);
  targets.state.notice.Post(kStatusCannotConnect);
}

// An event's text is its one identifier byte.
void OnOtherEvent(const ParsedAtClient& message, const net::Address&, ReceiveTargets& targets) {
  const auto id = static_cast<unsigned char>(message.text.text[0]);
  if (id == net::ID_DISCONNECTION_NOTIFICATION) EndMode(targets, ModeEnd::ClosedByServer);
  if (id == net::ID_CONNECTION_LOST) EndMode(targets, ModeEnd::ConnectionLost);
}

void OnConnect(const ParsedAtClient& message, const net::Address&, ReceiveTargets& targets) {
  Log::Info("Connect packet got");
  if (!targets.players.SetName(message.playerId, message.name)) return;
  targets.players.Poses().Forget(message.playerId);
  PendingEvent event;
  event.kind = Kind::Connect;
  event.playerId = message.playerId;
  targets.events.Post(event);
}

// The extension layer: texts beginning with "ok " that a base client drops
// unseen. The offer, once the server took our name, is answered once with
// what we take of it; a message of a feature we took goes to its reader;
// anything else (an offer in a version we do not speak, garbage, a text cut
// on receipt) is dropped, never shown.
void OnExtension(const ParsedAtClient& message, const net::Address& from, ReceiveTargets& targets) {
  if (message.text.cut || targets.state.accepted.load() == 0) return;
  protocol::ExtensionHello offer;
  if (protocol::ReadOffer(message.text.text, &offer)) {
    if (targets.answeredOffer || offer.version != protocol::kExtensionVersion) return;
    targets.answeredOffer = true;
    const protocol::FeatureSet taken = offer.features.And(kClientFeatures);
    targets.state.serverFeatures = taken.bits();
    targets.reply(protocol::MakeTake(taken), from);
    return;
  }
  protocol::Feature feature;
  std::string body;
  if (!protocol::ReadFeatureMessage(message.text.text, &feature, &body) || !targets.featureMessage) return;
  if (protocol::FeatureSet::FromBits(targets.state.serverFeatures.load()).Has(feature)) {
    targets.featureMessage(feature, body);
  }
}

void AnswerHandshake(const ParsedAtClient& message, const net::Address& from, ReceiveTargets& targets) {
  const protocol::HandshakeAnswer answer =
      protocol::AnswerHandshake(message.kind, targets.state.accepted.load() != 0, targets.state.config.playerName);
  if (answer.step == protocol::HandshakeStep::Connected && targets.serverFound) targets.serverFound(from);
  if (answer.step == protocol::HandshakeStep::Accepted) targets.state.accepted = 1;
  if (answer.hasReply) targets.reply(answer.reply, from);
  if (answer.step == protocol::HandshakeStep::Connected) targets.status(kStatusConnected);
  if (answer.step == protocol::HandshakeStep::Accepted) targets.status(kStatusAccepted);
}

}  // namespace

void ApplyReceived(const void* data, std::size_t length, const net::Address& from, ReceiveTargets& targets) {
  using Handler = void (*)(const ParsedAtClient& message, const net::Address& from, ReceiveTargets& targets);
  struct KindHandler {
    Kind kind;
    Handler handle;
  };
  // "ok" is dropped without effect; the server never sends "name". The kinds
  // the server relays to players need no entry: they go to the script loop.
  static constexpr KindHandler kHandlers[] = {
      {Kind::ConnectionAccepted, AnswerHandshake}, {Kind::Accept, AnswerHandshake},
      {Kind::ConnectionFailed, OnCannotConnect},   {Kind::OtherEvent, OnOtherEvent},
      {Kind::Connect, OnConnect},                  {Kind::Disconnect, OnDisconnect},
      {Kind::Chat, OnChat},                        {Kind::Ext, OnExtension},
  };
  const ParsedAtClient message = protocol::ParseAtClient(data, length);
  for (const KindHandler& handler : kHandlers) {
    if (handler.kind == message.kind) {
      handler.handle(message, from, targets);
      return;
    }
  }
  if (RelayedToPlayers(message.kind)) QueueEvent(message, targets);
}

}  // namespace orv::client
