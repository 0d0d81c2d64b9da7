// SQL on a GeoPackage that GDAL holds open: texts and names quoted by
// SQLite's own printf, and prepared statements on GDAL's own connection
// (inside the transaction GDAL has open), for the writes that go past
// GDAL's layers.
#pragma once

#include <sqlite3.h>

#include <string>

#include <gdal_priv.h>

namespace gdalio {

// A text as an SQL literal (%Q); a name as an SQL identifier ("%w").
std::string SqlText(const std::string& text);
std::string SqlName(const std::string& name);

// GDAL's SQLite connection to the GeoPackage; fails, prefixed by where,
// when the dataset offers none.
sqlite3* SqliteHandle(GDALDataset& dataset, const std::string& where);

// A prepared statement, finalized at the end of its scope. Failures are
// TransferErrors prefixed by where, with SQLite's reason.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const std::string& sql, std::string where);
  ~SqliteStatement() { sqlite3_finalize(statement_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  sqlite3_stmt* operator*() const { return statement_; }
  // Steps once; answers whether a row came.
  bool Step();
  // Steps to the end and resets, for the next bindings.
  void Run();
  [[noreturn]] void Fail() const;

 private:
  sqlite3* db_;
  std::string where_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace gdalio
