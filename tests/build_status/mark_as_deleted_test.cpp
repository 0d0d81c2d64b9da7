// "Mark selected as deleted": the selected features whose class has the
// build-status field above position 0 become "DELETED" in one edit operation
// "Flag as deleted", and their area is redrawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "quillmark/platform/codes.h"
#include "tests/build_status/build_status_fixture.h"
#include "tests/support/workbench.h"

namespace build_status_test {
namespace {

namespace platform = quillmark::platform;
using platform::facet;
using platform::Ptr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

// DEFAULT holds two poles (at 1 1 and 4 3), a duct, a vault and a meter;
// the session edits the design version made from it.
class Marking : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.EditVersion("DEFAULT", [](const auto& ws) {
      qm_test::InsertRow(
          ws, "Poles",
          {{"NAME", "p1"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Point(1, 1)}});
      qm_test::InsertRow(
          ws, "Poles",
          {{"NAME", "p2"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Point(4, 3)}});
      qm_test::InsertRow(ws, "Ducts",
                         {{"NAME", "d1"}, {"SHAPE", qm_test::Shape("LINESTRING (0 0, 9 9)")}});
      qm_test::InsertRow(
          ws, "Vaults",
          {{"NAME", "v1"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Point(7, 7)}});
      qm_test::InsertRow(ws, "Meters", {{"SHAPE", qm_test::Point(8, 8)}});
    });
    design = bench.CreateVersion("DEFAULT", "Design");
    session = &bench.Open(design);
  }

  platform::Value Field(const std::string& class_name, std::int32_t oid, const std::string& field) {
    return FieldOf(session->HostEditor()->EditWorkspace(), class_name, oid, field);
  }

  // Clicks the command with the map's records cleared first.
  host::CommandClick Click() {
    session->MainMap()->ClearRecords();
    return session->RunCommand("Quillmark.MarkAsDeleted");
  }

  // After saving: the design version's updates against DEFAULT, per class.
  std::map<std::string, std::set<std::int32_t>> SavedUpdates() {
    session->End(/*save=*/true);
    auto changes = bench.Database()->NewDataChanges();
    changes->Init(design, "DEFAULT");
    std::map<std::string, std::set<std::int32_t>> updates;
    auto classes = changes->ModifiedClasses();
    classes->Reset();
    while (auto info = classes->Next()) {
      auto cursor = changes->Extract(info->ChildClassName(), platform::kDifferenceUpdate);
      std::int32_t oid = -1;
      Ptr<platform::Row> row;
      for (cursor->Next(oid, row); oid > 0; cursor->Next(oid, row))
        updates[info->ChildClassName()].insert(oid);
    }
    return updates;
  }

  qm_test::Workbench bench{Schema()};
  std::string design;
  host::Session* session = nullptr;
};

TEST_F(Marking, IsDisabledWhenNotEditingOrWithNothingSelected) {
  session->Select("Poles", 1);
  EXPECT_EQ(Click(), host::CommandClick::kDisabled);
  session->ClearSelection();
  session->StartEditing();
  EXPECT_EQ(Click(), host::CommandClick::kDisabled);
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

TEST_F(Marking, MarksAndStoresOnlyFeaturesWithTheFieldAbovePositionZeroInOneOperation) {
  session->StartEditing();
  session->Select("Poles", 2);
  session->Select("Ducts", 1);
  session->Select("Vaults", 1);
  session->Select("Poles", 1);
  ASSERT_EQ(Click(), host::CommandClick::kClicked);

  EXPECT_TRUE(Field("Poles", 1, "BUILDSTATUS").EqualsText("DELETED"));
  EXPECT_TRUE(Field("Poles", 2, "BUILDSTATUS").EqualsText("DELETED"));
  EXPECT_TRUE(Field("Vaults", 1, "BUILDSTATUS").EqualsText("DESIGN"));
  EXPECT_THAT(session->HostEditor()->UndoLabels(), ElementsAre("Flag as deleted"));
  // Marked features stay in the map and in the selection.
  EXPECT_EQ(session->HostEditor()->SelectionCount(), 4);

  // One redraw of the geography over the two poles only.
  const auto& refreshes = session->MainMap()->Refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].kind, host::ViewRefresh::Kind::kPartial);
  EXPECT_EQ(refreshes[0].phase, platform::kViewGeography);
  EXPECT_FALSE(refreshes[0].data);
  ASSERT_TRUE(refreshes[0].envelope);
  EXPECT_EQ(*refreshes[0].envelope, platform::Envelope(1, 1, 4, 3));
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());

  // Only the poles were stored.
  EXPECT_THAT(SavedUpdates(), ElementsAre(Pair("Poles", ElementsAre(1, 2))));
}

TEST_F(Marking, WithNoFeatureToMarkStillRunsItsOperationAndRedrawsTheWholeGeography) {
  session->StartEditing();
  session->Select("Ducts", 1);
  session->Select("Vaults", 1);
  ASSERT_EQ(Click(), host::CommandClick::kClicked);

  EXPECT_THAT(session->HostEditor()->UndoLabels(), ElementsAre("Flag as deleted"));
  const auto& refreshes = session->MainMap()->Refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].kind, host::ViewRefresh::Kind::kPartial);
  EXPECT_EQ(refreshes[0].phase, platform::kViewGeography);
  EXPECT_FALSE(refreshes[0].envelope);
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
  EXPECT_THAT(SavedUpdates(), IsEmpty());
}

TEST_F(Marking, AFailurePartWayIsReportedAndAbortsTheWholeMarkingWithoutARedraw) {
  session->StartEditing();
  session->Select("Poles", 1);   // marked and stored first,
  session->Select("Meters", 1);  // then "DELETED" does not fit the numeric field
  ASSERT_EQ(Click(), host::CommandClick::kClicked);

  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(MatchesRegex("MarkAsDeleted_OnClick - [1-9][0-9]* - .+")));
  EXPECT_THAT(session->MainMap()->Refreshes(), IsEmpty());
  // The operation was aborted, not left open: the pole is as it was and the
  // next edit is an operation of its own.
  EXPECT_TRUE(Field("Poles", 1, "BUILDSTATUS").EqualsText("DESIGN"));
  EXPECT_THAT(session->HostEditor()->UndoLabels(), IsEmpty());
  EXPECT_FALSE(
      facet<platform::WorkspaceEdit>(session->HostEditor()->EditWorkspace())->IsInEditOperation());

  bench.Toolkit().ClearMessages();
  session->ClearSelection();
  session->Select("Poles", 1);
  ASSERT_EQ(Click(), host::CommandClick::kClicked);
  EXPECT_TRUE(Field("Poles", 1, "BUILDSTATUS").EqualsText("DELETED"));
  EXPECT_THAT(session->HostEditor()->UndoLabels(), ElementsAre("Flag as deleted"));
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

TEST_F(Marking, AFeatureWithoutAShapeIsMarkedWithoutEnlargingTheRedraw) {
  session->StartEditing();
  auto bare = session->CreateFeature("Poles", {{"NAME", "not drawn yet"}});
  session->Select("Poles", bare->OID());
  session->Select("Poles", 2);
  ASSERT_EQ(Click(), host::CommandClick::kClicked);

  EXPECT_TRUE(Field("Poles", bare->OID(), "BUILDSTATUS").EqualsText("DELETED"));
  EXPECT_TRUE(Field("Poles", 2, "BUILDSTATUS").EqualsText("DELETED"));
  const auto& refreshes = session->MainMap()->Refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  ASSERT_TRUE(refreshes[0].envelope);
  EXPECT_EQ(*refreshes[0].envelope, platform::Envelope(4, 3, 4, 3));
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

}  // namespace
}  // namespace build_status_test
