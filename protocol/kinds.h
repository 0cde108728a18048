// Every message kind, one row each: its keyword, its fields as each side reads
// them, how it travels, and whether the server passes it on and to whom.
// Writing a message (Write in protocol/messages.h), recognising one
// (ParseAtServer, ParseAtClient), choosing its delivery (DeliveryFor), the
// server's dispatch and its traffic counts all read these rows. A new kind is
// a new enumerator after Ok and its row at the end of the table, plus what
// the programs do with it:
// - the server relays it as its row says with no code of its own; a kind it
//   acts on itself (Relay::kNone) gets a handler in Server::Dispatch's table;
// - a client sends it with Write(kind, Reader::kServer, {fields...}); a kind
//   relayed to players reaches the client's script loop as an event with its
//   fields, which ApplyEvent (client/remote_players.cpp) acts on; any other
//   gets a handler in the table of ApplyReceived (client/receive.cpp).
//
// Field letters are those of protocol/fields.h: 'i' a %d field, 'f' a %f
// field, 'w' a one-word name. A side recognises a text as a kind only when it
// is the keyword and exactly those fields (MatchFormat); keywords differ, so
// at most one row matches a text. Every text no row matches is a chat line.
// At a client the last 'i' field of a kind, when it has one, is a player id.
//
// Ext is the one row without fields on either side: its texts have a varying
// number of words, so protocol/extension.h reads them, and ParseAtServer and
// ParseAtClient ask it before they call a text chat.
//
// Threading: constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::protocol {

constexpr std::uint8_t kEventChannel = 0;  // every message but the moves
constexpr std::uint8_t kMoveChannel = 1;   // the moves, so a lost one holds back nothing else

enum class Kind : std::uint8_t {
  // The message kinds, in the order of their rows.
  Connect,
  Name,
  Move,
  Duck,
  Jump,
  Pos,
  Disconnect,
  Chat,
  Accept,
  Ok,
  Ext,  // the extension layer (protocol/extension.h), recognised there rather than by fields
  // Transport events as a client tells them apart: no text, so no row. Every
  // kind before them has a row.
  ConnectionAccepted,  // event 14
  ConnectionFailed,    // event 15
  OtherEvent,          // any other: to be ignored
};
constexpr std::size_t kMessageKinds = static_cast<std::size_t>(Kind::ConnectionAccepted);

// How the messages of a kind travel.
enum class Traffic : std::uint8_t {
  // Must arrive exactly once and in order: reliable on kEventChannel.
  kEvent,
  // Only the newest counts: unreliable and sequenced on kMoveChannel, so a
  // lost one holds back nothing and a late one is dropped rather than shown
  // after a newer one. The last of a series (settling) must still arrive: it
  // goes reliably on the same channel, in order with the ones around it.
  kStream,
};

// Whether the server passes a kind on, and to whom.
enum class Relay : std::uint8_t {
  kNone,     // the server acts on it itself, or never receives it
  // The received text, a space and the sender's id, to every other player. With
  // the distance relay, near players at once and far ones at most once a
  // second; the kind's first three fields are the sender's x, y and z.
  kByPlace,
  // The received text, a space and the sender's id, to every other player;
  // with the distance relay, to the near ones only.
  kToNear,
  // "name: text" to every player, the sender too (chat).
  kToAll,
};

struct KindRow {
  Kind kind;
  const char* name;      // the kind's name (its keyword, or "chat"), as the server's metrics label it
  const char* keyword;   // null: none (chat)
  const char* atServer;  // its fields as the server reads them; null: the server never takes a text as this kind
  const char* atClient;  // the same at a client
  Traffic traffic;
  Relay relay;
};

// clang-format off
inline constexpr KindRow kKindRows[kMessageKinds] = {
  // kind             name          keyword       at server  at client  traffic           relay
  {Kind::Connect,    "connect",    "connect",    "",        "iw",      Traffic::kEvent,  Relay::kNone},
  {Kind::Name,       "name",       "name",       "w",       nullptr,   Traffic::kEvent,  Relay::kNone},
  {Kind::Move,       "move",       "move",       "fffi",    "fffii",   Traffic::kStream, Relay::kByPlace},
  {Kind::Duck,       "duck",       "duck",       "i",       "ii",      Traffic::kEvent,  Relay::kToNear},
  {Kind::Jump,       "jump",       "jump",       "",        "i",       Traffic::kEvent,  Relay::kToNear},
  {Kind::Pos,        "pos",        "pos",        "fff",     "fffi",    Traffic::kEvent,  Relay::kByPlace},
  {Kind::Disconnect, "disconnect", "disconnect", "",        "i",       Traffic::kEvent,  Relay::kNone},
  {Kind::Chat,       "chat",       nullptr,      nullptr,   nullptr,   Traffic::kEvent,  Relay::kToAll},
  {Kind::Accept,     "accept",     "accept",     nullptr,   "",        Traffic::kEvent,  Relay::kNone},
  {Kind::Ok,         "ok",         "ok",         nullptr,   "",        Traffic::kEvent,  Relay::kNone},
  {Kind::Ext,        "ext",        "ext",        nullptr,   nullptr,   Traffic::kEvent,  Relay::kNone},
};
// clang-format on

// True for the kinds that have a row (every kind but the transport events).
constexpr bool HasRow(Kind kind) { return static_cast<std::size_t>(kind) < kMessageKinds; }
// The row of a kind that has one.
constexpr const KindRow& RowOf(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)]; }

namespace rows_detail {
constexpr bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kMessageKinds; ++i) {
    if (static_cast<std::size_t>(kKindRows[i].kind) != i) return false;
  }
  return true;
}
// A keyword is one word, ended by the first field's space: distinct keywords
// cannot both match one text.
constexpr bool KeywordsDiffer() {
  for (std::size_t i = 0; i < kMessageKinds; ++i) {
    for (std::size_t j = i + 1; j < kMessageKinds; ++j) {
      const char* a = kKindRows[i].keyword;
      const char* b = kKindRows[j].keyword;
      if (a != nullptr && b != nullptr && Same(a, b)) return false;
    }
  }
  return true;
}
// A relay is the received text and the sender's id: at a client the kind
// reads as it does at the server with one more int field.
constexpr bool RelaysAddTheId() {
  for (const KindRow& row : kKindRows) {
    if (row.keyword == nullptr || row.relay == Relay::kNone) continue;
    const char* a = row.atServer;
    const char* b = row.atClient;
    if (a == nullptr || b == nullptr) return false;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a != '\0' || !Same(b, "i")) return false;
  }
  return true;
}
// The distance relay reads a position from the first three fields.
constexpr bool PlacesComeFirst() {
  for (const KindRow& row : kKindRows) {
    if (row.relay != Relay::kByPlace) continue;
    const char* f = row.atServer;
    if (f == nullptr || f[0] != 'f' || f[1] != 'f' || f[2] != 'f') return false;
  }
  return true;
}
}  // namespace rows_detail

static_assert(rows_detail::InOrder(), "kKindRows[k] is the row of kind k");
static_assert(rows_detail::KeywordsDiffer(), "at most one row matches a text");
static_assert(rows_detail::RelaysAddTheId(), "a relayed kind reads at a client as at the server, plus the id");
static_assert(rows_detail::PlacesComeFirst(), "a kind relayed by place starts with x, y and z");

}  // namespace orv::protocol
