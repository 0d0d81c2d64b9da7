// Export of a version's classes as GDAL/OGR vector layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdalio/progress.h"
#include "gdalio/transfer_error.h"

namespace geodb {
class Database;
}

namespace gdalio {

struct ExportOptions {
  // The classes to export, in this order; empty: every class, in class-ID order.
  std::vector<std::string> classes;
  // A GDAL vector driver's short name ("GPKG", "GeoJSON", ...); empty: the
  // one that writes files with the destination's extension, GeoPackage when
  // it has none.
  std::string format;
  ProgressFn progress;
};

struct ExportedClass {
  std::string class_name;
  std::int64_t features = 0;
  // What GDAL warned of while writing the class (a value the format had to
  // shorten, a geometry it holds only by exception), each once.
  std::vector<std::string> warnings;
};

// Writes the rows of a version's classes to a new destination, one layer per
// class with the class's spatial reference, its fields, and the object ID as
// an integer field of the object-ID field's name (and as the feature ID where
// the format keeps one). Fails when the destination exists; on any failure
// the partly written destination is removed and a TransferError names the
// class, object ID and field.
std::vector<ExportedClass> Export(geodb::Database& database, const std::string& version,
                                  const std::string& destination, const ExportOptions& options);

}  // namespace gdalio
