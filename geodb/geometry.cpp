#include "geodb/geometry.h"

#include <geos_c.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace geodb {

namespace platform = quillmark::platform;
using platform::GeometryType;
using platform::PlatformError;
using platform::Ptr;

namespace {

// One GEOS context per thread; geometries themselves are not tied to it.
struct Context {
  GEOSContextHandle_t handle;
  std::string last_error;
  Context() {
    handle = GEOS_init_r();
    GEOSContext_setErrorMessageHandler_r(handle, &Context::OnError, this);
  }
  ~Context() { GEOS_finish_r(handle); }
  static void OnError(const char* message, void* self) {
    static_cast<Context*>(self)->last_error = message ? message : "";
  }
};

GEOSContextHandle_t Geos() {
  thread_local Context context;
  return context.handle;
}

struct GeomDeleter {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(Geos(), g); }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

std::string Shorten(const std::string& text) {
  return text.size() <= 80 ? text : text.substr(0, 77) + "...";
}

bool TypeOf(const GEOSGeometry* g, GeometryType& type) {
  switch (GEOSGeomTypeId_r(Geos(), g)) {
    case GEOS_POINT:
    case GEOS_MULTIPOINT:
      type = GeometryType::Point;
      return true;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
    case GEOS_MULTILINESTRING:
      type = GeometryType::Line;
      return true;
    case GEOS_POLYGON:
    case GEOS_MULTIPOLYGON:
      type = GeometryType::Polygon;
      return true;
    default:
      return false;
  }
}

class GeosGeometry final : public platform::Geometry {
 public:
  GeosGeometry(GeomPtr geom, GeometryType type) : geom_(std::move(geom)), type_(type) {
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(Geos());
    GEOSWKBWriter_setOutputDimension_r(Geos(), writer, 2);
    GEOSWKBWriter_setByteOrder_r(Geos(), writer, GEOS_WKB_NDR);
    std::size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(Geos(), writer, geom_.get(), &size);
    GEOSWKBWriter_destroy_r(Geos(), writer);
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

  Ptr<platform::Geometry> Clone() const override {
    return std::make_shared<GeosGeometry>(GeomPtr(GEOSGeom_clone_r(Geos(), geom_.get())), type_);
  }

  const GEOSGeometry* Geom() const { return geom_.get(); }

 private:
  GeomPtr geom_;
  GeometryType type_;
  std::string wkb_;
};

Ptr<platform::Geometry> Wrap(GEOSGeometry* raw, const std::string& what) {
  if (!raw) throw PlatformError("Not a valid geometry: " + what);
  GeomPtr geom(raw);
  GeometryType type;
  if (!TypeOf(geom.get(), type))
    throw PlatformError("Not a point, line or polygon geometry: " + what);
  return std::make_shared<GeosGeometry>(std::move(geom), type);
}

}  // namespace

Ptr<platform::Geometry> GeometryFromWKT(const std::string& wkt) {
  GEOSWKTReader* reader = GEOSWKTReader_create_r(Geos());
  GEOSGeometry* raw = GEOSWKTReader_read_r(Geos(), reader, wkt.c_str());
  GEOSWKTReader_destroy_r(Geos(), reader);
  return Wrap(raw, "\"" + Shorten(wkt) + "\"");
}

Ptr<platform::Geometry> GeometryFromWKB(const std::string& wkb) {
  GEOSWKBReader* reader = GEOSWKBReader_create_r(Geos());
  GEOSGeometry* raw = GEOSWKBReader_read_r(
      Geos(), reader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
  GEOSWKBReader_destroy_r(Geos(), reader);
  return Wrap(raw, "WKB of " + std::to_string(wkb.size()) + " bytes");
}

Ptr<platform::Geometry> CentroidOf(const platform::Geometry& geometry) {
  Ptr<platform::Geometry> copy = GeometryFromWKB(geometry.WKB());
  const auto& geos = dynamic_cast<const GeosGeometry&>(*copy);
  return Wrap(GEOSGetCentroid_r(Geos(), geos.Geom()), "centroid");
}

}  // namespace geodb
