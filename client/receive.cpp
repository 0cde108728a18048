#include "client/receive.h"

#include "protocol/handshake.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

using protocol::ClientInbound;

// Game messages about other players become events for the script loop.
void QueuePlayerEvent(const protocol::ParsedAtClient& message, ReceiveTargets& targets) {
  if (!RemotePlayers::IsValidId(message.playerId)) return;
  PendingEvent event;
  event.playerId = message.playerId;
  switch (message.kind) {
    case ClientInbound::Move:
      PostMoveTarget(targets.events, message.playerId, message.x, message.y, message.z);
      return;
    case ClientInbound::Pos:
      event.code = kEventPosition;
      event.x = message.x;
      event.y = message.y;
      event.z = message.z;
      break;
    case ClientInbound::Duck:
      event.code = kEventDuck;
      event.duck = message.flag;
      break;
    case ClientInbound::Jump: event.code = kEventJump; break;
    case ClientInbound::Disconnect: event.code = kEventLeave; break;
    default: return;
  }
  targets.events.Post(event);
}

void OnConnect(const protocol::ParsedAtClient& message, ReceiveTargets& targets) {
  Log::Info("Connect packet got");
  if (!targets.players.SetName(message.playerId, message.name)) return;
  PendingEvent event;
  event.code = kEventJoin;
  event.joinedId = message.playerId;
  targets.events.Post(event);
}

void AnswerHandshake(const protocol::ParsedAtClient& message, const net::Address& from,
                     ReceiveTargets& targets) {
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
  const protocol::ParsedAtClient message = protocol::ParseAtClient(data, length);
  switch (message.kind) {
    case ClientInbound::ConnectionAccepted:
    case ClientInbound::Accept: AnswerHandshake(message, from, targets); break;
    case ClientInbound::ConnectionFailed: targets.status(kStatusCannotConnect); break;
    case ClientInbound::Connect: OnConnect(message, targets); break;
    case ClientInbound::Disconnect:
      if (message.playerId == protocol::kOwnDisconnectId) {
        targets.state.accepted = 0;
      } else {
        QueuePlayerEvent(message, targets);
      }
      break;
    case ClientInbound::Move:
    case ClientInbound::Pos:
    case ClientInbound::Duck:
    case ClientInbound::Jump: QueuePlayerEvent(message, targets); break;
    case ClientInbound::Chat: targets.chat.AddChatLine(message.text.text); break;
    case ClientInbound::Ok:
    case ClientInbound::OtherEvent: break;
  }
}

}  // namespace orv::client
