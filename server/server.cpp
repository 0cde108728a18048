#include "server/server.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace orv::server {
namespace {

constexpr std::size_t kConsoleLineSize = 512;  // room for any line: names and addresses are short
constexpr int kNoExcept = -1;

void CopyName(char (&field)[protocol::kNameFieldSize], const char* name) {
  std::snprintf(field, sizeof field, "%s", name);
}

}  // namespace

bool StartPeer(net::Peer& peer, const ServerSettings& settings) {
  peer.SetMaximumIncomingConnections(settings.maxPlayers);
  return peer.Startup(settings.maxPlayers, settings.listenPort);
}

void WriteStartupLines(std::ostream& console, const ServerSettings& settings) {
  console << "ORVANE-MP v0.03\n"
          << "Server started at port " << settings.listenPort << "\n"
          << "Max players is " << settings.maxPlayers << "\n"
          << std::flush;
}

Server::Server(Link& link, std::ostream& console, int maxPlayers)
    : link_(link), console_(console), slots_(maxPlayers) {}

int Server::RunPass(int waitMs) {
  int handled = 0;
  while (handled < kMaxPacketsPerPass) {
    net::Packet* packet = link_.Receive();
    if (packet == nullptr) break;
    HandlePacket(*packet);
    link_.Release(packet);
    ++handled;
  }
  // One flush for the whole batch: relays leave at once, not at the
  // transport's next service, and a burst of them shares its datagrams.
  if (handled > 0) link_.Flush();
  // A full pass means more may be waiting: come straight back for it.
  if (handled < kMaxPacketsPerPass) link_.WaitForPacket(waitMs);
  return handled;
}

void Server::HandlePacket(const net::Packet& packet) {
  const net::Address& from = packet.systemAddress;
  if (packet.length() == 0) {
    WriteLine("Ignored empty packet from %s\n", from.ToString().c_str());
    return;
  }
  if (protocol::IsTransportEvent(packet.data.data(), packet.length())) {
    HandleEvent(packet);
    return;
  }
  const protocol::Text text = protocol::TextFromPayload(packet.data.data(), packet.length());
  const protocol::ParsedAtServer parsed = protocol::ParseAtServer(text.text);
  if (parsed.kind == protocol::ServerInbound::Connect) {
    OnConnect(from);
    return;
  }
  const int id = slots_.FindInUse(from);
  if (id < 0) {
    WriteLine("Ignored message from %s: it holds no player slot\n", from.ToString().c_str());
    return;
  }
  switch (parsed.kind) {
    case protocol::ServerInbound::Name: OnName(id, parsed.name); break;
    case protocol::ServerInbound::Move:
    case protocol::ServerInbound::Duck:
    case protocol::ServerInbound::Jump:
    case protocol::ServerInbound::Pos: OnRelay(id, text); break;
    case protocol::ServerInbound::Disconnect: Depart(id); break;
    case protocol::ServerInbound::Chat:
    case protocol::ServerInbound::Connect: OnChat(id, text); break;
  }
}

// A connection that closes or breaks takes its player out of the game, just as
// "disconnect" does; otherwise the slot would stay taken by nobody for good.
void Server::HandleEvent(const net::Packet& packet) {
  const std::uint8_t id = packet.data[0];
  if (id != net::ID_DISCONNECTION_NOTIFICATION && id != net::ID_CONNECTION_LOST) return;
  const int slot = slots_.FindInUse(packet.systemAddress);
  if (slot >= 0) Depart(slot);
}

void Server::OnConnect(const net::Address& from) {
  // A repeated "connect" (say, its "accept" was slow to arrive) keeps the
  // player's one slot; a second slot would be a ghost that never leaves.
  if (slots_.FindInUse(from) >= 0) {
    link_.Send(protocol::MakeAccept(), from);
    return;
  }
  const int id = slots_.LowestFree();
  if (id < 0) {
    WriteLine("No free player slot for %s; connection closed\n", from.ToString().c_str());
    link_.Close(from);
    return;
  }
  WriteLine("New player connected\n");
  PlayerSlot& slot = slots_[id];
  slot.address = from;
  // The slot's last holder must not lend its name to chat sent before "name".
  slot.name[0] = '\0';
  link_.Send(protocol::MakeAccept(), from);
  slot.inUse = kSlotTaken;
}

void Server::OnName(int id, const char* name) {
  PlayerSlot& newcomer = slots_[id];
  CopyName(newcomer.name, name);
  WriteLine("New player name is %s\n", newcomer.name);
  const protocol::Message aboutNewcomer = protocol::MakeConnectAbout(id, newcomer.name);
  link_.Send(protocol::MakeOk(), newcomer.address);
  link_.Send(protocol::MakeConnectedOk(), newcomer.address);
  const protocol::Message announcement = protocol::MakeConnectedPlayer(newcomer.name);
  for (int other = 0; other < slots_.size(); ++other) {
    // A player still without a name would be announced as "connect %d " with
    // no name, which no client reads as a player; it introduces itself, and
    // meets this newcomer, when its own "name" arrives.
    if (other == id || !slots_.InUse(other) || slots_[other].name[0] == '\0') continue;
    const PlayerSlot& slot = slots_[other];
    link_.Send(protocol::MakeConnectAbout(other, slot.name), newcomer.address);
    link_.Send(aboutNewcomer, slot.address);
    link_.Send(announcement, slot.address);
  }
}

void Server::OnRelay(int id, const protocol::Text& text) {
  // A relay that had to be cut to make room for the id would no longer be the
  // message that was sent; the other clients would misread it.
  const protocol::Message relay = protocol::MakeRelay(text.text, id);
  if (relay.length != text.length + 1 + std::to_string(id).size()) {
    WriteLine("Ignored message from player %d: too long to relay\n", id);
    return;
  }
  link_.Send(protocol::MakeOk(), slots_[id].address);
  SendToPlayers(relay, id);
}

void Server::OnChat(int id, const protocol::Text& text) {
  link_.Send(protocol::MakeOk(), slots_[id].address);
  SendToPlayers(protocol::MakeChatRelay(slots_[id].name, text.text), kNoExcept);
}

void Server::Depart(int id) {
  slots_[id].inUse = 0;
  SendToPlayers(protocol::MakeDisconnectOf(id), kNoExcept);
}

void Server::SendToPlayers(const protocol::Message& message, int except) {
  for (int id = 0; id < slots_.size(); ++id) {
    if (id != except && slots_.InUse(id)) link_.Send(message, slots_[id].address);
  }
}

void Server::WriteLine(const char* format, ...) {
  char line[kConsoleLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  console_ << line << std::flush;
}

}  // namespace orv::server
