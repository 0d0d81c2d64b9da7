// The SQLite driver wrapper: one connection with its cache of prepared
// statements, the statements' bindings and results, and SQLite's failures as
// the engine's kinds of failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

// How long a statement waits for another connection's write lock.
inline constexpr int kSqliteBusyTimeoutMs = 15000;

// The failure of a SQLite call: busy, or the library's own message.
[[noreturn]] void ThrowSqliteResult(int rc, const std::string& message);

// The name SQLite is given for a path: always absolute, so it is a file of
// that name and never read as a URI ("file:...") or a special name. Names
// SQLite would not take for a file are refused.
std::string FileForSqlite(const std::string& path);

// Makes the new, empty database file, failing when anything is there: the
// file itself, or a journal SQLite would apply to it.
void CreateEmptySqliteFile(const std::string& path, const std::string& file);

// A cached prepared statement, reset and cleared for each use.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  ~SqliteStatement() { sqlite3_reset(stmt_); }
  SqliteStatement& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  // Every other integer type as a 64-bit one (not as a double).
  template <class T>
    requires std::is_integral_v<T>
  SqliteStatement& Bind(int i, T v) {
    return Bind(i, static_cast<std::int64_t>(v));
  }
  SqliteStatement& Bind(int i, double v) {
    Check(sqlite3_bind_double(stmt_, i, v));
    return *this;
  }
  SqliteStatement& Bind(int i, const std::string& v) {
    Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  SqliteStatement& BindBlob(int i, std::string_view v) {
    Check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  template <class Tag>
  SqliteStatement& Bind(int i, Id<Tag> id) {
    return Bind(i, id.value);
  }
  SqliteStatement& BindNull(int i) {
    Check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(rc);
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  double Real(int col) const { return sqlite3_column_double(stmt_, col); }
  StateId State(int col) const { return StateId(Int(col)); }
  Revision Rev(int col) const { return Revision(Int(col)); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // Valid until the next step.
  std::string_view Blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    return p ? std::string_view(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string_view();
  }
  std::string Text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(rc);
  }
  [[noreturn]] void Fail(int rc) { ThrowSqliteResult(rc, sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One connection to a database file.
class SqliteConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() { Close(); }

  // Opens file (the name FileForSqlite gave path) for reading and writing,
  // with plain result codes, no double-quoted strings and the busy timeout;
  // fails naming path.
  void Open(const std::string& path, const std::string& file);
  void Close();

  // The prepared statement of sql (a string that lives as long as the
  // connection), prepared once.
  SqliteStatement Prepare(const char* sql);
  // Runs sql, failing with SQLite's message.
  void Exec(const char* sql);
  // Runs sql and answers its result code, without failing.
  int ExecResult(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  std::string LastError() const { return sqlite3_errmsg(db_); }
  std::int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  void SetBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

  bool HasTable(const char* name);
  bool HasColumn(const char* table, const char* column);

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> cache_;
};

}  // namespace geodb
