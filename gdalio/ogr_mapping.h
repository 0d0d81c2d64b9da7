// What the import and the export share: GDAL's set-up and error texts, and the
// mapping between OGR's field, geometry and date forms and the database's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cpl_error.h>
#include <ogr_core.h>
#include <ogr_spatialref.h>

#include "geodb/location_secrets.h"
#include "quillmark/platform/value.h"

class OGRFeature;
class OGRGeometry;

namespace gdalio {

// Registers GDAL's drivers, once per process.
void RegisterGdalDrivers();

// Keeps GDAL from printing its messages while alive, and clears its last
// error, so that failures reach the user once, in our own error text.
class QuietGdal {
 public:
  QuietGdal();
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;

 private:
  CPLErrorHandlerPusher pusher_;
};

// GDAL's last error message as ": message" (passwords masked), or empty when
// there is none.
std::string GdalErrorSuffix();

// A name or location in single quotes, as the error texts show it.
std::string InQuotes(const std::string& text);

// The kinds of attribute the database's classes hold.
enum class FieldKind { kInteger, kDouble, kText, kDate };

// Schema names ("integer", "double", "text", "date") and platform field types.
std::string_view SchemaTypeName(FieldKind kind);
std::optional<FieldKind> KindOfPlatformField(std::int32_t field_type);

// The kind an OGR field maps to; nothing for the types we do not hold
// (binary, time of day, lists). Integers of both widths are 64-bit integers.
std::optional<FieldKind> KindOfOgrField(OGRFieldType type);
OGRFieldType OgrFieldTypeOf(FieldKind kind);
std::string OgrFieldTypeName(OGRFieldType type);

// The database's geometry type of an OGR geometry type (Z and M aside):
// points, lines, polygons and their multi-part forms; nothing for the rest
// (collections, curves, surfaces, unknown).
std::optional<quillmark::platform::GeometryType> GeometryTypeOfOgr(OGRwkbGeometryType type);
// The layer geometry type that declares a class's shapes, with Z and M when
// they have them: a class of mixed geometries is a layer of any geometry.
OGRwkbGeometryType OgrGeometryTypeOf(quillmark::platform::GeometryType type, bool has_z, bool has_m);
// The shapes of a type as the messages name them ("points", "multi-points",
// "mixed geometries").
std::string ShapesOf(quillmark::platform::GeometryType type);
// What vertices carry, as the messages name it: "x and y", "x, y and z",
// "x, y and m", "x, y, z and m".
std::string OrdinatesOf(bool has_z, bool has_m);
// Why a geometry's Z and M values do not fit shapes with (has_z, has_m):
// "the geometry has x, y and z, and the class's shapes have x and y".
std::string OrdinatesMismatch(const OGRGeometry& geometry, bool has_z, bool has_m);

// An OGR date/time as a database date, in UTC: values with a time zone are
// moved to UTC, values without one are taken as they stand. OGR holds the
// seconds as a float, whose nearest millisecond is the time meant; nothing
// when the seconds lie between milliseconds, finer than a date keeps.
struct OgrDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  float second = 0;
  int tz_flag = 0;  // OGR: 0 unknown, 1 local, 100 UTC, 100 +/- quarter hours
};
std::optional<quillmark::platform::Date> DateFromOgr(const OgrDateTime& value);
OgrDateTime OgrFromDate(quillmark::platform::Date date);  // always UTC

// Field i of feature as a value of kind, null when unset or null. A date/time
// finer than a millisecond is handed to fail (which throws) with what is
// wrong with it, since a date keeps milliseconds.
quillmark::platform::Value OgrFieldValue(OGRFeature& feature, int i, FieldKind kind,
                                         const std::function<void(const std::string& detail)>& fail);

// Whether two references are the same, whatever their axis mappings.
bool SameSpatialReference(const OGRSpatialReference& a, const OGRSpatialReference& b);

// A spatial reference as recorded on a class: "AUTHORITY:CODE" when the
// reference is exactly that code's, its WKT2 text otherwise; empty for none
// (and for GeoPackage's undefined references).
std::string SpatialReferenceText(const OGRSpatialReference* reference);
// The reference of such a text (coordinates in x/y order); nothing for an
// empty text; fails naming the text when GDAL does not understand it.
std::unique_ptr<OGRSpatialReference> SpatialReferenceFromText(const std::string& text);

// A source or destination as shown in messages, its passwords masked.
using geodb::ShownLocation;

}  // namespace gdalio
