#include "geodb/geometry.h"

#include <geos_c.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "geodb/names.h"

namespace geodb {

namespace platform = quillmark::platform;
using platform::GeometryType;
using platform::PlatformError;
using platform::Ptr;

namespace {

// One GEOS context per thread, with its WKB reader and writer (made once:
// every row read or written passes through them); geometries themselves
// are not tied to it.
struct Context {
  GEOSContextHandle_t handle;
  GEOSWKBReader* wkb_reader;
  GEOSWKBWriter* wkb_writer;
  std::string last_error;
  Context() {
    handle = GEOS_init_r();
    GEOSContext_setErrorMessageHandler_r(handle, &Context::OnError, this);
    wkb_reader = GEOSWKBReader_create_r(handle);
    wkb_writer = GEOSWKBWriter_create_r(handle);
    GEOSWKBWriter_setOutputDimension_r(handle, wkb_writer, 2);
    GEOSWKBWriter_setByteOrder_r(handle, wkb_writer, GEOS_WKB_NDR);
  }
  ~Context() {
    GEOSWKBWriter_destroy_r(handle, wkb_writer);
    GEOSWKBReader_destroy_r(handle, wkb_reader);
    GEOS_finish_r(handle);
  }
  static void OnError(const char* message, void* self) {
    static_cast<Context*>(self)->last_error = message ? message : "";
  }
};

Context& ThreadContext() {
  thread_local Context context;
  return context;
}

GEOSContextHandle_t Geos() { return ThreadContext().handle; }

struct GeomDeleter {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(Geos(), g); }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

std::string Shorten(const std::string& text) {
  return text.size() <= 80 ? text : text.substr(0, 77) + "...";
}

constexpr const char* kCoordinateRange = "a finite number from -1e15 to 1e15";
constexpr const char* kNoHeights = "a shape keeps x and y only, no Z or M values";

bool InRange(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }

bool TypeOf(const GEOSGeometry* g, GeometryType& type) {
  switch (GEOSGeomTypeId_r(Geos(), g)) {
    case GEOS_POINT:
      type = GeometryType::Point;
      return true;
    case GEOS_MULTIPOINT:
      type = GeometryType::MultiPoint;
      return true;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      type = GeometryType::Line;
      return true;
    case GEOS_MULTILINESTRING:
      type = GeometryType::MultiLine;
      return true;
    case GEOS_POLYGON:
      type = GeometryType::Polygon;
      return true;
    case GEOS_MULTIPOLYGON:
      type = GeometryType::MultiPolygon;
      return true;
    default:
      return false;
  }
}

class GeosGeometry final : public platform::Geometry {
 public:
  GeosGeometry(GeomPtr geom, GeometryType type) : geom_(std::move(geom)), type_(type) {
    std::size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(Geos(), ThreadContext().wkb_writer, geom_.get(), &size);
    if (!bytes) throw PlatformError("The geometry cannot be written as WKB");
    wkb_.assign(reinterpret_cast<const char*>(bytes), size);
    GEOSFree_r(Geos(), bytes);
  }

  GeometryType Type() const override { return type_; }

  Ptr<platform::Envelope> Envelope() const override {
    if (GEOSisEmpty_r(Geos(), geom_.get())) return nullptr;
    double xmin, ymin, xmax, ymax;
    GEOSGeom_getXMin_r(Geos(), geom_.get(), &xmin);
    GEOSGeom_getYMin_r(Geos(), geom_.get(), &ymin);
    GEOSGeom_getXMax_r(Geos(), geom_.get(), &xmax);
    GEOSGeom_getYMax_r(Geos(), geom_.get(), &ymax);
    return std::make_shared<platform::Envelope>(xmin, ymin, xmax, ymax);
  }

  std::string WKT() const override {
    GEOSWKTWriter* writer = GEOSWKTWriter_create_r(Geos());
    GEOSWKTWriter_setTrim_r(Geos(), writer, 1);
    GEOSWKTWriter_setOutputDimension_r(Geos(), writer, 2);
    char* text = GEOSWKTWriter_write_r(Geos(), writer, geom_.get());
    GEOSWKTWriter_destroy_r(Geos(), writer);
    if (!text) throw PlatformError("The geometry cannot be written as WKT");
    std::string result(text);
    GEOSFree_r(Geos(), text);
    return result;
  }

  std::string WKB() const override { return wkb_; }

  // Same type and the same vertices in the same order: the canonical WKB
  // bytes are equal.
  bool Equals(const platform::Geometry& other) const override { return wkb_ == other.WKB(); }

  // A geometry never changes, so a copy shares the GEOS geometry and the
  // bytes instead of building and writing them again.
  Ptr<platform::Geometry> Clone() const override { return std::make_shared<GeosGeometry>(*this); }

  const GEOSGeometry* Geom() const { return geom_.get(); }

 private:
  std::shared_ptr<const GEOSGeometry> geom_;
  GeometryType type_;
  std::string wkb_;
};

// Fails unless every coordinate is a finite number within kMaxCoordinate.
void RequireCoordinatesInRange(const GEOSGeometry* g, const std::string& what) {
  const auto check_sequence = [&](const GEOSCoordSequence* sequence) {
    unsigned int size = 0;
    if (sequence == nullptr || !GEOSCoordSeq_getSize_r(Geos(), sequence, &size))
      throw PlatformError("Not a valid geometry: " + what);
    for (unsigned int i = 0; i < size; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(Geos(), sequence, i, &x, &y);
      if (!InRange(x) || !InRange(y))
        throw PlatformError("Not a valid geometry: " + what + ": a coordinate is not " + kCoordinateRange);
    }
  };
  switch (GEOSGeomTypeId_r(Geos(), g)) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      if (!GEOSisEmpty_r(Geos(), g)) check_sequence(GEOSGeom_getCoordSeq_r(Geos(), g));
      return;
    case GEOS_POLYGON:
      if (GEOSisEmpty_r(Geos(), g)) return;
      RequireCoordinatesInRange(GEOSGetExteriorRing_r(Geos(), g), what);
      for (int i = 0; i < GEOSGetNumInteriorRings_r(Geos(), g); ++i)
        RequireCoordinatesInRange(GEOSGetInteriorRingN_r(Geos(), g, i), what);
      return;
    default:
      for (int i = 0; i < GEOSGetNumGeometries_r(Geos(), g); ++i)
        RequireCoordinatesInRange(GEOSGetGeometryN_r(Geos(), g, i), what);
  }
}

// Every geometry the database holds passes here, whether it comes from WKT,
// from WKB (GDAL, stored row images) or is derived: a point, line or polygon
// with x and y only, each a finite number within kMaxCoordinate. So nothing
// stored can make writing it fail.
Ptr<platform::Geometry> Wrap(GEOSGeometry* raw, const std::string& what) {
  if (!raw) throw PlatformError("Not a valid geometry: " + what);
  GeomPtr geom(raw);
  GeometryType type;
  if (!TypeOf(geom.get(), type))
    throw PlatformError("Not a point, line or polygon geometry: " + what);
  if (GEOSHasZ_r(Geos(), geom.get()) == 1)
    throw PlatformError("Not a valid geometry: " + what + ": " + kNoHeights);
  RequireCoordinatesInRange(geom.get(), what);
  return std::make_shared<GeosGeometry>(std::move(geom), type);
}

bool IsGeometryKeyword(const std::string& word) {
  static const char* const kKeywords[] = {"POINT",      "LINESTRING",      "LINEARRING",   "POLYGON",
                                          "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return word == k; });
}

// Reads a WKT text's words and numbers before GEOS does: GEOS ignores what
// follows a complete geometry, reads "nan", "inf" and numbers beyond the
// range of a double as numbers, and takes Z and M values that a shape would
// silently drop. Each of those is refused, naming the text.
void RequireStrictWkt(const std::string& wkt) {
  const auto refuse = [&](const std::string& why) {
    throw PlatformError("Not a valid geometry: \"" + Shorten(wkt) + "\": " + why);
  };
  const auto is = [](int (*test)(int), char c) { return test(static_cast<unsigned char>(c)) != 0; };
  int depth = 0;
  bool complete = false;
  for (std::size_t i = 0; i < wkt.size();) {
    const char c = wkt[i];
    if (is(std::isspace, c) || c == ',') {
      ++i;
      continue;
    }
    if (complete) refuse("text follows the geometry");
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      if (depth < 0) refuse("a parenthesis closes that was not opened");
      if (depth > kMaxGeometryNesting)
        refuse("parentheses nest deeper than " + std::to_string(kMaxGeometryNesting) + " levels");
      complete = depth == 0 && c == ')';
      ++i;
    } else if (is(std::isalpha, c)) {
      std::size_t end = i;
      while (end < wkt.size() && is(std::isalpha, wkt[end])) ++end;
      const std::string word = Upper(wkt.substr(i, end - i));
      if (word == "Z" || word == "M" || word == "ZM") refuse(kNoHeights);
      if (word == "EMPTY") complete = depth == 0;
      else if (!IsGeometryKeyword(word))
        refuse("\"" + Shorten(wkt.substr(i, end - i)) + "\" is neither a geometry type nor a number");
      i = end;
    } else if (is(std::isdigit, c) || c == '-' || c == '+' || c == '.') {
      std::size_t end = i;
      while (end < wkt.size() && (is(std::isalnum, wkt[end]) || wkt[end] == '.' || wkt[end] == '-' || wkt[end] == '+'))
        ++end;
      const std::size_t begin = c == '+' ? i + 1 : i;
      double value = 0;
      const auto [stop, error] = std::from_chars(wkt.data() + begin, wkt.data() + end, value);
      const std::string number = wkt.substr(i, end - i);
      if (error == std::errc::result_out_of_range || (error == std::errc() && !InRange(value)))
        refuse(Shorten(number) + " is not a coordinate (" + kCoordinateRange + ")");
      if (error != std::errc() || stop != wkt.data() + end) refuse("\"" + Shorten(number) + "\" is not a number");
      i = end;
    } else {
      refuse(std::string("unexpected character '") + c + "'");
    }
  }
}

// Fails when the parts of a WKB geometry nest deeper than
// kMaxGeometryNesting, reading only its headers and counts. What is not WKB
// is left for GEOS to report.
void RequireShallowWkb(const std::string& wkb) {
  std::size_t at = 0;
  bool little_endian = true;
  bool complete = true;
  const auto word = [&]() -> std::uint64_t {
    if (at + 4 > wkb.size()) {
      complete = false;
      return 0;
    }
    std::uint32_t value;
    std::memcpy(&value, wkb.data() + at, 4);
    at += 4;
    return little_endian ? value : __builtin_bswap32(value);
  };
  // The parts still to read at each level, the whole geometry first.
  std::vector<std::uint64_t> left{1};
  while (!left.empty() && complete && at < wkb.size()) {
    if (left.back() == 0) {
      left.pop_back();
      continue;
    }
    --left.back();
    little_endian = wkb[at++] == 1;
    std::uint64_t type = word();
    // Extended WKB flags Z, M and an SRID in the high bits; ISO WKB adds
    // 1000 (Z), 2000 (M) or 3000 (ZM) to the type.
    std::uint64_t dimensions = 2 + ((type & 0x80000000u) != 0) + ((type & 0x40000000u) != 0);
    if (type & 0x20000000u) word();
    type &= 0x0fffffffu;
    if (type >= 1000) dimensions = type < 3000 ? 3 : 4;
    type %= 1000;
    const std::uint64_t point_bytes = 8 * dimensions;
    if (type == 1) {
      at += point_bytes;
    } else if (type == 2) {
      at += word() * point_bytes;
    } else if (type == 3) {
      for (std::uint64_t rings = word(); rings > 0 && complete && at <= wkb.size(); --rings) at += word() * point_bytes;
    } else if (type >= 4 && type <= 7) {
      left.push_back(word());
      if (static_cast<int>(left.size()) > kMaxGeometryNesting)
        throw PlatformError("Not a valid geometry: WKB of " + std::to_string(wkb.size()) +
                            " bytes: its parts nest deeper than " + std::to_string(kMaxGeometryNesting) + " levels");
    } else {
      return;
    }
  }
}

}  // namespace

Ptr<platform::Geometry> GeometryFromWKT(const std::string& wkt) {
  RequireStrictWkt(wkt);
  GEOSWKTReader* reader = GEOSWKTReader_create_r(Geos());
  GEOSGeometry* raw = GEOSWKTReader_read_r(Geos(), reader, wkt.c_str());
  GEOSWKTReader_destroy_r(Geos(), reader);
  return Wrap(raw, "\"" + Shorten(wkt) + "\"");
}

Ptr<platform::Geometry> GeometryFromWKB(const std::string& wkb) {
  RequireShallowWkb(wkb);
  GEOSGeometry* raw = GEOSWKBReader_read_r(Geos(), ThreadContext().wkb_reader,
                                           reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
  return Wrap(raw, "WKB of " + std::to_string(wkb.size()) + " bytes");
}

Ptr<platform::Geometry> CentroidOf(const platform::Geometry& geometry) {
  Ptr<platform::Geometry> copy = GeometryFromWKB(geometry.WKB());
  const auto& geos = dynamic_cast<const GeosGeometry&>(*copy);
  return Wrap(GEOSGetCentroid_r(Geos(), geos.Geom()), "centroid");
}

struct PreparedArea::Prepared {
  const GEOSPreparedGeometry* geometry = nullptr;
};

PreparedArea::PreparedArea(const Ptr<platform::Geometry>& area) : area_(area), prepared_(std::make_unique<Prepared>()) {
  if (!area_ || (area_->Type() != GeometryType::Polygon && area_->Type() != GeometryType::MultiPolygon))
    throw PlatformError("An area to select within must be a polygon, not " +
                        (area_ ? Shorten(area_->WKT()) : std::string("nothing")));
  prepared_->geometry = GEOSPrepare_r(Geos(), dynamic_cast<const GeosGeometry&>(*area_).Geom());
  if (!prepared_->geometry) throw PlatformError("The area " + Shorten(area_->WKT()) + " cannot be prepared");
}

PreparedArea::~PreparedArea() { GEOSPreparedGeom_destroy_r(Geos(), prepared_->geometry); }

bool PreparedArea::Meets(const platform::Geometry& shape) const {
  const char result =
      GEOSPreparedIntersects_r(Geos(), prepared_->geometry, dynamic_cast<const GeosGeometry&>(shape).Geom());
  if (result == 2) throw PlatformError("The shape " + Shorten(shape.WKT()) + " cannot be compared with the area");
  return result == 1;
}

}  // namespace geodb
