// Import of GDAL/OGR vector data into a database: one class per layer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gdalio/progress.h"
#include "gdalio/transfer_error.h"

namespace geodb {
class Database;
}

namespace gdalio {

struct ImportOptions {
  // The layers to import, in this order; empty: every layer of the source.
  std::vector<std::string> layers;
  // The class name for the only layer imported; empty: the layer's name.
  std::string as_class;
  // The full name of the version whose rows receive the features, appended
  // in one edit session; empty: the root version.
  std::string version;
  ProgressFn progress;
};

// A source field whose name is not a valid field name and that was renamed.
struct RenamedField {
  std::string source_name;
  std::string field_name;
};

struct ImportedLayer {
  std::string layer;
  std::string class_name;
  bool created = false;  // a new class; otherwise appended to an existing one
  std::int64_t features = 0;
  std::vector<RenamedField> renamed;
  // Whether the rows have the features' IDs as their object IDs (a new
  // class whose features' IDs are unique, positive and 32-bit). When not,
  // and the layer's IDs are keys other tables may refer to (it has a
  // feature-ID column), why not, and the object ID each feature's row got.
  bool kept_feature_ids = false;
  std::string feature_ids_not_kept;
  std::vector<std::pair<std::int64_t, std::int32_t>> object_ids;  // (feature ID, object ID)
};

// Imports the layers of any vector source GDAL opens (a path or a GDAL
// connection string). A layer becomes a new class (a feature class of its
// geometry type, or a table) with its spatial reference recorded, or is
// appended to the class of that name when there is one. Field names that the
// database does not accept are made valid (letters, digits and underscores).
// Attributes map to integer, double, text and date; geometries keep their
// coordinates. A new class keeps the features' IDs as object IDs when they
// are valid ones. Every feature is read and checked before anything is written;
// then the new classes and the rows (in one edit session) are saved in one
// transaction: on any failure nothing is kept, not even the new classes, and
// a TransferError names the layer, feature and field.
std::vector<ImportedLayer> Import(geodb::Database& database, const std::string& source,
                                  const ImportOptions& options);

}  // namespace gdalio
