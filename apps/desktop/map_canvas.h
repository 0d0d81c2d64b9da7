// The map window's canvas: draws the map, and turns the pointer into the
// actions of the current tool (select by click, rectangle or polygon, pan,
// sketch a new feature, move the selection). Wheel zooms at the pointer; dragging
// with the middle button pans whatever the tool.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/desktop/map_features.h"
#include "apps/desktop/map_view.h"

namespace desktop {

enum class MapTool { kSelect, kSelectPolygon, kPan, kSketch, kMove };

class MapCanvas : public QWidget {
 public:
  // How a click or a rectangle changes the selection: Shift adds, Ctrl
  // toggles, otherwise it replaces.
  enum class SelectMode { kReplace, kAdd, kToggle };
  // The pixel distance within which a click hits a feature.
  static constexpr double kClickTolerance = 4;

  struct Callbacks {
    // A click (area around it, is_click true) or a rectangle.
    std::function<void(const Bounds& area, bool is_click, SelectMode mode)> select;
    // A polygon drawn with the polygon tool: its vertices in map units (at
    // least three, not closed), with the mode of its closing click.
    std::function<void(const std::vector<QPointF>& polygon, SelectMode mode)> select_polygon;
    // A finished sketch, in map units: one point, or the vertices of a line
    // or polygon.
    std::function<void(const std::vector<QPointF>& vertices)> sketched;
    // The selection dragged by that offset in map units.
    std::function<void(QPointF offset)> moved;
    // The pointer is over that map point.
    std::function<void(QPointF at)> pointer;
  };

  MapCanvas(MapFeatures& features, Callbacks callbacks, QWidget* parent = nullptr);

  void SetTool(MapTool tool);
  MapTool Tool() const { return tool_; }
  // What a sketch makes: a point takes one click; a line or polygon takes
  // clicks and ends with a double-click or Enter (Esc drops it). The polygon
  // tool's selection area is sketched as a polygon is.
  void SetSketchKind(LayerKind kind);
  void SetLayerVisible(const std::string& layer_name, bool visible);
  bool LayerVisible(const LayerFeatures& layer) const;

  // Draws the rows of a preview with their halos (and its entries in the
  // legend) until ClearPreview.
  void SetPreview(MapPreview preview);
  void ClearPreview();
  const MapPreview* Preview() const { return preview_ ? &*preview_ : nullptr; }

  // While frozen the canvas shows the map as last drawn and reads nothing
  // (long work may be changing the host's layers and selection).
  void SetFrozen(bool frozen);

  void ZoomToAll();
  const Viewport& View() const { return view_; }
  // Draws the map and its legend into a picture of the canvas's size (what
  // --screenshot draws), reading the features around the view first when
  // they are not held yet.
  DrawCounts Draw(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Ends the sketch under way (of a feature or of a selection polygon).
  void FinishSketch(Qt::KeyboardModifiers modifiers);
  bool Sketching() const { return tool_ == MapTool::kSketch || tool_ == MapTool::kSelectPolygon; }
  bool Panning() const;

  MapFeatures& features_;
  Callbacks callbacks_;
  Viewport view_;
  bool shown_once_ = false;
  bool frozen_ = false;
  MapTool tool_ = MapTool::kSelect;
  LayerKind sketch_kind_ = LayerKind::kPoint;
  std::set<std::string> hidden_;
  std::optional<MapPreview> preview_;
  // The drag under way: where it started, where it is now, with which button.
  bool dragging_ = false;
  Qt::MouseButton drag_button_ = Qt::NoButton;
  QPoint drag_from_, drag_to_;
  std::vector<QPointF> sketch_;  // map units
  // The map as last drawn: while a pan drag goes on it is shifted instead of
  // drawn again, so panning a large map stays smooth.
  QImage drawn_;
  QPoint drawn_at_;  // the drag position it was drawn for
  QPoint pointer_;
};

}  // namespace desktop
