// Who may use the operators' panel: the tokens of the configuration, given
// as "Authorization: Bearer TOKEN", and the peer's address. The look token
// or the admin token lets a caller look; only the admin token lets it act.
// With no look token configured, looking is for this machine (127.0.0.1)
// only; with no admin token configured, nobody acts. Failed token checks
// are counted per address: after kPanelFailuresAllowed within
// kPanelFailureWindowMs the address is answered 429 until
// kPanelLockoutMs after its last failure.
//
// Tokens are compared in constant time (for a given length of the offered
// token) and never written anywhere.
//
// Threading: Check may be called from any thread (a lock guards the counts).
// Time: milliseconds on any monotonic clock, passed in.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/rate_limit.h"

namespace orv::server {

constexpr int kPanelFailuresAllowed = 5;            // failed token checks from one address...
constexpr net::Millis kPanelFailureWindowMs = 60000;  // ...within this
constexpr net::Millis kPanelLockoutMs = 60000;        // then 429 for this long after the last one
constexpr std::size_t kPanelMaxTrackedAddresses = 4096;  // addresses with failures remembered at once

// HTTP statuses of the panel's answers.
constexpr int kHttpOk = 200;
constexpr int kHttpBadRequest = 400;
constexpr int kHttpUnauthorized = 401;
constexpr int kHttpForbidden = 403;
constexpr int kHttpNotFound = 404;
constexpr int kHttpMethodNotAllowed = 405;
constexpr int kHttpPayloadTooLarge = 413;
constexpr int kHttpTooManyRequests = 429;
constexpr int kHttpServiceUnavailable = 503;

enum class PanelNeed { kLook, kAct };

// True when a and b are equal; the time taken depends on the lengths only.
bool SameSecret(std::string_view a, std::string_view b);

class PanelAccess {
 public:
  // Empty tokens are not configured (see the header comment).
  PanelAccess(std::string lookToken, std::string adminToken);

  // kHttpOk when the caller may do what it needs, else the status to answer
  // with: 401 (no token or a wrong one), 403 (a right token that may not act,
  // acting with no admin token configured, looking without a token from
  // another machine), 429 (too many failures from peerIp). `authorization`
  // is the header's value, null when absent.
  int Check(const std::string& peerIp, const std::string* authorization, PanelNeed need, net::Millis now);

 private:
  struct Failures {
    int count = 0;
    net::Millis first = 0;
    net::Millis last = 0;
  };
  bool LockedOut(const std::string& peerIp, net::Millis now);
  void Fail(const std::string& peerIp, net::Millis now);

  const std::string look_;
  const std::string admin_;
  std::mutex mu_;
  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace orv::server
