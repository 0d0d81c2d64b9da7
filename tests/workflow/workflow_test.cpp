// The whole selective workflow as a user runs it: in the host, editing a
// design version under DEFAULT, with features selected, one click on
// "Reconcile selected features" (chooser and picker answered) that hands
// off to "Post selected features". Checked afterwards, each through a
// connection of its own: what DEFAULT holds, what the design version still
// holds and its differences from DEFAULT, the versions left, and a second
// run over the remaining edits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "quillmark/platform/codes.h"
#include "quillmark/platform/ui.h"
#include "tests/support/workbench.h"

namespace qm_test {
namespace {

namespace ui = platform::ui;
using platform::facet;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kDesign = "tester.Design";
constexpr const char* kTarget = "DEFAULT";

// A small electric network: poles with annotation that follows them
// (composite, created automatically) and equipment that goes with them
// (composite), an inspection table related to poles, lines and junctions
// of a network with its orphan-junction class.
nlohmann::json NetworkSchema() {
  return nlohmann::json::parse(R"({
    "feature_datasets": [{"name": "Electric"}],
    "classes": [
      {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
       "feature_dataset": "Electric",
       "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "PoleNotes", "type": "feature", "geometry": "point", "feature_type": "annotation",
       "auto_create": true,
       "fields": [{"name": "TEXT", "type": "text"}, {"name": "FEATUREID", "type": "integer"}]},
      {"name": "Inspections", "type": "table",
       "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"},
                  {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "Equipment", "type": "table",
       "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "KIND", "type": "text"},
                  {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple_edge",
       "feature_dataset": "Electric",
       "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "Junctions", "type": "feature", "geometry": "point",
       "feature_type": "simple_junction", "feature_dataset": "Electric",
       "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "Orphans", "type": "feature", "geometry": "point",
       "feature_type": "simple_junction", "feature_dataset": "Electric", "fields": []}],
    "relationships": [
      {"name": "PoleNoteLinks", "origin": "Poles", "destination": "PoleNotes",
       "origin_primary_key": "OBJECTID", "origin_foreign_key": "FEATUREID",
       "forward_label": "Notes", "backward_label": "Pole", "composite": true},
      {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
       "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
       "forward_label": "Inspections", "backward_label": "Pole", "composite": false},
      {"name": "PoleEquipment", "origin": "Poles", "destination": "Equipment",
       "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
       "forward_label": "Equipment", "backward_label": "Pole", "composite": true}],
    "networks": [{"name": "ElectricNet", "feature_dataset": "Electric",
                  "classes": ["Lines", "Junctions", "Orphans"],
                  "orphan_junction_class": "Orphans"}]})");
}

// Every row a version holds, (class, object ID) -> its values.
using Rows = std::map<std::pair<std::string, std::int32_t>, SavedValues>;

std::string Key(const std::string& class_name, std::int32_t oid) {
  return class_name + " " + std::to_string(oid);
}

// The keys of the rows added, removed or changed from before to after.
std::set<std::string> Changed(const Rows& before, const Rows& after) {
  std::set<std::string> changed;
  for (const auto& [key, values] : before) {
    auto found = after.find(key);
    if (found == after.end() || found->second != values) changed.insert(Key(key.first, key.second));
  }
  for (const auto& [key, values] : after)
    if (!before.contains(key)) changed.insert(Key(key.first, key.second));
  return changed;
}

// The picker's tree as the user sees it, top to bottom: one line per node,
// indented by depth, with its check state.
void AddOutline(const ui::NodePtr& first, std::vector<std::string>& lines) {
  for (auto node = first; node; node = node->Next()) {
    lines.push_back(std::string(2 * node->Depth(), ' ') + (node->Image() == 1 ? "[x] " : "[ ] ") +
                    node->Text());
    AddOutline(node->Child(), lines);
  }
}
std::vector<std::string> Outline(const ui::TreeView& tree) {
  std::vector<std::string> lines;
  if (tree.Count() > 0) AddOutline(tree.Item(1), lines);
  return lines;
}

// Clicks the row node of a listed delete under the class node of that
// text; the click checks the dependent deletes below it too.
void ClickDelete(ui::TreeView& tree, const std::string& class_text, std::int32_t oid) {
  for (const auto& class_node : tree.Roots()) {
    if (class_node->Text() != class_text) continue;
    for (auto row = class_node->Child(); row; row = row->Next())
      if (row->Text() == std::to_string(oid)) return tree.NodeClick(row);
  }
  ADD_FAILURE() << "The picker offers no delete " << oid << " under " << class_text;
}

struct Pick {
  std::string class_text;
  std::int32_t oid;
};

class SelectiveWorkflow : public ::testing::Test {
 protected:
  // DEFAULT as built: poles 1 to 6 (each with its note 1 to 6, created
  // with it), inspections 1 to 3 of poles 1, 2 and 5, equipment 1 on pole
  // 3, lines 1 and 2, all "ASBUILT" where they keep a build status.
  //
  // The design version then, through the engine: inserts pole 7 (note 7,
  // inspection 4) and pole 8 (note 8, inspection 5); updates poles 1 and 2
  // and inspections 1 and 2; deletes pole 5 with its note and inspection 3,
  // pole 6 with its note, and lines 1 and 2. Through the host: poles 3
  // and 4 marked "DELETED", saved.
  void SetUp() override {
    bench_.EditVersion(kTarget, [](const Ptr<platform::Object>& ws) {
      for (int i = 1; i <= 6; ++i)
        InsertRow(ws, "Poles",
                  {{"NAME", "P" + std::to_string(i)},
                   {"BUILDSTATUS", "ASBUILT"},
                   {"SHAPE", Point(10 * i, 0)}});
      for (int pole : {1, 2, 5}) InsertRow(ws, "Inspections", {{"POLE_ID", pole}, {"NOTE", "ok"}});
      InsertRow(ws, "Equipment",
                {{"POLE_ID", 3}, {"KIND", "transformer"}, {"BUILDSTATUS", "ASBUILT"}});
      InsertRow(ws, "Lines",
                {{"NAME", "L1"},
                 {"BUILDSTATUS", "ASBUILT"},
                 {"SHAPE", Shape("LINESTRING (10 0, 20 0)")}});
      InsertRow(ws, "Lines",
                {{"NAME", "L2"},
                 {"BUILDSTATUS", "ASBUILT"},
                 {"SHAPE", Shape("LINESTRING (20 0, 30 0)")}});
    });
    bench_.CreateVersion(kTarget, "Design");
    bench_.EditVersion(kDesign, [](const Ptr<platform::Object>& ws) {
      InsertRow(ws, "Poles", {{"NAME", "P7"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(70, 5)}});
      InsertRow(ws, "Poles", {{"NAME", "P8"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(80, 5)}});
      InsertRow(ws, "Inspections",
                {{"POLE_ID", 7}, {"NOTE", "new pole"}, {"BUILDSTATUS", "DESIGN"}});
      InsertRow(ws, "Inspections",
                {{"POLE_ID", 8}, {"NOTE", "new pole"}, {"BUILDSTATUS", "DESIGN"}});
      UpdateRow(ws, "Poles", 1,
             {{"NAME", "P1 moved"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(11, 2)}});
      UpdateRow(ws, "Poles", 2, {{"NAME", "P2 renamed"}, {"BUILDSTATUS", "DESIGN"}});
      UpdateRow(ws, "Inspections", 1, {{"NOTE", "re-inspected"}});
      UpdateRow(ws, "Inspections", 2, {{"NOTE", "leaning"}});
      DeleteRow(ws, "Inspections", 3);
      DeleteRow(ws, "Poles", 5);
      DeleteRow(ws, "Poles", 6);
      DeleteRow(ws, "Lines", 1);
      DeleteRow(ws, "Lines", 2);
    });
    host::Session& session = bench_.Open(kDesign);
    session.StartEditing();
    session.Select("Poles", 3);
    session.Select("Poles", 4);
    ASSERT_EQ(session.RunCommand("Quillmark.MarkAsDeleted"), host::CommandClick::kClicked);
    session.End(/*save=*/true);
    session.ClearSelection();
  }

  // Selects the features, answers the chooser with DEFAULT and the picker
  // by clicking the given deletes, and clicks "Reconcile selected
  // features" through the command bars.
  void RunReconcileSelected(const std::vector<std::pair<std::string, std::int32_t>>& selection,
                            const std::vector<Pick>& picks) {
    host::Session& session = bench_.Session();
    session.ClearSelection();
    for (const auto& [class_name, oid] : selection) session.Select(class_name, oid);
    bench_.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
      auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
      for (int i = 0; i < list->ListCount(); ++i)
        if (list->List(i) == kTarget) list->SetListIndex(i);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    bench_.Toolkit().AddAnswer("frmDeleted", [this, picks](ui::Form& form) {
      auto& tree = *dynamic_cast<ui::TreeView*>(form.FindControl("tvwDeleted"));
      offered_ = Outline(tree);
      for (const auto& pick : picks) ClickDelete(tree, pick.class_text, pick.oid);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    bench_.Toolkit().ClearMessages();
    ASSERT_EQ(session.RunCommand("Quillmark.ReconcileSelected"), host::CommandClick::kClicked);
  }

  // A connection of its own, so reads show what versions have saved.
  std::shared_ptr<geodb::Database> Connection() {
    return geodb::Database::Open(bench_.Folder().Database("test.db"), {.user = kUser});
  }

  Rows SavedRows(const std::string& version) { return SavedRowsOf(*Connection(), version); }

  // One saved field of a row, as display text; "absent" without the row.
  std::string Saved(const std::string& version, const std::string& class_name, std::int32_t oid,
                    const std::string& field) {
    return FieldText(facet<platform::FeatureWorkspace>(Connection()->OpenVersionWorkspace(version))
                         ->OpenTable(class_name),
                     oid, field);
  }

  // Every saved difference of source from target, as "Class kind oid".
  std::vector<std::string> SavedDifferences(const std::string& source, const std::string& target) {
    return DifferenceList(*Connection()->NewDataChanges(), source, target);
  }

  std::vector<std::string> VersionNames() {
    std::vector<std::string> names;
    for (const auto& version : Connection()->Versions()) names.push_back(version.name);
    return names;
  }

  std::string EditedVersion() {
    auto workspace = bench_.Session().HostEditor()->EditWorkspace();
    return workspace ? facet<platform::Version>(workspace)->VersionName() : "";
  }

  bool AutoCreateOn(const std::string& annotation_class) {
    auto table = facet<platform::FeatureWorkspace>(bench_.Database()->OpenVersionWorkspace(kTarget))
                     ->OpenTable(annotation_class);
    return facet<platform::AnnotationClassExtension>(
               facet<platform::ObjectClass>(table)->Extension())
        ->AutoCreate();
  }

  // The first run: the user adds a junction (unsaved when the command
  // starts) and carries it with poles 1, 3 (marked "DELETED") and 7 with
  // its note; of the deletes, pole 5 (its note and inspection with it) and
  // line 1.
  void RunFirst() {
    host::Session& session = bench_.Session();
    session.StartEditing();
    auto junction = session.CreateFeature("Junctions", {{"NAME", "J1"}, {"SHAPE", Point(70, 0)}});
    junction_ = junction->OID();
    RunReconcileSelected(
        {{"Poles", 1}, {"Poles", 3}, {"Poles", 7}, {"PoleNotes", 7}, {"Junctions", junction_}},
        {{"Poles", 5}, {"Lines", 1}});
  }

  // Another editor edits DEFAULT through a connection of their own and
  // saves.
  void AnotherEditorSaves(const std::function<void(const Ptr<platform::Object>&)>& edit) {
    auto other = Connection();
    auto target = other->OpenVersionWorkspace(kTarget);
    auto session = facet<platform::WorkspaceEdit>(target);
    session->StartEditing(false);
    session->StartEditOperation();
    edit(target);
    session->StopEditOperation("Another editor");
    session->StopEditing(true);
  }

  // The post command leaves the user editing the design version, its
  // reconcile with the target not saved yet; the user saves it.
  void SaveDesign() {
    ASSERT_EQ(EditedVersion(), kDesign);
    bench_.Session().End(/*save=*/true);
  }

  // The rows of the target that the first run changes.
  std::set<std::string> CarriedByTheFirstRun() const {
    return {// selected inserts, the inspection of a selected pole with them
            "Poles 7", "PoleNotes 7", "Inspections 4", Key("Junctions", junction_),
            // a selected update, and the inspection of that pole
            "Poles 1", "Inspections 1",
            // pole 3 marked "DELETED", with what is composed with it
            "Poles 3", "PoleNotes 3", "Equipment 1",
            // the chosen deletes, with their dependents
            "Poles 5", "PoleNotes 5", "Inspections 3", "Lines 1"};
  }
  // The differences of the design version from the target after it.
  static std::vector<std::string> LeftByTheFirstRun() {
    return {"Poles insert 8",       "Poles update 2",       "Poles update 4",
            "Poles delete 6",       "PoleNotes insert 8",   "PoleNotes delete 6",
            "Inspections insert 5", "Inspections update 2", "Lines delete 2"};
  }

  Workbench bench_{NetworkSchema()};
  std::vector<std::string> offered_;  // the picker's tree as it was shown
  std::int32_t junction_ = 0;
};

TEST_F(SelectiveWorkflow, TheTargetTakesExactlyTheCarriedEditsAndTheDesignKeepsTheRest) {
  const Rows target_before = SavedRows(kTarget);
  RunFirst();
  EXPECT_THAT(bench_.Toolkit().Messages(), IsEmpty());
  SaveDesign();

  // The deletes offered: those the design made, dependents beneath their
  // pole; the note and equipment of pole 3, which go with it because it was
  // marked "DELETED", are not offered.
  EXPECT_THAT(offered_,
              ElementsAre("[ ] Poles", "  [ ] 5", "    [ ] Notes", "      [ ] 5",
                          "    [ ] Inspections", "      [ ] 3", "  [ ] 6", "    [ ] Notes",
                          "      [ ] 6", "[ ] Lines", "  [ ] 1", "  [ ] 2"));

  // Nothing in the target changed but the carried edits.
  const Rows target_after = SavedRows(kTarget);
  EXPECT_EQ(Changed(target_before, target_after), CarriedByTheFirstRun());
  // Carried inserts and updates are stamped "ASBUILT" where they keep a
  // build status; the carried updates hold the design's values.
  struct Expected {
    const char* class_name;
    std::int32_t oid;
    const char* field;
    std::string value;
  };
  for (const Expected& e :
       std::vector<Expected>{{"Poles", 1, "NAME", "P1 moved"},
                             {"Poles", 1, "SHAPE", "POINT (11 2)"},
                             {"Poles", 1, "BUILDSTATUS", "ASBUILT"},
                             {"Poles", 7, "NAME", "P7"},
                             {"Poles", 7, "BUILDSTATUS", "ASBUILT"},
                             {"PoleNotes", 7, "FEATUREID", "7"},
                             {"Inspections", 1, "NOTE", "re-inspected"},
                             {"Inspections", 1, "BUILDSTATUS", "ASBUILT"},
                             {"Inspections", 4, "POLE_ID", "7"},
                             {"Inspections", 4, "BUILDSTATUS", "ASBUILT"},
                             {"Junctions", junction_, "BUILDSTATUS", "ASBUILT"}})
    EXPECT_EQ(Saved(kTarget, e.class_name, e.oid, e.field), e.value)
        << e.class_name << " " << e.oid << " " << e.field;

  // The design version keeps every edit that was not carried, and only
  // those differ from the target.
  EXPECT_THAT(SavedDifferences(kDesign, kTarget), UnorderedElementsAreArray(LeftByTheFirstRun()));
  EXPECT_EQ(Saved(kDesign, "Poles", 2, "NAME"), "P2 renamed");
  EXPECT_EQ(Saved(kDesign, "Poles", 4, "BUILDSTATUS"), "DELETED");
  EXPECT_EQ(Saved(kDesign, "Inspections", 2, "NOTE"), "leaning");
  // Pole 3, marked "DELETED" and carried, is gone from both, with its note
  // and equipment.
  for (const char* version : {kDesign, kTarget}) {
    EXPECT_EQ(Saved(version, "Poles", 3, "NAME"), "absent") << version;
    EXPECT_EQ(Saved(version, "PoleNotes", 3, "FEATUREID"), "absent") << version;
    EXPECT_EQ(Saved(version, "Equipment", 1, "KIND"), "absent") << version;
  }
  // Unchosen deletes stay pending in the design version while the target
  // keeps the rows as they were, under their object IDs (the "Changed"
  // check above: pole 6, note 6 and line 2 are unchanged there).
  EXPECT_EQ(Saved(kDesign, "Lines", 2, "NAME"), "absent");
  EXPECT_EQ(Saved(kDesign, "Poles", 6, "NAME"), "absent");
  EXPECT_EQ(Saved(kTarget, "PoleNotes", 6, "FEATUREID"), "6");

  // The temporary version is gone, and annotation follows new poles again.
  EXPECT_THAT(VersionNames(), ElementsAre(kTarget, kDesign));
  EXPECT_TRUE(AutoCreateOn("PoleNotes"));
  EXPECT_THAT(Connection()->Check(), IsEmpty());
}

// Another editor posts to DEFAULT after the design version was made: the
// run carries the same edits, the other editor's stay in the target, and
// the design version takes them up.
TEST_F(SelectiveWorkflow, EditsThatAnotherEditorMadeInTheTargetMeanwhileStay) {
  std::int32_t pole = 0;
  AnotherEditorSaves([&pole](const Ptr<platform::Object>& target) {
    pole = InsertRow(target, "Poles",
                     {{"NAME", "P9"}, {"BUILDSTATUS", "ASBUILT"}, {"SHAPE", Point(90, 0)}});
    UpdateRow(target, "PoleNotes", 2, {{"TEXT", "P2"}});
  });
  const Rows target_before = SavedRows(kTarget);

  RunFirst();
  EXPECT_THAT(bench_.Toolkit().Messages(), IsEmpty());
  SaveDesign();

  EXPECT_EQ(Changed(target_before, SavedRows(kTarget)), CarriedByTheFirstRun());
  EXPECT_THAT(SavedDifferences(kDesign, kTarget), UnorderedElementsAreArray(LeftByTheFirstRun()));
  EXPECT_EQ(Saved(kDesign, "Poles", pole, "NAME"), "P9");
  EXPECT_EQ(Saved(kDesign, "PoleNotes", 2, "TEXT"), "P2");
}

// Another editor changed pole 1 in DEFAULT too: the reconcile of the
// temporary version finds the conflict and stops before posting; the user
// keeps the target's pole and runs "Post selected features" by hand, which
// carries the other edits and reports the design version's own conflict.
TEST_F(SelectiveWorkflow, AConflictStopsBeforeThePostAndTheUserPostsByHand) {
  AnotherEditorSaves([](const Ptr<platform::Object>& target) {
    UpdateRow(target, "Poles", 1, {{"NAME", "P1 by another"}});
  });
  const Rows target_before = SavedRows(kTarget);

  RunFirst();
  EXPECT_THAT(bench_.Toolkit().Messages(),
              ElementsAre("Conflicts were returned by the reconcile.  You need to resolve the "
                          "conflicts and then run the post process command."));
  EXPECT_EQ(EditedVersion(), "tester.Design_Temp");
  EXPECT_THAT(Changed(target_before, SavedRows(kTarget)), IsEmpty());

  bench_.Toolkit().ClearMessages();
  ASSERT_EQ(bench_.Session().RunCommand("Quillmark.PostSelected"), host::CommandClick::kClicked);
  EXPECT_THAT(bench_.Toolkit().Messages(),
              ElementsAre("Conflicts were detected during the reconcile of the design with the "
                          "target!!!"));
  std::set<std::string> carried = CarriedByTheFirstRun();
  carried.erase("Poles 1");
  EXPECT_EQ(Changed(target_before, SavedRows(kTarget)), carried);
  EXPECT_EQ(Saved(kTarget, "Poles", 1, "NAME"), "P1 by another");
  EXPECT_THAT(VersionNames(), ElementsAre(kTarget, kDesign));
  // The design version is edited again, its reconcile left unsaved for the
  // user to resolve.
  EXPECT_EQ(EditedVersion(), kDesign);
  EXPECT_EQ(Saved(kDesign, "Poles", 1, "NAME"), "P1 moved");
}

// Pole 4 is marked "DELETED" in the design version but not selected, and
// another editor renames it in DEFAULT. The design version's reconcile
// takes the target's pole (the target wins); the conflict is not one of a
// carried delete, so it is left to the user with nothing saved, and the
// design version keeps its mark.
TEST_F(SelectiveWorkflow, AnUncarriedFeatureMarkedDeletedThatTheTargetChangedStaysAConflict) {
  AnotherEditorSaves([](const Ptr<platform::Object>& target) {
    UpdateRow(target, "Poles", 4, {{"NAME", "P4 by another"}});
  });
  const Rows target_before = SavedRows(kTarget);

  RunFirst();

  EXPECT_THAT(bench_.Toolkit().Messages(),
              ElementsAre("Conflicts were detected during the reconcile of the design with the "
                          "target!!!"));
  EXPECT_EQ(Changed(target_before, SavedRows(kTarget)), CarriedByTheFirstRun());
  EXPECT_EQ(Saved(kTarget, "Poles", 4, "NAME"), "P4 by another");
  ASSERT_EQ(EditedVersion(), kDesign);
  EXPECT_THAT(ConflictsOf(bench_.Session().HostEditor()->EditWorkspace()),
              ElementsAre(Pair("Poles", ElementsAre(4))));
  EXPECT_EQ(Saved(kDesign, "Poles", 4, "BUILDSTATUS"), "DELETED");
  EXPECT_EQ(Saved(kDesign, "Poles", 4, "NAME"), "P4");
  EXPECT_THAT(VersionNames(), ElementsAre(kTarget, kDesign));
}

TEST_F(SelectiveWorkflow, ASecondRunCarriesTheRemainingEdits) {
  RunFirst();
  SaveDesign();
  bench_.Session().StartEditing();
  RunReconcileSelected({{"Poles", 2}, {"Poles", 4}, {"Poles", 8}, {"PoleNotes", 8}},
                       {{"Poles", 6}, {"Lines", 2}});
  EXPECT_THAT(bench_.Toolkit().Messages(), IsEmpty());
  SaveDesign();

  EXPECT_THAT(offered_, ElementsAre("[ ] Poles", "  [ ] 6", "    [ ] Notes", "      [ ] 6",
                                    "[ ] Lines", "  [ ] 2"));
  EXPECT_THAT(SavedDifferences(kDesign, kTarget), IsEmpty());
  EXPECT_EQ(SavedRows(kDesign), SavedRows(kTarget));
  EXPECT_EQ(Saved(kTarget, "Poles", 2, "NAME"), "P2 renamed");
  EXPECT_EQ(Saved(kTarget, "Poles", 2, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(Saved(kTarget, "Inspections", 2, "NOTE"), "leaning");
  EXPECT_EQ(Saved(kTarget, "Inspections", 5, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(Saved(kTarget, "PoleNotes", 8, "FEATUREID"), "8");
  // Pole 4, marked "DELETED", is gone with its note; pole 6 and line 2 now
  // posted as deletes.
  for (const auto& [class_name, oid] : std::vector<std::pair<std::string, std::int32_t>>{
           {"Poles", 4}, {"PoleNotes", 4}, {"Poles", 6}, {"PoleNotes", 6}, {"Lines", 2}})
    EXPECT_EQ(Saved(kTarget, class_name, oid, "OBJECTID"), "absent") << class_name << " " << oid;
  EXPECT_THAT(VersionNames(), ElementsAre(kTarget, kDesign));
}

}  // namespace
}  // namespace qm_test
