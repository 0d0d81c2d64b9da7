// Two runs over one design version: the first carries the selected edits
// and the chosen delete, the design keeps everything else; the second
// carries the rest, after which design and target no longer differ.
#include "tests/reconcile_selected/reconcile_fixture.h"

namespace qm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Oids_ = std::vector<std::int32_t>;

TEST_F(ReconcileTest, TwoRunsCarryExactlyTheSelectedEditsAndThenTheRest) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Poles", {{"NAME", "P4"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(4, 4)}});
    InsertRow(ws, "Poles", {{"NAME", "P5"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(5, 5)}});
    UpdateRow(ws, "Poles", 1, {{"NAME", "P1 moved"}});
    UpdateRow(ws, "Poles", 2, {{"NAME", "P2 moved"}});
    UpdateRow(ws, "Poles", 3, {{"BUILDSTATUS", "DELETED"}});
    DeleteRow(ws, "Inspections", 2);
    DeleteRow(ws, "Inspections", 3);
  });
  host::Session& session = OpenEditing(kDesign);
  for (std::int32_t oid : {1, 3, 4}) session.Select("Poles", oid);
  ChooseTarget("DEFAULT");
  AnswerPicker([](ui::TreeView& tree) {
    ASSERT_EQ(tree.Count(), 3);
    tree.NodeClick(tree.Item("a3"));  // inspection 3
  });
  probe_->ICommand_OnClick();
  EXPECT_THAT(Messages(), ElementsAre());

  // The target holds exactly the carried edits.
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 4}));
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "NAME"), "P1 moved");
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(Text("DEFAULT", "Poles", 2, "NAME"), "P2");
  EXPECT_EQ(Text("DEFAULT", "Poles", 4, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(Oids("DEFAULT", "Inspections"), (Oids_{1, 2}));
  EXPECT_TRUE(Oids("DEFAULT", "Equipment").empty());
  EXPECT_EQ(Oids("DEFAULT", "Findings"), (Oids_{1}));
  EXPECT_EQ(Oids("DEFAULT", "Lines"), (Oids_{1}));
  // The design keeps the rest, and nothing of what was carried differs.
  EXPECT_EQ(EditedVersion(), kDesign);
  EXPECT_THAT(Differences(kDesign, "DEFAULT"),
              UnorderedElementsAre("Poles insert 5", "Poles update 2", "Inspections delete 2"));

  session.ClearSelection();
  session.Select("Poles", 5);
  session.Select("Poles", 2);
  ChooseTarget("DEFAULT");
  AnswerPicker([](ui::TreeView& tree) {
    ASSERT_EQ(tree.Count(), 2);
    tree.NodeClick(tree.Item("a2"));  // inspection 2
  });
  probe_->ICommand_OnClick();
  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 4, 5}));
  EXPECT_EQ(Text("DEFAULT", "Poles", 2, "NAME"), "P2 moved");
  EXPECT_EQ(Oids("DEFAULT", "Inspections"), (Oids_{1}));
  EXPECT_THAT(Differences(kDesign, "DEFAULT"), ElementsAre());
}

}  // namespace
}  // namespace qm_test
