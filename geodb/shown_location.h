// Locations (database files, GDAL sources, PostgreSQL connection strings) as
// they may appear in messages.
#pragma once

#include <string>

namespace geodb {

// The location with every password replaced by "***": "user:password@" of a
// URI, "password=" in a URI's query, and a "password=" setting of key=value
// connection strings (quoted or not, also right after a prefix such as
// "PG:"). Anything else is shown unchanged.
std::string ShownLocation(const std::string& location);

}  // namespace geodb
