#include "store/database.h"

#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <utility>

namespace orv::store {
namespace {

// How long a statement waits for another connection's lock before it fails.
// Short: statements run on the server's main thread, between two passes of
// its loop, and a longer wait would stall every relay behind it.
constexpr int kBusyTimeoutMs = 200;
// The longest text, blob or SQL statement accepted, in bytes.
constexpr int kMaxValueBytes = 16 * 1024 * 1024;
constexpr std::string_view kFileSuffix = ".sqlite3";

// Pragmas a statement may read but never set: each would undo a durability
// or integrity guarantee made when the database was opened.
constexpr const char* kGuardedPragmas[] = {"journal_mode",  "synchronous",          "locking_mode",
                                           "writable_schema", "temp_store_directory", "data_store_directory",
                                           "trusted_schema"};

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Control characters become spaces so that every failure stays one line.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

std::string Describe(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "database is locked by another connection (waited " + std::to_string(kBusyTimeoutMs) + " ms)";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "file is corrupt or not a database";
    case SQLITE_FULL:
      return "disk full (or the database's size limit reached)";
    case SQLITE_CANTOPEN:
      return "cannot open the file";
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return "no permission to write the file";
    case SQLITE_IOERR:
      return "I/O error";
    case SQLITE_TOOBIG:
      return "value or statement too big (limit " + std::to_string(kMaxValueBytes) + " bytes)";
    case SQLITE_AUTH:
      return "statement not allowed (it names another file or weakens durability)";
    case SQLITE_CONSTRAINT:
      return "constraint failed";
    default:
      return "statement failed";
  }
}

std::string Describe(int code, sqlite3* db) {
  return Describe(code) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

std::string Prefix(const std::string& modeName, const std::string& path) {
  return "store: mode '" + modeName + "' database " + path + ": ";
}

bool IsGuardedPragma(const char* name) {
  for (const char* guarded : kGuardedPragmas) {
    if (sqlite3_stricmp(name, guarded) == 0) return true;
  }
  return false;
}

int Authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && first != nullptr && second != nullptr && IsGuardedPragma(first)) return SQLITE_DENY;
  return SQLITE_OK;
}

// Runs one setting statement at open; `expected`, when given, is the first
// column of the first row it must return.
int Configure(sqlite3* db, const char* sql, const char* expected, std::string& got) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    got = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    rc = sqlite3_step(raw);
  }
  if (rc != SQLITE_DONE) return rc;
  if (expected != nullptr && sqlite3_stricmp(got.c_str(), expected) != 0) return SQLITE_ERROR;
  return SQLITE_OK;
}

// Sets the limits and the journal; returns the failure, empty when none.
std::string Prepare(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // ATTACH and VACUUM (which attaches) could name files outside the folder.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxValueBytes);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  std::string got;
  // Reading the header here is what finds a file that is not a database.
  int rc = Configure(db, "PRAGMA journal_mode=WAL", "wal", got);
  if (rc == SQLITE_ERROR && !got.empty()) return "cannot switch to the WAL journal (journal mode is " + got + ")";
  if (rc != SQLITE_OK) return Describe(rc, db);
  // WAL with NORMAL would already keep every commit across a killed process
  // (the log is in the kernel's cache when a commit returns); FULL syncs the
  // log on each commit so that a power loss keeps them too. Modes write
  // rarely (a finish, a round's end), so the sync costs little.
  rc = Configure(db, "PRAGMA synchronous=FULL", nullptr, got);
  if (rc != SQLITE_OK) return Describe(rc, db);
  rc = Configure(db, "SELECT count(*) FROM sqlite_schema", nullptr, got);
  if (rc != SQLITE_OK) return Describe(rc, db);
  sqlite3_set_authorizer(db, Authorize, nullptr);
  return "";
}

// True when anything but white space and comments follows the first
// statement (sqlite3_prepare_v2 stops after one and points at the rest).
bool HasMoreStatements(sqlite3* db, const char* rest, const char* end) {
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &raw, &next);
    Statement statement(raw);
    if (rc != SQLITE_OK || raw != nullptr) return true;
    if (next == nullptr || next <= rest) return false;
    rest = next;
  }
  return false;
}

int Bind(sqlite3_stmt* statement, int index, const Value& value) {
  if (std::holds_alternative<std::int64_t>(value)) {
    return sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value));
  }
  if (std::holds_alternative<double>(value)) return sqlite3_bind_double(statement, index, std::get<double>(value));
  if (const auto* text = std::get_if<std::string>(&value)) {
    return sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (const auto* blob = std::get_if<Blob>(&value)) {
    // An empty vector's data() may be null, which SQLite would bind as NULL.
    if (blob->empty()) return sqlite3_bind_zeroblob(statement, index, 0);
    return sqlite3_bind_blob64(statement, index, blob->data(), blob->size(), SQLITE_TRANSIENT);
  }
  return sqlite3_bind_null(statement, index);
}

Value Column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return Value{static_cast<std::int64_t>(sqlite3_column_int64(statement, index))};
    case SQLITE_FLOAT:
      return Value{sqlite3_column_double(statement, index)};
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const int bytes = sqlite3_column_bytes(statement, index);
      return Value{text != nullptr ? std::string(text, static_cast<std::size_t>(bytes)) : std::string()};
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
      const int bytes = sqlite3_column_bytes(statement, index);
      return Value{data != nullptr ? Blob(data, data + bytes) : Blob()};
    }
    default:
      return Value{};
  }
}

}  // namespace

bool IsValidModeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxModeNameBytes) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::string DatabasePath(const std::string& folder, const std::string& modeName) {
  return (std::filesystem::path(folder) / (modeName + std::string(kFileSuffix))).string();
}

std::unique_ptr<Database> Database::Open(const std::string& folder, const std::string& modeName, std::string& error) {
  if (!IsValidModeName(modeName)) {
    error = "store: mode name '" + OneLine(modeName) + "' refused: only letters, digits, '-' and '_', at most " +
            std::to_string(kMaxModeNameBytes) + " bytes";
    return nullptr;
  }
  const std::string path = DatabasePath(folder, modeName);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = OneLine(Prefix(modeName, path) + "cannot create the data folder: " + ec.message());
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::string failure = rc != SQLITE_OK ? Describe(rc, db) : Prepare(db);
  if (!failure.empty()) {
    sqlite3_close(db);
    error = OneLine(Prefix(modeName, path) + failure);
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<Database>(new Database(db, modeName, path));
}

Database::Database(sqlite3* db, std::string modeName, std::string path)
    : db_(db), modeName_(std::move(modeName)), path_(std::move(path)) {}

Database::~Database() { sqlite3_close(db_); }

std::string Database::Failure(std::string_view what) const { return OneLine(Prefix(modeName_, path_) + std::string(what)); }

Outcome Database::ExecValues(std::string_view sql, const std::vector<Value>& args) {
  RowsOutcome ran = Run(sql, args, false);
  return Outcome{std::move(ran.error), ran.changes};
}

RowsOutcome Database::RowsValues(std::string_view sql, const std::vector<Value>& args) { return Run(sql, args, true); }

RowsOutcome Database::Run(std::string_view sql, const std::vector<Value>& args, bool keepRows) {
  RowsOutcome out;
  if (sql.size() > static_cast<std::size_t>(kMaxValueBytes)) {
    out.error = Failure("statement too long (limit " + std::to_string(kMaxValueBytes) + " bytes)");
    return out;
  }
  sqlite3_stmt* raw = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &rest);
  Statement statement(raw);
  if (rc != SQLITE_OK) {
    const bool bad = (rc & 0xff) == SQLITE_ERROR;
    out.error = Failure(bad ? std::string("bad statement: ") + sqlite3_errmsg(db_) : Describe(rc, db_));
    return out;
  }
  if (raw == nullptr) {
    out.error = Failure("bad statement: it is empty");
    return out;
  }
  if (HasMoreStatements(db_, rest, sql.data() + sql.size())) {
    out.error = Failure("refused: more than one SQL statement (send them one at a time)");
    return out;
  }
  const int wanted = sqlite3_bind_parameter_count(raw);
  if (static_cast<std::size_t>(wanted) != args.size()) {
    out.error = Failure("statement has " + std::to_string(wanted) + " parameters but " + std::to_string(args.size()) +
                        " values were given");
    return out;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    rc = Bind(raw, static_cast<int>(i + 1), args[i]);
    if (rc != SQLITE_OK) {
      out.error = Failure("value " + std::to_string(i + 1) + ": " + Describe(rc, db_));
      return out;
    }
  }
  const std::int64_t changesBefore = sqlite3_total_changes64(db_);
  const int columns = sqlite3_column_count(raw);
  for (int c = 0; c < columns && keepRows; ++c) {
    const char* name = sqlite3_column_name(raw, c);
    out.columns.emplace_back(name != nullptr ? name : "");
  }
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    if (!keepRows) continue;
    if (out.rows.size() == kMaxRows) {
      out.rows.clear();
      out.error = Failure("more than " + std::to_string(kMaxRows) + " rows (use LIMIT)");
      return out;
    }
    Row row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(Column(raw, c));
    out.rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    out.rows.clear();
    out.error = Failure(Describe(rc, db_));
    return out;
  }
  // sqlite3_changes keeps the last writer's figure through readers and DDL; the running total does not.
  out.changes = sqlite3_total_changes64(db_) - changesBefore;
  return out;
}

}  // namespace orv::store
