/*
 * Turns a path into an absolute file name, creates the empty file exclusively, and runs SQL on it
 * through one connection. The name that FileForSqlite returns is what CreateEmptySqliteFile and
 * Open expect as file, while path serves their messages. Open comes before any statement; Prepare
 * then fills a cache that Close empties. Failures while preparing, stepping or executing go
 * through ThrowSqliteResult, which sorts them into kinds a caller can tell apart.
 */
#include "geodb/storage/sqlite/sqlite_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "geodb/failure.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The kind of a failed SQLite call's result code (extended codes are off).
FailureKind KindOfSqliteResult(int rc) {
  switch (rc) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return FailureKind::kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return FailureKind::kDamaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return FailureKind::kAccessRefused;
    default: return FailureKind::kOther;
  }
}

}  // namespace

void ThrowSqliteResult(int rc, const std::string& message) {
  const FailureKind kind = KindOfSqliteResult(rc);
  if (kind == FailureKind::kBusy)
    throw DatabaseError(kind, "The database is busy: another editor holds its write lock");
  throw DatabaseError(kind, "Database error: " + message);
}

std::string FileForSqlite(const std::string& path) {
  if (path.empty()) throw PlatformError("No database file was named: give the path of a file");
  if (path == ":memory:" || path.starts_with("file:"))
    throw PlatformError(path + " is not a file path (SQLite reads it as a URI or an in-memory database): "
                        "give the path of a file, such as ./" + path);
  return std::filesystem::absolute(path).lexically_normal().string();
}

void CreateEmptySqliteFile(const std::string& path, const std::string& file) {
  // A leftover log or journal could be applied to the new file as if it were its own. With lstat,
  // even a dangling symbolic link counts as present.
  for (const char* suffix : {"-wal", "-journal"}) {
    struct stat st{};
    if (::lstat((file + suffix).c_str(), &st) == 0)
      throw PlatformError("Cannot create a database at " + path + ": a file " + path + suffix + " is already there");
  }
  // O_EXCL makes the check and the creation one step, so of two processes creating the same file
  // only one succeeds.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) throw PlatformError("Cannot create a database at " + path + ": a file is already there");
    throw PlatformError("Cannot create a database at " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
}

void SqliteConnection::Open(const std::string& path, const std::string& file) {
  // Without SQLITE_OPEN_CREATE a missing file is an error. NOMUTEX leaves it to the callers not to
  // use the connection from two threads at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and must be closed, so the
    // text is copied first.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw PlatformError("Cannot open the database at " + path + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_busy_timeout(db_, kSqliteBusyTimeoutMs);
}

void SqliteConnection::Close() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

SqliteStatement SqliteConnection::Prepare(const char* sql) {
  // The key is the pointer, not the text, so a buffer refilled with other SQL would get the old
  // statement.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr); rc != SQLITE_OK)
      ThrowSqliteResult(rc, sqlite3_errmsg(db_));
    it = cache_.emplace(sql, stmt).first;
  }
  return SqliteStatement(db_, it->second);
}

void SqliteConnection::Exec(const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    ThrowSqliteResult(rc, message);
  }
}

bool SqliteConnection::HasColumn(const char* table, const char* column) {
  auto s = Prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  s.Bind(1, std::string(table)).Bind(2, std::string(column));
  return s.Step();
}

bool SqliteConnection::HasTable(const char* name) {
  auto s = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  s.Bind(1, std::string(name));
  return s.Step();
}

}  // namespace geodb
