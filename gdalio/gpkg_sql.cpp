/*
 * Quotes texts and names for SQL and runs prepared statements on the connection GDAL holds; a
 * failing SQLite call leaves as a TransferError with the connection's own message.
 */
#include "gdalio/gpkg_sql.h"

#include "gdalio/transfer_error.h"

namespace gdalio {

namespace {

std::string SqlQuoted(const char* format, const std::string& text) {
  char* quoted = sqlite3_mprintf(format, text.c_str());
  std::string result(quoted);
  sqlite3_free(quoted);
  return result;
}

}  // namespace

// %Q adds the outer quotes itself, while %w only doubles inner ones, so the name's format supplies
// them: a"b becomes "a""b".
std::string SqlText(const std::string& text) { return SqlQuoted("%Q", text); }
std::string SqlName(const std::string& name) { return SqlQuoted("\"%w\"", name); }

sqlite3* SqliteHandle(GDALDataset& dataset, const std::string& where) {
  auto* db = static_cast<sqlite3*>(dataset.GetInternalHandle("SQLITE_HANDLE"));
  if (db == nullptr) throw TransferError(where + ": GDAL offers no SQLite connection to its GeoPackage");
  return db;
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql, std::string where)
    : db_(db), where_(std::move(where)) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail();
}

bool SqliteStatement::Step() {
  const int result = sqlite3_step(statement_);
  if (result != SQLITE_ROW && result != SQLITE_DONE) Fail();
  return result == SQLITE_ROW;
}

void SqliteStatement::Run() {
  while (Step()) {
  }
  // A statement must be reset before new values can be bound to it.
  sqlite3_reset(statement_);
}

void SqliteStatement::Fail() const { throw TransferError(where_ + " (" + sqlite3_errmsg(db_) + ")"); }

}  // namespace gdalio
