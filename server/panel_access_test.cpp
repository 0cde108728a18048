// Who may look and who may act on the operators' panel.
#include "server/panel_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace orv::server;

// The two tokens differ, so a case can tell which one a header carried; kHere is the loopback
// address that PanelAccess lets look without a token when no look token is set, and kAway is any
// other address.
constexpr char kLook[] = "look-token-0123456789";
constexpr char kAdmin[] = "admin-token-0123456789";
constexpr char kHere[] = "127.0.0.1";
constexpr char kAway[] = "192.0.2.7";

// Each row gives the configured tokens (an empty string is not configured), the peer, the
// Authorization value or none, what the caller needs, and the status Check must return.
TEST(PanelAccess, DecidesByTokenPeerAndNeed) {
  struct Case {
    const char* what;
    const char* look;
    const char* admin;
    const char* peer;
    std::optional<std::string> header;
    PanelNeed need;
    int status;
  };
  const std::string bearerLook = std::string("Bearer ") + kLook;
  const std::string bearerAdmin = std::string("Bearer ") + kAdmin;
  const Case cases[] = {
      {"admin acts", kLook, kAdmin, kAway, bearerAdmin, PanelNeed::kAct, kHttpOk},
      {"admin looks", kLook, kAdmin, kAway, bearerAdmin, PanelNeed::kLook, kHttpOk},
      {"look token looks", kLook, kAdmin, kAway, bearerLook, PanelNeed::kLook, kHttpOk},
      {"look token cannot act", kLook, kAdmin, kAway, bearerLook, PanelNeed::kAct, kHttpForbidden},
      {"no header, acting", kLook, kAdmin, kHere, std::nullopt, PanelNeed::kAct, kHttpUnauthorized},
      {"no header, looking with a look token set", kLook, kAdmin, kHere, std::nullopt, PanelNeed::kLook,
       kHttpUnauthorized},
      {"wrong token", kLook, kAdmin, kHere, "Bearer nope", PanelNeed::kLook, kHttpUnauthorized},
      {"the token without Bearer", kLook, kAdmin, kHere, kAdmin, PanelNeed::kAct, kHttpUnauthorized},
      {"lower-case scheme", kLook, kAdmin, kHere, std::string("bearer ") + kAdmin, PanelNeed::kAct, kHttpUnauthorized},
      {"a prefix of the token", kLook, kAdmin, kHere, bearerAdmin.substr(0, bearerAdmin.size() - 1), PanelNeed::kAct,
       kHttpUnauthorized},
      {"the token and more", kLook, kAdmin, kHere, bearerAdmin + "x", PanelNeed::kAct, kHttpUnauthorized},
      {"the token with a NUL inside", kLook, kAdmin, kHere, bearerAdmin + std::string(1, '\0') + "x", PanelNeed::kAct,
       kHttpUnauthorized},
      {"an empty Bearer", "", kAdmin, kHere, "Bearer ", PanelNeed::kLook, kHttpUnauthorized},
      {"no tokens: looking here", "", "", kHere, std::nullopt, PanelNeed::kLook, kHttpOk},
      {"no tokens: a header is no use", "", "", kHere, "Bearer ", PanelNeed::kAct, kHttpForbidden},
      {"no tokens: looking from away", "", "", kAway, std::nullopt, PanelNeed::kLook, kHttpForbidden},
      {"no tokens: acting here", "", "", kHere, std::nullopt, PanelNeed::kAct, kHttpForbidden},
      {"no look token: looking here", "", kAdmin, kHere, std::nullopt, PanelNeed::kLook, kHttpOk},
      {"no look token: looking from away", "", kAdmin, kAway, std::nullopt, PanelNeed::kLook, kHttpUnauthorized},
      {"no admin token: nobody acts", kLook, "", kHere, bearerLook, PanelNeed::kAct, kHttpForbidden},
  };
  // A fresh PanelAccess per row keeps the failure counts of the wrong-token rows from adding up
  // into a lockout; every check is at time 1000.
  for (const Case& c : cases) {
    PanelAccess access(c.look, c.admin);
    // nullopt becomes a null pointer, which Check takes as an absent header.
    const std::string* header = c.header ? &*c.header : nullptr;
    EXPECT_EQ(access.Check(c.peer, header, c.need, 1000), c.status) << c.what;
  }
}

// Failed checks from one address shut it out for a while, even with the
// right token; another address is not affected.
TEST(PanelAccess, LimitsFailedChecksPerAddress) {
  PanelAccess access(kLook, kAdmin);
  const std::string wrong = "Bearer wrong";
  const std::string right = std::string("Bearer ") + kAdmin;
  const orv::net::Millis lastFailure = 1000;
  for (int i = 0; i < kPanelFailuresAllowed; ++i) {
    EXPECT_EQ(access.Check(kAway, &wrong, PanelNeed::kLook, lastFailure), kHttpUnauthorized) << i;
  }
  orv::net::Millis now = lastFailure;
  // Locked out even with the admin token, since the lockout is checked before any token; the
  // loopback peer has its own count and is let through.
  EXPECT_EQ(access.Check(kAway, &right, PanelNeed::kAct, now), kHttpTooManyRequests);
  EXPECT_EQ(access.Check(kHere, &right, PanelNeed::kAct, now), kHttpOk);
  // The lockout holds while now - last < kPanelLockoutMs: at 1000 + 59999 the gap is 59999, still
  // 429; one millisecond later the gap equals the limit, the entry is dropped and the right token
  // works.
  now += kPanelLockoutMs - 1;
  EXPECT_EQ(access.Check(kAway, &right, PanelNeed::kAct, now), kHttpTooManyRequests);
  now += 1;
  EXPECT_EQ(access.Check(kAway, &right, PanelNeed::kAct, now), kHttpOk);
  // Failures spread wider than the window never add up to a lockout.
  for (int i = 0; i < 3 * kPanelFailuresAllowed; ++i) {
    EXPECT_EQ(access.Check(kAway, &wrong, PanelNeed::kLook, now), kHttpUnauthorized) << i;
    // Steps of 60000 / 4 = 15000 ms put failures at 0, 15000, 30000 and 45000 after the first,
    // counts 1 to 4; the fifth, at 60000, reaches the window, so the count restarts at 1 and never
    // gets to 5.
    now += kPanelFailureWindowMs / (kPanelFailuresAllowed - 1);
  }
}

TEST(PanelAccess, SameSecretComparesEveryByte) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("ab", "abc"));
  // Equal but for a trailing NUL: padding the shorter with zeros makes every byte match, so only
  // the length flag tells them apart.
  EXPECT_FALSE(SameSecret(std::string("ab\0", 3), "ab"));
}

}  // namespace
