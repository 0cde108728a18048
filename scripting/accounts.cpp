#include "scripting/accounts.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "store/database.h"
#include "store/password.h"

namespace orv::scripting {
namespace {

// The folder under the data folder and the database name: DATA/server/accounts.sqlite3.
constexpr const char* kServerFolder = "/server";
constexpr const char* kDatabaseName = "accounts";

static_assert(kMaxPasswordBytes <= store::kMaxPasswordBytes, "the store must hash every password an account may have");

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS accounts ("
    "name TEXT PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL, created INTEGER NOT NULL)";

// What the player hears when the store itself failed; the reason (with the
// server's file path) is for the console only.
constexpr const char* kStoreFailed = "accounts are unavailable right now; try again later";

// Wipes the caller's password on every way out of a call.
class WipeOnReturn {
 public:
  explicit WipeOnReturn(std::string& secret) : secret_(secret) {}
  ~WipeOnReturn() { store::WipeSecret(secret_); }
  WipeOnReturn(const WipeOnReturn&) = delete;
  WipeOnReturn& operator=(const WipeOnReturn&) = delete;

 private:
  std::string& secret_;
};

bool AcceptableLength(const std::string& password) {
  return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes;
}

// Seconds since the Unix epoch: when an account was made, for people reading
// the file (the server's clock starts at each run).
std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

AccountAnswer Answer(AccountOutcome outcome, std::string message) { return AccountAnswer{outcome, std::move(message)}; }

AccountAnswer TooManyAttempts() { return Answer(AccountOutcome::kTooManyAttempts, "too many attempts; wait a minute"); }

AccountAnswer AlreadyRegistered() {
  return Answer(AccountOutcome::kAlreadyRegistered, "that name has an account; /login PASSWORD");
}

AccountAnswer NoName() {
  return Answer(AccountOutcome::kFailed, "choose a name first; an account belongs to the name you play under");
}

}  // namespace

FailedAttempts::FailedAttempts(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

bool FailedAttempts::Blocked(std::uint32_t host, std::int64_t nowMs, int limit) {
  Forget(host, nowMs);
  const auto found = byHost_.find(host);
  return found != byHost_.end() && found->second.size() >= static_cast<std::size_t>(limit);
}

void FailedAttempts::Fail(std::uint32_t host, std::int64_t nowMs) {
  Forget(host, nowMs);
  if (byHost_.find(host) == byHost_.end()) MakeRoom(nowMs);
  byHost_[host].push_back(nowMs);
}

// Drops `host`'s failures that left the window, and `host` itself when none remain.
void FailedAttempts::Forget(std::uint32_t host, std::int64_t nowMs) {
  const auto found = byHost_.find(host);
  if (found == byHost_.end()) return;
  auto& times = found->second;
  const auto kept = std::find_if(times.begin(), times.end(), [&](std::int64_t t) { return nowMs - t < kAttemptWindowMs; });
  times.erase(times.begin(), kept);
  if (times.empty()) byHost_.erase(found);
}

// Called before a new host is added to a full table: first forgets every host
// whose failures all left the window, then, if none did, the host whose last
// failure is oldest.
void FailedAttempts::MakeRoom(std::int64_t nowMs) {
  if (byHost_.size() < capacity_) return;
  for (auto it = byHost_.begin(); it != byHost_.end();) {
    it = nowMs - it->second.back() >= kAttemptWindowMs ? byHost_.erase(it) : std::next(it);
  }
  if (byHost_.size() < capacity_) return;
  const auto oldest = std::min_element(byHost_.begin(), byHost_.end(),
                                       [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
  byHost_.erase(oldest);
}

std::unique_ptr<Accounts> Accounts::Open(const std::string& dataFolder, std::string& error) {
  auto database = store::Database::Open(dataFolder + kServerFolder, kDatabaseName, error);
  if (database == nullptr) return nullptr;
  const store::Outcome created = database->Exec(kCreateTable);
  if (!created.ok()) {
    error = created.error;
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<Accounts>(new Accounts(std::move(database)));
}

Accounts::Accounts(std::unique_ptr<store::Database> database) : database_(std::move(database)) {}

Accounts::~Accounts() = default;

const std::string& Accounts::path() const { return database_->path(); }

AccountAnswer Accounts::Register(const std::string& name, std::string& password, std::uint32_t host,
                                 std::int64_t nowMs) {
  WipeOnReturn wipe(password);
  if (failures_.Blocked(host, nowMs, kLoginAttemptsPerMinute)) return TooManyAttempts();
  if (name.empty()) return NoName();
  std::optional<std::string> hash;
  if (!FindHash(name, hash)) return Answer(AccountOutcome::kFailed, kStoreFailed);
  if (hash) {
    failures_.Fail(host, nowMs);
    return AlreadyRegistered();
  }
  if (!AcceptableLength(password)) {
    failures_.Fail(host, nowMs);
    return Answer(AccountOutcome::kBadPassword, "a password needs " + std::to_string(kMinPasswordBytes) + " to " +
                                                    std::to_string(kMaxPasswordBytes) + " bytes");
  }
  return CreateAccount(name, password);
}

AccountAnswer Accounts::CreateAccount(const std::string& name, const std::string& password) {
  std::string error;
  const std::string hash = store::HashPassword(password, error);
  if (hash.empty()) return Failed("accounts: " + error, kStoreFailed);
  const store::Outcome inserted =
      database_->Exec("INSERT INTO accounts (name, hash, created) VALUES (?, ?, ?)", name, hash, UnixSeconds());
  if (!inserted.ok()) {
    // Another server sharing the data folder may have taken the name between
    // the look-up and the insert.
    std::optional<std::string> existing;
    if (FindHash(name, existing) && existing) {
      return AlreadyRegistered();
    }
    return Failed(inserted.error, kStoreFailed);
  }
  lastFailure_.clear();
  return Answer(AccountOutcome::kRegistered, "account " + name + " registered; you are logged in");
}

AccountAnswer Accounts::Login(const std::string& name, std::string& password, std::uint32_t host, std::int64_t nowMs) {
  WipeOnReturn wipe(password);
  if (failures_.Blocked(host, nowMs, kLoginAttemptsPerMinute)) return TooManyAttempts();
  if (name.empty()) return NoName();
  std::optional<std::string> hash;
  if (!FindHash(name, hash)) return Answer(AccountOutcome::kFailed, kStoreFailed);
  if (!hash) return Answer(AccountOutcome::kNoAccount, name + " has no account; /register PASSWORD");
  // No stored password can be this length, so the answer needs no hashing.
  const store::Verdict verdict =
      AcceptableLength(password) ? store::VerifyPassword(password, *hash) : store::Verdict::kMismatch;
  switch (verdict) {
    case store::Verdict::kMatch:
      lastFailure_.clear();
      // A success does not clear the address's failures: one known password
      // must not buy unlimited guesses at the other accounts.
      return Answer(AccountOutcome::kLoggedIn, "logged in as " + name);
    case store::Verdict::kMismatch:
      failures_.Fail(host, nowMs);
      return Answer(AccountOutcome::kWrongPassword, "wrong password");
    case store::Verdict::kMalformed:
      break;
  }
  return Failed("accounts: the stored hash of '" + name + "' in " + path() + " is not an Argon2id hash this server accepts",
                "the account's stored password is damaged; ask an admin to reset it");
}

bool Accounts::Exists(const std::string& name) {
  std::optional<std::string> hash;
  return !name.empty() && FindHash(name, hash) && hash.has_value();
}

bool Accounts::FindHash(const std::string& name, std::optional<std::string>& hash) {
  hash.reset();
  const store::RowsOutcome found = database_->Rows("SELECT hash FROM accounts WHERE name = ?", name);
  if (!found.ok()) {
    lastFailure_ = found.error;
    return false;
  }
  if (found.rows.empty()) return true;
  // A hash that is not text (a tampered row) becomes the empty text, which
  // no verifier accepts.
  const auto* text = std::get_if<std::string>(&found.rows.front().front());
  hash = text != nullptr ? *text : std::string();
  return true;
}

AccountAnswer Accounts::Failed(std::string detail, std::string forPlayer) {
  lastFailure_ = std::move(detail);
  return Answer(AccountOutcome::kFailed, std::move(forPlayer));
}

}  // namespace orv::scripting
