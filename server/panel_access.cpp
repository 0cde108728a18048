#include "server/panel_access.h"

#include <algorithm>

namespace orv::server {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr std::string_view kBearer = "Bearer ";

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  // Every byte of the longer one is visited whatever matches, so the time
  // tells nothing of where they differ.
  const std::size_t n = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

PanelAccess::PanelAccess(std::string lookToken, std::string adminToken)
    : look_(std::move(lookToken)), admin_(std::move(adminToken)) {}

int PanelAccess::Check(const std::string& peerIp, const std::string* authorization, PanelNeed need, net::Millis now) {
  if (LockedOut(peerIp, now)) return kHttpTooManyRequests;
  const bool anyToken = !look_.empty() || !admin_.empty();
  // Without any token configured there is nothing to check a header against.
  if (authorization == nullptr || !anyToken) {
    if (need == PanelNeed::kAct) return admin_.empty() ? kHttpForbidden : kHttpUnauthorized;
    if (look_.empty() && peerIp == kLoopback) return kHttpOk;
    return anyToken ? kHttpUnauthorized : kHttpForbidden;
  }
  const std::string_view header(*authorization);
  const std::string_view offered = header.substr(0, kBearer.size()) == kBearer ? header.substr(kBearer.size()) : "";
  // Both are compared whatever the first says, so the time does not tell which matched.
  const bool admin = !admin_.empty() && SameSecret(offered, admin_);
  const bool look = !look_.empty() && SameSecret(offered, look_);
  if (!admin && !look) {
    Fail(peerIp, now);
    return kHttpUnauthorized;
  }
  if (need == PanelNeed::kAct && !admin) return kHttpForbidden;
  return kHttpOk;
}

bool PanelAccess::LockedOut(const std::string& peerIp, net::Millis now) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = failures_.find(peerIp);
  if (found == failures_.end()) return false;
  const Failures& f = found->second;
  if (f.count >= kPanelFailuresAllowed && now - f.last < kPanelLockoutMs) return true;
  if (now - f.last >= kPanelLockoutMs) failures_.erase(found);
  return false;
}

void PanelAccess::Fail(const std::string& peerIp, net::Millis now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (failures_.size() >= kPanelMaxTrackedAddresses && failures_.count(peerIp) == 0) {
    // Forget what has run out; if nothing has, the table starts again rather
    // than grow without bound (a flood from many addresses gains a fresh count).
    for (auto it = failures_.begin(); it != failures_.end();) {
      it = now - it->second.last >= kPanelLockoutMs ? failures_.erase(it) : std::next(it);
    }
    if (failures_.size() >= kPanelMaxTrackedAddresses) failures_.clear();
  }
  Failures& f = failures_[peerIp];
  if (f.count == 0 || now - f.first >= kPanelFailureWindowMs) {
    f.count = 0;
    f.first = now;
  }
  ++f.count;
  f.last = now;
}

}  // namespace orv::server
