// Coverage-guided fuzzing of everything that reads query datagrams: the
// decoders, and the responder's decision on any datagram, which must never
// reply with more bytes than arrived unless the asker's token was good.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/query_codec.h"
#include "server/query_responder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv;
  if (const auto info = query::DecodeAnswer(data, size)) {
    // What decodes encodes back to the same bytes.
    const std::vector<std::uint8_t> again = query::EncodeAnswer(*info, 0);
    if (!info->more && (again.size() != size || !std::equal(again.begin(), again.end(), data))) std::abort();
  }
  if (const auto token = query::DecodeChallenge(data, size)) {
    if (*token == query::kNoToken) std::abort();
  }
  static server::QueryResponder responder(server::QueryKey{}, [] {
    query::Info info;
    info.serverName = "fuzz";
    for (int id = 0; id < 200; ++id) info.list.push_back({id, "player-with-a-long-name-" + std::to_string(id)});
    return info;
  });
  static net::Millis now = 0;
  now += 7;
  const net::Address from{0x0100007F, 4242};
  const std::vector<std::uint8_t> reply = responder.Reply(from, data, size, now);
  const auto request = query::DecodeRequest(data, size);
  if (!request && !reply.empty()) std::abort();
  const bool proven = request && (request->token == responder.TokenFor(from, now) ||
                                  request->token == responder.TokenFor(from, now - server::kTokenPeriodMs));
  if (!proven && reply.size() > size) std::abort();
  if (reply.size() > query::kMaxAnswerBytes) std::abort();
  return 0;
}
