#include "client/receive.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "protocol/handshake.h"
#include "vantor/log.h"

namespace orv::client {
namespace {

using protocol::ClientInbound;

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

// Ends the mode once per connection; the script loop shows the line.
void EndMode(ReceiveTargets& targets, ModeEnd why) {
  if (targets.modeEnded) return;
  targets.modeEnded = true;
  targets.state.accepted = 0;
  targets.state.modeEnd = static_cast<int>(why);
}

// Game messages about other players become events for the script loop.
void QueuePlayerEvent(const protocol::ParsedAtClient& message, ReceiveTargets& targets) {
  if (!RemotePlayers::IsValidId(message.playerId)) return;
  PendingEvent event;
  event.playerId = message.playerId;
  event.x = message.x;
  event.y = message.y;
  event.z = message.z;
  const bool placed = message.kind == ClientInbound::Move || message.kind == ClientInbound::Pos;
  if (placed && !KeepInWorld(targets, message.playerId, &event.x, &event.y, &event.z)) return;
  switch (message.kind) {
    case ClientInbound::Move:
      PostMoveTarget(targets.events, message.playerId, event.x, event.y, event.z);
      return;
    case ClientInbound::Pos:
      event.code = kEventPosition;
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
    case ClientInbound::ConnectionFailed:
      targets.status(kStatusCannotConnect);
      targets.state.notice.Post(kStatusCannotConnect);
      break;
    case ClientInbound::Connect: OnConnect(message, targets); break;
    case ClientInbound::Disconnect:
      if (message.playerId == protocol::kOwnDisconnectId) {
        EndMode(targets, ModeEnd::EndedByServer);
      } else {
        QueuePlayerEvent(message, targets);
      }
      break;
    case ClientInbound::Move:
    case ClientInbound::Pos:
    case ClientInbound::Duck:
    case ClientInbound::Jump: QueuePlayerEvent(message, targets); break;
    case ClientInbound::Chat: targets.chat.AddChatLine(message.text.text); break;
    case ClientInbound::OtherEvent: {
      const auto id = static_cast<const unsigned char*>(data)[0];
      if (id == net::ID_DISCONNECTION_NOTIFICATION) EndMode(targets, ModeEnd::ClosedByServer);
      if (id == net::ID_CONNECTION_LOST) EndMode(targets, ModeEnd::ConnectionLost);
      break;
    }
    case ClientInbound::Ok: break;
  }
}

}  // namespace orv::client
