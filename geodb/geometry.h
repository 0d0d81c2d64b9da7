// Geometries of the database, built on GEOS: parsing and writing WKT and WKB,
// with Z and M values, envelopes and exact comparison.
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
// x and y, and Z and M values when it names them ("POINT Z (1 2 3)", "LINESTRING
// M (...)", "POLYGON ZM (...)"; vertices of three or four values without a
// keyword are Z and ZM), every value of every vertex alike, each a finite
// number within kMaxCoordinate, nested no deeper than kMaxGeometryNesting,
// or when text follows the geometry. A geometry with Z or M values writes
// them back as ISO WKB and as WKT with its keyword, every number in its
// shortest exact form.
quillmark::platform::Ptr<quillmark::platform::Geometry> GeometryFromWKT(const std::string& wkt);
// The same from ISO or extended WKB bytes, with the same limits.
quillmark::platform::Ptr<quillmark::platform::Geometry> GeometryFromWKB(const std::string& wkb);

// The geometry moved by dx and dy, its Z and M values as they were.
quillmark::platform::Ptr<quillmark::platform::Geometry> MovedBy(const quillmark::platform::Geometry& geometry,
                                                                double dx, double dy);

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
