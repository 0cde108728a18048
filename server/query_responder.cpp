#include "server/query_responder.h"

#include <random>

namespace orv::server {
namespace {

// An asker whose bucket has had this long to refill is as good as new, so
// forgetting it loses nothing.
constexpr net::Millis kForgetIdleAfterMs = 10000;

std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t LoadLittle64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
  }
  void Absorb(std::uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t SipHash24(const QueryKey& key, const std::uint8_t* data, std::size_t length) {
  const std::uint64_t k0 = LoadLittle64(key.data(), 8);
  const std::uint64_t k1 = LoadLittle64(key.data() + 8, 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = length - length % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.Absorb(LoadLittle64(data + i, 8));
  s.Absorb((static_cast<std::uint64_t>(length & 0xFF) << 56) | LoadLittle64(data + whole, length - whole));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

QueryKey RandomQueryKey() {
  std::random_device source;
  QueryKey key{};
  for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(source());
  return key;
}

QueryResponder::QueryResponder(const QueryKey& key, InfoSource info, QueryLimits limits)
    : key_(key), info_(std::move(info)), limits_(limits), total_(limits.burstTotal, limits.perSecondTotal) {}

std::vector<std::uint8_t> QueryResponder::Reply(const net::Address& from, const std::uint8_t* data,
                                                std::size_t length, net::Millis now) {
  const std::optional<query::Request> request = query::DecodeRequest(data, length);
  if (!request) {
    ++malformed_;
    return {};
  }
  if (!Admit(from, now)) {
    ++limited_;
    return {};
  }
  if (!Proven(request->token, from, now)) {
    ++challenges_;
    std::vector<std::uint8_t> challenge = query::EncodeChallenge(TokenFor(from, now));
    // The bound that makes a forged sender worthless, checked where it matters.
    if (challenge.size() > length) return {};
    return challenge;
  }
  ++answers_;
  return query::EncodeAnswer(info_(), request->firstId);
}

std::uint32_t QueryResponder::TokenFor(const net::Address& to, net::Millis now) const {
  return TokenOf(to, now / kTokenPeriodMs);
}

// The current period's token, or the last one's: a token issued just before
// a period ends still works when it comes back.
bool QueryResponder::Proven(std::uint32_t token, const net::Address& from, net::Millis now) const {
  if (token == query::kNoToken) return false;
  const std::int64_t period = now / kTokenPeriodMs;
  return token == TokenOf(from, period) || token == TokenOf(from, period - 1);
}

std::uint32_t QueryResponder::TokenOf(const net::Address& address, std::int64_t period) const {
  std::uint8_t input[4 + 2 + 8];
  for (int i = 0; i < 4; ++i) input[i] = static_cast<std::uint8_t>(address.host >> (8 * i));
  input[4] = static_cast<std::uint8_t>(address.port >> 8);
  input[5] = static_cast<std::uint8_t>(address.port);
  for (int i = 0; i < 8; ++i) input[6 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(period) >> (8 * i));
  const std::uint32_t token = static_cast<std::uint32_t>(SipHash24(key_, input, sizeof input));
  return token == query::kNoToken ? 1 : token;
}

// The asker's own limit first, so that one address flooding does not spend
// the total that other askers share.
bool QueryResponder::Admit(const net::Address& from, net::Millis now) {
  auto it = askers_.find(from.host);
  if (it == askers_.end()) {
    if (askers_.size() >= kMaxTrackedAddresses) ForgetIdle(now);
    // Still full: so many addresses ask at once that the total limit would
    // turn most of them away anyway.
    if (askers_.size() >= kMaxTrackedAddresses) return false;
    it = askers_.emplace(from.host, Asker{net::TokenBucket(limits_.burstPerAddress, limits_.perSecondPerAddress), now})
             .first;
  }
  it->second.lastSeen = now;
  return it->second.bucket.Take(now) && total_.Take(now);
}

void QueryResponder::ForgetIdle(net::Millis now) {
  for (auto it = askers_.begin(); it != askers_.end();) {
    it = now - it->second.lastSeen >= kForgetIdleAfterMs ? askers_.erase(it) : std::next(it);
  }
}

QueryResponder::Counters QueryResponder::counters() const {
  Counters c;
  c.answers = answers_.load();
  c.challenges = challenges_.load();
  c.limited = limited_.load();
  c.malformed = malformed_.load();
  return c;
}

}  // namespace orv::server
