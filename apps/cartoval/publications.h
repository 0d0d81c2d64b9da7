// What is published of a version (publish_commands.cpp), as publish, status
// and classes show it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "geodb/database.h"

namespace cartoval {

// {version, schema, tables: [{class, table, srid}]}
nlohmann::json PublicationJson(const geodb::Publication& publication);
// The publication of the version; nothing when it is not published.
std::optional<geodb::Publication> PublicationOf(geodb::Database& database, const std::string& version);

}  // namespace cartoval
