/*
 * Tests the account store end to end through a fixture that opens Accounts in a temporary folder.
 * Every Register and Login call goes through withPassword, so each case also checks that the
 * password was zeroed in its own buffer and kept out of a one-line answer. A clock value `now`, in
 * milliseconds, is passed to each call, and tests move it to step through the per-address failure
 * window. rawDatabase opens a second connection to the same file so that tests can read the stored
 * hash, damage it or hold a lock. The last two tests drive FailedAttempts directly.
 */
#include "scripting/accounts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "scripting/test_folder.h"
#include "store/database.h"
#include "store/password.h"

namespace orv::scripting {
namespace {

// IPv4 addresses in network order: 10.0.0.1 and 10.0.0.2.
constexpr std::uint32_t kHostA = 0x0100000a;
constexpr std::uint32_t kHostB = 0x0200000a;

using Outcome = AccountOutcome;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open() {
    // Destroys any earlier Accounts before Open runs again, so SetUp and a simulated restart never
    // leave two objects on the same folder.
    accounts.reset();
    std::string error;
    accounts = Accounts::Open(folder.path().string(), error);
    ASSERT_NE(accounts, nullptr) << error;
    // A successful Open must also leave the error text untouched.
    EXPECT_TRUE(error.empty()) << error;
  }

  // Each call checks what every outcome must keep: the caller's password is
  // empty and the bytes it held are zeros (clearing keeps the buffer), and the
  // answer is one line that does not hold the password.
  AccountAnswer reg(const std::string& name, const std::string& text, std::uint32_t host = kHostA) {
    // The lambda captures by reference, so `now` is read when the call runs; tests change it
    // between calls to move through time.
    return withPassword(text, [&](std::string& pw) { return accounts->Register(name, pw, host, now); });
  }
  AccountAnswer login(const std::string& name, const std::string& text, std::uint32_t host = kHostA) {
    return withPassword(text, [&](std::string& pw) { return accounts->Login(name, pw, host, now); });
  }

  template <class Call>
  AccountAnswer withPassword(const std::string& text, Call call) {
    // A copy, so `text` survives for comparing after the call has wiped `password`.
    std::string password = text;
    // Taken before the call; the check that follows confirms the call kept this buffer, which is
    // what makes reading through `bytes` afterwards meaningful.
    const char* bytes = password.data();
    const AccountAnswer answer = call(password);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(password.data(), bytes) << "the buffer was replaced, so its old bytes cannot be checked";
    // Reads as many bytes as the password had; clearing keeps the capacity, so for "short" bytes 0
    // to 4 must all be zero.
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(bytes[i], '\0') << "byte " << i << " of " << text;
    // find("") matches at position 0, so an empty password would always look leaked; the check is
    // skipped for it.
    if (!text.empty()) {
      EXPECT_EQ(answer.message.find(text), std::string::npos) << answer.message;
    }
    EXPECT_FALSE(answer.message.empty());
    EXPECT_EQ(answer.message.find('\n'), std::string::npos) << answer.message;
    return answer;
  }

  // A second connection to the accounts' file, as another tool would have.
  std::unique_ptr<store::Database> rawDatabase() {
    std::string error;
    auto database = store::Database::Open((folder.path() / "server").string(), "accounts", error);
    EXPECT_NE(database, nullptr) << error;
    return database;
  }

  TestFolder folder;
  std::unique_ptr<Accounts> accounts;
  // Starts at 1000 ms; tests add 1000 per simulated second.
  std::int64_t now = 1000;
};

TEST_F(AccountsTest, RegisterThenLoginIgnoringCase) {
  EXPECT_FALSE(accounts->Exists("Alice"));
  // Before registration the name is unknown, which gives kNoAccount and not kWrongPassword.
  EXPECT_EQ(login("Alice", "tulip-garden").outcome, Outcome::kNoAccount);

  const AccountAnswer registered = reg("Alice", "tulip-garden");
  EXPECT_EQ(registered.outcome, Outcome::kRegistered) << registered.message;
  for (const char* spelling : {"Alice", "alice", "ALICE"}) {
    EXPECT_TRUE(accounts->Exists(spelling)) << spelling;
    EXPECT_EQ(login(spelling, "tulip-garden").outcome, Outcome::kLoggedIn) << spelling;
  }
  EXPECT_FALSE(accounts->Exists("Alic"));
  EXPECT_FALSE(accounts->Exists(""));

  for (const char* wrong : {"tulip-gardeN", "tulip-garde", "tulip-garden "}) {
    // Sent from kHostB so these counted failures do not block the later logins from kHostA.
    EXPECT_EQ(login("alice", wrong, kHostB).outcome, Outcome::kWrongPassword) << wrong;
  }
  // A differently cased duplicate is refused with a fixed message and, as the next login shows,
  // leaves the stored password unchanged.
  const AccountAnswer again = reg("aLiCe", "another-one");
  EXPECT_EQ(again.outcome, Outcome::kAlreadyRegistered);
  EXPECT_EQ(again.message, "that name has an account; /login PASSWORD");
  EXPECT_EQ(login("alice", "tulip-garden").outcome, Outcome::kLoggedIn) << "a second /register changed the password";
  // Only store failures fill lastFailure; every outcome above is an ordinary answer.
  EXPECT_TRUE(accounts->lastFailure().empty()) << accounts->lastFailure();
}

TEST_F(AccountsTest, PasswordLengthAndNameRules) {
  struct Case {
    std::string name;
    std::string password;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", Outcome::kBadPassword},
      {"five", std::string(kMinPasswordBytes - 1, 'p'), Outcome::kBadPassword},
      {"six", std::string(kMinPasswordBytes, 'p'), Outcome::kRegistered},
      {"longest", std::string(kMaxPasswordBytes, 'p'), Outcome::kRegistered},
      {"too-long", std::string(kMaxPasswordBytes + 1, 'p'), Outcome::kBadPassword},
      {"utf8", "\xc3\xa9t\xc3\xa9 \xe2\x98\x80", Outcome::kRegistered},  // 6 characters, 10 bytes
      {"", "good-password", Outcome::kFailed},
  };
  // kBadPassword counts as a failure (see the rate test), so reusing one host could turn a later
  // case into kTooManyAttempts.
  std::uint32_t host = 1;  // a fresh address per case: bad registrations count
  for (const Case& c : cases) {
    const AccountAnswer answer = reg(c.name, c.password, host++);
    EXPECT_EQ(answer.outcome, c.expected) << "'" << c.name << "': " << answer.message;
    if (c.expected == Outcome::kBadPassword) {
      // Length is counted in bytes, which is why the utf8 case with multibyte characters
      // registers.
      EXPECT_EQ(answer.message, "a password needs 6 to 64 bytes");
    }
    // Only a successful registration leaves an account; the empty name gives kFailed and no
    // account.
    EXPECT_EQ(accounts->Exists(c.name), c.expected == Outcome::kRegistered) << c.name;
  }
  EXPECT_EQ(login("utf8", "\xc3\xa9t\xc3\xa9 \xe2\x98\x80").outcome, Outcome::kLoggedIn);
  // No account holds a password of these lengths: wrong, not an error.
  EXPECT_EQ(login("six", "").outcome, Outcome::kWrongPassword);
  EXPECT_EQ(login("six", std::string(store::kMaxPasswordBytes + 1, 'p'), kHostB).outcome, Outcome::kWrongPassword);
  // An empty name at login is kFailed, not kNoAccount.
  EXPECT_EQ(login("", "pppppp").outcome, Outcome::kFailed);
}

TEST_F(AccountsTest, StoredHashIsArgon2idAndSurvivesReopen) {
  ASSERT_EQ(reg("Bob", "blue-harbour").outcome, Outcome::kRegistered);
  // Reads through the second connection, so the row is checked as stored, not as Accounts reports
  // it.
  const auto rows = rawDatabase()->Rows("SELECT name, hash, created FROM accounts");
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows.rows[0][0]), "Bob") << "the name's spelling is kept";
  const std::string& hash = std::get<std::string>(rows.rows[0][1]);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=", 0), 0u) << hash;
  EXPECT_EQ(hash.find("blue-harbour"), std::string::npos) << hash;
  // Verified with the store library alone, independent of Accounts.
  EXPECT_EQ(store::VerifyPassword("blue-harbour", hash), store::Verdict::kMatch);
  // `now` is 1000 here, so a value this large shows the created time does not come from the `now`
  // passed in.
  EXPECT_GT(std::get<std::int64_t>(rows.rows[0][2]), 1600000000) << "created is not Unix seconds";

  // Reopening from the same folder must find the account again.
  open();  // as after a restart of the server
  EXPECT_TRUE(accounts->Exists("bob"));
  EXPECT_EQ(login("bob", "blue-harbour").outcome, Outcome::kLoggedIn);
  EXPECT_EQ(reg("BOB", "other-secret").outcome, Outcome::kAlreadyRegistered);
}

TEST_F(AccountsTest, FailuresPerAddressAreLimitedForAMinute) {
  ASSERT_EQ(reg("Carol", "right-password").outcome, Outcome::kRegistered);
  // The counted failures come at first, first + 1000, first + 2000, first + 3000 and first + 4000.
  const std::int64_t first = now;
  // Each kind of counted failure, a second apart.
  EXPECT_EQ(login("carol", "wrong-password").outcome, Outcome::kWrongPassword);
  now += 1000;
  // A password too short for registration still counts as a failed guess at login.
  EXPECT_EQ(login("carol", "short").outcome, Outcome::kWrongPassword);
  now += 1000;
  EXPECT_EQ(reg("carol", "whatever-it-is").outcome, Outcome::kAlreadyRegistered);
  now += 1000;
  EXPECT_EQ(reg("Dave", "short").outcome, Outcome::kBadPassword);
  // Not counted: nothing was guessed.
  for (int i = 0; i < 2 * kLoginAttemptsPerMinute; ++i) {
    // Twice the limit of unknown-name logins, still not blocked, shows they are not counted.
    EXPECT_EQ(login("nobody", "some-password").outcome, Outcome::kNoAccount);
  }
  now += 1000;
  EXPECT_EQ(login("carol", "wrong-again").outcome, Outcome::kWrongPassword);

  // Refused even with the right password, and a new registration too.
  for (int i = 0; i < 3; ++i) {
    const AccountAnswer refused = login("carol", "right-password");
    EXPECT_EQ(refused.outcome, Outcome::kTooManyAttempts);
    EXPECT_EQ(refused.message, "too many attempts; wait a minute");
  }
  // A blocked address cannot register either, and no account is created.
  EXPECT_EQ(reg("Erin", "fine-password").outcome, Outcome::kTooManyAttempts);
  EXPECT_FALSE(accounts->Exists("Erin"));
  // Another address is not affected.
  EXPECT_EQ(login("carol", "right-password", kHostB).outcome, Outcome::kLoggedIn);

  // One millisecond before the oldest failure is a full window old, it still counts.
  now = first + kAttemptWindowMs - 1;
  EXPECT_EQ(login("carol", "right-password").outcome, Outcome::kTooManyAttempts);
  // The window is half open: a failure at t counts only while now < t + kAttemptWindowMs.
  now = first + kAttemptWindowMs;  // the oldest failure left the window: one attempt more
  // That one free attempt is used, which brings the count back to the limit.
  EXPECT_EQ(login("carol", "wrong-password").outcome, Outcome::kWrongPassword);
  EXPECT_EQ(login("carol", "right-password").outcome, Outcome::kTooManyAttempts);
  now = first + 4000 + kAttemptWindowMs;  // every failure left it
  EXPECT_EQ(login("carol", "right-password").outcome, Outcome::kLoggedIn);
}

TEST_F(AccountsTest, EveryOutcomeWipesThePassword) {
  // withPassword checks the wiping; this reaches every outcome once.
  std::set<Outcome> reached;
  auto note = [&](const AccountAnswer& answer) { reached.insert(answer.outcome); };
  // A long password, so the string's bytes live in a heap buffer and not inside the string object.
  note(reg("Frank", "frank-password-that-is-long-enough-to-live-on-the-heap"));
  note(login("Frank", "frank-password-that-is-long-enough-to-live-on-the-heap"));
  note(login("Nobody", "nobody-password"));
  note(reg("Frank", "frank-again"));
  // Too short, so kBadPassword.
  note(reg("Gina", "gina"));
  // An empty name gives kFailed.
  note(reg("", "no-name-password"));
  for (int i = 0; i < kLoginAttemptsPerMinute; ++i) note(login("Frank", "frank-wrong-" + std::to_string(i)));
  note(login("Frank", "frank-blocked"));
  // Registered, LoggedIn, NoAccount, AlreadyRegistered, BadPassword, Failed, WrongPassword and
  // TooManyAttempts.
  EXPECT_EQ(reached.size(), 8u) << "an outcome was not reached";
}

TEST_F(AccountsTest, DamagedStoredHashFailsWithoutCountingAgainstThePlayer) {
  ASSERT_EQ(reg("Hank", "hank-password").outcome, Outcome::kRegistered);
  std::string good;
  {
    const auto rows = rawDatabase()->Rows("SELECT hash FROM accounts");
    ASSERT_TRUE(rows.ok()) << rows.error;
    good = std::get<std::string>(rows.rows.at(0).at(0));
  }
  // The search starts past the "$argon2id$v=19$m" prefix, so it finds the '$' that ends the
  // parameters; the tail is the rest of the hash after them.
  const std::string tail = good.substr(good.find('$', 17));
  // Each value damages a different part: empty, plain text, another variant name (substr(9) drops
  // "$argon2id"), a spoiled ending, an oversized memory cost, an integer and a blob.
  const std::vector<store::Value> damaged = {
      store::Value{std::string()},
      store::Value{std::string("hank-password")},
      store::Value{"$argon2i" + good.substr(9)},
      store::Value{good.substr(0, good.size() - 4) + "!!!!"},
      store::Value{"$argon2id$v=19$m=4194304,t=2,p=1" + tail},  // 4 GiB to check
      store::Value{std::int64_t{5}},
      store::Value{store::Blob{0, 1, 2}},
  };
  auto raw = rawDatabase();
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    // Without a WHERE clause every row is updated; the table has only Hank's.
    const auto updated = raw->ExecValues("UPDATE accounts SET hash = ?", {damaged[i]});
    ASSERT_TRUE(updated.ok()) << updated.error;
    const AccountAnswer answer = login("hank", "hank-password");
    EXPECT_EQ(answer.outcome, Outcome::kFailed) << i;
    EXPECT_EQ(answer.message.find(folder.path().string()), std::string::npos) << "the server's path shown to a player";
    // The server-side text names the file and the account but never the password.
    EXPECT_NE(accounts->lastFailure().find(accounts->path()), std::string::npos) << accounts->lastFailure();
    EXPECT_NE(accounts->lastFailure().find("hank"), std::string::npos) << accounts->lastFailure();
    EXPECT_EQ(accounts->lastFailure().find("hank-password"), std::string::npos) << accounts->lastFailure();
  }
  // There are more damaged logins than the attempt limit, so if a kFailed answer were counted, the
  // final good login would be refused.
  ASSERT_GT(damaged.size(), static_cast<std::size_t>(kLoginAttemptsPerMinute));
  ASSERT_TRUE(raw->Exec("UPDATE accounts SET hash = ?", good).ok());
  EXPECT_EQ(login("hank", "hank-password").outcome, Outcome::kLoggedIn) << "a damaged row counted as a guess";
}

TEST_F(AccountsTest, LockedDatabaseFailsAndRecovers) {
  auto other = rawDatabase();
  // An exclusive transaction on the other connection keeps Accounts from writing until COMMIT.
  ASSERT_TRUE(other->Exec("BEGIN EXCLUSIVE").ok());
  const AccountAnswer locked = reg("Ivy", "ivy-password");
  EXPECT_EQ(locked.outcome, Outcome::kFailed);
  EXPECT_EQ(locked.message.find(folder.path().string()), std::string::npos) << locked.message;
  EXPECT_NE(accounts->lastFailure().find("locked"), std::string::npos) << accounts->lastFailure();
  EXPECT_NE(accounts->lastFailure().find(accounts->path()), std::string::npos) << accounts->lastFailure();
  EXPECT_EQ(accounts->lastFailure().find('\n'), std::string::npos);

  ASSERT_TRUE(other->Exec("COMMIT").ok());
  // From the same host, so a counted failure would show here.
  EXPECT_EQ(reg("Ivy", "ivy-password").outcome, Outcome::kRegistered) << "a store failure counted as a guess";
}

TEST_F(AccountsTest, FileThatIsNotADatabaseIsRefusedNamingIt) {
  // Accounts is released before its folder is deleted and replaced.
  accounts.reset();
  const auto file = folder.path() / "server" / "accounts.sqlite3";
  std::filesystem::remove_all(folder.path() / "server");
  // A file whose bytes are not a database at the path that Open uses.
  folder.write("server/accounts.sqlite3", std::string(4096, 'x') + "\nnot a database\n");
  std::string error;
  EXPECT_EQ(Accounts::Open(folder.path().string(), error), nullptr);
  // The error must name that exact file and stay on one line.
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(FailedAttempts, ForgetsExpiredHostsFirstThenTheOldest) {
  // Tracks at most 3 hosts.
  FailedAttempts attempts(3);
  attempts.Fail(1, 0);
  attempts.Fail(2, 100);
  attempts.Fail(3, 200);
  attempts.Fail(4, 300);  // full: no host expired, so host 1 (oldest) goes
  EXPECT_EQ(attempts.tracked(), 3u);
  // Blocked's third argument works as the limit here: one failure is enough to block host 2.
  EXPECT_FALSE(attempts.Blocked(1, 300, 1));
  EXPECT_TRUE(attempts.Blocked(2, 300, 1));

  // Host 2's failure at 100 is exactly a window old, so it has expired and is dropped before any
  // live host.
  attempts.Fail(5, 100 + kAttemptWindowMs);  // host 2 expired: it goes, host 3 stays
  EXPECT_EQ(attempts.tracked(), 3u);
  EXPECT_TRUE(attempts.Blocked(3, 100 + kAttemptWindowMs, 1));
  EXPECT_TRUE(attempts.Blocked(4, 100 + kAttemptWindowMs, 1));
  // At 200 + kAttemptWindowMs host 3 has expired; looking it up also removes it, as the next check
  // shows.
  EXPECT_FALSE(attempts.Blocked(3, 200 + kAttemptWindowMs, 1));
  EXPECT_EQ(attempts.tracked(), 2u) << "an expired host was looked up and kept";
}

TEST(FailedAttempts, ManyAddressesStayWithinTheCap) {
  FailedAttempts attempts;
  // Each host fails at a time equal to its number, so older hosts are always evicted first.
  for (std::uint32_t host = 0; host < 3 * kMaxTrackedAddresses; ++host) attempts.Fail(host, host);
  EXPECT_EQ(attempts.tracked(), kMaxTrackedAddresses);
  EXPECT_TRUE(attempts.Blocked(3 * kMaxTrackedAddresses - 1, 3 * kMaxTrackedAddresses, 1)) << "the newest was lost";
}

}  // namespace
}  // namespace orv::scripting
