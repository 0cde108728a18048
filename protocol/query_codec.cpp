/*
 * Turns query requests, challenges and answers into big-endian datagrams and back. A Writer starts
 * every datagram with the shared header and appends fields. A Reader checks the header, then
 * consumes fields in the same order and latches failure on any short read. Each decoder accepts
 * bytes only when the header matches its kind, every read succeeded and no byte is left over.
 * EncodeAnswer writes placeholder bytes for the `more` flag and the player count, adds players
 * until a size or count limit stops it, then patches both placeholders.
 */
#include "protocol/query_codec.h"

#include <algorithm>
#include <cstring>

namespace orv::query {
namespace {

// Magic plus one version byte and one kind byte: with the four-byte magic, 6 bytes.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 2;  // magic, version, kind
// The largest value a two-byte field holds; used both to clamp counts and to skip player ids that
// cannot be written.
constexpr int kMaxCount = 0xFFFF;
// What each player entry costs besides its name: two id bytes and the name's length byte, so a
// 5-byte name costs 8.
constexpr std::size_t kEntryFixedBytes = 2 + 1;  // id, name length

class Writer {
 public:
  explicit Writer(std::uint8_t kind) {
    bytes_.assign(kMagic, kMagic + sizeof kMagic);
    bytes_.push_back(kVersion);
    bytes_.push_back(kind);
  }
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  // High byte first: 0x1234 goes out as 0x12, then 0x34.
  void U16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  // Cuts to `limit` bytes before writing, so the length byte always matches the bytes that follow;
  // a 70-byte server name with limit 64 goes out as length 64 and its first 64 bytes.
  void Text(const std::string& text, std::size_t limit) {
    const std::size_t n = std::min(text.size(), limit);
    U8(static_cast<std::uint8_t>(n));
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::size_t size() const { return bytes_.size(); }
  // Mutable so EncodeAnswer can patch its placeholder bytes and the encoders can move the buffer
  // out.
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; any read past the end marks the whole read failed.
class Reader {
 public:
  // Keeps only the pointer, so `data` must outlive the reader.
  Reader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
  // True when the bytes start with the magic, our version and `kind`.
  bool Header(std::uint8_t kind) {
    // Checking the length first keeps memcmp and the two byte reads below inside the buffer.
    if (length_ < kHeaderBytes || std::memcmp(data_, kMagic, sizeof kMagic) != 0) return false;
    if (data_[sizeof kMagic] != kVersion || data_[sizeof kMagic + 1] != kind) return false;
    at_ = kHeaderBytes;
    return true;
  }
  std::uint8_t U8() {
    // After the first failure every read returns 0 or empty text without moving, so a decoder can
    // read a whole message and check once at the end.
    if (!Have(1)) return 0;
    return data_[at_++];
  }
  std::uint16_t U16() {
    // The high byte is read into its own variable first because the two operands of | may be
    // evaluated in either order.
    const std::uint16_t high = U8();
    return static_cast<std::uint16_t>((high << 8) | U8());
  }
  std::uint32_t U32() {
    const std::uint32_t high = U16();
    return (high << 16) | U16();
  }
  std::string Text(std::size_t limit) {
    const std::size_t n = U8();
    // A length above the limit fails even when the bytes are present, so a decoded text is never
    // longer than an encoder would write.
    if (n > limit) ok_ = false;
    if (!ok_ || !Have(n)) return {};
    std::string text(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return text;
  }
  // True when every read succeeded and every byte was read.
  bool Done() const { return ok_ && at_ == length_; }
  bool ok() const { return ok_; }

 private:
  bool Have(std::size_t n) {
    // Compares the remaining count instead of adding n to at_, which cannot overflow; at_ never
    // passes length_ because every advance is checked here first.
    if (!ok_ || length_ - at_ < n) ok_ = false;
    return ok_;
  }
  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Negative counts become 0 and counts above 65535 become 65535; 70000 is sent as 65535.
std::uint16_t Clamped(int count) { return static_cast<std::uint16_t>(std::clamp(count, 0, kMaxCount)); }

}  // namespace

std::vector<std::uint8_t> EncodeRequest(const Request& request) {
  // Header (6) + token (4) + first id (2) gives the 12 bytes of kRequestBytes.
  Writer w(kRequestKind);
  w.U32(request.token);
  w.U16(request.firstId);
  return std::move(w.bytes());
}

std::optional<Request> DecodeRequest(const std::uint8_t* data, std::size_t length) {
  // The exact length rejects short and padded requests before any field is read.
  if (length != kRequestBytes) return std::nullopt;
  Reader r(data, length);
  if (!r.Header(kRequestKind)) return std::nullopt;
  Request request;
  request.token = r.U32();
  request.firstId = r.U16();
  if (!r.Done()) return std::nullopt;
  return request;
}

std::vector<std::uint8_t> EncodeChallenge(std::uint32_t token) {
  Writer w(kChallengeKind);
  w.U32(token);
  return std::move(w.bytes());
}

std::optional<std::uint32_t> DecodeChallenge(const std::uint8_t* data, std::size_t length) {
  Reader r(data, length);
  if (!r.Header(kChallengeKind)) return std::nullopt;
  const std::uint32_t token = r.U32();
  // Done refuses trailing bytes, so only a 10-byte challenge passes; a zero token is refused
  // because kNoToken means no challenge.
  if (!r.Done() || token == kNoToken) return std::nullopt;
  return token;
}

std::vector<std::uint8_t> EncodeAnswer(const Info& info, std::uint16_t firstId) {
  Writer w(kAnswerKind);
  w.U16(Clamped(info.players));
  w.U16(Clamped(info.maxPlayers));
  // Remembers where the `more` byte sits so it can be set once the loop has decided it.
  const std::size_t moreAt = w.size();
  w.U8(0);
  w.Text(info.serverName, kMaxServerNameBytes);
  w.Text(info.version, kMaxVersionBytes);
  const std::size_t countAt = w.size();
  w.U8(0);
  int count = 0;
  bool more = false;
  for (const PlayerEntry& player : info.list) {
    // Players below the requested first id are left out; ids above 65535 do not fit the two-byte
    // id field and are skipped.
    if (player.id < firstId || player.id > kMaxCount) continue;
    // Applies the same cut Text will, so the size check matches the bytes actually written.
    const std::size_t entry = kEntryFixedBytes + std::min(player.name.size(), kMaxPlayerNameBytes);
    // Stops at the first player that would exceed kMaxAnswerBytes, or once 255 entries (the most a
    // count byte holds) are written. Stopping rather than skipping keeps the sent players a
    // contiguous run, so the asker can continue from the next id.
    if (w.size() + entry > kMaxAnswerBytes || count == UINT8_MAX) {
      more = true;
      break;
    }
    w.U16(static_cast<std::uint16_t>(player.id));
    w.Text(player.name, kMaxPlayerNameBytes);
    ++count;
  }
  w.bytes()[moreAt] = more ? 1 : 0;
  w.bytes()[countAt] = static_cast<std::uint8_t>(count);
  return std::move(w.bytes());
}

std::optional<Info> DecodeAnswer(const std::uint8_t* data, std::size_t length) {
  // Oversized datagrams are refused before anything is read.
  if (length > kMaxAnswerBytes) return std::nullopt;
  Reader r(data, length);
  if (!r.Header(kAnswerKind)) return std::nullopt;
  Info info;
  info.players = r.U16();
  info.maxPlayers = r.U16();
  const std::uint8_t more = r.U8();
  info.serverName = r.Text(kMaxServerNameBytes);
  info.version = r.Text(kMaxVersionBytes);
  const int count = r.U8();
  // The ok() guard ends the loop after the first failed entry, so a large count on a truncated
  // datagram does not add a run of empty players.
  for (int i = 0; i < count && r.ok(); ++i) {
    PlayerEntry player;
    player.id = r.U16();
    player.name = r.Text(kMaxPlayerNameBytes);
    info.list.push_back(std::move(player));
  }
  // A flag byte above 1 is off the format; Done also rejects bytes left after the last entry.
  if (!r.Done() || more > 1) return std::nullopt;
  info.more = more == 1;
  return info;
}

}  // namespace orv::query
