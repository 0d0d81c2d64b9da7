/*
 * Draws the loaded features of a map's layers into a window, finds the features that an area
 * touches, and moves between window pixels and map units. DrawMap works in passes over the layers:
 * an optional preview's halos first, then the features, then the selection on top. In each pass it
 * gathers positions into a layer's feature list and hands them to a short-lived LayerPainter.
 * MapFeatures comes in as const and is not loaded from here, so its Show must already have run for
 * the view, or features in sight are absent. Hit testing uses the same layer order as drawing, and
 * the legend shares the map's point symbols and halo colours.
 */
#include "apps/desktop/map_view.h"

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace desktop {

namespace {

// The share of the window left free on each side by Viewport::Showing, so 0.16 of the width and of
// the height in total.
constexpr double kMarginFraction = 0.08;
const QColor kSelectionColor(0, 200, 255);

// Cells of the window, a few pixels each, that already hold a thinned dot.
class Occupancy {
 public:
  // The extra column and row cover the remainder of the division: a window 100 pixels wide with
  // cells of 11 gets 100 / 11 + 1 = 10 columns, where 9 would leave pixel 99 without a cell. The
  // product is taken as size_t so that it is not computed in int.
  Occupancy(QSize size, int cell)
      : cell_(cell), columns_(size.width() / cell + 1), rows_(size.height() / cell + 1),
        taken_(static_cast<std::size_t>(columns_) * rows_, 0) {}
  // Takes the cell of the pixel; false when it was taken already or lies
  // outside the window.
  bool Take(QPointF pixel) {
    // Floor, not a plain cast, which would round towards zero: with cells of 11, pixel -3 would
    // land in column 0 and take a cell from a dot inside the window. Floor gives -1, which the
    // test below turns away.
    const int column = static_cast<int>(std::floor(pixel.x() / cell_));
    const int row = static_cast<int>(std::floor(pixel.y() / cell_));
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
    std::uint8_t& cell = taken_[static_cast<std::size_t>(row) * columns_ + column];
    if (cell) return false;
    cell = 1;
    return true;
  }

 private:
  // These must stay declared before taken_: members are initialised in declaration order, and
  // taken_ gets its size from columns_ and rows_.
  int cell_, columns_, rows_;
  std::vector<std::uint8_t> taken_;
};

// Shared edges count as held, so a layer whose extent equals the view exactly passes.
bool Holds(const Bounds& outer, const Bounds& inner) {
  return outer.xmin <= inner.xmin && outer.ymin <= inner.ymin && outer.xmax >= inner.xmax &&
         outer.ymax >= inner.ymax;
}

// Lower numbers are painted first and so lie underneath: areas at the bottom, text on top. A new
// LayerKind needs its place here, or it falls through to 0 and is drawn among the polygons.
int DrawOrder(LayerKind kind) {
  switch (kind) {
    case LayerKind::kPolygon: return 0;
    case LayerKind::kLine: return 1;
    case LayerKind::kJunction: return 2;
    case LayerKind::kPoint: return 3;
    case LayerKind::kAnnotation: return 4;
  }
  return 0;
}

// The layers' positions in drawing order.
std::vector<std::size_t> InDrawingOrder(const MapFeatures& features) {
  std::vector<std::size_t> order(features.Layers().size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort has to be stable: layers of the same kind compare equal and must keep the map's own
  // layer order among themselves.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return DrawOrder(features.Layers()[a].kind) < DrawOrder(features.Layers()[b].kind);
  });
  return order;
}

// The screen points of a part, leaving out points less than a pixel from
// the last one kept (the simplification that keeps small scales cheap).
QPolygonF ScreenPart(const LayerFeatures& layer, const ShapePart& part, const Viewport& view) {
  QPolygonF screen;
  screen.reserve(part.point_count);
  for (std::uint32_t i = part.first_point; i < part.first_point + part.point_count; ++i) {
    const QPointF at = view.ToScreen(layer.points[i].x(), layer.points[i].y());
    // The last point is kept however close it is, so a line ends where it really ends, and a part
    // with two or more points never shrinks to one. With x values 0, 0.4, 0.9, 1.3, 1.5 on a level
    // line, 0, 1.3 and 1.5 remain. Distance is measured from the last point kept, so many tiny
    // steps still add up to a drawn one.
    const bool last = i + 1 == part.first_point + part.point_count;
    if (!screen.isEmpty() && !last && std::abs(at.x() - screen.back().x()) < 1 &&
        std::abs(at.y() - screen.back().y()) < 1)
      continue;
    screen.push_back(at);
  }
  return screen;
}

const QColor kDeletedMark(200, 20, 20);
// The halo colours are partly transparent, and DrawMap and DrawLegend both use them, so the key
// matches the map.
const QColor kCarriedColor(40, 170, 60, 150);
const QColor kPendingColor(245, 150, 0, 150);

// A point symbol drawn once and copied to every place it goes: filled for
// a built feature (or one without a build status), a ring for a design, and
// greyed and struck through for one marked deleted.
QImage PointSymbol(LayerKind kind, const QColor& color, int size, bool selected, BuildStatus status) {
  QImage symbol(size, size, QImage::Format_ARGB32_Premultiplied);
  symbol.fill(Qt::transparent);
  QPainter painter(&symbol);
  painter.setRenderHint(QPainter::Antialiasing);
  const double inset = size >= 7 ? 1.5 : 0.5;
  const QRectF box(inset, inset, size - 2 * inset, size - 2 * inset);
  // Below 7 pixels a dark rim would swallow the symbol, so the outline is transparent, which the
  // pen choice further down turns into no pen at all. A design or selected symbol sets its own
  // outline and keeps it at any size.
  QColor fill = color, outline = size >= 7 ? QColor(40, 40, 40) : Qt::transparent;
  double width = 1;
  if (status == BuildStatus::kDesign) {
    fill = QColor(255, 255, 255);
    outline = color;
    width = size >= 7 ? 2.5 : 1.5;
  } else if (status == BuildStatus::kDeleted) {
    fill = QColor(190, 190, 190);
    outline = QColor(110, 110, 110);
  }
  // This comes after the status cases because it replaces only their outline. The fill stays, so a
  // selected design is still white inside and a selected deleted feature still grey.
  if (selected) {
    outline = kSelectionColor;
    width = 2.5;
  }
  painter.setPen(outline.alpha() == 0 ? QPen(Qt::NoPen) : QPen(outline, width));
  painter.setBrush(fill);
  // The box shrinks as the pen widens, so the outer edge of the stroke stays put. A pen of 1
  // leaves the box as it is and reaches 0.5 outside it; a pen of 2.5 pulls each side in by 0.75
  // and reaches 1.25 out, which is again 0.5 outside the box. Without this, wide outlines would be
  // cut off at the image's border.
  if (kind == LayerKind::kJunction)
    painter.drawRect(box.adjusted(width / 2 - 0.5, width / 2 - 0.5, 0.5 - width / 2, 0.5 - width / 2));
  else
    painter.drawEllipse(box.adjusted(width / 2 - 0.5, width / 2 - 0.5, 0.5 - width / 2, 0.5 - width / 2));
  if (status == BuildStatus::kDeleted && size >= 7) {
    painter.setPen(QPen(kDeletedMark, 1.8));
    painter.drawLine(QPointF(1, 1), QPointF(size - 1, size - 1));
    painter.drawLine(QPointF(1, size - 1), QPointF(size - 1, 1));
  }
  return symbol;
}

// Paints one layer's features, given as positions in its feature list. It keeps references to the
// painter, view and layer, so it must not outlive them; DrawMap builds one for a single call and
// drops it.
class LayerPainter {
 public:
  LayerPainter(QPainter& painter, const Viewport& view, const LayerFeatures& layer, QColor color)
      : painter_(painter), view_(view), layer_(layer), color_(color) {}

  // Draws the features at those positions; selected: as the highlight.
  // Each build status is drawn with its own symbol, one status at a time.
  void Draw(const std::vector<std::uint32_t>& positions, bool selected, DrawCounts& counts) {
    const int full_size = layer_.kind == LayerKind::kJunction ? 9 : 11;
    // Dense points shrink towards dots, so what lies below stays in sight.
    const int symbol_size = selected ? full_size + 4 : SymbolSize(positions.size(), full_size);
    // Cells are a little smaller than the symbol, so neighbours may overlap slightly but not pile
    // up: a symbol of 11 pixels gives cells of 9, and the smallest symbols give cells of 4. Labels
    // use a fixed cell of 14, whatever their number.
    const int dot_cell = layer_.kind == LayerKind::kAnnotation ? 14 : std::max(4, symbol_size - 2);
    Occupancy dots(view_.Size(), dot_cell);
    if (!layer_.has_status) {
      DrawWithStatus(positions, BuildStatus::kNone, selected, symbol_size, dots, counts);
      return;
    }
    std::vector<std::uint32_t> with_status;
    // Later statuses are painted over earlier ones, so designs end on top. All of them share one
    // Occupancy, so an earlier status also has first claim on a cell. The list has to name every
    // BuildStatus: a feature whose status is missing from it would not be drawn.
    for (BuildStatus status : {BuildStatus::kDeleted, BuildStatus::kOther, BuildStatus::kNone,
                               BuildStatus::kAsBuilt, BuildStatus::kDesign}) {
      with_status.clear();
      for (std::uint32_t position : positions)
        if (layer_.features[position].status == status) with_status.push_back(position);
      if (!with_status.empty()) DrawWithStatus(with_status, status, selected, symbol_size, dots, counts);
    }
  }

  // A wide translucent stroke under each feature at those positions.
  void DrawHalo(const std::vector<std::uint32_t>& positions, const QColor& color) {
    painter_.save();
    painter_.setPen(QPen(color, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without a brush a polygon gets its halo along the rings only and its inside stays clear.
    painter_.setBrush(Qt::NoBrush);
    for (std::uint32_t position : positions) {
      const DrawnFeature& feature = layer_.features[position];
      if (layer_.kind == LayerKind::kLine || layer_.kind == LayerKind::kPolygon) {
        DrawOutline(feature);
        continue;
      }
      // Point-like features get a disc at the first point of their first part, so this relies on
      // each feature having at least one part with a point.
      const ShapePart& part = layer_.parts[feature.first_part];
      const QPointF at = view_.ToScreen(layer_.points[part.first_point].x(), layer_.points[part.first_point].y());
      painter_.setPen(Qt::NoPen);
      painter_.setBrush(color);
      painter_.drawEllipse(at, 11, 11);
      painter_.setPen(QPen(color, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter_.setBrush(Qt::NoBrush);
    }
    painter_.restore();
  }

 private:
  // Draws features that share one status, which is why the symbol image, pen and brush are
  // prepared once before the loop. Each continue in the switch goes on with the next feature and
  // skips the count at the end, so a feature counts either as thinned or as drawn.
  void DrawWithStatus(const std::vector<std::uint32_t>& positions, BuildStatus status, bool selected,
                      int symbol_size, Occupancy& dots, DrawCounts& counts) {
    const QImage symbol = PointSymbol(layer_.kind, color_, symbol_size, selected, status);
    SetStyle(selected, status);
    for (std::uint32_t position : positions) {
      const DrawnFeature& feature = layer_.features[position];
      // For a single point the bounds have no size, so low is the point's own pixel. For larger
      // shapes it is the corner at xmin and ymin, which stands for the whole feature when claiming
      // a cell.
      const QPointF low = view_.ToScreen(feature.bounds.xmin, feature.bounds.ymin);
      const QPointF high = view_.ToScreen(feature.bounds.xmax, feature.bounds.ymax);
      // Both directions must be under 2 pixels: a long level line has no height on screen, yet it
      // has to be drawn as a line.
      const bool tiny = std::abs(high.x() - low.x()) < 2 && std::abs(high.y() - low.y()) < 2;
      switch (layer_.kind) {
        case LayerKind::kPoint:
        case LayerKind::kJunction:
          // Selected features do not ask for a cell, so a selected point shows even in a dense
          // crowd. Labels, below, are thinned in either case.
          if (!selected && !dots.Take(low)) {
            ++counts.thinned;
            continue;
          }
          DrawPoints(feature, symbol);
          break;
        case LayerKind::kAnnotation:
          if (!dots.Take(low)) {
            ++counts.thinned;
            continue;
          }
          DrawLabel(feature, selected);
          break;
        case LayerKind::kLine:
        case LayerKind::kPolygon:
          if (tiny && !selected) {
            if (!dots.Take(low)) {
              ++counts.thinned;
              continue;
            }
            painter_.fillRect(QRectF(low.x() - 1, low.y() - 1, 2, 2), color_);
          } else {
            DrawOutline(feature);
          }
          break;
      }
      ++counts.drawn;
    }
  }

  // The point symbol's size for count points in view: about their mean
  // spacing in the part of the window the layer covers, between 4 pixels
  // and full_size.
  int SymbolSize(std::size_t count, int full_size) const {
    // With no positions there is nothing to divide by, and the extent read below has no meaning
    // for a layer without features.
    if (count == 0) return full_size;
    constexpr double kMargin = 50;  // pixels around the layer's extent
    const QPointF low = view_.ToScreen(layer_.extent.xmin, layer_.extent.ymin);
    const QPointF high = view_.ToScreen(layer_.extent.xmax, layer_.extent.ymax);
    // The margin on both sides keeps the area from vanishing when the points lie on one spot or
    // one straight line. The upper bound is the window itself, which must be at least one pixel
    // each way, since std::clamp needs its low bound not to exceed its high one.
    const double width = std::clamp(std::abs(high.x() - low.x()) + 2 * kMargin, 1.0,
                                    static_cast<double>(view_.Size().width()));
    const double height = std::clamp(std::abs(high.y() - low.y()) + 2 * kMargin, 1.0,
                                     static_cast<double>(view_.Size().height()));
    // The square root of the area per point is the mean spacing. For 10000 points over a 1000 by
    // 800 window it is about 8.9, and 0.8 of that gives a 7 pixel symbol; 100 points would give
    // 71, cut to full_size, and 40000 would give 3, raised to 4.
    const double spacing = std::sqrt(width * height / static_cast<double>(count));
    return std::clamp(static_cast<int>(spacing * 0.8), 4, full_size);
  }

  // Lines and outlines: solid when built, dashed for a design, dotted grey
  // with a red tint when marked deleted.
  void SetStyle(bool selected, BuildStatus status) {
    const bool polygon = layer_.kind == LayerKind::kPolygon;
    QColor line = polygon ? color_.darker(150) : color_;
    Qt::PenStyle style = Qt::SolidLine;
    if (status == BuildStatus::kDesign) {
      style = Qt::DashLine;
    } else if (status == BuildStatus::kDeleted) {
      style = Qt::DotLine;
      line = QColor(170, 90, 90);
    }
    // Selection overrides the status here: the line is wider, solid and in the highlight colour,
    // whatever dash pattern was chosen above.
    painter_.setPen(QPen(selected ? kSelectionColor : line, selected ? 4 : (polygon ? 1.5 : 2.5),
                         selected ? Qt::SolidLine : style, Qt::FlatCap, Qt::RoundJoin));
    QColor fill = status == BuildStatus::kDeleted ? QColor(200, 200, 200) : color_;
    fill.setAlpha(selected ? 60 : status == BuildStatus::kDesign ? 40 : 110);
    painter_.setBrush(polygon ? QBrush(selected ? kSelectionColor.lighter(150) : fill) : Qt::NoBrush);
  }

  void DrawPoints(const DrawnFeature& feature, const QImage& symbol) {
    for (std::uint32_t p = feature.first_part; p < feature.first_part + feature.part_count; ++p) {
      const ShapePart& part = layer_.parts[p];
      for (std::uint32_t i = part.first_point; i < part.first_point + part.point_count; ++i) {
        const QPointF at = view_.ToScreen(layer_.points[i].x(), layer_.points[i].y());
        // Whole pixel positions keep the prepared image from being resampled and blurred. An 11
        // pixel symbol centred on x = 100.3 would start at 94.8 and is placed at 95.
        painter_.drawImage(QPointF(std::round(at.x() - symbol.width() / 2.0),
                                   std::round(at.y() - symbol.height() / 2.0)),
                           symbol);
      }
    }
  }

  // Draws with whatever pen and brush the painter has, so SetStyle or DrawHalo must set them
  // first.
  void DrawOutline(const DrawnFeature& feature) {
    if (layer_.kind == LayerKind::kPolygon) {
      // All rings go into one path with the odd-even rule, so a ring inside another leaves a hole.
      // Drawn one by one, the inner ring would be filled as well. PolygonHolds applies the same
      // rule, so a click in a hole agrees with what is seen.
      QPainterPath path;
      path.setFillRule(Qt::OddEvenFill);
      for (std::uint32_t p = feature.first_part; p < feature.first_part + feature.part_count; ++p)
        path.addPolygon(ScreenPart(layer_, layer_.parts[p], view_));
      painter_.drawPath(path);
      return;
    }
    for (std::uint32_t p = feature.first_part; p < feature.first_part + feature.part_count; ++p)
      painter_.drawPolyline(ScreenPart(layer_, layer_.parts[p], view_));
  }

  // Annotation text sits above and to the right of its point.
  void DrawLabel(const DrawnFeature& feature, bool selected) {
    const ShapePart& part = layer_.parts[feature.first_part];
    const QPointF at = view_.ToScreen(layer_.points[part.first_point].x(),
                                      layer_.points[part.first_point].y());
    const QString text = feature.label.isEmpty() ? QStringLiteral("?") : feature.label;
    // The text's bounding rectangle is relative to its baseline start, so it is shifted by the
    // same offset that drawText uses below. If one offset changes, the other must follow, or the
    // highlight box slips off the label.
    const QRectF box = painter_.fontMetrics().boundingRect(text).toRectF().translated(
        at + QPointF(7, -8));
    if (selected) {
      painter_.save();
      painter_.setPen(QPen(kSelectionColor, 2));
      painter_.setBrush(QColor(255, 255, 255, 200));
      painter_.drawRect(box.adjusted(-2, -1, 2, 1));
      painter_.restore();
    }
    // Saved and restored because the pen and brush from SetStyle are set once for a whole run of
    // features.
    painter_.save();
    painter_.setPen(color_);
    painter_.drawText(at + QPointF(7, -8), text);
    painter_.restore();
  }

  QPainter& painter_;
  const Viewport& view_;
  const LayerFeatures& layer_;
  QColor color_;
};

}  // namespace

Viewport Viewport::Showing(const Bounds& extent, QSize size) {
  // The tiny minimum keeps the scale above zero when the extent is flat in one direction; the
  // other direction then decides it.
  const double width = std::max(extent.xmax - extent.xmin, 1e-9);
  const double height = std::max(extent.ymax - extent.ymin, 1e-9);
  const double usable_w = std::max(1.0, size.width() * (1 - 2 * kMarginFraction));
  const double usable_h = std::max(1.0, size.height() * (1 - 2 * kMarginFraction));
  // The larger ratio wins, so the extent fits both ways. In a 1000 by 500 window the usable part
  // is 840 by 420; an extent of 420 by 84 units needs 0.5 units per pixel across and 0.2 down, so
  // 0.5 is used.
  double units = std::max(width / usable_w, height / usable_h);
  // A single point, or points on one spot: a view ten units across.
  if (extent.xmax - extent.xmin <= 0 && extent.ymax - extent.ymin <= 0) units = 10.0 / usable_w;
  return Viewport(size, QPointF((extent.xmin + extent.xmax) / 2, (extent.ymin + extent.ymax) / 2),
                  units);
}

Bounds Viewport::Visible() const {
  const QPointF top_left = ToMap(QPointF(0, 0));
  const QPointF bottom_right = ToMap(QPointF(size_.width(), size_.height()));
  // Map y grows upwards while pixel y grows downwards, so the top edge of the window gives ymax
  // and the bottom edge gives ymin.
  return {top_left.x(), bottom_right.y(), bottom_right.x(), top_left.y()};
}

// Gives a square, not a circle, with radius as half its side. Because the radius is in pixels, its
// reach on the map follows the scale: 4 pixels at 0.5 units per pixel reach 2 units each way.
Bounds Viewport::AroundPixel(QPointF pixel, double radius) const {
  const QPointF at = ToMap(pixel);
  const double r = radius * units_per_pixel_;
  return {at.x() - r, at.y() - r, at.x() + r, at.y() + r};
}

// Keeps the map point under the pixel where it is; a factor above 1 zooms in. ToMap is asked
// before and after the scale changes, and the centre moves by the difference. With the centre at x
// = 0 and 1 unit per pixel, a pixel 100 to the right shows 100; after a factor of 2 it would show
// 50, so the centre moves to 50. The factor must be above zero.
void Viewport::ZoomAt(QPointF pixel, double factor) {
  const QPointF fixed = ToMap(pixel);
  units_per_pixel_ /= factor;
  const QPointF moved = ToMap(pixel);
  center_ += fixed - moved;
}

void Viewport::PanBy(QPointF pixel_offset) {
  // The map follows the drag, so the centre moves the opposite way, and y changes sign because the
  // axes run against each other. At 2 units per pixel, a drag of 10 right and 10 down moves the
  // centre 20 units towards lower x and 20 towards higher y.
  center_ += QPointF(-pixel_offset.x() * units_per_pixel_, pixel_offset.y() * units_per_pixel_);
}

// position is the layer's place in MapFeatures::Layers, not in drawing order. The colours repeat
// after eight layers, so positions 0 and 8 look the same.
QColor LayerColor(const LayerFeatures& layer, std::size_t position) {
  static const std::array<QColor, 8> kPalette = {
      QColor(214, 96, 39),  QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189),
      QColor(140, 86, 75),  QColor(227, 119, 194), QColor(188, 189, 34), QColor(23, 190, 207)};
  if (layer.kind == LayerKind::kAnnotation) return QColor(60, 60, 60);
  return kPalette[position % kPalette.size()];
}

namespace {

// The positions in layer of the object IDs that lie in shown.
void PositionsOf(const LayerFeatures& layer, const std::vector<std::int32_t>& oids, const Bounds& shown,
                 std::vector<std::uint32_t>& into) {
  into.clear();
  for (std::int32_t oid : oids) {
    // An object ID that was not read for the loaded area gives -1 and is passed over. The bounds
    // test is still needed for the rest, since the loaded area reaches beyond the view.
    const std::int64_t position = layer.Find(oid);
    if (position >= 0 && layer.features[position].bounds.Meets(shown))
      into.push_back(static_cast<std::uint32_t>(position));
  }
}

}  // namespace

void MapPreview::Add(const std::string& class_name, std::int32_t oid, bool carried) {
  auto& rows = carried ? carried_[class_name] : pending_[class_name];
  // Inserting at the upper bound keeps the rows in ascending order at every call. An ID added
  // twice is held twice.
  rows.insert(std::upper_bound(rows.begin(), rows.end(), oid), oid);
}

const std::vector<std::int32_t>& MapPreview::Rows(const std::string& class_name, bool carried) const {
  // Static, so that the reference returned for a class without rows stays valid after the call.
  // Looking up with find, not the index operator, also avoids adding an entry for each class asked
  // about.
  static const std::vector<std::int32_t> kNone;
  const auto& rows = carried ? carried_ : pending_;
  auto found = rows.find(class_name);
  return found == rows.end() ? kNone : found->second;
}

// Each pass covers all the layers before the next begins, so the highlight of a selected polygon
// lies above points and labels of other layers, and halos lie below every feature. The visible
// callback is asked again in each pass and should give the same answer throughout.
DrawCounts DrawMap(QPainter& painter, const MapFeatures& features, const Viewport& view,
                   const std::function<bool(const LayerFeatures&)>& visible, const MapPreview* preview) {
  DrawCounts counts;
  const Bounds shown = view.Visible();
  const auto order = InDrawingOrder(features);
  std::vector<std::uint32_t> positions;
  painter.setRenderHint(QPainter::Antialiasing);
  if (preview) {
    for (std::size_t i : order) {
      const LayerFeatures& layer = features.Layers()[i];
      if (!visible(layer)) continue;
      // Pending rows come first, so where the two halos overlap the carried one lies on top.
      for (bool carried : {false, true}) {
        PositionsOf(layer, preview->Rows(layer.class_name, carried), shown, positions);
        LayerPainter(painter, view, layer, LayerColor(layer, i))
            .DrawHalo(positions, carried ? kCarriedColor : kPendingColor);
      }
    }
  }
  for (std::size_t i : order) {
    const LayerFeatures& layer = features.Layers()[i];
    if (!visible(layer)) continue;
    // Query appends to the vector, so the positions of the layer before must be cleared out.
    positions.clear();
    // A view that holds the whole layer walks its features in storage order,
    // which reads memory front to back; otherwise the index answers, in the
    // same order every time, so what thinning keeps does not flicker.
    if (Holds(shown, layer.extent)) {
      positions.resize(layer.features.size());
      std::iota(positions.begin(), positions.end(), 0u);
    } else {
      layer.Query(shown, positions);
    }
    LayerPainter(painter, view, layer, LayerColor(layer, i)).Draw(positions, false, counts);
  }
  for (std::size_t i : order) {
    const LayerFeatures& layer = features.Layers()[i];
    // Leaving early for an empty selection saves Draw from allocating a cell grid for the whole
    // window.
    if (!visible(layer) || layer.layer->SelectedIDs().empty()) continue;
    PositionsOf(layer, layer.layer->SelectedIDs(), shown, positions);
    LayerPainter(painter, view, layer, LayerColor(layer, i)).Draw(positions, true, counts);
  }
  return counts;
}

namespace {

bool Inside(const QPointF& p, const Bounds& b) {
  return p.x() >= b.xmin && p.x() <= b.xmax && p.y() >= b.ymin && p.y() <= b.ymax;
}

// Liang-Barsky: whether the segment from a to b crosses the rectangle.
bool SegmentMeets(QPointF a, QPointF b, const Bounds& box) {
  double t0 = 0, t1 = 1;
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x() - box.xmin, box.xmax - a.x(), a.y() - box.ymin, box.ymax - a.y()};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side, so there is no crossing to divide for: it is either
    // outside for its whole length or not limited by this side.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

// Even-odd rule over all the polygon's rings.
bool PolygonHolds(const LayerFeatures& layer, const DrawnFeature& feature, QPointF at) {
  bool inside = false;
  for (std::uint32_t p = feature.first_part; p < feature.first_part + feature.part_count; ++p) {
    const ShapePart& part = layer.parts[p];
    // j trails i by one and starts at the last point, so the ring is closed even when its first
    // point is not repeated at the end.
    for (std::uint32_t i = 0, j = part.point_count - 1; i < part.point_count; j = i++) {
      const QPointF& a = layer.points[part.first_point + i];
      const QPointF& b = layer.points[part.first_point + j];
      // One strict and one inclusive comparison make a corner exactly at this height count for one
      // of two edges passing through it, not both. The test also leaves out level edges, whose
      // height difference would make the division below divide by zero.
      if ((a.y() > at.y()) != (b.y() > at.y()) &&
          at.x() < (b.x() - a.x()) * (at.y() - a.y()) / (b.y() - a.y()) + a.x())
        inside = !inside;
    }
  }
  return inside;
}

}  // namespace

// Goes from cheap to costly: the bounds, then the points or segments, then the inside of a
// polygon. A line or ring with a single point has no segment and is tested as a point.
bool ShapeMeets(const LayerFeatures& layer, const DrawnFeature& feature, const Bounds& area) {
  if (!feature.bounds.Meets(area)) return false;
  for (std::uint32_t p = feature.first_part; p < feature.first_part + feature.part_count; ++p) {
    const ShapePart& part = layer.parts[p];
    const QPointF* points = &layer.points[part.first_point];
    const bool linear = layer.kind == LayerKind::kLine || layer.kind == LayerKind::kPolygon;
    if (!linear || part.point_count == 1) {
      for (std::uint32_t i = 0; i < part.point_count; ++i)
        if (Inside(points[i], area)) return true;
      continue;
    }
    for (std::uint32_t i = 0; i + 1 < part.point_count; ++i)
      if (SegmentMeets(points[i], points[i + 1], area)) return true;
  }
  // Reached when no edge tested above touches the area. The area may still lie wholly within the
  // polygon, as with a click in the middle of a large parcel, and then its centre can answer for
  // all of it.
  return layer.kind == LayerKind::kPolygon &&
         PolygonHolds(layer, feature,
                      QPointF((area.xmin + area.xmax) / 2, (area.ymin + area.ymax) / 2));
}

// Hits come from the bottom layer to the top one, so the last hit belongs to the layer drawn
// uppermost. Query only compares bounds; ShapeMeets then checks the shape itself, so a diagonal
// line is not hit from an empty corner of its rectangle.
std::vector<FeatureHit> FeaturesMeeting(const MapFeatures& features, const Bounds& area,
                                        const std::function<bool(const LayerFeatures&)>& visible) {
  std::vector<FeatureHit> hits;
  std::vector<std::uint32_t> positions;
  for (std::size_t i : InDrawingOrder(features)) {
    const LayerFeatures& layer = features.Layers()[i];
    if (!visible(layer)) continue;
    positions.clear();
    layer.Query(area, positions);
    // Features are stored in object-ID order, so sorting the positions gives the hits of a layer
    // in that order, whatever order the index returned.
    std::sort(positions.begin(), positions.end());
    for (std::uint32_t position : positions)
      if (ShapeMeets(layer, layer.features[position], area))
        hits.push_back({i, layer.features[position].oid});
  }
  return hits;
}

void DrawLegend(QPainter& painter, QSize size, bool with_preview) {
  struct Entry {
    QString text;
    BuildStatus status;
    QColor halo;  // a preview's entries; invalid for the build statuses
  };
  std::vector<Entry> entries = {{QObject::tr("ASBUILT"), BuildStatus::kAsBuilt, {}},
                                {QObject::tr("DESIGN"), BuildStatus::kDesign, {}},
                                {QObject::tr("DELETED"), BuildStatus::kDeleted, {}}};
  if (with_preview) {
    entries.push_back({QObject::tr("would be carried"), BuildStatus::kNone, kCarriedColor});
    entries.push_back({QObject::tr("would stay pending"), BuildStatus::kNone, kPendingColor});
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics metrics = painter.fontMetrics();
  constexpr int kRow = 18, kPad = 6, kSymbol = 11;
  int width = 0;
  for (const auto& entry : entries) width = std::max(width, metrics.horizontalAdvance(entry.text));
  constexpr int kLine = 22;  // the sample of a line beside the point's symbol
  // Anchored 8 pixels from the left and bottom edges and growing upwards with the entries. Three
  // entries make a box 2 * 6 + 3 * 18 = 66 high, whose top is at 526 in a window 600 high.
  const QRect box(8, size.height() - 8 - kPad * 2 - kRow * static_cast<int>(entries.size()),
                  width + kSymbol + kLine + 4 * kPad + 4, kPad * 2 + kRow * static_cast<int>(entries.size()));
  painter.setPen(QColor(160, 160, 160));
  painter.setBrush(QColor(255, 255, 255, 225));
  painter.drawRect(box);
  const QColor sample(90, 110, 140);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int y = box.top() + kPad + static_cast<int>(i) * kRow;
    const QPoint at(box.left() + kPad, y + (kRow - kSymbol) / 2);
    if (entries[i].halo.isValid()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(entries[i].halo);
      painter.drawEllipse(QRect(at, QSize(kSymbol, kSymbol)).adjusted(-2, -2, 2, 2));
    } else {
      painter.drawImage(at, PointSymbol(LayerKind::kPoint, sample, kSymbol, false, entries[i].status));
      const BuildStatus status = entries[i].status;
      // Repeats the colour and dash choices of LayerPainter::SetStyle, so a change there has to be
      // made here too for the key to match the map.
      painter.setPen(QPen(status == BuildStatus::kDeleted ? QColor(170, 90, 90) : sample, 2.5,
                          status == BuildStatus::kDesign    ? Qt::DashLine
                          : status == BuildStatus::kDeleted ? Qt::DotLine
                                                            : Qt::SolidLine,
                          Qt::FlatCap));
      const int middle = y + kRow / 2;
      painter.drawLine(at.x() + kSymbol + kPad, middle, at.x() + kSymbol + kPad + kLine, middle);
    }
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(QRect(at.x() + kSymbol + kLine + 2 * kPad, y, width + 4, kRow),
                     Qt::AlignVCenter | Qt::AlignLeft, entries[i].text);
  }
  painter.restore();
}

}  // namespace desktop
