// Inserts and updates of a run: selected ones stamped and carried, the
// others deleted (inserts, with the rows hanging off them) or reverted to
// the target's values (updates); the row copy itself.
#include "tests/reconcile_selected/reconcile_fixture.h"

namespace qm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Oids_ = std::vector<std::int32_t>;

TEST_F(ReconcileTest, InsertsOfSelectedFeaturesAndTheirTableRowsAreCarried) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Poles", {{"NAME", "P4"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(4, 4)}});
    InsertRow(ws, "Poles", {{"NAME", "P5"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(5, 5)}});
    InsertRow(ws, "Inspections", {{"POLE_ID", 5}, {"NOTE", "I4 of unselected"}});  // 4
    InsertRow(ws, "Inspections", {{"POLE_ID", 4}, {"NOTE", "I5 of selected"}});    // 5
    InsertRow(ws, "Findings", {{"INSPECTION_ID", 4}, {"NOTE", "F2"}});             // 2
    InsertRow(ws, "Actions", {{"FINDING_ID", 2}, {"NOTE", "A2"}});                 // 2
    InsertRow(ws, "Findings", {{"INSPECTION_ID", 1}, {"NOTE", "F3 of a table"}});  // 3
    InsertRow(ws, "Equipment", {{"POLE_ID", 1}, {"NOTE", "E3 of unselected"}});    // 3
    // A row the target holds, hung under the unselected inspection.
    UpdateRow(ws, "Findings", 1, {{"INSPECTION_ID", 4}});
  });
  OpenEditing(kDesign).Select("Poles", 4);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();
  EXPECT_THAT(Messages(), ElementsAre());

  struct Expected {
    const char* class_name;
    Oids_ target;
  };
  const Expected expected[] = {
      {"Poles", {1, 2, 3, 4}},        // the selected insert only
      {"Inspections", {1, 2, 3, 5}},  // kept for its selected pole
      {"Findings", {1}},              // F2 went with its inspection, F3 hangs off a table
      {"Actions", {1}},               // deepest row of the chain, deleted too
      {"Equipment", {1, 2}},          // related to no selected feature
  };
  for (const auto& e : expected) EXPECT_EQ(Oids("DEFAULT", e.class_name), e.target) << e.class_name;
  EXPECT_EQ(Text("DEFAULT", "Poles", 4, "BUILDSTATUS"), "ASBUILT");
  // BUILDSTATUS at position 0 counts as missing: kept, never stamped.
  EXPECT_EQ(Text("DEFAULT", "Inspections", 5, "BUILDSTATUS"), "NULL");
  // The row the target holds was kept, and its update reverted.
  EXPECT_EQ(Text("DEFAULT", "Findings", 1, "INSPECTION_ID"), "1");
  // The design version keeps what was not carried.
  EXPECT_EQ(Oids(kDesign, "Poles"), (Oids_{1, 2, 3, 4, 5}));
  EXPECT_EQ(Oids(kDesign, "Actions"), (Oids_{1, 2}));
  EXPECT_EQ(Text(kDesign, "Findings", 1, "INSPECTION_ID"), "4");
}

// A row the target holds, moved by the design under a new parent that is
// not selected: the walk sets it back to the target's content (through a
// composite relationship, before deleting the parent) or reverts it as an
// unselected update. Either way it is no carried edit, even when its old
// parent, or the row itself, is selected: the target keeps its row as it
// was, unstamped, and the design keeps the move pending.
struct MovedRowCase {
  const char* name;
  const char* parent_class;
  host::FieldValues parent;
  const char* dependent_class;
  host::FieldValues dependent;  // the target's row, linked to parent 1
  const char* link_field;
  const char* text_field;          // the design edits it along with the link
  const char* selected_class;      // the selected feature: an old parent,
  bool select_dependent = false;   // or the dependent itself
  std::int32_t selected_oid = 1;
};
void PrintTo(const MovedRowCase& c, std::ostream* os) { *os << c.name; }

class MovedRowTest : public ReconcileTest, public ::testing::WithParamInterface<MovedRowCase> {};

TEST_P(MovedRowTest, ATargetRowMovedUnderAnUnselectedInsertIsNotCarried) {
  const MovedRowCase& c = GetParam();
  std::int32_t dependent = 0;
  bench_.EditVersion("DEFAULT", [&](const Ptr<platform::Object>& ws) {
    dependent = InsertRow(ws, c.dependent_class, c.dependent);
  });
  const std::string design = bench_.CreateVersion("DEFAULT", "Mover");
  std::int32_t parent = 0;
  bench_.EditVersion(design, [&](const Ptr<platform::Object>& ws) {
    parent = InsertRow(ws, c.parent_class, c.parent);
    UpdateRow(ws, c.dependent_class, dependent, {{c.link_field, parent}, {c.text_field, "moved"}});
  });
  const std::string fields[] = {c.link_field, c.text_field, "BUILDSTATUS"};
  std::vector<std::string> target_before, design_before;
  for (const auto& field : fields) {
    target_before.push_back(Text("DEFAULT", c.dependent_class, dependent, field));
    design_before.push_back(Text(design, c.dependent_class, dependent, field));
  }
  OpenEditing(design).Select(c.select_dependent ? c.dependent_class : c.selected_class,
                             c.select_dependent ? dependent : c.selected_oid);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();

  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Text("DEFAULT", c.parent_class, parent, "NAME"), "absent");
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(Text("DEFAULT", c.dependent_class, dependent, fields[i]), target_before[i])
        << fields[i];
    EXPECT_EQ(Text(design, c.dependent_class, dependent, fields[i]), design_before[i])
        << fields[i];
  }
  EXPECT_THAT(Differences(design, "DEFAULT"),
              ::testing::Contains(std::string(c.dependent_class) + " update " +
                                  std::to_string(dependent)));
}

const host::FieldValues kNewPole = {{"NAME", "P9"}, {"SHAPE", Point(9, 9)}};
const host::FieldValues kNewLine = {{"NAME", "L9"}, {"SHAPE", Shape("LINESTRING (9 9, 8 8)")}};

INSTANTIATE_TEST_SUITE_P(
    Dependents, MovedRowTest,
    ::testing::Values(
        MovedRowCase{"CompositeEquipmentOfTheSelectedOldPole", "Poles", kNewPole, "Equipment",
                     {{"POLE_ID", 1}, {"NOTE", "E9"}, {"BUILDSTATUS", "DESIGN"}}, "POLE_ID",
                     "NOTE", "Poles"},
        MovedRowCase{"CompositeEquipmentOfAnUnselectedOldPole", "Poles", kNewPole, "Equipment",
                     {{"POLE_ID", 1}, {"NOTE", "E9"}, {"BUILDSTATUS", "DESIGN"}}, "POLE_ID",
                     "NOTE", "Poles", false, 2},
        MovedRowCase{"SelectedLabelOfALine", "Lines", kNewLine, "LineLabels",
                     {{"TEXT", "L1"}, {"FEATUREID", 1}, {"BUILDSTATUS", "DESIGN"},
                      {"SHAPE", Point(1, 1)}},
                     "FEATUREID", "TEXT", nullptr, true},
        MovedRowCase{"NonCompositeInspectionOfTheSelectedOldPole", "Poles", kNewPole,
                     "Inspections", {{"POLE_ID", 1}, {"NOTE", "I9"}, {"BUILDSTATUS", "DESIGN"}},
                     "POLE_ID", "NOTE", "Poles"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the target holds a dependent decides whether the walk deletes it;
// a read of the target that fails is no answer and ends the run before
// anything is posted.
TEST_F(ReconcileTest, AFailingReadOfTheTargetEndsTheRunBeforeThePost) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Poles", {{"NAME", "P4"}, {"SHAPE", Point(4, 4)}});
    UpdateRow(ws, "Equipment", 1, {{"POLE_ID", 4}});
  });
  bench_.DamageStoredRow("Equipment", 1);  // the target's image of it
  OpenEditing(kDesign).Select("Poles", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();

  ASSERT_THAT(Messages(), ::testing::Not(::testing::IsEmpty()));
  EXPECT_THAT(Messages()[0],
              ::testing::MatchesRegex("ReconcileSelected_RemoveRelated - [1-9][0-9]* - "
                                      "A stored row is damaged"));
  EXPECT_EQ(Oids("DEFAULT", "Equipment"), (Oids_{1, 2}));
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 3}));
  EXPECT_EQ(Text(kDesign, "Equipment", 1, "POLE_ID"), "4");
  EXPECT_EQ(EditedVersion(), kTemp);
}

TEST_F(ReconcileTest, RowsOfACycleBelowAnUnselectedInsertAreDeletedOnce) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Poles", {{"NAME", "P4"}, {"SHAPE", Point(4, 4)}});
    InsertRow(ws, "Inspections", {{"POLE_ID", 4}, {"NOTE", "I4"}});
    // Finding 2 and action 2 refer to each other.
    InsertRow(ws, "Findings", {{"INSPECTION_ID", 4}, {"ACTION_ID", 2}, {"NOTE", "F2"}});
    InsertRow(ws, "Actions", {{"FINDING_ID", 2}, {"NOTE", "A2"}});
  });
  OpenEditing(kDesign).Select("Poles", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();
  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 3}));
  EXPECT_EQ(Oids("DEFAULT", "Inspections"), (Oids_{1, 2, 3}));
  EXPECT_EQ(Oids("DEFAULT", "Findings"), (Oids_{1}));
  EXPECT_EQ(Oids("DEFAULT", "Actions"), (Oids_{1}));
}

TEST_F(ReconcileTest, UpdatesAreStampedRevertedOrDeletedWhenMarked) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    UpdateRow(ws, "Poles", 1, {{"NAME", "P1 moved"}, {"SHAPE", Point(10, 10)}});
    UpdateRow(ws, "Poles", 2,
           {{"NAME", "P2 moved"}, {"BUILDSTATUS", "ASBUILT"}, {"SHAPE", Point(20, 20)}});
    UpdateRow(ws, "Poles", 3, {{"BUILDSTATUS", "DELETED"}});
    UpdateRow(ws, "Lines", 1, {{"BUILDSTATUS", "deleted"}});
    UpdateRow(ws, "Inspections", 1, {{"BUILDSTATUS", "DELETED"}});  // of selected pole 1
    UpdateRow(ws, "Inspections", 2, {{"NOTE", "I2 changed"}});      // of unselected pole 2
  });
  host::Session& session = OpenEditing(kDesign);
  session.Select("Poles", 1);
  session.Select("Poles", 3);
  session.Select("Lines", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();
  EXPECT_THAT(Messages(), ElementsAre());

  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2}));
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "NAME"), "P1 moved");
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(Wkt("DEFAULT", "Poles", 1), "POINT (10 10)");
  // Reverted: every copied field and the shape, so nothing of it is posted.
  EXPECT_EQ(Text("DEFAULT", "Poles", 2, "NAME"), "P2");
  EXPECT_EQ(Text("DEFAULT", "Poles", 2, "BUILDSTATUS"), "DESIGN");
  EXPECT_EQ(Wkt("DEFAULT", "Poles", 2), "POINT (2 2)");
  // Only the exact "DELETED" deletes; position 0 counts for that test.
  EXPECT_EQ(Text("DEFAULT", "Lines", 1, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(Oids("DEFAULT", "Inspections"), (Oids_{2, 3}));
  EXPECT_EQ(Text("DEFAULT", "Inspections", 2, "NOTE"), "I2");
  // The composite dependents of the deleted pole were stamped and recorded
  // by the run, and not offered as deletes of their own.
  EXPECT_TRUE(Oids("DEFAULT", "Equipment").empty());
  const auto& related = *probe_->Related();
  ASSERT_EQ(related.Count(), 1);
  EXPECT_EQ(related.Item(1)->ObjectClassID(), ClassID("Equipment"));
  EXPECT_EQ(related.Item(1)->Count(), 2);
  EXPECT_TRUE(bench_.Toolkit().Showings().size() == 1u);  // the chooser only
  EXPECT_EQ(Text(kDesign, "Poles", 2, "NAME"), "P2 moved");
}

TEST_F(ReconcileTest, UnselectedUpdateOfARowTheTargetDeletedShowsNoRow) {
  EditDesign([](const Ptr<platform::Object>& ws) { UpdateRow(ws, "Poles", 2, {{"NAME", "moved"}}); });
  bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) { DeleteRow(ws, "Poles", 2); });
  OpenEditing(kDesign).Select("Poles", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();
  // The row stays as edited, so the reconcile meets the target's delete.
  EXPECT_THAT(Messages(), ElementsAre("no row", ::testing::StartsWith("Conflicts were returned")));
  EXPECT_EQ(EditedVersion(), kTemp);
}

class UpdateRowTest : public ReconcileTest {
 protected:
  void SetUp() override {
    ReconcileTest::SetUp();
    EditDesign([](const Ptr<platform::Object>& ws) {
      UpdateRow(ws, "Poles", 2,
             {{"NAME", "moved"}, {"BUILDSTATUS", "ASBUILT"}, {"SHAPE", Point(9, 9)}});
      UpdateRow(ws, "Inspections", 1, {{"POLE_ID", 2}, {"NOTE", "changed"}});
    });
    OpenEditing(kDesign);
    probe_->NewRecords();
    design_ = bench_.Session().Workspace();
  }
  Ptr<platform::Object> design_;
};

TEST_F(UpdateRowTest, CopiesTheTargetRowAndWritesTheKeyOnlyWhenGiven) {
  const std::int32_t pole_id_index = TableOf(kDesign, "Inspections")->FindField("POLE_ID");
  struct Case {
    std::int32_t key_value, key_index;
    const char* pole_id;
  };
  const Case cases[] = {{7, pole_id_index, "7"}, {0, pole_id_index, "1"}, {7, -1, "1"}};
  for (const auto& c : cases) {
    probe_->UpdateRow(RowOf(design_, "Inspections", 1), TableOf("DEFAULT", "Inspections"), 1,
                      c.key_value, c.key_index);
    EXPECT_EQ(Text(kDesign, "Inspections", 1, "POLE_ID"), c.pole_id) << c.key_value;
    EXPECT_EQ(Text(kDesign, "Inspections", 1, "NOTE"), "I1");
  }
  probe_->UpdateRow(RowOf(design_, "Poles", 2), TableOf("DEFAULT", "Poles"), 2, -1, -1);
  EXPECT_EQ(Text(kDesign, "Poles", 2, "NAME"), "P2");
  EXPECT_EQ(Text(kDesign, "Poles", 2, "BUILDSTATUS"), "DESIGN");
  EXPECT_EQ(Wkt(kDesign, "Poles", 2), "POINT (2 2)");
  probe_->UpdateRow(nullptr, TableOf("DEFAULT", "Poles"), 2, -1, -1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(UpdateRowTest, MissingSourceRowAndFailedCopyAreReportedWithoutStoring) {
  probe_->UpdateRow(RowOf(design_, "Poles", 2), TableOf("DEFAULT", "Poles"), 99, -1, -1);
  EXPECT_THAT(Messages(), ElementsAre("no row"));
  EXPECT_EQ(Text(kDesign, "Poles", 2, "NAME"), "moved");

  // Values from another class do not fit: the field that failed is named.
  bench_.Toolkit().ClearMessages();
  probe_->UpdateRow(RowOf(design_, "Poles", 2), TableOf("DEFAULT", "Inspections"), 1, -1, -1);
  ASSERT_EQ(Messages().size(), 1u);
  // The field name stands between the label and the line number.
  EXPECT_THAT(Messages()[0], ::testing::MatchesRegex(
                                 "ReconcileSelected_UpdateRow - NAME - [1-9][0-9]* - .+"));
  EXPECT_EQ(Text(kDesign, "Poles", 2, "NAME"), "moved");
}

}  // namespace
}  // namespace qm_test
