// Geometries of the database, built on GEOS: parsing and writing WKT and WKB,
// envelopes and exact comparison.
#pragma once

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

}  // namespace geodb
