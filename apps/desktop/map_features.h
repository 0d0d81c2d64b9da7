// Drawable copies of the features of a map's feature layers in the area a
// view shows: each layer's shapes as flat coordinate lists, read through the
// engine's spatial index (geodb::SpatialContents) for that area with a
// margin around it, and read again when a view leaves it (or zooms far into
// it), so what is held and read is what lies around the view, not the map.
#pragma once

#include <QPointF>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host/map.h"

namespace desktop {

namespace platform = quillmark::platform;
template <class T>
using Ptr = platform::Ptr<T>;

// How a layer is drawn, chosen from its class.
enum class LayerKind { kPolygon, kLine, kPoint, kJunction, kAnnotation };

// A feature's build status (its BUILDSTATUS field), each drawn with its own
// symbol; kNone for classes without the field, kOther for any other value.
enum class BuildStatus : std::uint8_t { kNone, kAsBuilt, kDesign, kDeleted, kOther };
inline constexpr const char* kBuildStatusField = "BUILDSTATUS";
BuildStatus BuildStatusOf(const platform::Value& value);

// A rectangle in map units; a point's has no size (so it is not a QRectF,
// which takes an empty rectangle for none).
struct Bounds {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool Meets(const Bounds& other) const {
    return xmin <= other.xmax && other.xmin <= xmax && ymin <= other.ymax && other.ymin <= ymax;
  }
  void Unite(const Bounds& other) {
    xmin = std::min(xmin, other.xmin);
    ymin = std::min(ymin, other.ymin);
    xmax = std::max(xmax, other.xmax);
    ymax = std::max(ymax, other.ymax);
  }
};

struct DrawnFeature {
  std::int32_t oid = 0;
  Bounds bounds;
  std::uint32_t first_part;  // into LayerFeatures::parts
  std::uint32_t part_count;
  QString label;             // annotation text; empty for other kinds
  BuildStatus status = BuildStatus::kNone;
};

// One part of a shape: a run of points (a point, a line or a polygon ring).
struct ShapePart {
  std::uint32_t first_point;  // into LayerFeatures::points
  std::uint32_t point_count;
};

struct LayerFeatures {
  Ptr<host::FeatureLayer> layer;
  Ptr<platform::FeatureClass> loaded_from;  // the class the copy was read from
  std::string name;
  LayerKind kind = LayerKind::kPoint;
  std::string class_name;  // the name of the class it was read from
  bool has_status = false;  // whether the class has a build status field
  std::vector<DrawnFeature> features;  // in object-ID order: those read for the area
  std::vector<ShapePart> parts;
  std::vector<QPointF> points;
  Bounds extent;  // of every feature read; meaningless while there are none

  // Appends to into the positions (in features) of those whose bounds meet area.
  void Query(const Bounds& area, std::vector<std::uint32_t>& into) const;
  // The position of the feature with that object ID, or -1.
  std::int64_t Find(std::int32_t oid) const;
};

class MapFeatures {
 public:
  // Reads no feature yet: the first Show does.
  explicit MapFeatures(Ptr<host::Map> map);
  ~MapFeatures();

  // Makes the layers hold the features that lie in view: read afresh when
  // view is not inside the area read last, or is far smaller than it. What
  // is read is view with a margin of half its size on each side, so panning
  // a little reads nothing.
  void Show(const Bounds& view);
  // Reads every feature layer of the map afresh, for the area read last
  // (after a version switch, an undo, or a command that may have edited
  // anything).
  void ReloadAll();
  // Reads the layers that show the class of that name afresh.
  void ReloadClass(const std::string& class_name);

  // In the map's layer order.
  const std::vector<LayerFeatures>& Layers() const { return layers_; }
  // A rectangle holding every feature of the layers (from the extents the
  // engine keeps, without reading a feature); none when they hold none.
  std::optional<Bounds> Extent() const;
  // The features read for the area.
  std::size_t FeatureCount() const;
  // The area read last; none before the first Show.
  const std::optional<Bounds>& LoadedArea() const { return loaded_area_; }

 private:
  static LayerFeatures Load(const Ptr<host::FeatureLayer>& layer, const std::optional<Bounds>& area);

  Ptr<host::Map> map_;
  std::vector<LayerFeatures> layers_;
  std::optional<Bounds> loaded_area_;
};

// How a class is drawn.
LayerKind KindOf(const Ptr<platform::FeatureClass>& feature_class);
// The name of the class's shape field (empty when it has none).
std::string ShapeFieldName(const Ptr<platform::Table>& table);

}  // namespace desktop
