// The rows that a vector file's layers name by object ID: a selection saved
// from an exported layer (in QGIS, or with GDAL's tools) read back as the
// rows it holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gdalio/transfer_error.h"

namespace gdalio {

// A class a layer may be named after, with its object-ID field.
struct SelectionClass {
  std::string name;
  std::string oid_field;
};

struct SelectedRows {
  // (class, object ID), layer by layer, each in its features' order.
  std::vector<std::pair<std::string, std::int32_t>> rows;
  // The layers named after none of the classes, left out.
  std::vector<std::string> other_layers;
};

// Reads any vector source GDAL opens: each layer named after one of classes
// gives the object IDs in its field of the class's object-ID field name (in
// any case), or, when it has no such field and its FID column has that
// name, its feature IDs. Fails with a TransferError naming the file when
// GDAL cannot open it, a layer without that field, or a feature whose value
// is no object ID (empty, or not a whole number from 1 to 2147483647).
SelectedRows ReadSelectedRows(const std::string& path, const std::vector<SelectionClass>& classes);

}  // namespace gdalio
