// The text messages that the server and the clients exchange: their exact
// bytes, how each side recognises them, and the readers of their fields. What
// differs from kind to kind (keyword, fields, delivery, relay) is one row in
// protocol/kinds.h; this module writes and reads texts by those rows.
//
// Every message is ASCII text plus one NUL, sent as the whole payload of one
// transport packet. A text is a keyword message only when it matches that
// message's format whole: the keyword, then exactly the message's fields, each
// after one space, and nothing after them. A %d field is a token that strtol
// (base 10) reads whole and that fits an int; a %f field is a token in plain
// decimal notation that strtof reads whole to a finite value ("nan", "inf" and
// hex floats such as "0x1p3" are refused: no peer of ours writes them and they
// would put a character at an impossible place); a name field is one word of
// non-blank characters. Every other text is a chat line. This keeps typed chat
// ("disconnect me", "jump!", a name that begins with "ok") from being taken as
// a game message, while every message a peer of ours sends still matches.
//
// Oversized input is cut, never written past a buffer: a text ends at its
// first NUL and holds at most kMaxMessageChars characters.
//
// Threading: every function here is pure and may be called from any thread.
// Null text pointers are taken as empty texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "protocol/kinds.h"

namespace orv::protocol {

constexpr std::size_t kMessageBufferSize = 256;       // a message holds at most 255 characters
constexpr std::size_t kMaxMessageChars = kMessageBufferSize - 1;
constexpr std::size_t kNameFieldSize = 32;            // a name holds at most 31 characters
constexpr std::size_t kMaxNameChars = kNameFieldSize - 1;
constexpr std::size_t kAnnouncementBufferSize = 128;  // announcements and chat relays: 127 characters
constexpr std::size_t kMaxAnnouncementChars = kAnnouncementBufferSize - 1;
constexpr std::size_t kMaxChatLineChars = 127;        // a typed chat line
constexpr int kOwnDisconnectId = 999;                 // "disconnect 999" ends a client's own session

// Transport events reach the program as payloads whose first byte is one of
// these identifiers; no text payload begins with such a byte.
constexpr unsigned char kFirstEventId = 1;
constexpr unsigned char kLastEventId = 31;
constexpr unsigned char kEventConnectionAccepted = 14;
constexpr unsigned char kEventConnectionFailed = 15;

// One outgoing message: the text and its terminating NUL, and its kind (so
// that its delivery is known without reading the text again). Send the bytes
// [data(), data() + size()).
struct Message {
  char text[kMessageBufferSize] = {};
  std::size_t length = 0;  // characters, without the NUL
  Kind kind = Kind::Chat;

  const void* data() const { return text; }
  std::size_t size() const { return length + 1; }
};

// A received payload as text: the bytes up to the first NUL (or the end of the
// payload), cut to kMaxMessageChars, always NUL-terminated.
struct Text {
  char text[kMessageBufferSize] = {};
  std::size_t length = 0;
  bool cut = false;  // the payload held more characters before its NUL than were kept
};
Text TextFromPayload(const void* data, std::size_t length);

// True when the payload is a transport event (first byte 1 to 31) rather than
// text. The transport refuses such payloads from remote peers, so only the
// transport's own events look like this.
bool IsTransportEvent(const void* data, std::size_t length);

// Every Make* returns a complete message and never fails. Wherever a name is
// written, it is the name's first word (leading blanks skipped, as "%s" reads
// it) cut to kMaxNameChars; a blank name is written as nothing, which makes
// "name" and "connect %d %s" unrecognisable, so callers supply a word.
// Coordinates are written with "%f"; one that is not finite is written as 0,
// so that the message stays readable at every peer.

// Which side a message is written for: the server reads a kind with the
// row's atServer fields, a client with its atClient fields.
enum class Reader { kServer, kClient };

// One field value for Write; the row's field letter says how it is written
// ('i' takes the int, 'f' the float, 'w' the name).
struct Field {
  Field(int value) : i(value) {}
  Field(float value) : f(value) {}
  Field(const char* value) : word(value) {}
  int i = 0;
  float f = 0;
  const char* word = nullptr;
};

// The message of a kind with a keyword, as its row says `reader` reads it:
// the keyword, then each field after one space, written by its letter. The
// fields come in the order of the row's letters; a missing one is written as
// 0 (or nothing for a name). A kind without a keyword, or one the reader never
// takes, gives an empty chat message: a caller's mistake, never sent as such.
Message Write(Kind kind, Reader reader, std::initializer_list<Field> fields = {});

// --- Client to server ----------------------------------------------------
Message MakeConnect();                                         // "connect"
Message MakeName(const char* name);                            // "name %s"
Message MakeMove(float x, float y, float z, int onFoot);       // "move %f %f %f %d"
Message MakeDuck(int ducking);                                 // "duck %d"
Message MakeJump();                                            // "jump"
Message MakePos(float x, float y, float z);                    // "pos %f %f %f"
Message MakeDisconnect();                                      // "disconnect"
// The typed line cut to kMaxChatLineChars. A line that the server would take
// as a game message (a typed "disconnect" or "jump") gets one trailing space,
// which keeps it a chat line and looks the same.
Message MakeChat(const char* line);

// --- Server to client ----------------------------------------------------
Message MakeAccept();                                          // "accept"
Message MakeOk();                                              // "ok"
Message MakeConnectedOk();                                     // "Connected .. ok"
// "connect %d %s". A slot that holds no name yet has nothing to announce: its
// message would reach the clients as a chat line; it announces itself once named.
Message MakeConnectAbout(int playerId, const char* name);
Message MakeConnectedPlayer(const char* name);                 // "Connected player with name %s", cut to 127
// received + " %d", at most kMaxMessageChars characters. When it does not fit,
// the received text is cut, never the id: cut digits would name another player.
// The message is of kind `kind`, the kind the server recognised the received
// text as; the form without it recognises the text once more (for tests).
Message MakeRelay(Kind kind, const char* received, int senderId);
Message MakeRelay(const char* received, int senderId);
Message MakeDisconnectOf(int playerId);                        // "disconnect %d"
// "%s: %s", cut to kMaxAnnouncementChars. The ':' right after the name keeps
// every chat relay a chat line at the client, whatever the name and the line.
Message MakeChatRelay(const char* name, const char* line);
// The server's chat line telling a player the name it was stored under, when
// that differs from the one it sent: "Server: your name here is %s".
Message MakeNameHere(const char* storedName);
// The stored name from such a line; false for any other text.
bool ReadNameHere(const char* text, std::string* storedName);

// --- Recognition at the server -------------------------------------------
// What the server recognises: a kind whose row has atServer fields, or Chat.
using ServerInbound = Kind;

struct ParsedAtServer {
  ServerInbound kind = ServerInbound::Chat;
  // The fields by their letters, in order:
  char name[kNameFieldSize] = {};  // the 'w' field (Name), cut to 31
  float x = 0, y = 0, z = 0;       // the 'f' fields (Move, Pos)
  int flag = 0;                    // the first 'i' field (Move: on foot; Duck: ducking)
};
// Recognises a text as the kind whose row's keyword and atServer fields it
// matches whole, or as an extension take (ReadTake in protocol/extension.h,
// whatever its version: Ext) or a client's feature message
// (ReadClientFeatureMessage, whatever its body, but one that ends in a blank:
// Ext), else chat. Whether its sender may speak the extension is the
// server's to check. Looks at the first kMaxMessageChars characters
// of the NUL-terminated text (a received payload goes through TextFromPayload
// first; transport events are told apart with IsTransportEvent before). Fields
// of other kinds stay 0. Whether a "name" counts (its sender must hold a slot)
// is the server's decision.
ParsedAtServer ParseAtServer(const char* text);

// --- Recognition at the client -------------------------------------------
// What a client recognises: a transport event (ConnectionAccepted,
// ConnectionFailed, OtherEvent), a kind whose row has atClient fields, or Chat.
using ClientInbound = Kind;

struct ParsedAtClient {
  ClientInbound kind = ClientInbound::Chat;
  // The fields by their letters, in order:
  int playerId = 0;                // the last 'i' field (Connect, Move, Pos, Duck, Jump, Disconnect);
                                   // any int: the receiver checks it against its table
  char name[kNameFieldSize] = {};  // the 'w' field (Connect), cut to 31
  float x = 0, y = 0, z = 0;       // the 'f' fields (Move, Pos)
  int flag = 0;                    // the first 'i' field of a kind with two (Move: on foot; Duck: ducking)
  Text text;                       // the payload as text (Chat shows it)
};
// Recognises a received payload: events by first byte, then the kind whose
// row's keyword and atClient fields the text matches whole ("ok" only as
// exactly that), then any other text beginning with "ok " as Ext (the
// extension layer, protocol/extension.h: understood there or dropped, never
// shown), else chat.
ParsedAtClient ParseAtClient(const void* data, std::size_t length);

}  // namespace orv::protocol
