#include "protocol/messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/extension.h"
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
  // One field, after its space, as its letter (protocol/fields.h) says.
  Builder& Field(char letter, const protocol::Field& value) {
    Text(" ");
    if (letter == 'i') return Int(value.i);
    if (letter == 'f') return Coordinate(value.f);
    return Name(value.word);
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

// The fields `reader` reads a kind with; null when that side never takes a
// text as this kind (or the kind has no keyword).
const char* FieldsAt(const KindRow& row, Reader reader) {
  if (row.keyword == nullptr) return nullptr;
  return reader == Reader::kServer ? row.atServer : row.atClient;
}

// The kind whose row the text matches whole, with its fields; Chat when none
// does. Keywords differ, so at most one row can match.
Kind Recognise(const char* text, std::size_t length, Reader reader, FieldValues* values) {
  for (const KindRow& row : kKindRows) {
    const char* fields = FieldsAt(row, reader);
    if (fields != nullptr && MatchFormat(text, length, row.keyword, fields, values)) return row.kind;
  }
  return Kind::Chat;
}

void FillServerFields(const FieldValues& values, ParsedAtServer* parsed) {
  std::memcpy(parsed->name, values.word, sizeof parsed->name);
  parsed->x = values.floats[0];
  parsed->y = values.floats[1];
  parsed->z = values.floats[2];
  if (values.intCount > 0) parsed->flag = values.ints[0];
}

// A relay or an announcement ends with the player id it is about; what
// comes before it are the fields as the player sent them.
void FillClientFields(const FieldValues& values, ParsedAtClient* parsed) {
  std::memcpy(parsed->name, values.word, sizeof parsed->name);
  parsed->x = values.floats[0];
  parsed->y = values.floats[1];
  parsed->z = values.floats[2];
  if (values.intCount > 0) parsed->playerId = values.ints[values.intCount - 1];
  if (values.intCount > 1) parsed->flag = values.ints[0];
}

Kind EventKind(unsigned char id) {
  if (id == kEventConnectionAccepted) return Kind::ConnectionAccepted;
  if (id == kEventConnectionFailed) return Kind::ConnectionFailed;
  return Kind::OtherEvent;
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
  text.cut = text.length == kMaxMessageChars && length > kMaxMessageChars && bytes[text.length] != '\0';
  return text;
}

bool IsTransportEvent(const void* data, std::size_t length) {
  if (data == nullptr || length == 0) return false;
  const unsigned char first = *static_cast<const unsigned char*>(data);
  return first >= kFirstEventId && first <= kLastEventId;
}

Message Write(Kind kind, Reader reader, std::initializer_list<Field> fields) {
  if (!HasRow(kind)) return Message{};
  const KindRow& row = RowOf(kind);
  const char* letters = FieldsAt(row, reader);
  if (letters == nullptr) return Message{};
  Builder builder;
  builder.Text(row.keyword);
  const Field* value = fields.begin();
  for (const char* letter = letters; *letter != '\0'; ++letter) {
    builder.Field(*letter, value != fields.end() ? *value++ : Field(0));
  }
  Message message = builder.Done();
  message.kind = kind;
  return message;
}

// --- Client to server ----------------------------------------------------

Message MakeConnect() { return Write(Kind::Connect, Reader::kServer); }
Message MakeName(const char* name) { return Write(Kind::Name, Reader::kServer, {name}); }
Message MakeMove(float x, float y, float z, int onFoot) { return Write(Kind::Move, Reader::kServer, {x, y, z, onFoot}); }
Message MakeDuck(int ducking) { return Write(Kind::Duck, Reader::kServer, {ducking}); }
Message MakeJump() { return Write(Kind::Jump, Reader::kServer); }
Message MakePos(float x, float y, float z) { return Write(Kind::Pos, Reader::kServer, {x, y, z}); }
Message MakeDisconnect() { return Write(Kind::Disconnect, Reader::kServer); }

Message MakeChat(const char* line) {
  Message message = Builder(kMaxChatLineChars).Text(line).Done();
  // A typed line that reads as a game message ("disconnect", "jump") would act
  // as one at the server; one trailing space keeps it chat and shows the same.
  if (ParseAtServer(message.text).kind != Kind::Chat) {
    message.text[message.length++] = ' ';
    message.text[message.length] = '\0';
  }
  return message;
}

// --- Server to client ----------------------------------------------------

Message MakeAccept() { return Write(Kind::Accept, Reader::kClient); }
Message MakeOk() { return Write(Kind::Ok, Reader::kClient); }
Message MakeConnectedOk() { return Builder().Text("Connected .. ok").Done(); }

Message MakeConnectAbout(int playerId, const char* name) {
  return Write(Kind::Connect, Reader::kClient, {playerId, name});
}

Message MakeConnectedPlayer(const char* name) {
  return Builder(kMaxAnnouncementChars).Text("Connected player with name ").Name(name).Done();
}

Message MakeRelay(const char* received, int senderId) {
  return MakeRelay(ParseAtServer(received).kind, received, senderId);
}

Message MakeRelay(Kind kind, const char* received, int senderId) {
  // The sender's id must arrive whole: cutting its digits would name another
  // player. So an overlong received text gives way, never the id.
  const Message suffix = Builder().Text(" ").Int(senderId).Done();
  const std::size_t room = kMaxMessageChars - suffix.length;
  char kept[kMessageBufferSize];
  const std::size_t keptLength = BoundedLength(received, room);
  if (keptLength > 0) std::memcpy(kept, received, keptLength);
  kept[keptLength] = '\0';
  Message relay = Builder().Text(kept).Text(suffix.text).Done();
  relay.kind = kind;
  return relay;
}

Message MakeDisconnectOf(int playerId) { return Write(Kind::Disconnect, Reader::kClient, {playerId}); }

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

namespace {

// A take, or a client's feature message whose text does not end in a blank:
// no body of the extension ends so, and MakeChat's one trailing space must
// keep a typed "ext car 90 0" a chat line as it keeps a typed "jump" one.
bool IsClientExtensionText(const char* text) {
  ExtensionHello take;
  if (ReadTake(text, &take)) return true;
  Feature feature;
  std::string body;
  return ReadClientFeatureMessage(text, &feature, &body) && !body.empty() && body.back() != ' ';
}

}  // namespace

ParsedAtServer ParseAtServer(const char* text) {
  ParsedAtServer parsed;
  FieldValues values;
  parsed.kind = Recognise(text, BoundedLength(text, kMaxMessageChars), Reader::kServer, &values);
  if (parsed.kind == Kind::Chat && IsClientExtensionText(text)) parsed.kind = Kind::Ext;
  FillServerFields(values, &parsed);
  return parsed;
}

ParsedAtClient ParseAtClient(const void* data, std::size_t length) {
  ParsedAtClient parsed;
  parsed.text = TextFromPayload(data, length);
  if (IsTransportEvent(data, length)) {
    parsed.kind = EventKind(*static_cast<const unsigned char*>(data));
    return parsed;
  }
  FieldValues values;
  parsed.kind = Recognise(parsed.text.text, parsed.text.length, Reader::kClient, &values);
  if (parsed.kind == Kind::Chat && IsServerExtensionText(parsed.text.text)) parsed.kind = Kind::Ext;
  FillClientFields(values, &parsed);
  return parsed;
}

}  // namespace orv::protocol
