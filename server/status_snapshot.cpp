#include "server/status_snapshot.h"

#include <chrono>
#include <cstring>

#include "protocol/messages.h"

namespace orv::server {
namespace {

MessageKind KindAtServer(const net::Packet& packet) {
  if (protocol::IsTransportEvent(packet.data.data(), packet.length())) return MessageKind::kEvent;
  const protocol::Text text = protocol::TextFromPayload(packet.data.data(), packet.length());
  switch (protocol::ParseAtServer(text.text).kind) {
    case protocol::ServerInbound::Connect: return MessageKind::kConnect;
    case protocol::ServerInbound::Name: return MessageKind::kName;
    case protocol::ServerInbound::Move: return MessageKind::kMove;
    case protocol::ServerInbound::Duck: return MessageKind::kDuck;
    case protocol::ServerInbound::Jump: return MessageKind::kJump;
    case protocol::ServerInbound::Pos: return MessageKind::kPos;
    case protocol::ServerInbound::Disconnect: return MessageKind::kDisconnect;
    case protocol::ServerInbound::Chat: break;
  }
  return MessageKind::kChat;
}

// The server sends only messages it built, each a keyword and its fields, or
// a chat relay ("name: text", whose first word ends in ':'), so the first
// word tells the kind; a full parse per recipient would cost the relay dearly.
MessageKind KindSent(const void* data, std::size_t length) {
  static constexpr struct {
    const char* word;
    MessageKind kind;
  } kWords[] = {{"connect", MessageKind::kConnect}, {"move", MessageKind::kMove},  {"pos", MessageKind::kPos},
                {"duck", MessageKind::kDuck},       {"jump", MessageKind::kJump},  {"disconnect", MessageKind::kDisconnect},
                {"accept", MessageKind::kAccept},   {"ok", MessageKind::kOk}};
  const char* text = static_cast<const char*>(data);
  std::size_t wordLength = 0;
  while (wordLength < length && text[wordLength] != ' ' && text[wordLength] != '\0') ++wordLength;
  for (const auto& w : kWords) {
    if (std::strlen(w.word) == wordLength && std::strncmp(text, w.word, wordLength) == 0) return w.kind;
  }
  return MessageKind::kChat;
}

}  // namespace

const char* KindLabel(MessageKind kind) {
  static constexpr const char* kLabels[] = {"connect", "name", "move", "duck", "jump", "pos",
                                            "disconnect", "chat", "accept", "ok", "event"};
  static_assert(sizeof kLabels / sizeof kLabels[0] == kMessageKinds, "one label per kind");
  return kLabels[static_cast<int>(kind)];
}

query::Info QueryInfoOf(const StatusSnapshot& snapshot) {
  query::Info info;
  info.serverName = snapshot.serverName;
  info.version = snapshot.version;
  info.players = static_cast<int>(snapshot.players.size());
  info.maxPlayers = snapshot.maxPlayers;
  for (const PlayerStatus& player : snapshot.players) info.list.push_back(query::PlayerEntry{player.id, player.name});
  return info;
}

void StatusBoard::Publish(std::shared_ptr<const StatusSnapshot> snapshot) {
  std::lock_guard<std::mutex> lock(mu_);
  latest_ = std::move(snapshot);
}

std::shared_ptr<const StatusSnapshot> StatusBoard::Latest() const {
  std::lock_guard<std::mutex> lock(mu_);
  return latest_;
}

CountingLink::CountingLink(net::Link& inner, MicrosFunction nowUs) : inner_(inner), nowUs_(nowUs), workSince_(nowUs()) {}

std::int64_t CountingLink::SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

net::Packet* CountingLink::Receive() {
  net::Packet* packet = inner_.Receive();
  if (packet != nullptr) {
    ++counts_.received[static_cast<int>(KindAtServer(*packet))];
    counts_.bytesReceived += static_cast<std::int64_t>(packet->length());
  }
  return packet;
}

bool CountingLink::WaitForPacket(int timeoutMs) {
  const std::int64_t worked = nowUs_() - workSince_;
  ++counts_.passes;
  counts_.passMicrosTotal += worked;
  for (std::size_t i = 0; i < kPassBucketsUs.size(); ++i) {
    if (worked <= kPassBucketsUs[i]) ++counts_.passBuckets[i];
  }
  const bool arrived = inner_.WaitForPacket(timeoutMs);
  workSince_ = nowUs_();
  return arrived;
}

bool CountingLink::Send(const void* data, std::size_t length, const net::Delivery& delivery,
                        const net::Address& to) {
  ++counts_.sent[static_cast<int>(KindSent(data, length))];
  counts_.bytesSent += static_cast<std::int64_t>(length);
  return inner_.Send(data, length, delivery, to);
}

std::size_t CountingLink::SendToMany(const void* data, std::size_t length, const net::Delivery& delivery,
                                     const net::Address* to, std::size_t count) {
  counts_.sent[static_cast<int>(KindSent(data, length))] += static_cast<std::int64_t>(count);
  counts_.bytesSent += static_cast<std::int64_t>(length * count);
  return inner_.SendToMany(data, length, delivery, to, count);
}

}  // namespace orv::server
