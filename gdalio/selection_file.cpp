/*
 * Turns the features of a vector source into (class, object ID) pairs. ReadSelectedRows matches
 * layers to classes by exact name, ObjectIdOf takes a number from each feature, and the range
 * check follows before it is narrowed to 32 bits. The first bad value throws, so a caller gets the
 * whole selection or none; repeated IDs are kept.
 */
#include "gdalio/selection_file.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "gdalio/ogr_mapping.h"

namespace gdalio {

namespace {

// The object ID a feature names, or nothing when its value is none.
std::optional<std::int64_t> ObjectIdOf(OGRFeature& feature, int field, bool from_fid) {
  if (from_fid) return feature.GetFID();
  if (!feature.IsFieldSetAndNotNull(field)) return std::nullopt;
  switch (feature.GetFieldDefnRef(field)->GetType()) {
    case OFTInteger:
    case OFTInteger64:
      return feature.GetFieldAsInteger64(field);
    case OFTReal: {
      const double value = feature.GetFieldAsDouble(field);
      // A real must be whole: 12.0 gives 12, 12.5 gives nothing. NaN fails as it is unequal to
      // itself, and the bound keeps infinity and huge values from the cast, which is undefined
      // outside the 64-bit range.
      if (value != std::floor(value) || std::abs(value) > 1e18) return std::nullopt;
      return static_cast<std::int64_t>(value);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

SelectedRows ReadSelectedRows(const std::string& path, const std::vector<SelectionClass>& classes) {
  RegisterGdalDrivers();
  QuietGdal quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!dataset) throw TransferError("GDAL cannot open " + InQuotes(path) + " as vector data" + GdalErrorSuffix());
  SelectedRows selected;
  for (OGRLayer* layer : dataset->GetLayers()) {
    const std::string layer_name = layer->GetName();
    const auto named = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.name == layer_name; });
    if (named == classes.end()) {
      selected.other_layers.push_back(layer_name);
      continue;
    }
    const std::string where = "The layer " + InQuotes(layer_name) + " of " + InQuotes(path);
    const int field = layer->GetLayerDefn()->GetFieldIndex(named->oid_field.c_str());
    // OGR does not list the FID column among the fields, so it is compared by name, and only when
    // no ordinary field matches.
    const bool from_fid = field < 0 && EQUAL(layer->GetFIDColumn(), named->oid_field.c_str());
    if (field < 0 && !from_fid)
      throw TransferError(where + " has no field " + named->oid_field + " to name the rows of the class " + named->name);
    layer->ResetReading();
    for (auto& feature : *layer) {
      const auto oid = ObjectIdOf(*feature, field, from_fid);
      if (!oid || *oid < 1 || *oid > std::numeric_limits<std::int32_t>::max()) {
        // Stays empty for an unset or null field, which selects the "is empty" text below.
        const std::string shown = from_fid                                  ? std::to_string(feature->GetFID())
                                  : feature->IsFieldSetAndNotNull(field) ? feature->GetFieldAsString(field)
                                                                          : "";
        throw TransferError(where + ", feature " + std::to_string(feature->GetFID()) + ": " +
                            (shown.empty() ? "its " + named->oid_field + " is empty"
                                           : named->oid_field + " " + InQuotes(shown) + " is no object ID"));
      }
      selected.rows.emplace_back(named->name, static_cast<std::int32_t>(*oid));
    }
  }
  return selected;
}

}  // namespace gdalio
