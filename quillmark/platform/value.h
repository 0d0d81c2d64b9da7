// Field values, geometries and envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillmark/platform/object.h"

namespace quillmark::platform {

// A rectangle in the map's coordinates. An envelope is never empty: "no
// envelope" is an empty optional or an empty pointer where a Part says nothing.
class Envelope : public virtual Object {
 public:
  QM_FACET(Envelope);
  Envelope(double xmin, double ymin, double xmax, double ymax)
      : xmin_(xmin), ymin_(ymin), xmax_(xmax), ymax_(ymax) {}
  double XMin() const { return xmin_; }
  double YMin() const { return ymin_; }
  double XMax() const { return xmax_; }
  double YMax() const { return ymax_; }
  // Enlarges this envelope to cover other as well.
  void Union(const Envelope& other);
  bool operator==(const Envelope& o) const {
    return xmin_ == o.xmin_ && ymin_ == o.ymin_ && xmax_ == o.xmax_ && ymax_ == o.ymax_;
  }

 private:
  double xmin_, ymin_, xmax_, ymax_;
};

// A geometry's type, and the shapes a feature class takes. A class of
// points, lines or polygons also takes their multi-part forms (classes always
// have, so stored rows may hold them); a class of multi-parts takes those
// only, so a layer declared as one holds nothing else; a class of mixed
// geometries takes every type. A geometry is never of type Mixed.
enum class GeometryType { Point, Line, Polygon, MultiPoint, MultiLine, MultiPolygon, Mixed };

// Whether a class of type class_type takes a geometry of type shape_type.
bool Takes(GeometryType class_type, GeometryType shape_type);
// The schema's name of a type: "point", "line", "polygon", "multipoint",
// "multiline", "multipolygon", "geometry" (mixed).
const char* GeometryTypeName(GeometryType type);
// The type of a schema name; nothing for an unknown name.
std::optional<GeometryType> GeometryTypeNamed(std::string_view name);

// An immutable geometry; the database implements it (with GEOS).
class Geometry : public virtual Object {
 public:
  QM_FACET(Geometry);
  virtual GeometryType Type() const = 0;
  virtual Ptr<platform::Envelope> Envelope() const = 0;  // nothing for an empty geometry
  virtual std::string WKT() const = 0;
  virtual std::string WKB() const = 0;       // binary, ISO WKB
  // Whether its vertices carry a Z (height) and an M (measure) value
  // besides x and y.
  virtual bool HasZ() const = 0;
  virtual bool HasM() const = 0;
  virtual bool Equals(const Geometry& other) const = 0;  // exact, vertex by vertex
  virtual Ptr<Geometry> Clone() const = 0;
};

// A calendar date and time of day, in seconds since 1970-01-01 UTC, and the
// milliseconds of that second (0 to 999: a GeoPackage's precision).
struct Date {
  std::int64_t seconds = 0;
  std::int32_t milliseconds = 0;
  bool operator==(const Date&) const = default;
};

// A field value: null, integer, double, text, date or geometry.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(Date v) : v_(v) {}
  Value(Ptr<Geometry> v) {
    if (v) v_ = std::move(v);
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool IsDouble() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsDate() const { return std::holds_alternative<Date>(v_); }
  bool IsGeometry() const { return std::holds_alternative<Ptr<Geometry>>(v_); }

  // Typed reads fail with a description when the value holds another kind.
  std::int64_t AsInteger() const;
  double AsDouble() const;  // integers widen
  const std::string& AsText() const;
  Date AsDate() const;
  const Ptr<Geometry>& AsGeometry() const;

  // Exact comparison with a text; a null or non-text value is never equal.
  bool EqualsText(const std::string& text) const { return IsText() && AsText() == text; }
  // Content equality: same kind and same value (geometries vertex by vertex).
  bool operator==(const Value& other) const;
  // A short readable form for listings: NULL, 12, 1.5, text, a date, WKT.
  std::string ToDisplayText() const;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, Date, Ptr<Geometry>> v_;
};

}  // namespace quillmark::platform
