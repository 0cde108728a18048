#include "store/database.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace orv::store {
namespace {

namespace fs = std::filesystem;

// A fresh data folder per test, removed afterwards.
class StoreTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place and creates the folder, so each test starts with its own
  // empty data folder and cannot see another test's files.
  void SetUp() override {
    char pattern[] = "/tmp/orv-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // This uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that
  // returns a value. Callers follow with their own ASSERT_NE, so a null result still stops the
  // test.
  std::unique_ptr<Database> OpenOk(const std::string& mode) {
    std::string error;
    auto db = Database::Open(folder_, mode, error);
    EXPECT_NE(db, nullptr) << error;
    return db;
  }

  std::string folder_;
};

// A failure must be one line naming the mode and the file, and say `what`.
void ExpectOneLine(const std::string& error, const std::string& mode, const std::string& path, const std::string& what) {
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // The mode is searched wrapped in single quotes, so a mode name that merely occurs inside the
  // path does not pass this check on its own.
  EXPECT_NE(error.find("'" + mode + "'"), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(what), std::string::npos) << error;
}

TEST_F(StoreTest, HostileTextIsStoredAsDataAndReadBackUnchanged) {
  auto db = OpenOk("race");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT)").ok());
  const std::vector<std::string> hostile = {
      "'; DROP TABLE names; --",
      "Robert'); DROP TABLE names;--",
      "\" OR 1=1 --",
      "' OR '1'='1",
      "x'); INSERT INTO names(name) VALUES ('injected'); --",
      "?", "?1", ":name", "@v", "$x",
      "/* */ ; ATTACH DATABASE '/tmp/evil' AS evil; --",
      std::string("nul\0inside", 10),
      "\x01\x02\x7f",
      "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
      std::string(100000, '\''),
  };
  // Each string is bound as a value, so put.ok() for every one shows that none of them ended the
  // statement or added another.
  for (const std::string& text : hostile) {
    const Outcome put = db->Exec("INSERT INTO names(name) VALUES (?)", text);
    ASSERT_TRUE(put.ok()) << put.error;
  }
  // INTEGER PRIMARY KEY ids grow with each insert here, so ORDER BY id gives the rows back in
  // insertion order and row i lines up with hostile[i].
  const RowsOutcome got = db->Rows("SELECT name FROM names ORDER BY id");
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_EQ(got.rows.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    ASSERT_EQ(got.rows[i].size(), 1u);
    // The NUL-bearing entry is 10 bytes and must come back as 10, which shows text is read by
    // length and not up to the first NUL.
    EXPECT_EQ(std::get<std::string>(got.rows[i][0]), hostile[i]) << i;
  }
  // A hostile value used in a WHERE matches itself only.
  const RowsOutcome one = db->Rows("SELECT count(*) FROM names WHERE name = ?", "' OR '1'='1");
  ASSERT_TRUE(one.ok()) << one.error;
  EXPECT_EQ(std::get<std::int64_t>(one.rows.at(0).at(0)), 1);
}

TEST_F(StoreTest, EveryValueKindRoundTrips) {
  auto db = OpenOk("kinds");
  ASSERT_NE(db, nullptr);
  // The columns have no declared type, so each value keeps its own storage class and reads back as
  // the same Value alternative.
  ASSERT_TRUE(db->Exec("CREATE TABLE v(a, b, c, d, e, f)").ok());
  const Blob blob = {0, 1, 0, 255};
  // INT64_MIN checks the bottom of the integer range, and Blob{} checks that an empty blob keeps
  // blob type.
  ASSERT_TRUE(db->Exec("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)", nullptr, INT64_MIN, 2.5, "t", blob, Blob{}).ok());
  const RowsOutcome got = db->Rows("SELECT a, b, c, d, e, f FROM v");
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_EQ(got.rows.size(), 1u);
  const Row& row = got.rows[0];
  EXPECT_TRUE(std::holds_alternative<std::monostate>(row[0]));
  EXPECT_EQ(std::get<std::int64_t>(row[1]), INT64_MIN);
  EXPECT_EQ(std::get<double>(row[2]), 2.5);
  EXPECT_EQ(std::get<std::string>(row[3]), "t");
  EXPECT_EQ(std::get<Blob>(row[4]), blob);
  EXPECT_EQ(std::get<Blob>(row[5]), Blob{}) << "an empty blob must not become NULL";
}

TEST_F(StoreTest, ColumnNamesAndChangedRowCounts) {
  auto db = OpenOk("counts");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t(name TEXT, score INTEGER)").ok());
  struct Case {
    std::string sql;
    std::int64_t changes;
  };
  // The counts trace as follows: three inserted; the update hits b and c (scores 2 and 3), so 2;
  // the SELECT gives 0 even though the update just changed 2; the delete removes 'a', so 1; CREATE
  // gives 0.
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES ('a', 1), ('b', 2), ('c', 3)", 3},
      {"UPDATE t SET score = score + 1 WHERE score >= 2", 2},
      {"SELECT * FROM t", 0},  // a reader changes nothing, whatever the writer before it did
      {"DELETE FROM t WHERE name = 'a'", 1},
      {"CREATE TABLE u(x)", 0},
  };
  for (const Case& c : cases) {
    const Outcome done = db->Exec(c.sql);
    ASSERT_TRUE(done.ok()) << done.error;
    EXPECT_EQ(done.changes, c.changes) << c.sql;
  }
  // After the cases, t holds b (3) and c (4). The columns are the alias "who", the plain "score",
  // and the expression named by its own text.
  const RowsOutcome got = db->Rows("SELECT name AS who, score, score * 2 FROM t ORDER BY name");
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.columns, (std::vector<std::string>{"who", "score", "score * 2"}));
  EXPECT_EQ(got.rows.size(), 2u);
  EXPECT_EQ(db->Rows("SELECT * FROM t WHERE 0").columns, (std::vector<std::string>{"name", "score"}))
      << "an empty result still names its columns";
}

TEST_F(StoreTest, MoreThanOneStatementIsRefusedAndNothingRuns) {
  auto db = OpenOk("multi");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(db->Exec("INSERT INTO t VALUES (1)").ok());
  // In each text, a second statement follows the first behind a comment, with no space, or after a
  // newline; all must be refused before any part runs.
  for (const char* sql : {"SELECT 1; SELECT 2", "INSERT INTO t VALUES (2); DROP TABLE t",
                          "DELETE FROM t;DROP TABLE t;--", "SELECT 1; /* c */ DELETE FROM t",
                          "INSERT INTO t VALUES (3);\n CREATE TABLE u(y)"}) {
    const Outcome out = db->Exec(sql);
    ExpectOneLine(out.error, "multi", db->path(), "more than one SQL statement");
  }
  // Trailing semicolons, comments and whitespace after the single statement do not count as a
  // second statement, and neither does an extra empty ";".
  for (const char* sql : {"SELECT 1;", "SELECT 1; -- note", "SELECT 1 /* c */ ;  \n", "SELECT 1;;"}) {
    const Outcome out = db->Exec(sql);
    EXPECT_TRUE(out.ok()) << sql << ": " << out.error;
  }
  const RowsOutcome left = db->Rows("SELECT x FROM t");
  ASSERT_TRUE(left.ok()) << left.error;
  // Only the row holding 1 remains, so none of the refused INSERTs, DELETEs or DROPs took effect.
  ASSERT_EQ(left.rows.size(), 1u) << "a refused statement ran in part";
  EXPECT_EQ(std::get<std::int64_t>(left.rows[0][0]), 1);
}

TEST_F(StoreTest, BadStatementsAreOneLineEach) {
  auto db = OpenOk("bad");
  ASSERT_NE(db, nullptr);
  const struct {
    std::string sql;
    std::vector<Value> args;
    const char* what;
  } cases[] = {
      {"SELEC 1", {}, "bad statement"},
      {"SELECT * FROM missing", {}, "no such table"},
      {"", {}, "empty"},
      {"-- only a comment", {}, "empty"},
      {"SELECT ?", {}, "1 parameters but 0 values"},
      {"SELECT ?", {Value{std::int64_t{1}}, Value{std::int64_t{2}}}, "1 parameters but 2 values"},
      {"ATTACH DATABASE '" + folder_ + "/other.db' AS other", {}, "not allowed"},
      {"VACUUM INTO '" + folder_ + "/copy.db'", {}, "not allowed"},
      {"PRAGMA journal_mode=DELETE", {}, "not allowed"},
      {"PRAGMA main.synchronous=OFF", {}, "not allowed"},
  };
  // ExecValues lets the argument count differ from the statement's: "SELECT ?" has one parameter,
  // so zero or two values fail with both counts named. ATTACH and VACUUM INTO aim inside folder_
  // so their files can be looked for afterwards.
  for (const auto& c : cases) {
    const Outcome out = db->ExecValues(c.sql, c.args);
    ExpectOneLine(out.error, "bad", db->path(), c.what);
  }
  // Neither target file exists, so the refusal came before SQLite could create anything.
  EXPECT_FALSE(fs::exists(folder_ + "/other.db"));
  EXPECT_FALSE(fs::exists(folder_ + "/copy.db"));
  // Reading a guarded pragma is fine; the journal is still WAL.
  const RowsOutcome mode = db->Rows("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok()) << mode.error;
  EXPECT_EQ(std::get<std::string>(mode.rows.at(0).at(0)), "wal");
}

TEST_F(StoreTest, ModeNamesThatCouldNameAnotherFileAreRefused) {
  // The names cover empty, dot paths, both slash kinds, an absolute path, a dot, a space, a
  // newline, an embedded NUL, non-ASCII bytes, a tilde, and one byte past kMaxModeNameBytes.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
        std::string("a\\b"), std::string("/etc/passwd"), std::string("a.b"), std::string("a b"),
        std::string("a\nb"), std::string("a\0b", 3), std::string("\xc3\xa9t\xc3\xa9"), std::string("~"),
        std::string(kMaxModeNameBytes + 1, 'a')}) {
    std::string error;
    // The folder passed is a subfolder that does not exist yet, so the check after the loop can
    // show that refusal happens before Open creates any folder.
    EXPECT_EQ(Database::Open(folder_ + "/data", name, error), nullptr) << name;
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(folder_ + "/data")) << "a refused name still created something";
  // Accepted names include '-', '_', digits, and exactly kMaxModeNameBytes bytes; each maps to
  // FOLDER/NAME.sqlite3.
  for (const std::string& name : {std::string("race"), std::string("free-roam_2"), std::string(kMaxModeNameBytes, 'Z')}) {
    auto db = OpenOk(name);
    ASSERT_NE(db, nullptr) << name;
    EXPECT_EQ(db->path(), folder_ + "/" + name + ".sqlite3");
  }
}

TEST_F(StoreTest, ALinkInPlaceOfTheDatabaseIsNotFollowed) {
  const std::string elsewhere = folder_ + "/elsewhere.db";
  // The link points at a file that does not exist. Open must fail rather than create that file
  // through the link.
  fs::create_symlink(elsewhere, DatabasePath(folder_, "race"));
  std::string error;
  EXPECT_EQ(Database::Open(folder_, "race", error), nullptr);
  ExpectOneLine(error, "race", DatabasePath(folder_, "race"), "cannot open");
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(StoreTest, RowsStopAtTheirCeiling) {
  auto db = OpenOk("rows");
  ASSERT_NE(db, nullptr);
  // The recursive CTE yields the numbers 1 to N, with N bound as the LIMIT parameter, so the test
  // sets the row count itself.
  const char* count = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT ?) SELECT x FROM c";
  const RowsOutcome most = db->Rows(count, kMaxRows);
  ASSERT_TRUE(most.ok()) << most.error;
  EXPECT_EQ(most.rows.size(), kMaxRows);
  // One row past the ceiling fails the whole call: rows stays empty instead of being cut to
  // kMaxRows.
  const RowsOutcome past = db->Rows(count, kMaxRows + 1);
  ExpectOneLine(past.error, "rows", db->path(), "LIMIT");
  EXPECT_TRUE(past.rows.empty());
}

TEST_F(StoreTest, AFileThatIsNotADatabaseIsOneClearLine) {
  const std::string path = DatabasePath(folder_, "tag");
  // 8192 bytes of one letter carry no SQLite header, and Open must report this with "corrupt" in
  // one line.
  std::ofstream(path) << std::string(8192, 'G');
  std::string error;
  EXPECT_EQ(Database::Open(folder_, "tag", error), nullptr);
  ExpectOneLine(error, "tag", path, "corrupt");
}

TEST_F(StoreTest, ACorruptPageIsOneClearLineAndTheFileIsKept) {
  const std::string path = DatabasePath(folder_, "tag");
  {
    auto db = OpenOk("tag");
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Exec("CREATE TABLE s(name TEXT, score INTEGER)").ok());
    // 400 rows of about 200 bytes each fill more than 16 blocks of 4096 bytes, which the size
    // check then confirms, so the overwrite lands inside the file.
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(db->Exec("INSERT INTO s VALUES (?, ?)", std::string(200, 'p'), i).ok());
  }  // closing checkpoints the log into the file
  ASSERT_GT(fs::file_size(path), 16u * 4096u);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Bytes 12288 to 45055 are overwritten, while the first 12288 bytes, including the file
    // header, stay untouched. Open therefore still succeeds, and the damage shows up only when the
    // table is read.
    file.seekp(3 * 4096);
    const std::string garbage(8 * 4096, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  auto db = OpenOk("tag");
  ASSERT_NE(db, nullptr);
  const RowsOutcome got = db->Rows("SELECT sum(score) FROM s");
  ExpectOneLine(got.error, "tag", path, "corrupt");
  // The damaged file is reported but not deleted or replaced.
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(StoreTest, ALockedDatabaseIsOneClearLine) {
  auto db = OpenOk("race");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE times(name TEXT, ms INTEGER)").ok());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db->path().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock, and the lock stays held because no COMMIT follows until
  // later.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO times VALUES ('holder', 1)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // This insert waits out the busy timeout while the other connection holds the write lock, then
  // fails with "locked".
  const Outcome blocked = db->Exec("INSERT INTO times VALUES (?, ?)", "alice", 42);
  ExpectOneLine(blocked.error, "race", db->path(), "locked");
  // Readers still see the last commit while a writer holds the lock.
  EXPECT_TRUE(db->Rows("SELECT * FROM times").ok());
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Once COMMIT and close release the lock, the same insert succeeds, so the earlier failure left
  // the Database usable.
  EXPECT_TRUE(db->Exec("INSERT INTO times VALUES (?, ?)", "alice", 42).ok());
}

TEST_F(StoreTest, AFullDatabaseIsOneClearLineAndKeepsEarlierRows) {
  auto db = OpenOk("full");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE b(data BLOB)").ok());
  ASSERT_TRUE(db->Exec("INSERT INTO b VALUES (?)", Blob(100, 1)).ok());
  // The page-count ceiling gives the same SQLITE_FULL a full disk does.
  ASSERT_TRUE(db->Rows("PRAGMA max_page_count = 8").ok());
  Outcome out;
  // Each 4096-byte blob needs more than one page, so the eight-page cap is hit within a few
  // inserts. The loop stops at the first failure, and the 64 tries bound it; out starts ok because
  // its error is empty.
  for (int i = 0; i < 64 && out.ok(); ++i) out = db->Exec("INSERT INTO b VALUES (?)", Blob(4096, 2));
  ExpectOneLine(out.error, "full", db->path(), "disk full");
  const RowsOutcome first = db->Rows("SELECT data FROM b LIMIT 1");
  ASSERT_TRUE(first.ok()) << first.error;
  // The row inserted before the cap was set survives the failed inserts.
  EXPECT_EQ(std::get<Blob>(first.rows.at(0).at(0)), Blob(100, 1));
}

// Reads one committed id from the child; false at its end (killed) or after
// the guard runs out.
bool ReadCommitted(int fd, std::int64_t& id) {
  constexpr int kGuardMs = 10000;
  std::size_t have = 0;
  // The id is assembled byte by byte because a pipe read may return fewer bytes than asked.
  char* out = reinterpret_cast<char*>(&id);
  while (have < sizeof id) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kGuardMs) <= 0) return false;
    const ssize_t got = read(fd, out + have, sizeof id - have);
    // read returns 0 at end of file. This happens once the child is dead and the parent has closed
    // its copy of the write end.
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

TEST_F(StoreTest, KilledWriterLosesNoCommittedRow) {
  {
    auto db = OpenOk("crash");
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, pad TEXT)").ok());
  }
  constexpr int kRounds = 12;
  constexpr int kMostCommitsBeforeKill = 40;
  // Seeding from random_device makes the kill points differ from run to run.
  std::mt19937 random(std::random_device{}());
  std::set<std::int64_t> committed;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child opens its own Database on the file and exits with code 2, 3 or 4 at its first
    // failure, so the parent's reads hit end of file.
    if (child == 0) {
      close(fds[0]);
      std::string error;
      auto db = Database::Open(folder_, "crash", error);
      if (db == nullptr) _exit(2);
      for (std::int64_t i = 0;; ++i) {
        // round * 1000000 keeps ids from different rounds apart, as long as a round commits fewer
        // than a million rows.
        const std::int64_t id = round * 1000000 + i;
        if (!db->Exec("INSERT INTO rows VALUES (?, ?)", id, std::string(300, 'r')).ok()) _exit(3);
        // An id is written to the pipe only after Exec has returned ok, so every id the parent
        // reads was committed.
        if (write(fds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(4);
      }
    }
    // Closing the parent's write end lets reads see end of file once the child dies.
    close(fds[1]);
    // Kill after a random number of reported commits: the child is by then
    // somewhere inside its next insert, or between two.
    const int killAfter = std::uniform_int_distribution<int>(1, kMostCommitsBeforeKill)(random);
    std::int64_t id = 0;
    for (int seen = 0; seen < killAfter; ++seen) {
      ASSERT_TRUE(ReadCommitted(fds[0], id)) << "round " << round;
      committed.insert(id);
    }
    kill(child, SIGKILL);
    // Commits that returned before the kill landed may still be in the pipe.
    while (ReadCommitted(fds[0], id)) committed.insert(id);
    int status = 0;
    // The wait status must show death by SIGKILL; a child that exited on its own through one of
    // its error codes fails this check.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
    close(fds[0]);

    auto db = OpenOk("crash");
    ASSERT_NE(db, nullptr) << "round " << round;
    const RowsOutcome check = db->Rows("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_EQ(std::get<std::string>(check.rows.at(0).at(0)), "ok");
    const RowsOutcome ids = db->Rows("SELECT id FROM rows");
    ASSERT_TRUE(ids.ok()) << ids.error;
    std::set<std::int64_t> stored;
    for (const Row& row : ids.rows) stored.insert(std::get<std::int64_t>(row.at(0)));
    // Every id reported in any round so far must be stored. Rows written but never reported may or
    // may not be present and are not checked.
    for (std::int64_t want : committed) ASSERT_EQ(stored.count(want), 1u) << "lost committed row " << want;
  }
}

}  // namespace
}  // namespace orv::store
