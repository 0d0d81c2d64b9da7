// A GeoPackage layer's spatial index built in one pass once its features are
// written. GDAL fills the index (an SQLite R*-tree) one insertion per feature,
// which costs most of the time of writing a large layer; this packs the
// tree instead (sort-tile-recursive: features sorted by x into vertical
// slices, each slice by y into full leaves, and so on up), and reads the
// features' boxes back in sorted order through SQLite, so memory stays flat.
// The index's table, triggers and extension record are GDAL's own.
#pragma once

#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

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

}  // namespace gdalio
