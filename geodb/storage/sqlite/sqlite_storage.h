// The SQLite backend: one database file.
#pragma once

#include <memory>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Opens (create = false) or creates a SQLite database file. Fails with a
// description naming the location when it is missing, unreadable, or not an
// SQLite database.
std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path, bool create);

}  // namespace geodb
