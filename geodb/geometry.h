// Geometries of the database, built on GEOS: parsing and writing WKT and WKB,
// envelopes and exact comparison.
#pragma once

#include <memory>
#include <string>

#include "quillmark/platform/value.h"

namespace geodb {

// The largest magnitude of a coordinate the database holds: far beyond any
// coordinate system, and small enough that every geometry can be written
// out as text.
constexpr double kMaxCoordinate = 1e15;

// The deepest nesting of a geometry's parts the database reads: levels of
// parentheses in WKT, of collections in WKB. Real shapes use three or four
// (a polygon's rings in a multi-polygon in a collection); GEOS reads each
// level by recursion, so text nested without end would overflow its stack.
constexpr int kMaxGeometryNesting = 64;

// A geometry from its WKT text; fails with a description naming the text
// when it is not a valid point, line or polygon (multi-parts included) with
// x and y only, each a finite number within kMaxCoordinate, nested no
// deeper than kMaxGeometryNesting, or when text follows the geometry.
quillmark::platform::Ptr<quillmark::platform::Geometry> GeometryFromWKT(const std::string& wkt);
// The same from ISO or extended WKB bytes, with the same limits.
quillmark::platform::Ptr<quillmark::platform::Geometry> GeometryFromWKB(const std::string& wkb);

// A point at the geometry's centroid (used to place automatic annotation).
quillmark::platform::Ptr<quillmark::platform::Geometry> CentroidOf(
    const quillmark::platform::Geometry& geometry);

// An area that many shapes are tested against exactly (prepared once, on
// the thread that uses it): a selection by a polygon.
class PreparedArea {
 public:
  // Fails naming the kind when area is not a polygon or multi-polygon.
  explicit PreparedArea(const quillmark::platform::Ptr<quillmark::platform::Geometry>& area);
  ~PreparedArea();
  PreparedArea(const PreparedArea&) = delete;
  PreparedArea& operator=(const PreparedArea&) = delete;
  // Whether the shape shares a point with the area (its boundary included).
  bool Meets(const quillmark::platform::Geometry& shape) const;

 private:
  struct Prepared;
  quillmark::platform::Ptr<quillmark::platform::Geometry> area_;
  std::unique_ptr<Prepared> prepared_;
};

}  // namespace geodb
