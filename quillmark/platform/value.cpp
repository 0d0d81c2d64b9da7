/*
 * Implements the checked reads, comparison and display text of a field value, along with envelope
 * merging and the geometry type rules. A value's variant holds one kind at a time, and each typed
 * read tests that kind before taking the content out, throwing PlatformError on a mismatch.
 * Equality and display text branch on the same kind tests. Type names and their reverse look-up
 * share one table.
 */
#include "quillmark/platform/value.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quillmark::platform {

void Envelope::Union(const Envelope& other) {
  xmin_ = std::min(xmin_, other.xmin_);
  ymin_ = std::min(ymin_, other.ymin_);
  xmax_ = std::max(xmax_, other.xmax_);
  ymax_ = std::max(ymax_, other.ymax_);
}

namespace {
struct NamedGeometryType {
  GeometryType type;
  const char* name;
};
constexpr NamedGeometryType kGeometryTypes[] = {
    {GeometryType::Point, "point"},           {GeometryType::Line, "line"},
    {GeometryType::Polygon, "polygon"},       {GeometryType::MultiPoint, "multipoint"},
    {GeometryType::MultiLine, "multiline"},   {GeometryType::MultiPolygon, "multipolygon"},
    {GeometryType::Mixed, "geometry"},
};
}  // namespace

bool Takes(GeometryType class_type, GeometryType shape_type) {
  switch (class_type) {
    case GeometryType::Point: return shape_type == GeometryType::Point || shape_type == GeometryType::MultiPoint;
    case GeometryType::Line: return shape_type == GeometryType::Line || shape_type == GeometryType::MultiLine;
    case GeometryType::Polygon:
      return shape_type == GeometryType::Polygon || shape_type == GeometryType::MultiPolygon;
    case GeometryType::Mixed: return shape_type != GeometryType::Mixed;
    default: return shape_type == class_type;
  }
}

const char* GeometryTypeName(GeometryType type) {
  for (const auto& named : kGeometryTypes)
    if (named.type == type) return named.name;
  // No table entry is called "?", so this result does not convert back through GeometryTypeNamed.
  return "?";
}

std::optional<GeometryType> GeometryTypeNamed(std::string_view name) {
  for (const auto& named : kGeometryTypes)
    if (name == named.name) return named.type;
  return std::nullopt;
}

namespace {
[[noreturn]] void WrongKind(const char* wanted) {
  throw PlatformError(std::string("Type mismatch: the value is not ") + wanted);
}
}  // namespace

std::int64_t Value::AsInteger() const {
  if (!IsInteger()) WrongKind("an integer");
  return std::get<std::int64_t>(v_);
}

double Value::AsDouble() const {
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (IsInteger()) return static_cast<double>(std::get<std::int64_t>(v_));
  if (!IsDouble()) WrongKind("a number");
  return std::get<double>(v_);
}

const std::string& Value::AsText() const {
  if (!IsText()) WrongKind("a text");
  return std::get<std::string>(v_);
}

Date Value::AsDate() const {
  if (!IsDate()) WrongKind("a date");
  return std::get<Date>(v_);
}

const Ptr<Geometry>& Value::AsGeometry() const {
  if (!IsGeometry()) WrongKind("a geometry");
  return std::get<Ptr<Geometry>>(v_);
}

bool Value::operator==(const Value& other) const {
  // Kinds are compared before content, so integer 1 and double 1.0 are unequal although AsDouble
  // gives 1.0 for both.
  if (v_.index() != other.v_.index()) return false;
  // The variant's own comparison would compare the pointers, making two separate but identical
  // geometries unequal.
  if (IsGeometry()) return AsGeometry()->Equals(*other.AsGeometry());
  return v_ == other.v_;
}

std::string Value::ToDisplayText() const {
  if (IsNull()) return "NULL";
  if (IsInteger()) return std::to_string(AsInteger());
  if (IsDouble()) {
    char buf[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0.3". Distinct doubles can
    // therefore share a text, and CarriesDesignContent, which compares these texts, takes them as
    // equal.
    std::snprintf(buf, sizeof buf, "%.15g", AsDouble());
    return buf;
  }
  if (IsText()) return AsText();
  if (IsDate()) {
    std::time_t t = static_cast<std::time_t>(AsDate().seconds);
    std::tm tm{};
    // Conversion in UTC, not local time, is what makes the closing "Z" true.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string text = buf;
    // The fraction appears only when nonzero, padded to three digits: 0 seconds and 5 milliseconds
    // give "1970-01-01T00:00:00.005Z".
    if (const int milliseconds = AsDate().milliseconds; milliseconds != 0) {
      std::snprintf(buf, sizeof buf, ".%03d", milliseconds);
      text += buf;
    }
    return text + "Z";
  }
  return AsGeometry()->WKT();
}

}  // namespace quillmark::platform
