// The bytes of the server query: a request that a server list or orvquery
// sends to a server's game port, the challenge that proves the asker's
// address, and the answer with the server's name, version, player counts and
// players. Only bytes in and bytes out (no sockets, no clocks), so both sides
// share it and a fuzzer can drive every decoder. All integers are big-endian.
//
//   request   FF FF 'O' 'Q'  version  'q'  token(4)  first id(2)          12 bytes
//   challenge FF FF 'O' 'Q'  version  'c'  token(4)                       10 bytes
//   answer    FF FF 'O' 'Q'  version  'i'  players(2) max players(2) more(1)
//             server name(1+n) version text(1+n) count(1) count x [id(2) name(1+n)]
//
// A text is its length in one byte and that many bytes, no NUL. The first
// two bytes keep every query datagram apart from the game's own traffic on the
// same port (net::kForeignDatagramMark).
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::query {

constexpr std::uint8_t kMagic[4] = {0xFF, 0xFF, 'O', 'Q'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kRequestKind = 'q';
constexpr std::uint8_t kChallengeKind = 'c';
constexpr std::uint8_t kAnswerKind = 'i';
constexpr std::size_t kRequestBytes = 12;     // every request is exactly this long
constexpr std::size_t kChallengeBytes = 10;   // never more than the request it answers
constexpr std::size_t kMaxAnswerBytes = 1200;  // one datagram that no usual path fragments
constexpr std::size_t kMaxServerNameBytes = 64;  // longer names are cut in the answer
constexpr std::size_t kMaxVersionBytes = 16;
constexpr std::size_t kMaxPlayerNameBytes = 31;
constexpr std::uint32_t kNoToken = 0;  // a request without a challenge token
// What one asking address may expect of a server's answers (its default
// limit): this many at once...
constexpr int kQueryBurstPerAddress = 10;
constexpr int kQueriesPerSecondPerAddress = 5;  // ...then this many a second

struct Request {
  std::uint32_t token = kNoToken;  // the token of the last challenge, or kNoToken
  std::uint16_t firstId = 0;       // the answer lists players from this id on
};

struct PlayerEntry {
  int id = 0;
  std::string name;
};

// What a server tells about itself. `players` is the full count; `list` holds
// the players of one answer (ascending ids), `more` says whether players with
// higher ids did not fit (ask again from the next id).
struct Info {
  std::string serverName;
  std::string version;
  int players = 0;
  int maxPlayers = 0;
  bool more = false;
  std::vector<PlayerEntry> list;
};

std::vector<std::uint8_t> EncodeRequest(const Request& request);
// Null unless the bytes are exactly one well-formed request.
std::optional<Request> DecodeRequest(const std::uint8_t* data, std::size_t length);

std::vector<std::uint8_t> EncodeChallenge(std::uint32_t token);
// The token of a well-formed challenge (never kNoToken); null otherwise.
std::optional<std::uint32_t> DecodeChallenge(const std::uint8_t* data, std::size_t length);

// The answer for `info` (whose list holds every player, ascending ids) to a
// request from `firstId`: the players with an id from firstId on, as many as
// fit in kMaxAnswerBytes, with `more` set when some did not. Texts are cut to
// their limits; players and maxPlayers are clamped to 0..65535.
std::vector<std::uint8_t> EncodeAnswer(const Info& info, std::uint16_t firstId);
// Null unless the bytes are exactly one well-formed answer.
std::optional<Info> DecodeAnswer(const std::uint8_t* data, std::size_t length);

}  // namespace orv::query
