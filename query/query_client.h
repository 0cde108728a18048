// Asks a server for its query answer over UDP, as a server list would: sends
// a request, answers the challenge with its token, and asks again from the
// next player id while the server says more players did not fit.
//
// Threading: AskServer may be called from any thread; each call has its own
// socket. It blocks for at most about timeoutMs.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/query_codec.h"

namespace orv::query {

constexpr std::uint16_t kDefaultQueryPort = 7777;
constexpr int kDefaultQueryTimeoutMs = 3000;
constexpr int kRequestAttempts = 3;  // a lost request or reply is tried again this often
constexpr int kMostPages = 256;      // a server that never stops saying "more" is left

struct AskResult {
  bool ok = false;
  std::string error;  // !ok: why, in a few words
  Info info;          // ok: every page merged; `more` is false
  int roundTripMs = -1;  // ok: the first answer's round trip
};

// "HOST" or "HOST:PORT" into its parts; false when the port is not 1 to 65535.
bool SplitHostPort(const std::string& text, std::string* host, std::uint16_t* port);

AskResult AskServer(const std::string& host, std::uint16_t port, int timeoutMs = kDefaultQueryTimeoutMs);

}  // namespace orv::query
