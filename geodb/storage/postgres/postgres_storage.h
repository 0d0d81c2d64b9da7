// The PostgreSQL backend: the schema "quillmark" in an existing database.
#pragma once

#include <memory>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Connects to the PostgreSQL database the connection string names (handed to
// libpq as it is, so ~/.pgpass and the PG* variables apply) and opens, or
// creates, the schema "quillmark" in it. Fails naming the location without
// its password when the server cannot be reached, when create finds the
// schema already there, or when open does not.
std::unique_ptr<Storage> OpenPostgresStorage(const std::string& location, bool create);

}  // namespace geodb
