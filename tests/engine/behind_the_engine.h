// Runs SQL on a test database behind the engine's back, as a damaged copy
// or a file written by an earlier release would be: a SQLite file directly,
// a PostgreSQL database as another client.
#pragma once

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "geodb/location_secrets.h"
#include "tests/support/backend.h"

namespace engine_test {

inline void RunBehindTheEngine(const std::string& location, const std::string& sql) {
  if (geodb::IsConnectionString(location)) {
    qm_test::RunSql(location, sql);
    return;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace engine_test
