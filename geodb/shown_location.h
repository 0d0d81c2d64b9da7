// Locations (database files, GDAL sources, PostgreSQL connection strings):
// which kind a location is, and how it may appear in messages.
#pragma once

#include <string>

namespace geodb {

// The location with every secret replaced by "***": the password of a URI's
// user part (whatever characters it holds), "password" and "sslpassword" in
// a URI's query (also percent-encoded), and those settings of key=value
// connection strings (quoted with escapes or not, also right after a prefix
// such as "PG:"). Anything else is shown unchanged.
std::string ShownLocation(const std::string& location);

// Whether the location holds a secret that ShownLocation masks.
bool HoldsSecret(const std::string& location);

// Whether a database location is a PostgreSQL connection string (a
// postgres:// or postgresql:// URI, or libpq key=value settings) rather than
// the path of a database file: the storage factory's rule.
bool IsConnectionString(const std::string& location);

}  // namespace geodb
