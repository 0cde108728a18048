// Player accounts: a name with a password, kept as an Argon2id encoded hash in
// DATA/server/accounts.sqlite3, shared by every game mode that uses accounts.
//
// Secrets: every call that takes a password wipes the caller's string before
// it returns, whatever the outcome; no answer, error or detail ever holds
// it, and this class logs nothing (the caller decides what reaches the
// console). Guessing is limited per address: past kLoginAttemptsPerMinute
// failures within a minute an attempt is refused before any hashing, so a
// flood of guesses costs the server no Argon2 work either.
//
// Failures never throw: a database that is locked, full or corrupt gives
// kFailed with a player-facing line, and lastFailure() the server's line.
// Threading: one thread at a time (the server's main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::store {
class Database;
}

namespace orv::scripting {

constexpr std::int64_t kNameHoldMs = 60000;  // a name with an account, unproven, is kept this long
constexpr int kLoginAttemptsPerMinute = 5;   // failed /login and /register per address

// The window failed attempts are counted in, in ms of the server's clock.
constexpr std::int64_t kAttemptWindowMs = 60000;
// The most addresses whose failures are remembered at once; past it the one
// whose last failure is oldest is forgotten, so a spray of addresses cannot
// grow the table without bound.
constexpr std::size_t kMaxTrackedAddresses = 4096;
// A password's length in bytes when registering. Logins with a password
// outside it are wrong passwords without any hashing (no account has one).
constexpr std::size_t kMinPasswordBytes = 6;
constexpr std::size_t kMaxPasswordBytes = 64;

enum class AccountOutcome {
  kRegistered,
  kLoggedIn,
  kWrongPassword,
  kNoAccount,
  kAlreadyRegistered,
  kTooManyAttempts,
  kBadPassword,
  kFailed
};
struct AccountAnswer {
  AccountOutcome outcome;
  std::string message;  // message: for the player, UTF-8
};

// Failed attempts per IPv4 address within a sliding kAttemptWindowMs, for at
// most `capacity` addresses. Times are the server's clock in ms.
class FailedAttempts {
 public:
  explicit FailedAttempts(std::size_t capacity = kMaxTrackedAddresses);

  // True when `host` already has `limit` failures in the window ending at
  // `nowMs`: the next attempt must be refused. A refused attempt is not a
  // failure itself, so the limit lifts a window after the oldest failure.
  bool Blocked(std::uint32_t host, std::int64_t nowMs, int limit);
  // Counts one failure of `host` at `nowMs`.
  void Fail(std::uint32_t host, std::int64_t nowMs);
  // How many addresses are remembered (at most the capacity).
  std::size_t tracked() const { return byHost_.size(); }

 private:
  void Forget(std::uint32_t host, std::int64_t nowMs);
  void MakeRoom(std::int64_t nowMs);

  std::size_t capacity_;
  // Each host's failure times, oldest first; never more than the limit
  // asked for plus one, because a blocked host records no more.
  std::unordered_map<std::uint32_t, std::vector<std::int64_t>> byHost_;
};

class Accounts {
 public:
  // Opens (creates) DATA/server/accounts.sqlite3. Null and `error` (one line) on failure.
  static std::unique_ptr<Accounts> Open(const std::string& dataFolder, std::string& error);

  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;
  ~Accounts();

  // Creates the account `name` (a named player's name, compared ignoring
  // ASCII case) with `password` (kMinPasswordBytes..kMaxPasswordBytes):
  // kRegistered, which also logs the player in. kAlreadyRegistered and
  // kBadPassword count as failures of `host`.
  // `password` is wiped before return whatever the outcome; `host` is the IPv4 address
  // (network order) the attempt came from; `nowMs` the server's clock.
  AccountAnswer Register(const std::string& name, std::string& password, std::uint32_t host, std::int64_t nowMs);
  // Checks `password` against the account `name`: kLoggedIn, kNoAccount (not
  // counted: nothing was guessed), kWrongPassword (counted), or kFailed when
  // the stored hash is damaged. Wipes `password` like Register.
  AccountAnswer Login(const std::string& name, std::string& password, std::uint32_t host, std::int64_t nowMs);
  // Whether `name` has an account; case-insensitive. False when the database
  // fails (lastFailure() says why): an unproven name then goes unheld, but
  // nobody can log in to it either.
  bool Exists(const std::string& name);

  // The server's one-line reason for the last kFailed answer or failed
  // Exists (names the database file; never a password); empty when none.
  const std::string& lastFailure() const { return lastFailure_; }
  // The database file the accounts are kept in.
  const std::string& path() const;

 private:
  explicit Accounts(std::unique_ptr<store::Database> database);

  // The stored hash of `name` in `hash` (unset when there is no account);
  // false on a database failure (lastFailure_ set).
  bool FindHash(const std::string& name, std::optional<std::string>& hash);
  AccountAnswer CreateAccount(const std::string& name, const std::string& password);
  AccountAnswer Failed(std::string detail, std::string forPlayer);

  std::unique_ptr<store::Database> database_;
  FailedAttempts failures_;
  std::string lastFailure_;
};

}  // namespace orv::scripting
