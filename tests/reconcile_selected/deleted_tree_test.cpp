// The deleted-features tree of a run: deletes listed per class, dependent
// deletes moved beneath their parents, the user's clicks, and the restoring
// of what was left unchecked.
#include "tests/reconcile_selected/reconcile_fixture.h"

namespace qm_test {
namespace {

using ::testing::ElementsAre;
using Oids_ = std::vector<std::int32_t>;

// The design version deletes pole 3 (its composite equipment 1 and 2 go
// with it), inspections 1 and 2, and the chain below inspection 1: finding
// 1 and action 1.
class DeletedTreeTest : public ReconcileTest {
 protected:
  void SetUp() override {
    ReconcileTest::SetUp();
    EditDesign([](const Ptr<platform::Object>& ws) {
      DeleteRow(ws, "Poles", 3);
      DeleteRow(ws, "Actions", 1);
      DeleteRow(ws, "Findings", 1);
      DeleteRow(ws, "Inspections", 1);
      DeleteRow(ws, "Inspections", 2);
    });
    // A selected edit, so the run has something to carry besides deletes.
    EditDesign([](const Ptr<platform::Object>& ws) {
      UpdateRow(ws, "Poles", 1, {{"NAME", "P1 moved"}});
    });
    OpenEditing(kDesign).Select("Poles", 1);
    ChooseTarget("DEFAULT");
  }

  // Runs with the picker answered by clicks on these node keys (after
  // pressing Ctrl when asked), recording the tree as first shown.
  void RunClicking(std::vector<std::string> keys, bool ctrl = false) {
    AnswerPicker([this, keys, ctrl](ui::TreeView& tree) {
      shown_ = Nodes(tree);
      if (ctrl) tree.KeyDown(ui::kKeyControl);
      for (const auto& key : keys) tree.NodeClick(tree.Item(key));
      if (ctrl) tree.KeyUp(ui::kKeyControl);
    });
    probe_->ICommand_OnClick();
  }

  std::vector<NodeView> shown_;
};

TEST_F(DeletedTreeTest, DependentDeletesHangBeneathTheirParents) {
  RunClicking({});
  const std::int64_t poles = ClassID("Poles"), inspections = ClassID("Inspections");
  // clang-format off
  EXPECT_THAT(shown_, ElementsAre(NodeView{"a1", "Poles", 2, poles, 0},
                                  NodeView{"a2", "3", 2, 0, 1},
                                  NodeView{"a3", "Inspections", 2, inspections, 0},
                                  NodeView{"a4", "1", 2, 0, 1},
                                  NodeView{"a5", "2", 2, 0, 1},
                                  NodeView{"a13", "Equipment", 2, 0, 2},
                                  NodeView{"a14", "1", 2, 0, 3},
                                  NodeView{"a15", "2", 2, 0, 3},
                                  NodeView{"a16", "Findings", 2, 0, 2},
                                  NodeView{"a17", "1", 2, 0, 3},
                                  NodeView{"a18", "Actions", 2, 0, 4},
                                  NodeView{"a19", "1", 2, 0, 5}));
  // clang-format on
  EXPECT_EQ(probe_->NodeCount(), 19);

  struct ExpectedNode {
    const char* key;
    std::int32_t id;
    quillmark::enumNodeType type;
    const char* alias;
    std::int32_t rel_field;
  };
  const ExpectedNode nodes[] = {
      {"a1", ClassID("Poles"), quillmark::nodeTypeFC, "GIS.Poles", -1},
      {"a2", 3, quillmark::nodeTypeFeature, "GIS.Poles", -1},
      {"a4", 1, quillmark::nodeTypeRow, "Inspections", -1},
      {"a13", ClassID("Equipment"), quillmark::nodeTypeTable, "Equipment", -1},
      {"a14", 1, quillmark::nodeTypeRow, "Equipment",
       TableOf("DEFAULT", "Equipment")->FindField("POLE_ID")},
      {"a17", 1, quillmark::nodeTypeRow, "Findings",
       TableOf("DEFAULT", "Findings")->FindField("INSPECTION_ID")},
  };
  for (const auto& n : nodes) {
    const auto& node = probe_->Nodes()->Item(n.key);
    EXPECT_EQ(node->ID(), n.id) << n.key;
    EXPECT_EQ(node->NodeType(), n.type) << n.key;
    EXPECT_EQ(node->AliasName(), n.alias) << n.key;
    EXPECT_EQ(node->RelFieldIndex(), n.rel_field) << n.key;
  }
  // The moved listings went with their emptied class nodes.
  for (const char* gone : {"a6", "a7", "a8", "a9", "a10", "a11", "a12"})
    EXPECT_FALSE(probe_->Nodes()->Contains(gone)) << gone;
  EXPECT_EQ(probe_->Deletes()->Count(), 5);
}

struct RestoreCase {
  const char* name;
  std::vector<std::string> clicks;
  bool ctrl;
  Oids_ poles, inspections, findings, actions, equipment;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public DeletedTreeTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, CheckedDeletesArePostedAndTheOthersRestoredUnderTheirOwnIDs) {
  const RestoreCase& c = GetParam();
  RunClicking(c.clicks, c.ctrl);
  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Oids("DEFAULT", "Poles"), c.poles);
  EXPECT_EQ(Oids("DEFAULT", "Inspections"), c.inspections);
  EXPECT_EQ(Oids("DEFAULT", "Findings"), c.findings);
  EXPECT_EQ(Oids("DEFAULT", "Actions"), c.actions);
  EXPECT_EQ(Oids("DEFAULT", "Equipment"), c.equipment);
  // Restored rows are the target's rows, links included.
  if (!c.equipment.empty()) {
    EXPECT_EQ(Text("DEFAULT", "Equipment", 1, "POLE_ID"), "3");
  }
  if (!c.actions.empty()) {
    EXPECT_EQ(Text("DEFAULT", "Actions", 1, "FINDING_ID"), "1");
  }
  if (c.poles.size() == 3u) {
    EXPECT_EQ(Text("DEFAULT", "Poles", 3, "NAME"), "P3");
    EXPECT_EQ(Wkt("DEFAULT", "Poles", 3), "POINT (3 3)");
  }
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "NAME"), "P1 moved");
  // The design version keeps every delete it made.
  EXPECT_EQ(Oids(kDesign, "Poles"), (Oids_{1, 2}));
  EXPECT_TRUE(Oids(kDesign, "Equipment").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, RestoreTest,
    ::testing::Values(
        RestoreCase{"NoChange", {}, false, {1, 2, 3}, {1, 2, 3}, {1}, {1}, {1, 2}},
        // A checked row takes its dependents along.
        RestoreCase{"RowChecked", {"a2", "a5"}, false, {1, 2}, {1, 3}, {1}, {1}, {}},
        // Class-node images do not count: the unchecked row is restored.
        RestoreCase{
            "ClassCheckedRowUnchecked", {"a3", "a4"}, false, {1, 2, 3}, {1, 3}, {1}, {1}, {1, 2}},
        // An unchecked dependent below a checked row is not restored.
        RestoreCase{"DependentUncheckedBelowCheckedRow", {"a2", "a15"}, false, {1, 2}, {1, 2, 3},
                    {1}, {1}, {}},
        RestoreCase{"CtrlOnClassNodeChecksEverything", {"a1"}, true, {1, 2}, {3}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeletedTreeTest, RemoveNodeFromTreeTakesOneRowListingAndAnEmptiedClassNode) {
  RunClicking({});
  ui::TreeView& tree = probe_->DeletedPicker()->tvwDeleted;
  const int count = tree.Count();
  probe_->RemoveNodeFromTree(999, 3);
  probe_->RemoveNodeFromTree(ClassID("Inspections"), 99);
  EXPECT_EQ(tree.Count(), count);

  probe_->RemoveNodeFromTree(ClassID("Inspections"), 2);
  EXPECT_EQ(tree.Count(), count - 1);
  EXPECT_NO_THROW(tree.Item("a3"));
  probe_->RemoveNodeFromTree(ClassID("Poles"), 3);
  EXPECT_THROW(tree.Item("a1"), platform::PlatformError);
  EXPECT_THROW(tree.Item("a14"), platform::PlatformError);
  EXPECT_FALSE(probe_->Nodes()->Contains("a1"));
  EXPECT_FALSE(probe_->Nodes()->Contains("a2"));
  EXPECT_TRUE(Messages().empty());
}

// A class node that could not be made leaves its rows at the top level,
// where no class node lists them: there is nothing to take out.
TEST_F(ReconcileTest, RowsListedWithoutTheirClassNodeAreNotTakenOut) {
  EditDesign([](const Ptr<platform::Object>& ws) { DeleteRow(ws, "Poles", 3); });
  OpenEditing(kDesign);
  probe_->NewRecords();
  probe_->Nodes()->Add(std::make_shared<quillmark::NodeObject>(), "a1");  // the class node's key
  auto changes = platform::CreateNew<platform::DataChanges>("DataChanges");
  changes->Init(kDesign, "DEFAULT");
  probe_->CheckDeletes(changes->Extract("Poles", platform::kDifferenceDelete),
                       platform::kDatasetTypeFeatureClass,
                       platform::facet<platform::ObjectClass>(TableOf(kDesign, "Poles")));
  ui::TreeView& tree = probe_->DeletedPicker()->tvwDeleted;
  ASSERT_EQ(tree.Count(), 2);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0], ::testing::HasSubstr("ReconcileSelected_AddNodeToTree - "));

  probe_->RemoveNodeFromTree(ClassID("Poles"), 3);
  EXPECT_EQ(tree.Count(), 2);
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(ReconcileTest, DeletesThatDependOnEachOtherAreListedOnceBeneathTheFirst) {
  bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    // Finding 1 follows up action 2, which belongs to finding 1.
    InsertRow(ws, "Actions", {{"FINDING_ID", 1}, {"NOTE", "A2"}});
    UpdateRow(ws, "Findings", 1, {{"ACTION_ID", 2}});
  });
  const std::string design = bench_.CreateVersion("DEFAULT", "Cycle");
  bench_.EditVersion(design, [](const Ptr<platform::Object>& ws) {
    DeleteRow(ws, "Findings", 1);
    DeleteRow(ws, "Actions", 2);
  });
  OpenEditing(design).Select("Poles", 1);
  const std::vector<NodeView> shown = RunShowingPicker();

  EXPECT_THAT(shown, ElementsAre(NodeView{"a1", "Findings", 2, ClassID("Findings"), 0},
                                 NodeView{"a2", "1", 2, 0, 1}, NodeView{"a5", "Actions", 2, 0, 2},
                                 NodeView{"a6", "2", 2, 0, 3}));
  EXPECT_THAT(Messages(), ElementsAre());
  // Both restored, the action linked to the finding again.
  EXPECT_EQ(Oids("DEFAULT", "Findings"), (Oids_{1}));
  EXPECT_EQ(Oids("DEFAULT", "Actions"), (Oids_{1, 2}));
  EXPECT_EQ(Text("DEFAULT", "Actions", 2, "FINDING_ID"), "1");
  EXPECT_EQ(Text("DEFAULT", "Findings", 1, "ACTION_ID"), "2");
}

// Finding 1 belongs to inspection 1 and follows up action 2: deleted
// together, it is listed beneath both, and restoring both parents brings it
// back once, under its own ID and with both links.
TEST_F(ReconcileTest, ADeleteListedBeneathTwoParentsIsRestoredOnce) {
  bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Actions", {{"NOTE", "A2"}});
    UpdateRow(ws, "Findings", 1, {{"ACTION_ID", 2}});
  });
  const std::string design = bench_.CreateVersion("DEFAULT", "TwoParents");
  bench_.EditVersion(design, [](const Ptr<platform::Object>& ws) {
    DeleteRow(ws, "Inspections", 1);
    DeleteRow(ws, "Findings", 1);
    DeleteRow(ws, "Actions", 2);
  });
  OpenEditing(design).Select("Poles", 1);
  const std::vector<NodeView> shown = RunShowingPicker();

  // clang-format off
  EXPECT_THAT(shown, ElementsAre(NodeView{"a1", "Inspections", 2, ClassID("Inspections"), 0},
                                 NodeView{"a2", "1", 2, 0, 1},
                                 NodeView{"a5", "Actions", 2, ClassID("Actions"), 0},
                                 NodeView{"a6", "2", 2, 0, 1},
                                 NodeView{"a7", "Findings", 2, 0, 2},
                                 NodeView{"a8", "1", 2, 0, 3},
                                 NodeView{"a9", "Findings", 2, 0, 2},
                                 NodeView{"a10", "1", 2, 0, 3}));
  // clang-format on
  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Oids("DEFAULT", "Inspections"), (Oids_{1, 2, 3}));
  EXPECT_EQ(Oids("DEFAULT", "Findings"), (Oids_{1}));
  EXPECT_EQ(Oids("DEFAULT", "Actions"), (Oids_{1, 2}));
  EXPECT_EQ(Text("DEFAULT", "Findings", 1, "INSPECTION_ID"), "1");
  EXPECT_EQ(Text("DEFAULT", "Findings", 1, "ACTION_ID"), "2");
  EXPECT_EQ(EditedVersion(), design);
}

TEST_F(ReconcileTest, ARunWithoutDeletesShowsNoPicker) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
  });
  OpenEditing(kDesign).Select("Lines", 2);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();
  EXPECT_THAT(bench_.Toolkit().Showings(), ElementsAre("frmVersionToPostTo"));
  EXPECT_EQ(probe_->DeletedPicker()->tvwDeleted.Count(), 0);
}

// Inspection 1 belongs to pole 2 and inspection 2 to pole 1: each is found
// and moved beneath its pole although it is not the first row listed under
// its class, and a second run over the same deletes builds the same tree.
TEST_F(ReconcileTest, DependentsMoveBeneathTheirParentsWhateverTheirOrderInEveryRun) {
  bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    UpdateRow(ws, "Inspections", 1, {{"POLE_ID", 2}});
    UpdateRow(ws, "Inspections", 2, {{"POLE_ID", 1}});
  });
  const std::string design = bench_.CreateVersion("DEFAULT", "Crossed");
  bench_.EditVersion(design, [](const Ptr<platform::Object>& ws) {
    for (std::int32_t oid : {1, 2}) {
      DeleteRow(ws, "Poles", oid);
      DeleteRow(ws, "Inspections", oid);
    }
  });
  OpenEditing(design).Select("Poles", 3);
  const std::int64_t poles = ClassID("Poles");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::vector<NodeView> shown = RunShowingPicker();
    // clang-format off
    EXPECT_THAT(shown, ElementsAre(NodeView{"a1", "Poles", 2, poles, 0},
                                   NodeView{"a2", "1", 2, 0, 1},
                                   NodeView{"a3", "2", 2, 0, 1},
                                   NodeView{"a7", "Inspections", 2, 0, 2},
                                   NodeView{"a8", "2", 2, 0, 3},
                                   NodeView{"a9", "Inspections", 2, 0, 2},
                                   NodeView{"a10", "1", 2, 0, 3}));
    // clang-format on
    EXPECT_THAT(Messages(), ElementsAre());
    EXPECT_EQ(Oids("DEFAULT", "Inspections"), (Oids_{1, 2, 3}));
    EXPECT_EQ(Text("DEFAULT", "Inspections", 1, "POLE_ID"), "2");
  }
}

// The tree shows a class by its alias, which may be another class's name:
// OldNotes shows as "Notes" beside the class Notes. Restoring an unchecked
// delete must find the row's own class, not the one of that name.
TEST(DeletedTreeClasses, AnUncheckedDeleteOfAClassAliasedAsAnotherClassIsRestored) {
  Workbench bench(nlohmann::json::parse(R"({"classes": [
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "OldNotes", "alias": "Notes", "type": "table",
     "fields": [{"name": "NOTE", "type": "text"}]},
    {"name": "Notes", "type": "table", "fields": [{"name": "NOTE", "type": "text"}]}]})"));
  bench.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Poles", {{"NAME", "P1"}, {"SHAPE", Point(1, 1)}});
    InsertRow(ws, "OldNotes", {{"NOTE", "old"}});
    InsertRow(ws, "Notes", {{"NOTE", "new"}});
  });
  const std::string design = bench.CreateVersion("DEFAULT", "Design");
  bench.EditVersion(design, [](const Ptr<platform::Object>& ws) {
    DeleteRow(ws, "OldNotes", 1);
    UpdateRow(ws, "Poles", 1, {{"NAME", "P1 renamed"}});
  });
  host::Session& session = bench.Open(design);
  session.StartEditing();
  session.Select("Poles", 1);
  bench.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
    dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"))->SetListIndex(0);
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
  });
  std::vector<std::string> offered;
  bench.Toolkit().AddAnswer("frmDeleted", [&offered](ui::Form& form) {
    auto& tree = *dynamic_cast<ui::TreeView*>(form.FindControl("tvwDeleted"));
    for (int i = 1; i <= tree.Count(); ++i) offered.push_back(tree.Item(i)->Text());
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
  });
  ASSERT_EQ(session.RunCommand("Quillmark.ReconcileSelected"), host::CommandClick::kClicked);

  EXPECT_THAT(bench.Toolkit().Messages(), ElementsAre());
  EXPECT_THAT(offered, ElementsAre("Notes", "1"));
  auto target = bench.Database()->OpenVersionWorkspace("DEFAULT");
  platform::facet<platform::Version>(target)->RefreshVersion();
  auto table = [&](const char* name) {
    return platform::facet<platform::FeatureWorkspace>(target)->OpenTable(name);
  };
  EXPECT_EQ(FieldText(table("Poles"), 1, "NAME"), "P1 renamed");
  EXPECT_EQ(FieldText(table("OldNotes"), 1, "NOTE"), "old");
  EXPECT_EQ(FieldText(table("Notes"), 1, "NOTE"), "new");
  EXPECT_THAT(DifferenceList(*bench.Database()->NewDataChanges(), design, "DEFAULT"),
              ElementsAre("OldNotes delete 1"));
}

}  // namespace
}  // namespace qm_test
