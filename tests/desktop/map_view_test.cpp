// The map's drawable copy and what a view makes of it, on a real database:
// which shapes a click or a rectangle meets, that a zoomed-in view reads and
// draws only what lies around it, that the whole map thins what is smaller
// than a pixel, and that zooming keeps the point under the pointer in place.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "apps/desktop/map_features.h"
#include "apps/desktop/map_view.h"
#include "tests/support/workbench.h"

namespace desktop_test {
namespace {

namespace platform = quillmark::platform;

const nlohmann::json kSchema = nlohmann::json::parse(R"({"classes": [
  {"name": "Parcels", "type": "feature", "geometry": "polygon", "feature_type": "simple",
   "fields": [{"name": "NAME", "type": "text"}]},
  {"name": "Mains", "type": "feature", "geometry": "line", "feature_type": "simple",
   "fields": [{"name": "NAME", "type": "text"}]},
  {"name": "Valves", "type": "feature", "geometry": "point", "feature_type": "simple",
   "fields": [{"name": "NAME", "type": "text"}]}]})");

const auto kAll = [](const desktop::LayerFeatures&) { return true; };

class MapView : public ::testing::Test {
 protected:
  MapView() : bench(kSchema) {
    bench.EditVersion("DEFAULT", [](const auto& ws) {
      // A parcel with a hole, a bent main, and valves on a grid of 100 x 100.
      qm_test::InsertRow(ws, "Parcels",
                         {{"SHAPE", qm_test::Shape("POLYGON ((0 0, 40 0, 40 40, 0 40, 0 0), "
                                                   "(10 10, 20 10, 20 20, 10 20, 10 10))")}});
      qm_test::InsertRow(ws, "Mains", {{"SHAPE", qm_test::Shape("LINESTRING (50 0, 60 10, 50 20)")}});
      for (int i = 0; i < 10'000; ++i)
        qm_test::InsertRow(ws, "Valves", {{"SHAPE", qm_test::Point(100 + i % 100, i / 100)}});
    });
    features = std::make_unique<desktop::MapFeatures>(bench.Open("DEFAULT", false).MainMap());
  }

  // The features around a view of the whole map.
  void ShowAll() { features->Show(*features->Extent()); }

  // "Class oid" of each feature the area meets, in drawing order.
  std::vector<std::string> Meeting(const desktop::Bounds& area) {
    ShowAll();
    std::vector<std::string> found;
    for (const auto& hit : desktop::FeaturesMeeting(*features, area, kAll))
      found.push_back(features->Layers()[hit.layer].name + " " + std::to_string(hit.oid));
    return found;
  }

  desktop::DrawCounts DrawCounts(const desktop::Viewport& view) {
    QImage picture(view.Size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    features->Show(view.Visible());
    return desktop::DrawMap(painter, *features, view, kAll);
  }

  qm_test::Workbench bench;
  std::unique_ptr<desktop::MapFeatures> features;
};

TEST_F(MapView, AnAreaMeetsTheShapesItTouchesNotTheirBoxes) {
  struct Case {
    desktop::Bounds area;
    std::vector<std::string> meets;
  };
  const std::vector<Case> cases = {
      {{4, 4, 5, 5}, {"Parcels 1"}},             // inside the parcel
      {{14, 14, 15, 15}, {}},                    // in its hole
      {{39, 30, 41, 31}, {"Parcels 1"}},         // across its outline
      {{59, 9, 61, 11}, {"Mains 1"}},            // on the main's bend
      {{51, 9, 53, 11}, {}},                     // inside the main's box, off the line
      {{99.5, -0.5, 100.5, 0.5}, {"Valves 1"}},  // on a valve
      {{100.2, 0.2, 100.8, 0.8}, {}},            // between valves
      {{30, 5, 55, 6}, {"Parcels 1", "Mains 1"}},  // polygons are drawn first
  };
  for (const Case& c : cases)
    EXPECT_EQ(Meeting(c.area), c.meets) << c.area.xmin << " " << c.area.ymin;
  EXPECT_EQ(Meeting({100, 0, 101.5, 1.5}).size(), 4u) << "a rectangle meets every valve in it";
}

TEST_F(MapView, AZoomedInViewDrawsOnlyWhatLiesInItAndTheWholeMapThins) {
  // 10 x 10 valves of the grid and nothing else: a picture of 200 pixels a side.
  const auto zoomed = desktop::Viewport(QSize(200, 200), QPointF(154.5, 54.5), 10.0 / 200 * 1.02);
  EXPECT_EQ(features->FeatureCount(), 0u) << "nothing is read before a view asks";
  const desktop::DrawCounts in_view = DrawCounts(zoomed);
  EXPECT_EQ(in_view.drawn, 100u);
  EXPECT_EQ(in_view.thinned, 0u);
  // Read: the valves around the view (twice its size each way), not the map.
  EXPECT_EQ(features->FeatureCount(), 400u);

  // Panning within what was read reads nothing; leaving it reads the new
  // area's valves only.
  const std::optional<desktop::Bounds> read = features->LoadedArea();
  features->Show({150, 50, 159, 59});
  EXPECT_EQ(features->LoadedArea()->xmin, read->xmin);
  DrawCounts(desktop::Viewport(QSize(200, 200), QPointF(104.5, 4.5), 10.0 / 200 * 1.02));
  EXPECT_LE(features->FeatureCount(), 400u);

  // The whole map on 120 x 60 pixels: valves less than a pixel apart are
  // thinned to a few pixels each, and nothing is lost from the count.
  const auto whole = desktop::Viewport::Showing(*features->Extent(), QSize(120, 60));
  const desktop::DrawCounts all = DrawCounts(whole);
  EXPECT_EQ(all.drawn + all.thinned, 10'002u);
  EXPECT_LT(all.drawn, 1'000u);
}

TEST_F(MapView, ZoomingKeepsTheMapPointUnderThePointer) {
  auto view = desktop::Viewport::Showing(*features->Extent(), QSize(800, 600));
  const QPointF pointer(123, 456);
  const QPointF under = view.ToMap(pointer);
  view.ZoomAt(pointer, 4);
  EXPECT_NEAR(view.ToMap(pointer).x(), under.x(), 1e-9);
  EXPECT_NEAR(view.ToMap(pointer).y(), under.y(), 1e-9);
  const QPointF before = view.ToScreen(under.x(), under.y());
  view.PanBy({10, -5});
  EXPECT_NEAR(view.ToScreen(under.x(), under.y()).x(), before.x() + 10, 1e-9);
  EXPECT_NEAR(view.ToScreen(under.x(), under.y()).y(), before.y() - 5, 1e-9);
}

}  // namespace
}  // namespace desktop_test
