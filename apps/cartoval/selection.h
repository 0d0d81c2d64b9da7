// Choosing rows by their values, as cartoval reads it from the command line
// (CLASS:FIELD=VALUE), compared in the engine's own values: never SQL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quillmark/platform/geodatabase.h"

namespace geodb {
class Database;
}

namespace cartoval {

namespace platform = quillmark::platform;

// One condition: the field of the class holds the value (text as given; a
// number, a date, or "null" for a field of that type).
struct FieldCondition {
  std::string class_name, field, value;
};

// "CLASS:FIELD=VALUE"; fails naming the text when it is malformed. With a
// class_name given, "FIELD=VALUE" is taken for that class too.
FieldCondition ParseFieldCondition(const std::string& text, const std::string& class_name = {});

// The rows of table that meet every condition (all rows without one) handed
// to fn in ascending object-ID order, one at a time, until fn answers false;
// fails naming a field the class lacks or a value that does not fit its
// field.
void ForEachMatchingRow(const platform::Ptr<platform::Table>& table, const std::vector<FieldCondition>& conditions,
                        const std::function<bool(std::int32_t oid, platform::Row& row)>& fn);

// The object IDs, ascending, of the rows of table that meet every condition.
std::vector<std::int32_t> MatchingObjectIDs(const platform::Ptr<platform::Table>& table,
                                            const std::vector<FieldCondition>& conditions);

// A selection by area, as cartoval reads it (CLASS:WKT): the features of
// the class whose shapes share a point with the polygon.
struct AreaSelection {
  std::string class_name;
  platform::Ptr<platform::Geometry> area;
};
// Fails (a usage error) naming the text when it is malformed or its WKT is
// not a valid polygon.
AreaSelection ParseAreaSelection(const std::string& text);

// The object IDs, ascending, of the rows of table (the class of that name)
// whose shapes share a point with the area: the candidates the database's
// spatial index finds in the area's extent, each compared exactly. Fails
// naming a class that has no shapes.
std::vector<std::int32_t> ObjectIDsWithin(const platform::Ptr<platform::Table>& table, const AreaSelection& selection);

struct Context;

// The rows a file names: JSON lines {"class": C, "oid": N} (when its first
// line is such an object), or else any vector file GDAL opens whose layers
// are named after classes of the database and hold their object-ID field
// (an exported layer, or features saved from one), read through the GDAL
// plugin. Layers named after no class are left out with a warning on
// standard error. Fails (a usage error) naming the line that is not one,
// the layer without the field, the file GDAL cannot read, or a file that
// names no class at all.
std::vector<std::pair<std::string, std::int32_t>> ReadSelectionFile(const Context& context, geodb::Database& database,
                                                                    const std::string& path);

}  // namespace cartoval
