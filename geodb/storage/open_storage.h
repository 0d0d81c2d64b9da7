// The factory that picks a storage backend from a database location.
#pragma once

#include <memory>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

enum class Backend { kSqlite, kPostgres };

// The backend a location names: a "postgresql://" or "postgres://" URI, or a
// libpq key=value string (its first setting one of libpq's keywords, such as
// "host=db dbname=maps"), is PostgreSQL; anything else is an SQLite file path.
Backend BackendOf(const std::string& location);

// Opens (create = false) or creates the database at location with the
// backend the location names; fails naming the location (its password
// hidden) when that backend cannot open it.
std::unique_ptr<Storage> OpenStorage(const std::string& location, bool create);

}  // namespace geodb
