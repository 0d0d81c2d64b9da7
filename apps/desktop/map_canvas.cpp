/*
 * Turns mouse, wheel and key events into pans, zooms and callbacks in map units, and paints the
 * map with the drag or sketch under way on top. A left press adds a sketch vertex or begins a
 * drag, moves update it, and the release or FinishSketch reports the result. Sketch vertices are
 * kept in map units, so they stay in place when the view pans or zooms. A full paint leaves an
 * image behind, which pan drags shift and a frozen canvas shows unchanged.
 */
#include "apps/desktop/map_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace desktop {

namespace {
constexpr double kWheelZoom = 1.25;
constexpr int kDragThreshold = 4;  // pixels: less is a click

// Ctrl is tested first, so Ctrl and Shift held together toggle.
MapCanvas::SelectMode ModeOf(Qt::KeyboardModifiers modifiers) {
  return modifiers & Qt::ControlModifier ? MapCanvas::SelectMode::kToggle
         : modifiers & Qt::ShiftModifier ? MapCanvas::SelectMode::kAdd
                                         : MapCanvas::SelectMode::kReplace;
}
}  // namespace

MapCanvas::MapCanvas(MapFeatures& features, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), features_(features), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("mapCanvas"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(200, 150);
  setAutoFillBackground(false);
}

// Drops the sketch and drag under way without reporting them, so a new tool never inherits
// another's vertices. The tool is stored first because Sketching() reads it to pick the cursor.
void MapCanvas::SetTool(MapTool tool) {
  tool_ = tool;
  sketch_.clear();
  dragging_ = false;
  setCursor(tool == MapTool::kPan    ? Qt::OpenHandCursor
            : Sketching()              ? Qt::CrossCursor
            : tool == MapTool::kMove   ? Qt::SizeAllCursor
                                       : Qt::ArrowCursor);
  update();
}

void MapCanvas::SetSketchKind(LayerKind kind) {
  sketch_kind_ = kind;
  sketch_.clear();
  update();
}

void MapCanvas::SetLayerVisible(const std::string& layer_name, bool visible) {
  if (visible)
    hidden_.erase(layer_name);
  else
    hidden_.insert(layer_name);
  update();
}

bool MapCanvas::LayerVisible(const LayerFeatures& layer) const {
  return !hidden_.contains(layer.name);
}

void MapCanvas::ZoomToAll() {
  const auto extent = features_.Extent();
  // When no layer has a stored extent there is nothing to fit, so the view starts at the origin
  // with scale 1.
  view_ = extent ? Viewport::Showing(*extent, size()) : Viewport(size(), {0, 0}, 1);
  shown_once_ = true;
  update();
}

void MapCanvas::SetPreview(MapPreview preview) {
  preview_ = std::move(preview);
  update();
}

void MapCanvas::SetFrozen(bool frozen) {
  frozen_ = frozen;
  if (!frozen) update();
}

void MapCanvas::ClearPreview() {
  preview_.reset();
  update();
}

DrawCounts MapCanvas::Draw(QPainter& painter) {
  // Comes before DrawMap because it may read another area and replace the features to be drawn.
  features_.Show(view_.Visible());
  painter.fillRect(QRect(QPoint(0, 0), view_.Size()), QColor(250, 249, 244));
  const DrawCounts counts = DrawMap(painter, features_, view_,
                                    [this](const LayerFeatures& l) { return LayerVisible(l); }, Preview());
  DrawLegend(painter, view_.Size(), preview_.has_value());
  return counts;
}

bool MapCanvas::Panning() const {
  return dragging_ && (drag_button_ == Qt::MiddleButton || tool_ == MapTool::kPan);
}

void MapCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (frozen_) {
    painter.fillRect(rect(), QColor(250, 249, 244));
    if (!drawn_.isNull()) painter.drawImage(0, 0, drawn_);
    return;
  }
  // view_ has already moved with the drag, and the old image is shifted to match: drawn at (100,
  // 80) with the pointer now at (130, 70), it goes to (30, -10). Strips it does not cover stay
  // plain until the release redraws the map.
  if (Panning() && !drawn_.isNull()) {
    painter.fillRect(rect(), QColor(250, 249, 244));
    painter.drawImage(drag_to_ - drawn_at_, drawn_);
  } else {
    drawn_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter map(&drawn_);
    Draw(map);
    map.end();
    drawn_at_ = drag_to_;
    painter.drawImage(0, 0, drawn_);
  }
  // What follows is painted on the widget and not into drawn_, so a shifted or frozen image
  // carries no stale rectangle or sketch.
  painter.setRenderHint(QPainter::Antialiasing);
  if (dragging_ && drag_button_ == Qt::LeftButton && tool_ == MapTool::kSelect) {
    painter.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
    painter.setBrush(QColor(0, 120, 215, 40));
    painter.drawRect(QRect(drag_from_, drag_to_).normalized());
  }
  if (dragging_ && drag_button_ == Qt::LeftButton && tool_ == MapTool::kMove) {
    painter.setPen(QPen(QColor(200, 0, 0), 1.5, Qt::DashLine));
    painter.drawLine(drag_from_, drag_to_);
  }
  if (!sketch_.empty() && tool_ == MapTool::kSelectPolygon) {
    QPolygonF area;
    for (const QPointF& vertex : sketch_) area << view_.ToScreen(vertex.x(), vertex.y());
    area << QPointF(pointer_);
    painter.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
    painter.setBrush(QColor(0, 120, 215, 40));
    painter.drawPolygon(area);
  } else if (!sketch_.empty()) {
    QPolygonF line;
    for (const QPointF& vertex : sketch_) line << view_.ToScreen(vertex.x(), vertex.y());
    line << QPointF(pointer_);
    painter.setPen(QPen(QColor(220, 0, 0), 2));
    painter.drawPolyline(line);
    painter.setBrush(QColor(220, 0, 0));
    // The last point is the pointer, not a placed vertex, so it gets no square: three vertices
    // make four points and three squares.
    for (int i = 0; i + 1 < line.size(); ++i) painter.drawRect(QRectF(line[i] - QPointF(3, 3), QSizeF(6, 6)));
  }
}

void MapCanvas::resizeEvent(QResizeEvent*) {
  view_.Resize(size());
  // ZoomToAll could read the layers, so it waits while frozen; shown_once_ is left as it is for a
  // later resize.
  if (frozen_) return;
  // The first size the canvas gets shows the whole map.
  if (!shown_once_) ZoomToAll();
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) return;
  const QPoint at = event->position().toPoint();
  // A sketch click starts no drag, so its release is ignored, while the middle button can still
  // pan between vertices.
  if (event->button() == Qt::LeftButton && Sketching()) {
    sketch_.push_back(view_.ToMap(at));
    if (tool_ == MapTool::kSketch && sketch_kind_ != LayerKind::kLine && sketch_kind_ != LayerKind::kPolygon)
      FinishSketch(event->modifiers());
    update();
    return;
  }
  dragging_ = true;
  drag_button_ = event->button();
  // The last image counts as drawn at the press position, so a pan starts with a shift of zero.
  drag_from_ = drag_to_ = drawn_at_ = at;
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (dragging_ && (drag_button_ == Qt::MiddleButton || tool_ == MapTool::kPan)) {
    // Only the step since the last event is added: a press at x 100 and moves to 104 and 109 pan
    // by 4, then 5. The pointer callback comes later so that it converts with the moved view.
    view_.PanBy(at - drag_to_);
  }
  if (dragging_) drag_to_ = at;
  pointer_ = at;
  if (callbacks_.pointer) callbacks_.pointer(view_.ToMap(at));
  update();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != drag_button_) return;
  const QPoint at = event->position().toPoint();
  const bool panning = drag_button_ == Qt::MiddleButton || tool_ == MapTool::kPan;
  if (panning) view_.PanBy(at - drag_to_);
  dragging_ = false;
  drag_to_ = at;
  // The distance is horizontal plus vertical: 2 right and 1 down is 3, a click; 3 and 1 is 4, a
  // drag.
  const bool is_click = (at - drag_from_).manhattanLength() < kDragThreshold;
  if (!panning && tool_ == MapTool::kSelect && callbacks_.select) {
    const SelectMode mode = ModeOf(event->modifiers());
    if (is_click) {
      callbacks_.select(view_.AroundPixel(at, kClickTolerance), true, mode);
    } else {
      const QPointF a = view_.ToMap(drag_from_), b = view_.ToMap(at);
      callbacks_.select({std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                         std::max(a.y(), b.y())},
                        false, mode);
    }
  }
  if (!panning && tool_ == MapTool::kMove && !is_click && callbacks_.moved)
    callbacks_.moved(view_.ToMap(at) - view_.ToMap(drag_from_));
  update();
}

void MapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!Sketching() || event->button() != Qt::LeftButton) return;
  // The first press of a double-click has added its vertex already, unless
  // the system reported the double-click alone.
  const QPointF at = event->position();
  // Compared in pixels, since vertices are kept in map units: a last vertex under 4 pixels away
  // counts as this same click.
  if (sketch_.empty() ||
      (view_.ToScreen(sketch_.back().x(), sketch_.back().y()) - at).manhattanLength() >= kDragThreshold)
    sketch_.push_back(view_.ToMap(at));
  FinishSketch(event->modifiers());
}

void MapCanvas::FinishSketch(Qt::KeyboardModifiers modifiers) {
  const bool selecting = tool_ == MapTool::kSelectPolygon;
  const std::size_t needed = selecting || sketch_kind_ == LayerKind::kPolygon ? 3
                             : sketch_kind_ == LayerKind::kLine               ? 2
                                                                              : 1;
  std::vector<QPointF> vertices;
  // Emptied before the callback runs, so whatever it does to the canvas finds no sketch under way.
  // Too few vertices are dropped unreported: Enter after two corners of a polygon loses both.
  vertices.swap(sketch_);
  update();
  if (vertices.size() < needed) return;
  if (selecting) {
    if (callbacks_.select_polygon) callbacks_.select_polygon(vertices, ModeOf(modifiers));
  } else if (callbacks_.sketched) {
    callbacks_.sketched(vertices);
  }
}

void MapCanvas::wheelEvent(QWheelEvent* event) {
  // A standard wheel notch is 120 units, so one notch up zooms by 1.25, one down by 0.8, and a
  // half step of 60 by about 1.12.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  view_.ZoomAt(event->position(), std::pow(kWheelZoom, steps));
  update();
}

void MapCanvas::keyPressEvent(QKeyEvent* event) {
  if (Sketching() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    FinishSketch(event->modifiers());
    return;
  }
  if (event->key() == Qt::Key_Escape && !sketch_.empty()) {
    sketch_.clear();
    update();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace desktop
