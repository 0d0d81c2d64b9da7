// What a map window shows and how: the viewport (which map rectangle fills
// the window), drawing the visible layers with a simple style per class and
// the selection highlighted, and finding the features under the pointer.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QSize>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apps/desktop/map_features.h"

namespace desktop {

class Viewport {
 public:
  Viewport() = default;
  Viewport(QSize size, QPointF center, double units_per_pixel)
      : size_(size), center_(center), units_per_pixel_(units_per_pixel) {}
  // The whole of extent in a window of that size, with a margin, at one
  // scale for both axes.
  static Viewport Showing(const Bounds& extent, QSize size);

  QPointF ToScreen(double x, double y) const {
    return {(x - center_.x()) / units_per_pixel_ + size_.width() / 2.0,
            size_.height() / 2.0 - (y - center_.y()) / units_per_pixel_};
  }
  QPointF ToMap(QPointF pixel) const {
    return {center_.x() + (pixel.x() - size_.width() / 2.0) * units_per_pixel_,
            center_.y() - (pixel.y() - size_.height() / 2.0) * units_per_pixel_};
  }
  // The map rectangle the window shows.
  Bounds Visible() const;
  // A square of map units around a pixel, radius pixels wide each way.
  Bounds AroundPixel(QPointF pixel, double radius) const;

  // Zooms by factor (above 1: in) keeping the map point under pixel in place.
  void ZoomAt(QPointF pixel, double factor);
  // Moves the map by a pixel offset, as a drag of the map does.
  void PanBy(QPointF pixel_offset);
  void Resize(QSize size) { size_ = size; }

  QSize Size() const { return size_; }
  double UnitsPerPixel() const { return units_per_pixel_; }

 private:
  QSize size_{1, 1};
  QPointF center_{0, 0};
  double units_per_pixel_ = 1;
};

struct DrawCounts {
  std::size_t drawn = 0;    // features drawn as themselves
  std::size_t thinned = 0;  // features smaller than a pixel left out where one is drawn
};

// What a run would do to the features on the map: the rows it would carry
// into the target and those that would stay pending, by class name.
class MapPreview {
 public:
  void Add(const std::string& class_name, std::int32_t oid, bool carried);
  // In ascending object-ID order.
  const std::vector<std::int32_t>& Rows(const std::string& class_name, bool carried) const;
  bool Empty() const { return carried_.empty() && pending_.empty(); }

 private:
  std::map<std::string, std::vector<std::int32_t>> carried_, pending_;
};

// Draws the layers that visible accepts: polygons first, then lines, points
// and annotation text on top, each kind in map order; then the selected
// features of every drawn layer (the host layers' selections) highlighted.
// Each build status has its own symbol; a preview, when given, draws a halo
// under each row it names (green: would be carried; orange: would stay
// pending).
// Features smaller than a pixel are drawn as one dot per few pixels, so a
// view of the whole map costs what its pixels cost once the index has
// answered.
DrawCounts DrawMap(QPainter& painter, const MapFeatures& features, const Viewport& view,
                   const std::function<bool(const LayerFeatures&)>& visible,
                   const MapPreview* preview = nullptr);

// The legend of the build statuses' symbols (and of a preview's halos), in
// the bottom-left corner of a picture of that size.
void DrawLegend(QPainter& painter, QSize size, bool with_preview);

// The colour a layer is drawn in (also used for its entry in the contents).
QColor LayerColor(const LayerFeatures& layer, std::size_t position);

// Whether the feature's shape meets area (a point inside it, a line or a
// polygon's outline crossing it, or a polygon holding it).
bool ShapeMeets(const LayerFeatures& layer, const DrawnFeature& feature, const Bounds& area);

struct FeatureHit {
  std::size_t layer;  // position in MapFeatures::Layers()
  std::int32_t oid;
};

// The features of the visible layers whose shapes meet area, in drawing
// order (the last one is drawn on top).
std::vector<FeatureHit> FeaturesMeeting(const MapFeatures& features, const Bounds& area,
                                        const std::function<bool(const LayerFeatures&)>& visible);

}  // namespace desktop
