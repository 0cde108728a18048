// One SQLite database per game mode, in the server's data folder, reached only
// through parameterised statements: the text a player types is bound as a
// value and can never change what a statement does.
//
// Durability: WAL journal with synchronous=FULL, so a row whose Exec returned
// is kept when the server is killed (kill -9) or the machine loses power, and
// the file always opens again. Failures never throw or crash: each is one line
// naming the mode and the database file.
//
// Ownership: a Database owns its connection and closes it when destroyed.
// Threading: one thread at a time (the server's main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;

namespace orv::store {

// A column value as SQLite stores it: null, integer, real, text or blob.
using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Row = std::vector<Value>;

// What a statement gave: `error` is empty on success, else one line (no
// newline) naming the mode, the file and what went wrong.
struct Outcome {
  std::string error;
  std::int64_t changes = 0;  // rows the statement inserted, updated or deleted
  bool ok() const { return error.empty(); }
};
struct RowsOutcome {
  std::vector<Row> rows;
  std::vector<std::string> columns;  // the result's column names, as the statement named them
  std::string error;
  std::int64_t changes = 0;
  bool ok() const { return error.empty(); }
};

// The longest mode name accepted, in bytes.
constexpr std::size_t kMaxModeNameBytes = 64;
// The most rows Rows returns; past it the call fails (a script should LIMIT).
constexpr std::size_t kMaxRows = 100000;

// True when `name` is a plain mode name: 1..kMaxModeNameBytes of ASCII
// letters, digits, '-' and '_'. Nothing else can name a file, so no mode name
// reaches outside the data folder.
bool IsValidModeName(std::string_view name);

// The file a mode's database lives in: FOLDER/NAME.sqlite3.
std::string DatabasePath(const std::string& folder, const std::string& modeName);

// Converts a C++ value to a Value: integers to integer, floating point to
// real, strings to text, Blob to blob, nullptr to null.
template <class T>
Value ToValue(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
    return Value{};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value{static_cast<std::int64_t>(v ? 1 : 0)};
  } else if constexpr (std::is_integral_v<T>) {
    return Value{static_cast<std::int64_t>(v)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value{static_cast<double>(v)};
  } else if constexpr (std::is_same_v<T, Blob>) {
    return Value{v};
  } else {
    return Value{std::string(std::string_view(v))};
  }
}

class Database {
 public:
  // Opens (creating when absent) the database of mode `modeName` in `folder`
  // (created when absent). Null with `error` set to one line when the name is
  // not plain, the folder or file cannot be opened, the file is not a
  // database or is corrupt, or it is locked past the busy timeout.
  static std::unique_ptr<Database> Open(const std::string& folder, const std::string& modeName, std::string& error);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one SQL statement with `args` bound to its parameters (?, ?N, :name
  // in order), discarding any rows. Refused, with nothing run: more than one
  // statement in `sql`, an argument count unlike the statement's parameters,
  // ATTACH/DETACH (they name other files), VACUUM (it attaches another
  // database, INTO any path) and setting pragmas that would weaken
  // durability (journal_mode, synchronous, ...; reading them is fine).
  Outcome ExecValues(std::string_view sql, const std::vector<Value>& args);
  // The same, returning the rows (at most kMaxRows).
  RowsOutcome RowsValues(std::string_view sql, const std::vector<Value>& args);

  // Convenience forms: Exec("INSERT INTO t VALUES (?, ?)", name, 42).
  template <class... A>
  Outcome Exec(std::string_view sql, const A&... args) {
    return ExecValues(sql, std::vector<Value>{ToValue(args)...});
  }
  template <class... A>
  RowsOutcome Rows(std::string_view sql, const A&... args) {
    return RowsValues(sql, std::vector<Value>{ToValue(args)...});
  }

  const std::string& modeName() const { return modeName_; }
  const std::string& path() const { return path_; }

 private:
  Database(sqlite3* db, std::string modeName, std::string path);
  RowsOutcome Run(std::string_view sql, const std::vector<Value>& args, bool keepRows);
  std::string Failure(std::string_view what) const;

  sqlite3* db_;
  std::string modeName_;
  std::string path_;
};

}  // namespace orv::store
