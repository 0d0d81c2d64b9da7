// A GeoPackage layer's spatial index built in one pass once its features are
// written. GDAL fills the index (an SQLite R*-tree) one insertion per feature,
// which costs most of the time of writing a large layer; this packs the
// tree instead (sort-tile-recursive: features sorted by x into vertical
// slices, each slice by y into full leaves, and so on up), and reads the
// features' boxes back in sorted order through SQLite, so memory stays flat.
// The index's table, triggers and extension record are GDAL's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "gdalio/gpkg_sql.h"
#include "gdalio/progress.h"

namespace gdalio {

class PackedSpatialIndex {
 public:
  // Before the layer's first feature (the layer made with SPATIAL_INDEX=NO):
  // GDAL creates the index on the empty layer, and its triggers, which
  // would fill it one feature at a time, are set aside.
  PackedSpatialIndex(GDALDataset& dataset, OGRLayer& layer, const std::string& where);

  // After the layer's last feature: fills the index and puts the triggers
  // back, so later edits keep it current as GDAL's own would. Reports as
  // "indexing" the features placed, a slice of leaves at a time.
  void Build(const ProgressFn& progress);

 private:
  GDALDataset& dataset_;
  std::string table_, geometry_column_, fid_column_, index_table_, where_;
  std::vector<std::string> triggers_;  // their SQL, to create them again
};

// A layer's spatial index kept entry by entry where its triggers do not
// run (a checkin writes a working copy with every trigger of the file off):
// each feature's box put or removed as the feature is written or removed,
// as GDAL's triggers would (no entry for a feature without a geometry or
// with an empty one). Nothing to keep for a layer without an index.
class SpatialIndexEntries {
 public:
  SpatialIndexEntries(GDALDataset& dataset, OGRLayer& layer, const std::string& where);
  void Remove(std::int64_t fid);
  void Put(std::int64_t fid, const OGRGeometry* geometry);

 private:
  std::optional<SqliteStatement> remove_, put_;
};

}  // namespace gdalio
