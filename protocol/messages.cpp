#include "protocol/messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/fields.h"

namespace orv::protocol {
namespace {

constexpr std::size_t kNumberTextSize = 64;  // "%f" of the largest float: 47 characters

static_assert(kMaxNameChars < kMaxAnnouncementChars, "a name fits in an announcement");
static_assert(kMaxAnnouncementChars < kMaxMessageChars, "an announcement fits in a message");
static_assert(kMaxChatLineChars + 1 <= kMaxMessageChars, "a chat line and its guard space fit");

// Appends text to a message, never past `maxChars` characters.
class Builder {
 public:
  explicit Builder(std::size_t maxChars = kMaxMessageChars) : max_(maxChars) {}

  Builder& Text(const char* text) {
    if (text == nullptr) return *this;
    while (message_.length < max_ && *text != '\0') message_.text[message_.length++] = *text++;
    message_.text[message_.length] = '\0';
    return *this;
  }
  Builder& Int(int value) {
    char number[kNumberTextSize];
    std::snprintf(number, sizeof number, "%d", value);
    return Text(number);
  }
  // A coordinate that is not finite would make the message unreadable at every
  // peer (and a chat line at the server); it goes out as 0.
  Builder& Coordinate(float value) {
    char number[kNumberTextSize];
    std::snprintf(number, sizeof number, "%f", std::isfinite(value) ? static_cast<double>(value) : 0.0);
    return Text(number);
  }
  Builder& Name(const char* name) {
    char word[kNameFieldSize];
    CopyNameWord(name, word);
    return Text(word);
  }
  Message Done() const { return message_; }

 private:
  Message message_;
  std::size_t max_;
};

std::size_t BoundedLength(const char* text, std::size_t maxChars) {
  std::size_t length = 0;
  if (text != nullptr) {
    while (length < maxChars && text[length] != '\0') ++length;
  }
  return length;
}

struct ServerFormat {
  ServerInbound kind;
  const char* keyword;
  const char* fields;
};
// The server's recognition order.
constexpr ServerFormat kServerFormats[] = {
    {ServerInbound::Connect, "connect", ""},      {ServerInbound::Name, "name", "w"},
    {ServerInbound::Move, "move", "fffi"},        {ServerInbound::Duck, "duck", "i"},
    {ServerInbound::Jump, "jump", ""},            {ServerInbound::Pos, "pos", "fff"},
    {ServerInbound::Disconnect, "disconnect", ""},
};

struct ClientFormat {
  ClientInbound kind;
  const char* keyword;
  const char* fields;
};
// The client's recognition order for texts (events are told apart before).
constexpr ClientFormat kClientFormats[] = {
    {ClientInbound::Connect, "connect", "iw"},     {ClientInbound::Move, "move", "fffii"},
    {ClientInbound::Pos, "pos", "fffi"},           {ClientInbound::Duck, "duck", "ii"},
    {ClientInbound::Jump, "jump", "i"},            {ClientInbound::Disconnect, "disconnect", "i"},
    {ClientInbound::Accept, "accept", ""},         {ClientInbound::Ok, "ok", ""},
};

void FillServerFields(const FieldValues& values, ParsedAtServer* parsed) {
  std::memcpy(parsed->name, values.word, sizeof parsed->name);
  parsed->x = values.floats[0];
  parsed->y = values.floats[1];
  parsed->z = values.floats[2];
  if (parsed->kind == ServerInbound::Move || parsed->kind == ServerInbound::Duck) {
    parsed->flag = values.ints[0];
  }
}

void FillClientFields(const FieldValues& values, ParsedAtClient* parsed) {
  std::memcpy(parsed->name, values.word, sizeof parsed->name);
  parsed->x = values.floats[0];
  parsed->y = values.floats[1];
  parsed->z = values.floats[2];
  if (values.intCount > 0) parsed->playerId = values.ints[values.intCount - 1];
  if (parsed->kind == ClientInbound::Move || parsed->kind == ClientInbound::Duck) {
    parsed->flag = values.ints[0];
  }
}

ClientInbound EventKind(unsigned char id) {
  if (id == kEventConnectionAccepted) return ClientInbound::ConnectionAccepted;
  if (id == kEventConnectionFailed) return ClientInbound::ConnectionFailed;
  return ClientInbound::OtherEvent;
}

}  // namespace

Text TextFromPayload(const void* data, std::size_t length) {
  Text text;
  const char* bytes = static_cast<const char*>(data);
  if (bytes == nullptr) return text;
  const std::size_t limit = length < kMaxMessageChars ? length : kMaxMessageChars;
  while (text.length < limit && bytes[text.length] != '\0') {
    text.text[text.length] = bytes[text.length];
    ++text.length;
  }
  text.text[text.length] = '\0';
  return text;
}

bool IsTransportEvent(const void* data, std::size_t length) {
  if (data == nullptr || length == 0) return false;
  const unsigned char first = *static_cast<const unsigned char*>(data);
  return first >= kFirstEventId && first <= kLastEventId;
}

// --- Client to server ----------------------------------------------------

Message MakeConnect() { return Builder().Text("connect").Done(); }
Message MakeName(const char* name) { return Builder().Text("name ").Name(name).Done(); }

Message MakeMove(float x, float y, float z, int onFoot) {
  Builder b;
  b.Text("move ").Coordinate(x).Text(" ").Coordinate(y).Text(" ").Coordinate(z);
  return b.Text(" ").Int(onFoot).Done();
}

Message MakeDuck(int ducking) { return Builder().Text("duck ").Int(ducking).Done(); }
Message MakeJump() { return Builder().Text("jump").Done(); }

Message MakePos(float x, float y, float z) {
  Builder b;
  return b.Text("pos ").Coordinate(x).Text(" ").Coordinate(y).Text(" ").Coordinate(z).Done();
}

Message MakeDisconnect() { return Builder().Text("disconnect").Done(); }

Message MakeChat(const char* line) {
  Message message = Builder(kMaxChatLineChars).Text(line).Done();
  // A typed line that reads as a game message ("disconnect", "jump") would act
  // as one at the server; one trailing space keeps it chat and shows the same.
  if (ParseAtServer(message.text).kind != ServerInbound::Chat) {
    message.text[message.length++] = ' ';
    message.text[message.length] = '\0';
  }
  return message;
}

// --- Server to client ----------------------------------------------------

Message MakeAccept() { return Builder().Text("accept").Done(); }
Message MakeOk() { return Builder().Text("ok").Done(); }
Message MakeConnectedOk() { return Builder().Text("Connected .. ok").Done(); }

Message MakeConnectAbout(int playerId, const char* name) {
  return Builder().Text("connect ").Int(playerId).Text(" ").Name(name).Done();
}

Message MakeConnectedPlayer(const char* name) {
  return Builder(kMaxAnnouncementChars).Text("Connected player with name ").Name(name).Done();
}

Message MakeRelay(const char* received, int senderId) {
  // The sender's id must arrive whole: cutting its digits would name another
  // player. So an overlong received text gives way, never the id.
  const Message suffix = Builder().Text(" ").Int(senderId).Done();
  const std::size_t room = kMaxMessageChars - suffix.length;
  char kept[kMessageBufferSize];
  const std::size_t keptLength = BoundedLength(received, room);
  if (keptLength > 0) std::memcpy(kept, received, keptLength);
  kept[keptLength] = '\0';
  return Builder().Text(kept).Text(suffix.text).Done();
}

Message MakeDisconnectOf(int playerId) { return Builder().Text("disconnect ").Int(playerId).Done(); }

Message MakeChatRelay(const char* name, const char* line) {
  return Builder(kMaxAnnouncementChars).Name(name).Text(": ").Text(line).Done();
}

namespace {
constexpr char kNameHere[] = "Server: your name here is ";
}  // namespace

Message MakeNameHere(const char* storedName) {
  return Builder(kMaxAnnouncementChars).Text(kNameHere).Name(storedName).Done();
}

bool ReadNameHere(const char* text, std::string* storedName) {
  const std::size_t prefix = sizeof kNameHere - 1;
  if (std::strncmp(text, kNameHere, prefix) != 0 || text[prefix] == '\0') return false;
  *storedName = text + prefix;
  return true;
}

// --- Recognition ---------------------------------------------------------

ParsedAtServer ParseAtServer(const char* text) {
  ParsedAtServer parsed;
  const std::size_t length = BoundedLength(text, kMaxMessageChars);
  for (const ServerFormat& format : kServerFormats) {
    FieldValues values;
    if (MatchFormat(text, length, format.keyword, format.fields, &values)) {
      parsed.kind = format.kind;
      FillServerFields(values, &parsed);
      break;
    }
  }
  return parsed;
}

ParsedAtClient ParseAtClient(const void* data, std::size_t length) {
  ParsedAtClient parsed;
  parsed.text = TextFromPayload(data, length);
  if (IsTransportEvent(data, length)) {
    parsed.kind = EventKind(*static_cast<const unsigned char*>(data));
    return parsed;
  }
  for (const ClientFormat& format : kClientFormats) {
    FieldValues values;
    if (MatchFormat(parsed.text.text, parsed.text.length, format.keyword, format.fields, &values)) {
      parsed.kind = format.kind;
      FillClientFields(values, &parsed);
      break;
    }
  }
  return parsed;
}

}  // namespace orv::protocol
