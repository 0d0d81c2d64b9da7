/*
 * Translates between GDAL/OGR's vocabulary and the database's for field types, geometry types,
 * dates, spatial references and attribute values, and supplies wording that error messages share.
 * An import first maps a source field's type to a FieldKind, then has each value read by that
 * kind, with dates going through DateFromOgr. Types without a counterpart come back as nullopt, so
 * the caller can word the failure with its layer and field. The functions share no data except
 * GDAL's own last-error message, which has to be read before another GDAL call replaces it.
 */
#include "gdalio/ogr_mapping.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <cpl_time.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>

#include "gdalio/transfer_error.h"
#include "quillmark/platform/codes.h"

namespace gdalio {

namespace platform = quillmark::platform;

void RegisterGdalDrivers() {
  static std::once_flag once;
  // Threads that arrive together wait here until the registration is finished, and later calls do
  // nothing.
  std::call_once(once, [] { GDALAllRegister(); });
}

// The quiet handler stops GDAL from printing messages but still lets it record them for
// GdalErrorSuffix. The reset drops an error left from earlier work, which would otherwise be
// reported as the cause of a later failure.
QuietGdal::QuietGdal() : pusher_(CPLQuietErrorHandler) { CPLErrorReset(); }

std::string InQuotes(const std::string& text) { return "'" + text + "'"; }

// Empty when GDAL recorded no message, so callers append the result without testing it.
std::string GdalErrorSuffix() {
  const char* message = CPLGetLastErrorMsg();
  if (message == nullptr || *message == '\0') return {};
  // GDAL repeats the source it could not open, connection string included.
  return ": " + ShownLocation(message);
}

std::string_view SchemaTypeName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kInteger: return "integer";
    case FieldKind::kDouble: return "double";
    case FieldKind::kText: return "text";
    case FieldKind::kDate: return "date";
  }
  return "";
}

// PlanAppend relies on the empty result to refuse a class field of another type, which it words as
// "special".
std::optional<FieldKind> KindOfPlatformField(std::int32_t field_type) {
  switch (field_type) {
    case platform::kFieldTypeInteger: return FieldKind::kInteger;
    case platform::kFieldTypeDouble: return FieldKind::kDouble;
    case platform::kFieldTypeText: return FieldKind::kText;
    case platform::kFieldTypeDate: return FieldKind::kDate;
    default: return std::nullopt;
  }
}

// Lists, binary data and times without a date have no counterpart and give nothing. Subtypes are
// not looked at here, so a boolean counts as an integer.
std::optional<FieldKind> KindOfOgrField(OGRFieldType type) {
  switch (type) {
    case OFTInteger:
    case OFTInteger64: return FieldKind::kInteger;
    case OFTReal: return FieldKind::kDouble;
    case OFTString: return FieldKind::kText;
    case OFTDate:
    case OFTDateTime: return FieldKind::kDate;
    default: return std::nullopt;
  }
}

// Not an exact inverse of KindOfOgrField: the wider type is chosen, so OFTInteger comes back as
// OFTInteger64 and OFTDate as OFTDateTime.
OGRFieldType OgrFieldTypeOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::kInteger: return OFTInteger64;
    case FieldKind::kDouble: return OFTReal;
    case FieldKind::kText: return OFTString;
    case FieldKind::kDate: return OFTDateTime;
  }
  return OFTString;
}

std::string OgrFieldTypeName(OGRFieldType type) { return OGR_GetFieldTypeName(type); }

// Flattening drops the Z and M flags first, so a point with Z is still a Point. Curves,
// collections and wkbUnknown give nothing; a caller that accepts layers of any geometry must test
// for wkbUnknown beforehand, as PlanGeometry does.
std::optional<platform::GeometryType> GeometryTypeOfOgr(OGRwkbGeometryType type) {
  switch (wkbFlatten(type)) {
    case wkbPoint: return platform::GeometryType::Point;
    case wkbMultiPoint: return platform::GeometryType::MultiPoint;
    case wkbLineString: return platform::GeometryType::Line;
    case wkbMultiLineString: return platform::GeometryType::MultiLine;
    case wkbPolygon: return platform::GeometryType::Polygon;
    case wkbMultiPolygon: return platform::GeometryType::MultiPolygon;
    default: return std::nullopt;
  }
}

OGRwkbGeometryType OgrGeometryTypeOf(platform::GeometryType type, bool has_z, bool has_m) {
  const OGRwkbGeometryType flat = [type] {
    switch (type) {
      case platform::GeometryType::Point: return wkbPoint;
      case platform::GeometryType::Line: return wkbLineString;
      case platform::GeometryType::Polygon: return wkbPolygon;
      case platform::GeometryType::MultiPoint: return wkbMultiPoint;
      case platform::GeometryType::MultiLine: return wkbMultiLineString;
      case platform::GeometryType::MultiPolygon: return wkbMultiPolygon;
      // OGR has no mixed type; wkbUnknown declares a layer that takes any geometry.
      case platform::GeometryType::Mixed: return wkbUnknown;
    }
    return wkbUnknown;
  }();
  return OGR_GT_SetModifier(flat, has_z, has_m);
}

std::string ShapesOf(platform::GeometryType type) {
  switch (type) {
    case platform::GeometryType::MultiPoint: return "multi-points";
    case platform::GeometryType::MultiLine: return "multi-lines";
    case platform::GeometryType::MultiPolygon: return "multi-polygons";
    case platform::GeometryType::Mixed: return "mixed geometries";
    default: return std::string(platform::GeometryTypeName(type)) + "s";
  }
}

std::string OrdinatesOf(bool has_z, bool has_m) {
  if (has_z && has_m) return "x, y, z and m";
  if (has_z) return "x, y and z";
  if (has_m) return "x, y and m";
  return "x and y";
}

std::string OrdinatesMismatch(const OGRGeometry& geometry, bool has_z, bool has_m) {
  return "the geometry has " + OrdinatesOf(geometry.Is3D() != 0, geometry.IsMeasured() != 0) +
         ", and the class's shapes have " + OrdinatesOf(has_z, has_m);
}

std::optional<platform::Date> DateFromOgr(const OgrDateTime& value) {
  // A float's step near 60 is 4 microseconds: a value further than that
  // from a millisecond was finer than one in its source.
  const double milliseconds_of_minute = std::round(static_cast<double>(value.second) * 1000);
  // The scaled value must lie within 0.01 of a whole millisecond. 12.345 passes despite float
  // error and splits into 12 seconds and 345 milliseconds; 12.3456 scales to about 12345.6, is 0.4
  // away from 12346, and gives nothing.
  if (std::fabs(static_cast<double>(value.second) * 1000 - milliseconds_of_minute) > 0.01) return std::nullopt;
  const int whole_seconds = static_cast<int>(milliseconds_of_minute) / 1000;
  const int milliseconds = static_cast<int>(milliseconds_of_minute) % 1000;
  std::tm broken_down{};
  // std::tm counts years from 1900 and months from 0.
  broken_down.tm_year = value.year - 1900;
  broken_down.tm_mon = value.month - 1;
  broken_down.tm_mday = value.day;
  broken_down.tm_hour = value.hour;
  broken_down.tm_min = value.minute;
  broken_down.tm_sec = whole_seconds;
  // The conversion reads the parts as UTC, whatever the machine's time zone, so the source's
  // offset is taken off afterwards. For 10:00 with flag 104, (104 - 100) * 15 * 60 = 3600 seconds
  // are subtracted, giving 09:00 UTC. Flags 0 (unknown) and 1 (local time) leave the time as
  // written.
  std::int64_t seconds = CPLYMDHMSToUnixTime(&broken_down);
  // Flags above 1 carry the offset from UTC in quarter hours around 100.
  if (value.tz_flag > 1) seconds -= static_cast<std::int64_t>(value.tz_flag - 100) * 15 * 60;
  return platform::Date{seconds, milliseconds};
}

OgrDateTime OgrFromDate(platform::Date date) {
  std::tm broken_down{};
  CPLUnixTimeToYMDHMS(date.seconds, &broken_down);
  // The final 100 marks the time as UTC, so DateFromOgr subtracts nothing on the way back. The
  // float holding seconds and milliseconds is accurate enough below 60 to pass its 0.01 tolerance.
  return OgrDateTime{broken_down.tm_year + 1900, broken_down.tm_mon + 1, broken_down.tm_mday,
                     broken_down.tm_hour,        broken_down.tm_min,
                     static_cast<float>(broken_down.tm_sec + date.milliseconds / 1000.0), 100};
}

bool SameSpatialReference(const OGRSpatialReference& a, const OGRSpatialReference& b) {
  // Whether x comes before y in the coordinates is the data's matter, not
  // the reference's.
  const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
  return a.IsSame(&b, options);
}

// Gives a short authority code where that says everything, otherwise full WKT, and empty text for
// no reference. SpatialReferenceFromText reads both forms.
std::string SpatialReferenceText(const OGRSpatialReference* reference) {
  if (reference == nullptr) return {};
  // GeoPackage's placeholders for "no reference" (its srs_id 0 and -1).
  const char* name = reference->GetName();
  if (name != nullptr && (std::strcmp(name, "Undefined geographic SRS") == 0 ||
                          std::strcmp(name, "Undefined Cartesian SRS") == 0))
    return {};
  const char* authority = reference->GetAuthorityName(nullptr);
  const char* code = reference->GetAuthorityCode(nullptr);
  if (authority != nullptr && code != nullptr) {
    std::string by_code = std::string(authority) + ":" + code;
    OGRSpatialReference of_code;
    // A reference can carry a code and yet differ from that code's definition. The code is used
    // only when both compare equal; otherwise the differences would be lost, so the WKT is
    // written.
    if (of_code.SetFromUserInput(by_code.c_str()) == OGRERR_NONE && SameSpatialReference(of_code, *reference))
      return by_code;
  }
  char* wkt = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
  std::string text;
  if (reference->exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) text = wkt;
  // exportToWkt allocates the string and leaves it to the caller to free, hence the copy into text
  // first.
  CPLFree(wkt);
  return text;
}

// Null for empty text, so callers test for that before dereferencing the result, as
// CheckSameReference does.
std::unique_ptr<OGRSpatialReference> SpatialReferenceFromText(const std::string& text) {
  if (text.empty()) return nullptr;
  auto reference = std::make_unique<OGRSpatialReference>();
  if (reference->SetFromUserInput(text.c_str()) != OGRERR_NONE)
    throw TransferError("The spatial reference '" + text + "' is not one GDAL understands" + GdalErrorSuffix());
  // Keeps x (longitude or easting) first, even for references such as EPSG:4326 whose definition
  // puts latitude first.
  reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return reference;
}

// The kind should be the one KindOfOgrField gives for this field. The fail callback is expected to
// throw; if it returns, the value comes back null.
quillmark::platform::Value OgrFieldValue(OGRFeature& feature, int i, FieldKind kind,
                                         const std::function<void(const std::string& detail)>& fail) {
  using quillmark::platform::Value;
  // Unset and null fields both become a null Value, which WriteLayer does not set on the row.
  if (!feature.IsFieldSetAndNotNull(i)) return {};
  switch (kind) {
    case FieldKind::kInteger: return Value(static_cast<std::int64_t>(feature.GetFieldAsInteger64(i)));
    case FieldKind::kDouble: return Value(feature.GetFieldAsDouble(i));
    case FieldKind::kText: return Value(std::string(feature.GetFieldAsString(i)));
    case FieldKind::kDate: {
      OgrDateTime when;
      feature.GetFieldAsDateTime(i, &when.year, &when.month, &when.day, &when.hour, &when.minute, &when.second,
                                 &when.tz_flag);
      if (auto date = DateFromOgr(when)) return Value(*date);
      // GDAL's own text of the time would round it to milliseconds.
      char text[64];
      // %09.6f pads the seconds to two digits and shows six decimals, so 5.1234 appears as
      // 05.123400 and the excess precision is visible.
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%09.6f", when.year, when.month, when.day, when.hour,
                    when.minute, static_cast<double>(when.second));
      fail(std::string("the time ") + text + " is finer than a millisecond, and a date keeps milliseconds");
    }
  }
  return {};
}

}  // namespace gdalio
