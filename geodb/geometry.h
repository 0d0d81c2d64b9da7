// Geometries of the database, built on GEOS: parsing and writing WKT and WKB,
// envelopes and exact comparison.
#pragma once

#include <string>

#include "quillmark/platform/value.h"

namespace geodb {

// A geometry from its WKT text; fails with a description naming the text
// when it is not a valid point, line or polygon (multi-parts included).
quillmark::platform::Ptr<quillmark::platform::Geometry> GeometryFromWKT(const std::string& wkt);
// The same from ISO or extended WKB bytes.
quillmark::platform::Ptr<quillmark::platform::Geometry> GeometryFromWKB(const std::string& wkb);

// A point at the geometry's centroid (used to place automatic annotation).
quillmark::platform::Ptr<quillmark::platform::Geometry> CentroidOf(
    const quillmark::platform::Geometry& geometry);

}  // namespace geodb
