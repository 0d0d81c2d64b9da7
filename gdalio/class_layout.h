// How a class's rows map to a GDAL layer's features, shared by the export,
// the working copy's checkout and its checkin: the object ID, the
// attributes in the class's field order and the shape; and a row's values
// in that layout, read from either side, with a digest that is equal
// exactly when the values are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ogrsf_frmts.h>

#include "gdalio/ogr_mapping.h"
#include "quillmark/platform/geodatabase.h"

namespace gdalio {

struct ClassLayout {
  std::string oid_field;
  std::int32_t shape_index = -1;  // the shape field's index in the class; -1 for a table
  bool has_z = false;             // whether the class's shapes carry Z and M values
  bool has_m = false;
  struct Attribute {
    std::int32_t index;  // in the class
    std::string name;
    FieldKind kind;
  };
  std::vector<Attribute> attributes;
};

// Fails naming the class and field when a field is of a type no layer holds.
ClassLayout LayoutOf(const std::string& class_name, quillmark::platform::Table& table);

// A row's values in layout order: the attributes, then the shape when the
// class has one (null for no shape).
using LayoutValues = std::vector<quillmark::platform::Value>;
LayoutValues ValuesOfRow(const ClassLayout& layout, quillmark::platform::Row& row);

// The same from a feature whose attribute i is the layer's field
// field_indexes[i]; fails (TransferError, prefixed by where) on a value the
// class cannot hold: a time finer than a millisecond, a geometry of another
// type or with other Z and M values than the class's.
LayoutValues ValuesOfFeature(const ClassLayout& layout, const std::vector<int>& field_indexes,
                             OGRFeature& feature, quillmark::platform::GeometryType shape_type,
                             const std::string& where);

// A fixed-size digest of values in layout order: doubles by their bits,
// integers in a double field as doubles, shapes by their WKB.
std::string DigestOf(const ClassLayout& layout, const LayoutValues& values);

// Writes values into a feature whose attribute i is the layer's field
// field_indexes[i], and sets its geometry (in reference).
void SetFeatureValues(const ClassLayout& layout, const LayoutValues& values, const std::vector<int>& field_indexes,
                      OGRFeature& feature, const OGRSpatialReference* reference, const std::string& where);

// The layer's field indexes of the attributes when the layer's fields follow
// the layout from first_field on.
std::vector<int> ConsecutiveFields(const ClassLayout& layout, int first_field);

}  // namespace gdalio
