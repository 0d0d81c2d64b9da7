// The command's run: the enabled rule, the chooser, the selection record,
// the temporary version, the walk's passes, annotation creation and the
// hand-off to the post command.
#include <algorithm>

#include "quillmark/frame/bas_module.h"
#include "quillmark/frame/entry_points.h"
#include "quillmark/reconcile_selected/walk_support.h"
#include "tests/reconcile_selected/reconcile_fixture.h"

namespace qm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The texts are globals read here without an instance, after two commands have been built. The
// second construction therefore has to leave the same values behind as the first.
TEST(ReconcileSelectedTexts, ConstructionSetsTheSharedBuildStatusTexts) {
  ReconcileSelected first;
  ReconcileSelected second;
  EXPECT_EQ(quillmark::g_sBuildStatusField, "BUILDSTATUS");
  EXPECT_EQ(quillmark::g_sDeletedValue, "DELETED");
  EXPECT_EQ(second.ICommand_Name(), "Quillmark.ReconcileSelected");
  EXPECT_EQ(second.ICommand_Caption(), "Reconcile selected features");
  EXPECT_EQ(second.ICommand_Tooltip(), "Reconcile Selected Features");
  EXPECT_EQ(second.ICommand_Category(), "Developer Samples");
}

TEST(ReconcileSelectedClasses, CommandAndNodeObjectAreRegisteredPublicClasses) {
  // Each entry pairs a class ID with its own type check. The lambdas capture nothing, so they
  // convert to plain function pointers and can sit in one array although each tests for a
  // different type.
  const std::pair<const char*, bool (*)(const Ptr<platform::Object>&)> classes[] = {
      {"Quillmark.ReconcileSelected",
       [](const Ptr<platform::Object>& o) { return platform::offers<ReconcileSelected>(o); }},
      {"Quillmark.NodeObject",
       [](const Ptr<platform::Object>& o) { return platform::offers<quillmark::NodeObject>(o); }}};
  for (const auto& [id, is_instance] : classes) {
    platform::ClassFactory* factory = nullptr;
    // This has to be an assertion that ends the test: the factory pointer stays null until the
    // call succeeds, and the next line dereferences it.
    ASSERT_EQ(DllGetClassObject(id, &factory), platform::kOk) << id;
    EXPECT_TRUE(is_instance(factory->CreateInstance())) << id;
  }
}

// The list counts from 1: after adding 5 and 9, Item(2) is 9 and Item(3) throws. A duplicate
// throws as well and leaves the count at 2. A field index of -1 stands for a node with no link to
// a parent.
TEST(ReconcileSelectedClasses, NodeObjectKeepsItsOwnListAndStartsUnlinked) {
  quillmark::NodeObject node;
  EXPECT_EQ(node.RelFieldIndex(), -1);
  node.Add(5);
  node.Add(9);
  EXPECT_THROW(node.Add(5), platform::PlatformError);
  EXPECT_EQ(node.Count(), 2);
  EXPECT_EQ(node.Item(2), 9);
  EXPECT_THROW(node.Item(3), platform::PlatformError);
  EXPECT_EQ(quillmark::nodeTypeTable, 0);
  EXPECT_EQ(quillmark::nodeTypeFeature, 3);
}

// Only the text after the last dot is kept before "_Temp" is added, so "a.b.c" loses "a.b." and
// becomes "c_Temp". A name without a dot is used whole.
TEST(ReconcileSelectedTexts, TemporaryVersionNameIsTheLastPieceWithTemp) {
  const std::pair<const char*, const char*> cases[] = {
      {"OWNER.Design", "Design_Temp"}, {"a.b.c", "c_Temp"}, {"Design", "Design_Temp"}};
  for (const auto& [design, temp] : cases)
    EXPECT_EQ(quillmark::reconcile::TempVersionName(design), temp) << design;
}

// Adds one condition at a time, so each refusal has a single cause: first no edit session, then no
// selection, and in the second session an unversioned workspace with both of the others met. None
// of these refusals may raise a message.
TEST_F(ReconcileTest, EnabledOnlyWhenEditingAVersionWithASelection) {
  host::Session& session = bench_.Open(kDesign);
  probe_ = std::make_shared<ReconcileProbe>();
  probe_->ICommand_OnCreate(session.App());
  EXPECT_FALSE(probe_->ICommand_Enabled()) << "not editing";
  session.StartEditing();
  EXPECT_FALSE(probe_->ICommand_Enabled()) << "nothing selected";
  session.Select("Poles", 1);
  EXPECT_TRUE(probe_->ICommand_Enabled());

  host::Session& unversioned = bench_.Open(host::kUnversioned);
  unversioned.StartEditing();
  // The unversioned session gets a feature of its own to select. Without it the command could be
  // disabled for lack of a selection, and the versioning rule would go untested.
  auto pole = unversioned.CreateFeature("Poles", {{"NAME", "P"}, {"SHAPE", Point(1, 1)}});
  unversioned.Select("Poles", pole->OID());
  probe_ = std::make_shared<ReconcileProbe>();
  probe_->ICommand_OnCreate(unversioned.App());
  EXPECT_FALSE(probe_->ICommand_Enabled()) << "not versioned";
  EXPECT_TRUE(Messages().empty());
}

// Asking for the enabled state must not throw into the host. The failure turns into one message
// that carries the procedure's name, and the answer is false.
TEST_F(ReconcileTest, EnabledWithoutEditorReportsAndAnswersFalse) {
  host::Session& session = bench_.Open(kDesign, true, /*with_editor=*/false);
  probe_ = std::make_shared<ReconcileProbe>();
  probe_->ICommand_OnCreate(session.App());
  EXPECT_FALSE(probe_->ICommand_Enabled());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0], HasSubstr("ReconcileSelected_Enabled - "));
}

// Gamma lies below beta, beta below Design and Design below DEFAULT, so three ancestors are
// offered and the edited version itself is not. The order ignores case: "tester.beta" comes before
// "tester.Design", whereas a plain byte comparison would put the capital D first.
TEST_F(ReconcileTest, ChooserListsTheAncestorsSortedAndCancelChangesNothing) {
  bench_.CreateVersion(kDesign, "beta");
  bench_.CreateVersion("tester.beta", "Gamma");
  OpenEditing("tester.Gamma").Select("Poles", 1);
  std::vector<std::string> listed;
  // The answer is queued now and runs when the command shows the form inside ICommand_OnClick, so
  // what it captures by reference must outlive that call.
  bench_.Toolkit().AddAnswer("frmVersionToPostTo", [&](ui::Form& form) {
    auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
    for (int i = 0; i < list->ListCount(); ++i) listed.push_back(list->List(i));
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdCancel"))->Click();
  });
  const auto versions_before = VersionNames();
  probe_->ICommand_OnClick();

  EXPECT_THAT(listed, ElementsAre("DEFAULT", "tester.beta", "tester.Design"));
  EXPECT_EQ(probe_->Selected(), nullptr);
  EXPECT_EQ(probe_->TargetVersion(), nullptr);
  EXPECT_EQ(VersionNames(), versions_before);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(EditedVersion(), "tester.Gamma");
}

// DEFAULT has no ancestors, so the list is empty and pressing OK picks nothing. The run then stops
// before any selection is recorded, which is why Selected() is still null.
TEST_F(ReconcileTest, RootVersionAsDesignFindsNoTarget) {
  OpenEditing("DEFAULT").Select("Poles", 1);
  int listed = -1;
  bench_.Toolkit().AddAnswer("frmVersionToPostTo", [&](ui::Form& form) {
    listed = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"))->ListCount();
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
  });
  probe_->ICommand_OnClick();
  EXPECT_EQ(listed, 0);
  EXPECT_THAT(Messages(), ElementsAre("Could not find selected version!!!"));
  EXPECT_EQ(probe_->Selected(), nullptr);
}

TEST_F(ReconcileTest, SelectionIsRecordedPerClassInEnumerationOrder) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
  });
  host::Session& session = OpenEditing(kDesign);
  session.Select("Poles", 3);
  session.Select("Poles", 1);
  // The host enumerates layer by layer, each in selection order. A lines
  // layer added last hands its feature over after the poles, although
  // Lines comes before Poles in class order.
  auto more_lines = std::make_shared<host::FeatureLayer>(
      "More lines",
      platform::facet<platform::FeatureWorkspace>(session.Workspace())->OpenFeatureClass("Lines"));
  session.MainMap()->AddLayer(more_lines);
  more_lines->Select(2);
  // The records are made and filled directly, without the chooser or the walk. NewRecords comes
  // first because it sets up the collections that MakeCollection fills.
  probe_->NewRecords();
  probe_->MakeCollection();

  const auto& selected = *probe_->Selected();
  std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> recorded;
  for (int i = 1; i <= selected.Count(); ++i) {
    std::vector<std::int32_t> ids;
    for (int j = 1; j <= selected.Item(i)->Count(); ++j) ids.push_back(selected.Item(i)->Item(j));
    recorded.push_back({selected.Item(i)->ObjectClassID(), ids});
  }
  const std::int32_t poles = ClassID("Poles"), lines = ClassID("Lines");
  // Guards the premise of the next check. If Lines did not have the lower class ID, enumeration
  // order and class order would agree, and the expected result would not tell them apart.
  ASSERT_LT(lines, poles);
  EXPECT_EQ(recorded, (std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>>{
                          {poles, {3, 1}}, {lines, {2}}}));
  // A text argument looks a class up by its ID as key, while the loop above passes a number, which
  // is a position counted from 1. A class with nothing selected, such as 999, gives a null list
  // rather than an error.
  EXPECT_EQ(selected.Item(std::to_string(lines))->ObjectClassID(), lines);
  EXPECT_EQ(probe_->GetIDList(selected, lines)->Item(1), 2);
  EXPECT_EQ(probe_->GetIDList(selected, 999), nullptr);
}

TEST_F(ReconcileTest, TemporaryVersionLeftFromAnEarlierRunEndsTheRunEarly) {
  bench_.CreateVersion(kDesign, "Design_Temp");
  host::Session& session = OpenEditing(kDesign);
  session.Select("Poles", 1);
  // An edit the run must not lose: it is saved before the creation fails.
  session.CreateFeature("Poles", {{"NAME", "P4"}, {"SHAPE", Point(4, 4)}});
  // Switched on beforehand so that the last two checks mean something: the run ends before it
  // reaches the annotation step, so the setting is still on and no extension has been remembered.
  AnnoExtension("PoleNotes")->SetAutoCreate(true);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();

  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0], HasSubstr("ReconcileSelected_CreateChildVersion - "));
  EXPECT_EQ(EditedVersion(), kDesign);
  // Ends the session without saving. Pole 4 can therefore be in the design version only because
  // the run itself saved it. The old temporary version was created before that edit and still
  // shows poles 1 to 3.
  bench_.Session().End(false);
  EXPECT_EQ(Oids(kDesign, "Poles"), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(Oids(kTemp, "Poles"), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_TRUE(AnnoExtension("PoleNotes")->AutoCreate());
  EXPECT_EQ(probe_->AnnoExtensions()->Count(), 0);
}

// Compares pointers, not contents: a cancelled chooser must leave the very same target and
// selection objects in place. The first run is made to end early so that the design version is
// still the one being edited when the second begins.
TEST_F(ReconcileTest, CancelKeepsTheTargetAndTheRecordsOfTheLastRun) {
  bench_.CreateVersion(kDesign, "Design_Temp");
  OpenEditing(kDesign).Select("Poles", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();  // ends early: the temporary version exists
  const auto target = probe_->TargetVersion();
  const auto selected = probe_->Selected();
  ASSERT_NE(target, nullptr);
  ASSERT_NE(selected, nullptr);

  bench_.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdCancel"))->Click();
  });
  probe_->ICommand_OnClick();
  EXPECT_EQ(probe_->TargetVersion(), target);
  EXPECT_EQ(probe_->Selected(), selected);
  EXPECT_EQ(Messages().size(), 1u);  // only the first run's report
}

// One insert goes into each of four classes, so the status bar history shows the order of the
// walk: Lines and Findings in the first pass, then Junctions and Orphans in the second.
TEST_F(ReconcileTest, PassOneHandlesNonJunctionClassesThenPassTwoTheJunctions) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Junctions", {{"NAME", "J1"}, {"SHAPE", Point(5, 5)}});
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
    InsertRow(ws, "Orphans", {{"NAME", "O1"}, {"SHAPE", Point(6, 6)}});
    InsertRow(ws, "Findings", {{"INSPECTION_ID", 2}, {"NOTE", "F2"}});
  });
  host::Session& session = OpenEditing(kDesign);
  session.Select("Lines", 2);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();

  std::vector<std::string> walked;
  // Keeps only the walk's own texts in pane 0. The prefix is 24 characters long including its
  // trailing space, so substr(24) leaves just the class name.
  for (const auto& record : session.App()->HostStatusBar()->History())
    if (record.pane == 0 && record.text.rfind("Finding Differences for ", 0) == 0)
      walked.push_back(record.text.substr(24));
  EXPECT_THAT(walked, ElementsAre("Lines", "Findings", "Junctions", "Orphans"));
  // The streamed Messages()[0] is evaluated only when the expectation fails, that is when there is
  // at least one message, so an empty list is not indexed.
  EXPECT_TRUE(Messages().empty()) << Messages()[0];
  // Only the selected line went forward.
  EXPECT_EQ(Oids("DEFAULT", "Lines"), (std::vector<std::int32_t>{1, 2}));
  // The insert above gave no BUILDSTATUS, so "ASBUILT" did not come from the test's own data.
  EXPECT_EQ(Text("DEFAULT", "Lines", 2, "BUILDSTATUS"), "ASBUILT");
  EXPECT_TRUE(Oids("DEFAULT", "Junctions").empty());
  EXPECT_TRUE(Oids("DEFAULT", "Findings") == std::vector<std::int32_t>{1});
}

TEST_F(ReconcileTest, OrphanJunctionDeletesAreNeverOffered) {
  // The junctions are added to DEFAULT before the design version is created, so both versions
  // start with them and the deletes below count as differences.
  bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Orphans", {{"NAME", "O1"}, {"SHAPE", Point(6, 6)}});
    InsertRow(ws, "Junctions", {{"NAME", "J1"}, {"SHAPE", Point(5, 5)}});
  });
  // A design below DEFAULT that holds both junctions and deletes them.
  const std::string design = bench_.CreateVersion("DEFAULT", "Design2");
  bench_.EditVersion(design, [](const Ptr<platform::Object>& ws) {
    DeleteRow(ws, "Orphans", 1);
    DeleteRow(ws, "Junctions", 1);
  });
  OpenEditing(design).Select("Poles", 1);
  const std::vector<NodeView> offered = RunShowingPicker();

  // Two nodes are the class node and its one row, both for Junctions. An offered orphan delete
  // would add nodes of its own.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].text, "Junctions");
  EXPECT_EQ(offered[0].tag, ClassID("Junctions"));
  // The junction left unchecked was restored; the orphan's delete went on.
  EXPECT_EQ(Oids("DEFAULT", "Junctions"), (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(Oids("DEFAULT", "Orphans").empty());
}

TEST_F(ReconcileTest, AnnotationCreationIsSwitchedBackOnAfterARunThatEndedEarly) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
    // The delete is what makes the run show the picker, where the failure is staged. Together with
    // the inserted line it also makes the walk visit both classes whose annotation is switched on.
    DeleteRow(ws, "Poles", 2);
  });
  AnnoExtension("LineLabels")->SetAutoCreate(true);
  AnnoExtension("PoleNotes")->SetAutoCreate(true);
  host::Session& session = OpenEditing(kDesign);
  session.Select("Poles", 1);
  ChooseTarget("DEFAULT");
  // The picker fails while it is shown: the walk reports it and the run ends.
  bench_.Toolkit().AddAnswer(
      "frmDeleted", [](ui::Form&) { throw platform::PlatformError("The picker went away"); });
  probe_->ICommand_OnClick();

  ASSERT_FALSE(Messages().empty());
  EXPECT_THAT(Messages().back(), HasSubstr("ReconcileSelected_ProcessDeletes - "));
  EXPECT_THAT(Messages().back(), HasSubstr("The picker went away"));
  // The remembered extensions stay in the collection after they are switched back on, so the count
  // shows that both had been switched off during the run.
  EXPECT_EQ(probe_->AnnoExtensions()->Count(), 2);
  EXPECT_TRUE(AnnoExtension("LineLabels")->AutoCreate());
  EXPECT_TRUE(AnnoExtension("PoleNotes")->AutoCreate());
  // No reconcile and no post: the temporary version stays, edited.
  EXPECT_EQ(EditedVersion(), kTemp);
  EXPECT_EQ(Oids("DEFAULT", "Lines"), (std::vector<std::int32_t>{1}));
}

TEST_F(ReconcileTest, AnnotationCreationIsSwitchedOffOnceAndOnlyWhereItWasOn) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Junctions", {{"NAME", "J1"}, {"SHAPE", Point(5, 5)}});
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
    InsertRow(ws, "Poles", {{"NAME", "P4"}, {"SHAPE", Point(4, 4)}});
    DeleteRow(ws, "Poles", 2);
  });
  AnnoExtension("LineLabels")->SetAutoCreate(true);
  host::Session& session = OpenEditing(kDesign);
  session.Select("Lines", 2);
  ChooseTarget("DEFAULT");
  // Starts as true so that the later check also fails if the picker is never shown and the answer
  // never runs.
  bool line_labels_during_walk = true;
  AnswerPicker(
      [&](ui::TreeView&) { line_labels_during_walk = AnnoExtension("LineLabels")->AutoCreate(); });
  probe_->ICommand_OnClick();

  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_FALSE(line_labels_during_walk);
  // Reached from lines and from junctions, remembered once; the pole notes
  // were off before and stay off.
  ASSERT_EQ(probe_->AnnoExtensions()->Count(), 1);
  // The key is the class ID of the annotation class itself, as text, not that of the class it
  // labels. This is what lets a second visit from another class find the existing entry.
  EXPECT_TRUE(probe_->AnnoExtensions()->Contains(std::to_string(ClassID("LineLabels"))));
  EXPECT_TRUE(AnnoExtension("LineLabels")->AutoCreate());
  EXPECT_FALSE(AnnoExtension("PoleNotes")->AutoCreate());
}

// Both versions change the name of pole 1, and the pole is selected so that the design's edit is
// carried into the reconcile. The run stops there with a message: DEFAULT keeps "target name", and
// the walk's edits remain as one undoable operation.
TEST_F(ReconcileTest, ConflictsWithTheTargetLeaveTheTemporaryVersionEdited) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    UpdateRow(ws, "Poles", 1, {{"NAME", "design name"}});
  });
  bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
    UpdateRow(ws, "Poles", 1, {{"NAME", "target name"}});
  });
  OpenEditing(kDesign).Select("Poles", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();

  EXPECT_THAT(Messages(), ElementsAre("Conflicts were returned by the reconcile.  You need to "
                                      "resolve the conflicts and then run the post process "
                                      "command."));
  EXPECT_EQ(EditedVersion(), kTemp);
  EXPECT_THAT(bench_.Session().HostEditor()->UndoLabels(), ElementsAre("Edit Child Version"));
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "NAME"), "target name");
}

TEST_F(ReconcileTest, AWalkThatFailsIsUndoneAndEndsTheRun) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
    InsertRow(ws, "LooseJunctions", {{"NAME", "J"}, {"SHAPE", Point(7, 7)}});
  });
  OpenEditing(kDesign).Select("Poles", 1);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();

  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0], HasSubstr("ReconcileSelected_EditChildVersion - "));
  EXPECT_EQ(EditedVersion(), kTemp);
  // The unselected line the walk had deleted is back: the operation was
  // aborted, not left open.
  EXPECT_EQ(Oids(kTemp, "Lines"), (std::vector<std::int32_t>{1, 2}));
  EXPECT_FALSE(platform::facet<platform::WorkspaceEdit>(Workspace(kTemp))->IsInEditOperation());
  // An aborted operation leaves no undo entry, unlike the conflict case, where "Edit Child
  // Version" stays on the list.
  EXPECT_TRUE(bench_.Session().HostEditor()->UndoLabels().empty());
  EXPECT_EQ(Oids("DEFAULT", "Lines"), (std::vector<std::int32_t>{1}));
}

TEST_F(ReconcileTest, MissingPostCommandIsReported) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Lines", {{"NAME", "L2"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
  });
  // Without Quillmark loaded the host has no post command to find, while the probe still runs
  // because the test creates it directly. The failure comes at the hand-off, so the temporary
  // version stays and remains the edited one.
  OpenEditing(kDesign, /*load_quillmark=*/false).Select("Lines", 2);
  ChooseTarget("DEFAULT");
  probe_->ICommand_OnClick();
  EXPECT_THAT(Messages(), ElementsAre("Could not find PostSelected command!!!"));
  EXPECT_EQ(EditedVersion(), kTemp);
  EXPECT_TRUE(Contains(VersionNames(), kTemp));
}

// The whole road through the host's own command: unsaved and saved edits of
// the design version, the selected ones posted, the temporary version gone.
TEST_F(ReconcileTest, RunThroughTheHostPostsTheSelectedEditsAndRemovesTheTemporaryVersion) {
  EditDesign([](const Ptr<platform::Object>& ws) {
    InsertRow(ws, "Lines", {{"NAME", "saved"}, {"SHAPE", Shape("LINESTRING (1 1, 2 2)")}});
  });
  host::Session& session = bench_.Open(kDesign);
  session.StartEditing();
  session.CreateFeature("Lines", {{"NAME", "unsaved"}, {"SHAPE", Shape("LINESTRING (2 2, 3 3)")}});
  session.CreateFeature("Lines", {{"NAME", "left"}, {"SHAPE", Shape("LINESTRING (3 3, 4 4)")}});
  session.Select("Lines", 2);
  session.Select("Lines", 3);
  ChooseTarget("DEFAULT");
  // Goes through the host's registered command instead of the probe, so the post command runs as
  // well and the run can finish.
  EXPECT_EQ(session.RunCommand("Quillmark.ReconcileSelected"), host::CommandClick::kClicked);

  EXPECT_TRUE(Messages().empty()) << Messages()[0];
  EXPECT_EQ(Oids("DEFAULT", "Lines"), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(Text("DEFAULT", "Lines", 3, "NAME"), "unsaved");
  EXPECT_FALSE(Contains(VersionNames(), kTemp));
  EXPECT_EQ(EditedVersion(), kDesign);
  session.End(true);
  EXPECT_EQ(Oids(kDesign, "Lines"), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace qm_test
