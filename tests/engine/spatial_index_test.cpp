// The spatial index: the rows of a version whose shapes meet an area, found
// through the index, are exactly those a pass over every row finds, in every
// version and at every step of the version cycle (edits in a child version,
// an open edit operation, a save, a post, a reconcile, a vacuum), and in a
// database made before the index once it is taken over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geodb/database.h"
#include "tests/engine/behind_the_engine.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

struct Area {
  const char* name;
  double xmin, ymin, xmax, ymax;
};
// Around a few poles; touching poles with its edges only; inside a line's
// box but off the line; one point; every shape; nothing.
const Area kAreas[] = {
    {"a few poles", 2.5, 2.5, 5.5, 4.5},
    {"edges on poles", 3, 3, 4, 4},
    {"inside a line's box", 30.2, 0.2, 30.8, 0.8},
    {"one point", 7, 7, 7, 7},
    {"everything", -100, -100, 100, 100},
    {"far away", 500, 500, 600, 600},
};

bool Meets(const qp::Envelope& box, const Area& area) {
  return box.XMin() <= area.xmax && area.xmin <= box.XMax() && box.YMin() <= area.ymax && area.ymin <= box.YMax();
}

qp::Ptr<qp::Table> OpenClass(const qp::Ptr<qp::Object>& workspace, const std::string& class_name) {
  return qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable(class_name);
}

// By reading every row of the class.
std::vector<std::int32_t> EveryRowMeeting(const qp::Ptr<qp::Table>& table, const Area& area) {
  std::vector<std::int32_t> out;
  qp::facet<geodb::ClassContents>(table)->ForEachRow([&](const qp::Ptr<qp::Row>& row) {
    auto shape = qp::facet<qp::Feature>(row)->Shape();
    if (shape && shape->Envelope() && Meets(*shape->Envelope(), area)) out.push_back(row->OID());
    return true;
  });
  return out;
}

// Through the index, once by object ID and once by rows.
std::vector<std::int32_t> IndexedRowsMeeting(const qp::Ptr<qp::Table>& table, const Area& area) {
  auto spatial = qp::facet<geodb::SpatialContents>(table);
  const qp::Envelope envelope(area.xmin, area.ymin, area.xmax, area.ymax);
  std::vector<std::int32_t> rows;
  spatial->ForEachRowMeeting(envelope, [&](const qp::Ptr<qp::Row>& row) { rows.push_back(row->OID()); });
  EXPECT_EQ(spatial->ObjectIDsMeeting(envelope), rows) << area.name;
  return rows;
}

// The index answers as the pass over every row does, for every area and
// both classes, in the workspace as it reads now (an edit session's too).
void ExpectIndexAnswersAsEveryRow(const qp::Ptr<qp::Object>& workspace, const std::string& step) {
  for (const char* class_name : {"Poles", "Lines"}) {
    auto table = OpenClass(workspace, class_name);
    for (const Area& area : kAreas)
      EXPECT_EQ(IndexedRowsMeeting(table, area), EveryRowMeeting(table, area))
          << step << ", " << class_name << ", " << area.name;
  }
}

FieldValues PoleAt(double x, double y) { return {{"NAME", "pole"}, {"SHAPE", Point(x, y)}}; }

class SpatialIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("spatial.qdb"));
    EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
    grid_ = base.InsertMany("Poles", 144, [](int i) { return PoleAt(i % 12, i / 12); });
    line_ = base.Insert("Lines", {{"NAME", "diagonal"}, {"SHAPE", Shape("LINESTRING (30 0, 31 1)")}});
    base.Insert("Lines", {{"NAME", "bent"}, {"SHAPE", Shape("LINESTRING (30 0, 30 1, 31 1)")}});
    base.Insert("Poles", {{"NAME", "no shape"}});
    base.Save();
    design_ = CreateChildVersion(*db_, "DEFAULT", "design");
  }
  // The grid's pole at (x, y).
  std::int32_t GridPole(int x, int y) const { return grid_[y * 12 + x]; }

  // Inserts, moves (into and out of the areas) and deletes in the design
  // version; updates that keep a shape where it was.
  void EditDesign(EditSession& design) {
    design.Insert("Poles", PoleAt(3.5, 3.5));
    design.Insert("Poles", PoleAt(550, 550));
    design.Update("Poles", GridPole(3, 3), {{"SHAPE", Point(40, 40)}});
    design.Update("Poles", GridPole(11, 11), {{"SHAPE", Point(4.5, 2.5)}});
    design.Update("Poles", GridPole(4, 3), {{"NAME", "renamed"}});
    design.Update("Poles", GridPole(5, 4), {{"SHAPE", qp::Value()}});
    design.Delete("Poles", GridPole(3, 4));
    design.Update("Lines", line_, {{"SHAPE", Shape("LINESTRING (30.3 0.3, 30.6 0.6)")}});
  }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::vector<std::int32_t> grid_;
  std::int32_t line_ = 0;
  std::string design_;
};

TEST_F(SpatialIndexTest, EveryVersionIsAnsweredAsItsRowsAreThroughTheVersionCycle) {
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace("DEFAULT"), "the base");
  {
    EditSession design(db_->OpenVersionWorkspace(design_));
    EditDesign(design);
    ExpectIndexAnswersAsEveryRow(design.workspace(), "the design's edit session");
    // Inside an open edit operation, its own rows as they stand.
    design.InOperation("Poles", [&](qp::Table& poles) {
      auto moved = poles.GetRow(GridPole(2, 3));
      qp::facet<qp::Feature>(moved)->SetShape(geodb::GeometryFromWKT("POINT (60 60)"));
      moved->Store();
      auto added = qp::Must(poles.CreateRow());
      SetValues(*added, PoleAt(2.75, 3.25));
      added->Store();
      poles.GetRow(GridPole(5, 3))->Delete();
      ExpectIndexAnswersAsEveryRow(design.workspace(), "the open edit operation");
    });
    design.Save();
  }
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace(design_), "the design, saved");
  // Renamed again: images that keep their shapes share the box of the
  // image they replace, and of the one that shares before it.
  {
    EditSession design(db_->OpenVersionWorkspace(design_));
    design.Update("Poles", GridPole(4, 3), {{"NAME", "renamed again"}});
    design.Update("Poles", GridPole(11, 11), {{"NAME", "moved, renamed"}});
    design.Save();
  }
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace(design_), "the design, renamed again");
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace("DEFAULT"), "the base, beside the saved design");

  // Another editor moves and deletes poles in the base meanwhile.
  const std::string other = CreateChildVersion(*db_, "DEFAULT", "other");
  {
    EditSession edits(db_->OpenVersionWorkspace(other));
    edits.Update("Poles", GridPole(4, 4), {{"SHAPE", Point(70, 70)}});
    edits.Update("Poles", GridPole(0, 0), {{"SHAPE", Point(3.25, 2.75)}});
    edits.Delete("Poles", GridPole(5, 2));
    ASSERT_FALSE(edits.Reconcile("DEFAULT"));
    edits.Post("DEFAULT");
    edits.Save();
  }
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace("DEFAULT"), "the base, posted into");
  {
    EditSession design(db_->OpenVersionWorkspace(design_));
    ASSERT_FALSE(design.Reconcile("DEFAULT"));
    ExpectIndexAnswersAsEveryRow(design.workspace(), "the design, reconciled");
    design.Post("DEFAULT");
    design.Save();
  }
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace("DEFAULT"), "the base, the design posted");
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace(design_), "the design, posted");
  // What nothing reads any more goes with its boxes, and what is read keeps
  // them.
  db_->Vacuum();
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace("DEFAULT"), "the base, vacuumed");
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace(design_), "the design, vacuumed");

  // What the index answers for the design: its poles in the area, none
  // moved away or deleted.
  auto poles = OpenClass(db_->OpenVersionWorkspace(design_), "Poles");
  const std::vector<std::int32_t> in_area = IndexedRowsMeeting(poles, kAreas[0]);
  EXPECT_THAT(in_area, ::testing::Contains(GridPole(11, 11)));
  EXPECT_THAT(in_area, ::testing::Contains(GridPole(0, 0)));
  EXPECT_THAT(in_area, ::testing::Not(::testing::Contains(GridPole(3, 3))));
  EXPECT_THAT(in_area, ::testing::Not(::testing::Contains(GridPole(3, 4))));
  EXPECT_THAT(in_area, ::testing::Not(::testing::Contains(GridPole(5, 4))));
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

// The extent holds every shape the class has held, and a class that never
// held one has none.
TEST_F(SpatialIndexTest, TheStoredExtentHoldsEveryShape) {
  {
    EditSession design(db_->OpenVersionWorkspace(design_));
    EditDesign(design);
    design.Save();
  }
  auto extent = qp::facet<geodb::SpatialContents>(OpenClass(db_->OpenVersionWorkspace("DEFAULT"), "Poles"))
                    ->StoredExtent();
  ASSERT_TRUE(extent);
  EXPECT_EQ(*extent, qp::Envelope(0, 0, 550, 550));
  db_->ApplySchema(nlohmann::json::parse(
      R"({"classes": [{"name": "Empty", "type": "feature", "geometry": "point", "fields": []}]})"));
  EXPECT_FALSE(qp::facet<geodb::SpatialContents>(OpenClass(db_->OpenVersionWorkspace("DEFAULT"), "Empty"))
                   ->StoredExtent());
}

// A database made before the index has its stored shapes indexed when it
// is opened.
TEST_F(SpatialIndexTest, ADatabaseMadeBeforeTheIndexIsIndexedWhenTakenOver) {
  {
    EditSession design(db_->OpenVersionWorkspace(design_));
    EditDesign(design);
    design.Save();
  }
  const std::string location = dir_.Database("spatial.qdb");
  db_.reset();
  const bool server = qm_test::OnPostgres();
  RunBehindTheEngine(location, server ? "DROP TABLE quillmark.shape_boxes, quillmark.shape_extents; "
                                        "UPDATE quillmark.meta SET value = 'quillmark-geodb 3' WHERE key = 'format'"
                                      : "DROP TABLE qm_shape_boxes; DROP TABLE qm_shape_extents; "
                                        "UPDATE qm_meta SET value = 'quillmark-geodb 4' WHERE key = 'format'");
  db_ = OpenTestDatabase(location);
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace("DEFAULT"), "the base, taken over");
  ExpectIndexAnswersAsEveryRow(db_->OpenVersionWorkspace(design_), "the design, taken over");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

// check finds an index that lost a shape or keeps it elsewhere, which
// would hide the row from every map and selection of its area. The
// damages add up: the first loses one line's box, the second moves the
// other's.
TEST_F(SpatialIndexTest, CheckFindsAnIndexThatDoesNotHoldAShapeAsItIs) {
  const bool server = qm_test::OnPostgres();
  const std::string boxes = server ? "quillmark.shape_boxes" : "qm_shape_boxes";
  // The box of a line (both lines' boxes start at x = 30).
  const std::string a_line = "(SELECT max(rev) FROM " + boxes +
                             (server ? " WHERE (shape_box[1])[0] = 30)" : " WHERE xmin = 30)");
  const struct {
    const char* what;
    std::string damage;
    const char* told;
  } damages[] = {
      {"a box lost", "DELETE FROM " + boxes + " WHERE rev = " + a_line, "1 of its images as they are"},
      {"a box moved",
       "UPDATE " + boxes +
           (server ? " SET shape_box = box(point(90, 90), point(91, 91))" : " SET xmin = 90, xmax = 91") +
           " WHERE rev = " + a_line,
       "2 of its images as they are"},
  };
  const std::string location = dir_.Database("spatial.qdb");
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    db_.reset();
    RunBehindTheEngine(location, damage.damage);
    db_ = OpenTestDatabase(location);
    EXPECT_THAT(db_->Check(), ::testing::ElementsAre(::testing::HasSubstr(
                                  std::string("The spatial index of Lines does not hold the shapes of ") + damage.told)));
  }
}

}  // namespace
}  // namespace engine_test
