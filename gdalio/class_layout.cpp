/*
 * Brings rows of a class and features of a GDAL layer to one common list of values, so that either
 * side can be written to the other or compared by digest. LayoutOf fixes the order once from the
 * class's fields and keeps the shape's index apart from the attributes. ValuesOfRow and
 * ValuesOfFeature fill a list in that order with the shape last, and DigestOf and SetFeatureValues
 * find the shape by that position alone. A list therefore has to be used with the layout it was
 * made from.
 */
#include "gdalio/class_layout.h"

#include <openssl/evp.h>

#include <cstring>

#include "gdalio/transfer_error.h"
#include "geodb/geometry.h"
#include "quillmark/platform/codes.h"

namespace gdalio {

namespace {

namespace platform = quillmark::platform;
using platform::Value;

bool HasShape(const ClassLayout& layout) { return layout.shape_index >= 0; }

// OgrFieldValue reports a value it cannot take through the callback, which puts the place and the
// field's name before the detail.
Value FieldValue(OGRFeature& feature, int i, FieldKind kind, const std::string& where) {
  return OgrFieldValue(feature, i, kind, [&](const std::string& detail) {
    throw TransferError(where + ", field " + feature.GetFieldDefnRef(i)->GetNameRef() + ": " + detail);
  });
}

void AppendBytes(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}

// Copies the number as it lies in memory, so the width of the type passed becomes part of the
// digest; callers cast sizes to 64 bits to fix it.
template <class Number>
void AppendNumber(std::string& out, Number number) {
  AppendBytes(out, &number, sizeof number);
}

}  // namespace

ClassLayout LayoutOf(const std::string& class_name, platform::Table& table) {
  ClassLayout layout;
  layout.oid_field = table.OIDFieldName();
  // A plain table is no FeatureClass and keeps has_z and has_m false.
  if (auto feature_class = dynamic_cast<platform::FeatureClass*>(&table)) {
    layout.has_z = feature_class->HasZ();
    layout.has_m = feature_class->HasM();
  }
  auto fields = table.Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    auto field = fields->Field(i);
    const std::int32_t type = field->Type();
    // The object ID is known by oid_field only, so it is in no list of values and no digest.
    if (type == platform::kFieldTypeOID) continue;
    if (type == platform::kFieldTypeGeometry) {
      layout.shape_index = i;
      continue;
    }
    auto kind = KindOfPlatformField(type);
    if (!kind)
      throw TransferError("Class " + class_name + ", field " + field->Name() + ": its type " + std::to_string(type) +
                          " cannot be written");
    // The index counts all the class's fields, the position in attributes only those kept: with
    // OBJECTID, SHAPE, NAME, the attribute NAME has index 2 and position 0.
    layout.attributes.push_back({i, field->Name(), *kind});
  }
  return layout;
}

LayoutValues ValuesOfRow(const ClassLayout& layout, platform::Row& row) {
  LayoutValues values;
  values.reserve(layout.attributes.size() + 1);
  for (const auto& attribute : layout.attributes) values.push_back(row.Value(attribute.index));
  // A table's list ends with its attributes; a feature class's is one longer, even when the shape
  // is null.
  if (HasShape(layout)) values.push_back(row.Value(layout.shape_index));
  return values;
}

LayoutValues ValuesOfFeature(const ClassLayout& layout, const std::vector<int>& field_indexes, OGRFeature& feature,
                             platform::GeometryType shape_type, const std::string& where) {
  LayoutValues values;
  values.reserve(layout.attributes.size() + 1);
  for (std::size_t i = 0; i < layout.attributes.size(); ++i)
    values.push_back(FieldValue(feature, field_indexes[i], layout.attributes[i].kind, where));
  if (!HasShape(layout)) return values;
  const OGRGeometry* geometry = feature.GetGeometryRef();
  // A missing and an empty geometry both become null, so neither differs from a row without a
  // shape.
  if (geometry == nullptr || geometry->IsEmpty()) {
    values.emplace_back();
    return values;
  }
  // The type is checked before Z and M, so a feature wrong in both is refused for its type.
  const auto type = GeometryTypeOfOgr(geometry->getGeometryType());
  if (!type || !platform::Takes(shape_type, *type))
    throw TransferError(where + ": a geometry of type " + geometry->getGeometryName() + " in a layer of " +
                        ShapesOf(shape_type));
  // Both ways count: a flat shape in a class with Z is refused just as one with Z in a flat class,
  // so no ordinate is dropped or made up.
  if ((geometry->Is3D() != 0) != layout.has_z || (geometry->IsMeasured() != 0) != layout.has_m)
    throw TransferError(where + ": " + OrdinatesMismatch(*geometry, layout.has_z, layout.has_m));
  // exportToWkb writes into memory the caller provides, so the buffer gets its full size first.
  std::string wkb(geometry->WkbSize(), '\0');
  geometry->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(wkb.data()), wkbVariantIso);
  try {
    values.emplace_back(geodb::GeometryFromWKB(wkb));
  } catch (const platform::PlatformError& e) {
    // The engine may still refuse a shape that OGR holds; the error gains the place and keeps its
    // kind.
    throw TransferError(where + ": " + e.Description(), geodb::KindOf(e));
  }
  return values;
}

std::string DigestOf(const ClassLayout& layout, const LayoutValues& values) {
  // Each value as a kind byte and its bytes; texts and shapes with their
  // length first, so no two lists of values share an encoding.
  std::string encoded;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& value = values[i];
    if (value.IsNull()) {
      // A bare 'n' keeps null apart from an empty text, which is 's' and a length of zero.
      encoded.push_back('n');
      continue;
    }
    const bool is_shape = i == layout.attributes.size();
    // kText only fills in for the shape, which has no attribute entry; the is_shape branch comes
    // before any use of it.
    const FieldKind kind = is_shape ? FieldKind::kText : layout.attributes[i].kind;
    if (is_shape) {
      const std::string wkb = value.AsGeometry()->WKB();
      encoded.push_back('g');
      AppendNumber(encoded, static_cast<std::uint64_t>(wkb.size()));
      encoded += wkb;
    } else if (kind == FieldKind::kDouble) {
      // The field's kind decides, not the value's type: an integer 5 in a double field encodes as
      // 5.0, like the same number read as a double.
      encoded.push_back('d');
      AppendNumber(encoded, value.AsDouble());
    } else if (value.IsInteger()) {
      encoded.push_back('i');
      AppendNumber(encoded, value.AsInteger());
    } else if (value.IsDate()) {
      // Whole seconds digest as before milliseconds were kept, so that a
      // working copy checked out then still compares.
      const platform::Date date = value.AsDate();
      // The kind byte tells whether milliseconds follow: 10 s gives 't' and 10, while 10 s and 250
      // ms gives 'u', 10 and 250.
      encoded.push_back(date.milliseconds == 0 ? 't' : 'u');
      AppendNumber(encoded, date.seconds);
      if (date.milliseconds != 0) AppendNumber(encoded, date.milliseconds);
    } else {
      const std::string& text = value.AsText();
      encoded.push_back('s');
      // Without lengths, the texts "as", "b" and the texts "a", "sb" would both encode as "sassb".
      AppendNumber(encoded, static_cast<std::uint64_t>(text.size()));
      encoded += text;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 fetched once: fetching it anew for every row cost as much as
  // hashing the row.
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // The static is set once per process, so a failed fetch makes every later call fail here too.
  if (sha256 == nullptr || EVP_Digest(encoded.data(), encoded.size(), digest, &size, sha256, nullptr) != 1)
    throw TransferError("Cannot compute a row's digest");
  // The raw 32 bytes, not hexadecimal text; zero bytes may occur among them.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::vector<int> ConsecutiveFields(const ClassLayout& layout, int first_field) {
  std::vector<int> indexes;
  // Three attributes with first_field 1 give 1, 2, 3, which leaves field 0 to the object ID.
  for (std::size_t i = 0; i < layout.attributes.size(); ++i) indexes.push_back(static_cast<int>(i) + first_field);
  return indexes;
}

void SetFeatureValues(const ClassLayout& layout, const LayoutValues& values, const std::vector<int>& field_indexes,
                      OGRFeature& feature, const OGRSpatialReference* reference, const std::string& where) {
  for (std::size_t i = 0; i < layout.attributes.size(); ++i) {
    const int index = field_indexes[i];
    const Value& value = values[i];
    if (value.IsNull()) {
      feature.SetFieldNull(index);
    } else if (value.IsInteger() && layout.attributes[i].kind != FieldKind::kDouble) {
      // An integer in a field of double kind skips this branch and is written as a double below,
      // matching how DigestOf encodes it.
      feature.SetField(index, static_cast<GIntBig>(value.AsInteger()));
    } else if (value.IsInteger() || value.IsDouble()) {
      feature.SetField(index, value.AsDouble());
    } else if (value.IsText()) {
      feature.SetField(index, value.AsText().c_str());
    } else if (value.IsDate()) {
      const OgrDateTime when = OgrFromDate(value.AsDate());
      feature.SetField(index, when.year, when.month, when.day, when.hour, when.minute, when.second, when.tz_flag);
    }
  }
  if (!HasShape(layout)) return;
  const Value& shape = values.back();
  if (!shape.IsGeometry()) {
    // Clears the geometry, so a feature used before keeps no old shape.
    feature.SetGeometryDirectly(nullptr);
    return;
  }
  const std::string wkb = shape.AsGeometry()->WKB();
  OGRGeometry* geometry = nullptr;
  if (OGRGeometryFactory::createFromWkb(wkb.data(), const_cast<OGRSpatialReference*>(reference), &geometry,
                                        wkb.size()) != OGRERR_NONE)
    throw TransferError(where + ": GDAL cannot read its shape" + GdalErrorSuffix());
  // The feature takes ownership of the geometry, so it must not be freed here.
  feature.SetGeometryDirectly(geometry);
}

}  // namespace gdalio
