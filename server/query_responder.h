// The server's side of the query: decides, for one datagram that came to the
// game port, whether it gets an answer and which. It must never make the
// server a weapon against a third party whose address a datagram forged:
//   - an asker that has not proved its address gets only a challenge, which
//     is no larger than its request; the answer with names goes only to a
//     request that returns a token issued for its own address and port;
//   - answers of either kind are limited per IPv4 address and in total;
//   - anything that is not exactly a well-formed request gets nothing.
// Tokens are a keyed hash of the address and the time period (no table to
// fill): a token stays good for one to two kTokenPeriodMs.
//
// Threading: a QueryResponder is used by one thread at a time (the
// transport's service thread); counters() may be read from any thread.
// Time: `now` is passed in, in milliseconds on a monotonic clock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "net/rate_limit.h"
#include "net/transport.h"
#include "protocol/query_codec.h"

namespace orv::server {

constexpr net::Millis kTokenPeriodMs = 30000;
using query::kQueryBurstPerAddress;
using query::kQueriesPerSecondPerAddress;
constexpr int kQueryBurstTotal = 400;           // answers to everyone at once...
constexpr int kQueriesPerSecondTotal = 200;     // ...then this many a second
constexpr std::size_t kMaxTrackedAddresses = 4096;  // askers whose limit is remembered

using QueryKey = std::array<std::uint8_t, 16>;

// A keyed 64-bit hash (SipHash-2-4) of `data`; exposed for its test vectors.
std::uint64_t SipHash24(const QueryKey& key, const std::uint8_t* data, std::size_t length);

struct QueryLimits {
  int burstPerAddress = kQueryBurstPerAddress;
  int perSecondPerAddress = kQueriesPerSecondPerAddress;
  int burstTotal = kQueryBurstTotal;
  int perSecondTotal = kQueriesPerSecondTotal;
};

class QueryResponder {
 public:
  // What the answer is made of, asked only when an answer is due.
  using InfoSource = std::function<query::Info()>;

  struct Counters {
    std::int64_t answers = 0;     // answers with the server's details
    std::int64_t challenges = 0;  // challenges sent
    std::int64_t limited = 0;     // requests left unanswered by a rate limit
    std::int64_t malformed = 0;   // datagrams that were not a well-formed request
  };

  // `key` must be secret and unpredictable (see RandomQueryKey).
  QueryResponder(const QueryKey& key, InfoSource info, QueryLimits limits = {});

  // The reply to one datagram from `from` at `now`: empty (no reply), a
  // challenge, or an answer.
  std::vector<std::uint8_t> Reply(const net::Address& from, const std::uint8_t* data, std::size_t length,
                                  net::Millis now);

  // The token a challenge at `now` gives `to` (never query::kNoToken).
  std::uint32_t TokenFor(const net::Address& to, net::Millis now) const;

  Counters counters() const;

 private:
  struct Asker {
    net::TokenBucket bucket;
    net::Millis lastSeen = 0;
  };

  bool Proven(std::uint32_t token, const net::Address& from, net::Millis now) const;
  std::uint32_t TokenOf(const net::Address& address, std::int64_t period) const;
  bool Admit(const net::Address& from, net::Millis now);
  void ForgetIdle(net::Millis now);

  QueryKey key_;
  InfoSource info_;
  QueryLimits limits_;
  net::TokenBucket total_;
  std::unordered_map<std::uint32_t, Asker> askers_;
  std::atomic<std::int64_t> answers_{0};
  std::atomic<std::int64_t> challenges_{0};
  std::atomic<std::int64_t> limited_{0};
  std::atomic<std::int64_t> malformed_{0};
};

// 16 bytes from the system's random source.
QueryKey RandomQueryKey();

}  // namespace orv::server
