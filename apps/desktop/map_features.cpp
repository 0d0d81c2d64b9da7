/*
 * Reads the features of the map's layers around the view into flat arrays of parts and points,
 * ready to be drawn and searched. Show decides whether the area held still serves the view, and if
 * not sets a new one and has every layer loaded again. Before the first Show there is no area, so
 * the layers are described but hold no features. Indices into a layer's arrays hold only until
 * that layer is loaded again.
 */
#include "apps/desktop/map_features.h"

#include <geos_c.h>

#include <algorithm>
#include <stdexcept>

#include "geodb/database.h"
#include "quillmark/platform/codes.h"

namespace desktop {

using platform::facet;
using platform::facet_or_nothing;

namespace {

// One GEOS context for the process: the map is read and drawn on the
// user-interface thread only.
GEOSContextHandle_t Geos() {
  static GEOSContextHandle_t context = GEOS_init_r();
  return context;
}

// Appends the coordinates of geometry (any kind, multi-parts and polygon
// rings included) to layer as parts.
void AppendParts(const GEOSGeometry* geometry, LayerFeatures& layer) {
  GEOSContextHandle_t geos = Geos();
  switch (GEOSGeomTypeId_r(geos, geometry)) {
    case GEOS_POINT:
    case GEOS_LINESTRING:
    case GEOS_LINEARRING: {
      const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(geos, geometry);
      unsigned int size = 0;
      // Returns before a part is added, so an empty shape leaves nothing behind and each part has
      // at least one point.
      if (!sequence || !GEOSCoordSeq_getSize_r(geos, sequence, &size) || size == 0) return;
      std::vector<double> xy(2 * size);
      GEOSCoordSeq_copyToBuffer_r(geos, sequence, xy.data(), 0, 0);
      // Comes before the points are appended, as the current size is the part's first index: with
      // 10 points held, a line of 4 becomes {10, 4} and takes indices 10 to 13.
      layer.parts.push_back({static_cast<std::uint32_t>(layer.points.size()), size});
      for (unsigned int i = 0; i < size; ++i) layer.points.emplace_back(xy[2 * i], xy[2 * i + 1]);
      return;
    }
    case GEOS_POLYGON: {
      // The outer ring comes first, then each hole as a part of its own, so a polygon with one
      // hole makes two parts. The rings belong to the polygon and are not freed here.
      AppendParts(GEOSGetExteriorRing_r(geos, geometry), layer);
      const int holes = GEOSGetNumInteriorRings_r(geos, geometry);
      for (int i = 0; i < holes; ++i) AppendParts(GEOSGetInteriorRingN_r(geos, geometry, i), layer);
      return;
    }
    default: {
      const int count = GEOSGetNumGeometries_r(geos, geometry);
      for (int i = 0; i < count; ++i) AppendParts(GEOSGetGeometryN_r(geos, geometry, i), layer);
      return;
    }
  }
}

Bounds BoundsOf(const LayerFeatures& layer, const DrawnFeature& feature) {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  // The first point sets the box; starting from the zeros would stretch a shape at x 500 to 510
  // back to 0. Without points the result is all zeros, which Load avoids by skipping shapes with
  // no part.
  bool first = true;
  for (std::uint32_t p = feature.first_part; p < feature.first_part + feature.part_count; ++p) {
    const ShapePart& part = layer.parts[p];
    for (std::uint32_t i = part.first_point; i < part.first_point + part.point_count; ++i) {
      const QPointF& at = layer.points[i];
      if (first) {
        xmin = xmax = at.x();
        ymin = ymax = at.y();
        first = false;
      }
      xmin = std::min(xmin, at.x());
      xmax = std::max(xmax, at.x());
      ymin = std::min(ymin, at.y());
      ymax = std::max(ymax, at.y());
    }
  }
  return {xmin, ymin, xmax, ymax};
}

}  // namespace

// Appends to into without clearing it, in the order of the features. Only boxes are compared, so
// the shape of a hit may still lie outside the area.
void LayerFeatures::Query(const Bounds& area, std::vector<std::uint32_t>& into) const {
  // The features held are those around the view: a pass over their boxes
  // costs little beside drawing them.
  for (std::size_t i = 0; i < features.size(); ++i)
    if (features[i].bounds.Meets(area)) into.push_back(static_cast<std::uint32_t>(i));
}

// A binary search, so features must be in ascending OID order; Load keeps the order in which the
// rows arrive. With OIDs 3, 7 and 9, looking for 7 gives 1, while 8 stops at 9 and gives -1.
std::int64_t LayerFeatures::Find(std::int32_t oid) const {
  auto found = std::lower_bound(features.begin(), features.end(), oid,
                                [](const DrawnFeature& f, std::int32_t id) { return f.oid < id; });
  if (found == features.end() || found->oid != oid) return -1;
  return found - features.begin();
}

BuildStatus BuildStatusOf(const platform::Value& value) {
  if (!value.IsText()) return BuildStatus::kOther;
  const std::string& text = value.AsText();
  return text == "ASBUILT" ? BuildStatus::kAsBuilt
         : text == "DESIGN" ? BuildStatus::kDesign
         : text == "DELETED" ? BuildStatus::kDeleted
                             : BuildStatus::kOther;
}

// Annotation is decided before the shape type, so an annotation class with polygon shapes is still
// annotation. Point shapes leave the switch and are split by feature type into junctions and
// points.
LayerKind KindOf(const Ptr<platform::FeatureClass>& feature_class) {
  if (feature_class->FeatureType() == platform::kFeatureTypeAnnotation) return LayerKind::kAnnotation;
  switch (feature_class->ShapeType()) {
    case platform::GeometryType::Polygon:
    case platform::GeometryType::MultiPolygon:
    case platform::GeometryType::Mixed:  // drawn by each shape's own type
      return LayerKind::kPolygon;
    case platform::GeometryType::Line:
    case platform::GeometryType::MultiLine:
      return LayerKind::kLine;
    case platform::GeometryType::Point:
    case platform::GeometryType::MultiPoint:
      break;
  }
  return feature_class->FeatureType() == platform::kFeatureTypeSimpleJunction ? LayerKind::kJunction
                                                                              : LayerKind::kPoint;
}

std::string ShapeFieldName(const Ptr<platform::Table>& table) {
  auto fields = table->Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i)
    if (fields->Field(i)->Type() == platform::kFieldTypeGeometry) return fields->Field(i)->Name();
  return {};
}

MapFeatures::MapFeatures(Ptr<host::Map> map) : map_(std::move(map)) { ReloadAll(); }
MapFeatures::~MapFeatures() = default;

LayerFeatures MapFeatures::Load(const Ptr<host::FeatureLayer>& layer, const std::optional<Bounds>& area) {
  LayerFeatures loaded;
  loaded.layer = layer;
  loaded.name = layer->Name();
  loaded.loaded_from = layer->FeatureClass();
  if (!loaded.loaded_from) return loaded;
  loaded.kind = KindOf(loaded.loaded_from);
  if (auto dataset = facet_or_nothing<platform::Dataset>(loaded.loaded_from)) loaded.class_name = dataset->Name();
  auto table = facet<platform::Table>(loaded.loaded_from);
  const std::int32_t label_field =
      loaded.kind == LayerKind::kAnnotation ? table->FindField("TEXT") : -1;
  const std::int32_t status_field = table->FindField(kBuildStatusField);
  loaded.has_status = status_field >= 0;
  auto spatial = facet_or_nothing<geodb::SpatialContents>(loaded.loaded_from);
  if (!area || !spatial) return loaded;
  GEOSContextHandle_t geos = Geos();
  GEOSWKBReader* reader = GEOSWKBReader_create_r(geos);
  // Reading a row can throw, and the GEOS reader is a plain pointer, so it is destroyed on both
  // ways out.
  try {
    spatial->ForEachRowMeeting(
        platform::Envelope(area->xmin, area->ymin, area->xmax, area->ymax), [&](const Ptr<platform::Row>& row) {
          auto shape = facet<platform::Feature>(row)->Shape();
          if (!shape) return;
          DrawnFeature drawn;
          drawn.oid = row->OID();
          // Taken before the row's parts are added, so that the count below is a difference: from
          // 5 parts, a polygon with one hole ends at 7, giving first part 5 and count 2.
          drawn.first_part = static_cast<std::uint32_t>(loaded.parts.size());
          if (shape->Type() == platform::GeometryType::Point) {
            // A point is its envelope's corner: no need to read its WKB again.
            const auto at = shape->Envelope();
            if (!at) return;
            loaded.parts.push_back({static_cast<std::uint32_t>(loaded.points.size()), 1});
            loaded.points.emplace_back(at->XMin(), at->YMin());
          } else {
            const std::string wkb = shape->WKB();
            GEOSGeometry* geometry = GEOSWKBReader_read_r(
                geos, reader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
            if (!geometry) return;
            AppendParts(geometry, loaded);
            GEOSGeom_destroy_r(geos, geometry);
          }
          drawn.part_count = static_cast<std::uint32_t>(loaded.parts.size()) - drawn.first_part;
          if (drawn.part_count == 0) return;
          drawn.bounds = BoundsOf(loaded, drawn);
          if (label_field >= 0) {
            platform::Value text = row->Value(label_field);
            if (text.IsText()) drawn.label = QString::fromStdString(text.AsText());
          }
          if (status_field >= 0) drawn.status = BuildStatusOf(row->Value(status_field));
          if (loaded.features.empty())
            loaded.extent = drawn.bounds;
          else
            loaded.extent.Unite(drawn.bounds);
          loaded.features.push_back(std::move(drawn));
        });
  } catch (...) {
    GEOSWKBReader_destroy_r(geos, reader);
    throw;
  }
  GEOSWKBReader_destroy_r(geos, reader);
  return loaded;
}

void MapFeatures::Show(const Bounds& view) {
  // Read again when the view is this many times smaller than the area read
  // (in each direction), so that zooming in lets go of what lies far around.
  constexpr double kShrinkBeforeReading = 6;
  const double width = view.xmax - view.xmin, height = view.ymax - view.ymin;
  if (loaded_area_) {
    const Bounds& area = *loaded_area_;
    const bool inside = area.xmin <= view.xmin && view.xmax <= area.xmax && area.ymin <= view.ymin &&
                        view.ymax <= area.ymax;
    const bool far_smaller = (area.xmax - area.xmin) > kShrinkBeforeReading * width &&
                             (area.ymax - area.ymin) > kShrinkBeforeReading * height;
    if (inside && !far_smaller) return;
  }
  // Half a view is added on each side: a view from 0 to 100 reads -50 to 150, so a pan of up to 50
  // needs no new read. That width of 200 is given up once the view is narrower than 200 / 6, about
  // 33, and its height has shrunk as much. Set before ReloadAll, which loads by it.
  loaded_area_ = Bounds{view.xmin - width / 2, view.ymin - height / 2, view.xmax + width / 2, view.ymax + height / 2};
  ReloadAll();
}

void MapFeatures::ReloadAll() {
  // References into the old layers are invalid from here on.
  layers_.clear();
  for (const auto& layer : map_->AllLayers())
    if (auto feature_layer = facet_or_nothing<host::FeatureLayer>(layer))
      layers_.push_back(Load(feature_layer, loaded_area_));
}

void MapFeatures::ReloadClass(const std::string& class_name) {
  for (auto& layer : layers_) {
    // Asks the layer for its class again rather than using loaded_from, which is the class at the
    // last load. The loop goes on after a match because several layers can show one class.
    auto dataset = facet_or_nothing<platform::Dataset>(layer.layer->FeatureClass());
    if (dataset && dataset->Name() == class_name) layer = Load(layer.layer, loaded_area_);
  }
}

// Uses the stored extents of the classes, not the features held, so it reaches beyond the part
// around the view. Layers without one are passed over; nothing is returned when none has one.
std::optional<Bounds> MapFeatures::Extent() const {
  std::optional<Bounds> extent;
  for (const auto& layer : layers_) {
    auto spatial = facet_or_nothing<geodb::SpatialContents>(layer.loaded_from);
    auto stored = spatial ? spatial->StoredExtent() : nullptr;
    if (!stored) continue;
    const Bounds bounds{stored->XMin(), stored->YMin(), stored->XMax(), stored->YMax()};
    if (extent)
      extent->Unite(bounds);
    else
      extent = bounds;
  }
  return extent;
}

// Counts what is held now, so it can change as the view moves; a feature shown by two layers
// counts twice.
std::size_t MapFeatures::FeatureCount() const {
  std::size_t count = 0;
  for (const auto& layer : layers_) count += layer.features.size();
  return count;
}

}  // namespace desktop
