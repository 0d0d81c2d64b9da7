// The editor: found as "korvelEditor.editor", edit sessions and operations,
// the edit selection, and the creation tool with its notification.
#include <algorithm>
#include <vector>

#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

using platform::Value;

// An editor extension's stand-in: records what it is told and, like the
// build-status extension, may write a value into the new row.
class CreationRecorder : public platform::EditorEvents {
 public:
  // With an empty name the recorder only listens; any other name is written into each new row that
  // has a NAME field.
  explicit CreationRecorder(std::string name_to_write = {}) : name_to_write_(std::move(name_to_write)) {}
  void OnCreateFeature(const Ptr<platform::Object>& object) override {
    // Keeps the object itself, so that a test can later check that it is the same one the tool
    // returned.
    told.push_back(object);
    if (name_to_write_.empty()) return;
    auto row = facet<platform::Row>(object);
    // A negative index means that the table has no NAME field, and such a row is left as it is.
    // The value is set without a Store, because the tool stores the row after telling its
    // subscribers.
    if (std::int32_t index = row->Fields()->FindField("NAME"); index >= 0)
      row->SetValue(index, Value(name_to_write_));
  }
  std::vector<Ptr<platform::Object>> told;

 private:
  std::string name_to_write_;
};

class EditorTest : public HostTest {
 protected:
  // Needs a host opened with the editor; otherwise HostEditor is null and must not be
  // dereferenced.
  host::Editor& editor() { return *session().HostEditor(); }
  // Reads the pole anew from the session's workspace, so the tests see stored values and not those
  // of a row object they changed themselves.
  Value NameOfPole(std::int32_t oid) {
    auto row = TableOf(session().Workspace(), "Poles")->GetRow(oid);
    return row->Value(row->Fields()->FindField("NAME"));
  }
  // GetRow throws for a missing row, so an empty failure text means that the pole exists. Any
  // other failure would count as missing too.
  bool HasPole(std::int32_t oid) {
    return FailureOf([&] { TableOf(session().Workspace(), "Poles")->GetRow(oid); }).empty();
  }
  std::size_t PoleCount() {
    return facet<geodb::ClassContents>(TableOf(session().Workspace(), "Poles"))->ObjectIDs().size();
  }
  // Runs the edit selection to its end and gives entries such as "Poles:3", in the order in which
  // the editor hands them out, so tests can compare order and content at once.
  std::vector<std::string> Selection() {
    std::vector<std::string> listed;
    auto features = editor().EditSelection();
    while (auto feature = features->Next())
      listed.push_back(NameOf(feature->Table()) + ":" + std::to_string(feature->OID()));
    return listed;
  }
};

TEST_F(EditorTest, IsTheExtensionKorvelEditorEditor) {
  auto& s = Open();
  auto found = s.App()->FindExtension(platform::Identifier("korvelEditor.editor"));
  // The extension found by name must be the editor object itself, not another one of the same
  // kind.
  EXPECT_TRUE(platform::SameObject(found, s.HostEditor()));
  EXPECT_TRUE(platform::offers<platform::Editor>(found));
  EXPECT_FALSE(s.App()->FindExtension(platform::Identifier("korvelEditor.other")));
}

TEST_F(EditorTest, HostWithoutTheEditorFindsNoneAndCannotEdit) {
  auto& s = Open(/*load_quillmark=*/false, /*with_editor=*/false);
  EXPECT_FALSE(s.App()->FindExtension(platform::Identifier("korvelEditor.editor")));
  EXPECT_FALSE(s.HostEditor());
  EXPECT_EQ(FailureOf([&] { s.StartEditing(); }),
            "This host has no editor, so nothing can be edited");
  // Asked to save without an editor, End does nothing, whereas StartEditing fails.
  s.End(true);  // nothing to end
}

TEST_F(EditorTest, StartAndStopEditingTheSessionsWorkspace) {
  auto& s = Open();
  EXPECT_EQ(editor().EditState(), platform::kEditStateNotEditing);
  // Outside an edit session the workspace and the map are null, not the last ones used.
  EXPECT_FALSE(editor().EditWorkspace());
  EXPECT_FALSE(editor().Map());

  s.StartEditing();
  EXPECT_EQ(editor().EditState(), platform::kEditStateEditing);
  EXPECT_TRUE(platform::SameObject(editor().EditWorkspace(), s.Workspace()));
  EXPECT_TRUE(platform::SameObject(editor().Map(), s.MainMap()));
  EXPECT_TRUE(facet<platform::WorkspaceEdit>(s.Workspace())->IsBeingEdited());
  // A second start is refused with the name of the version being edited, and the running session
  // stays as it was.
  EXPECT_EQ(FailureOf([&] { s.StartEditing(); }), "The editor is already editing " + design_);

  editor().StopEditing(false);
  EXPECT_EQ(editor().EditState(), platform::kEditStateNotEditing);
  EXPECT_FALSE(editor().EditWorkspace());
  // The workspace's own edit session has to end together with the editor's, or it could not be
  // edited again.
  EXPECT_FALSE(facet<platform::WorkspaceEdit>(s.Workspace())->IsBeingEdited());
  EXPECT_EQ(FailureOf([&] { editor().StopEditing(true); }), "The editor is not editing");
  EXPECT_EQ(FailureOf([&] { editor().StartOperation(); }), "The editor is not editing");
}

TEST_F(EditorTest, OnlyAWorkspaceThatAMapShowsCanBeEdited) {
  auto& s = Open();
  // A workspace of the same database is not enough: the session's map shows the design version, so
  // DEFAULT is refused until some map shows it.
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  EXPECT_EQ(FailureOf([&] { editor().StartEditing(base); }),
            "No map shows DEFAULT, so it cannot be edited");
  EXPECT_EQ(FailureOf([&] { editor().StartEditing(nullptr); }),
            "The editor was given nothing to edit");
  EXPECT_EQ(editor().EditState(), platform::kEditStateNotEditing);

  // A second map that shows it makes it editable, and is the edited map.
  auto map = s.App()->HostDocument()->AddMap("Base");
  // A standalone table is enough to count as shown; the workspace needs no layer.
  map->AddStandaloneTable(
      std::make_shared<host::StandaloneTable>("Inspections", TableOf(base, "Inspections")));
  editor().StartEditing(base);
  EXPECT_TRUE(platform::SameObject(editor().Map(), map));
}

TEST_F(EditorTest, SavingKeepsTheSessionsEditsAndDroppingLosesThem) {
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "drop");
    // Opening again in the second round gives a fresh host, so the dropping case does not start
    // from the saving one's session.
    auto& s = Open();
    s.StartEditing();
    editor().StartOperation();
    std::int32_t oid = qm_test::InsertRow(s.Workspace(), "Poles", {{"NAME", "new"}});
    editor().StopOperation("Add pole");
    s.End(save);
    // Checked twice: here through the workspace that was just edited, and below through a new
    // host, which sees only what reached the database.
    EXPECT_EQ(HasPole(oid), save);
    // What a fresh host on the version sees.
    Open();
    EXPECT_EQ(HasPole(oid), save);
  }
}

TEST_F(EditorTest, SessionEndSavesWhateverIsEditedByThenAndClosingDropsIt) {
  auto& s = Open();
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  auto map = s.App()->HostDocument()->AddMap("Base");
  map->AddLayer(std::make_shared<host::FeatureLayer>(
      "Poles", facet<platform::FeatureClass>(TableOf(base, "Poles"))));
  // The editor now edits DEFAULT and not the session's own workspace, so End has to save whatever
  // the editor holds at that moment.
  editor().StartEditing(base);
  editor().StartOperation();
  std::int32_t oid = qm_test::InsertRow(base, "Poles", {{"NAME", "in DEFAULT"}});
  editor().StopOperation("Add pole");
  s.End(true);
  EXPECT_EQ(editor().EditState(), platform::kEditStateNotEditing);
  EXPECT_TRUE(FailureOf([&] { TableOf(base, "Poles")->GetRow(oid); }).empty());
  EXPECT_FALSE(HasPole(oid)) << "the design version does not see it before a reconcile";

  s.StartEditing();
  editor().StartOperation();
  std::int32_t dropped = qm_test::InsertRow(s.Workspace(), "Poles", {{"NAME", "dropped"}});
  editor().StopOperation("Add pole");
  // Closes with an unsaved operation. From here on s belongs to a closed host, so the test goes on
  // through session().
  bench_.Close();
  Open();
  EXPECT_FALSE(HasPole(dropped));
  // Open was called without loading the library, so the command is unknown rather than disabled.
  EXPECT_EQ(session().RunCommand("Quillmark.MarkAsDeleted"), host::CommandClick::kNotFound);
}

TEST_F(EditorTest, TheDatabaseWithoutVersionsIsEditedDirectly) {
  auto& s = bench_.Open(host::kUnversioned, /*load_quillmark=*/false);
  // Without the Version interface there is no version to work in, so the edits go to the tables
  // themselves and must be there for the next host.
  EXPECT_FALSE(platform::offers<platform::Version>(s.Workspace()));
  s.StartEditing();
  auto row = s.CreateFeature("Poles", {{"NAME", "unversioned"}});
  s.End(true);
  auto& fresh = bench_.Open(host::kUnversioned, /*load_quillmark=*/false);
  auto stored = TableOf(fresh.Workspace(), "Poles")->GetRow(row->OID());
  EXPECT_EQ(stored->Value(stored->Fields()->FindField("NAME")), Value("unversioned"));
}

TEST_F(EditorTest, ASaveThatConflictsKeepsTheSessionOpenWithNothingLost) {
  auto& s = Open();
  s.StartEditing();
  editor().StartOperation();
  auto pole = TableOf(s.Workspace(), "Poles")->GetRow(1);
  pole->SetValue(pole->Fields()->FindField("NAME"), Value("ours"));
  pole->Store();
  editor().StopOperation("Rename");

  // Another editor saves a different change of the same pole meanwhile.
  auto other = geodb::Database::Open(bench_.Folder().Database("test.db"), {.user = qm_test::kUser});
  auto theirs = other->OpenVersionWorkspace(design_);
  auto edit = facet<platform::WorkspaceEdit>(theirs);
  edit->StartEditing(false);
  edit->StartEditOperation();
  auto their_pole = TableOf(theirs, "Poles")->GetRow(1);
  their_pole->SetValue(their_pole->Fields()->FindField("NAME"), Value("theirs"));
  their_pole->Store();
  edit->StopEditOperation("Rename");
  // Their save goes first, so the editor's save below is the one that meets a row changed since
  // its session began.
  edit->StopEditing(true);

  // The failed save throws but ends nothing: the editor is still editing, its value is still
  // "ours" and the operation can still be undone.
  EXPECT_NE(FailureOf([&] { editor().StopEditing(true); }), "");
  EXPECT_EQ(editor().EditState(), platform::kEditStateEditing);
  EXPECT_EQ(NameOfPole(1), Value("ours"));
  EXPECT_EQ(editor().UndoLabels(), (std::vector<std::string>{"Rename"}));
}

TEST_F(EditorTest, OperationsAreLabelledUndoneRedoneAndAborted) {
  auto& s = Open();
  s.StartEditing();
  editor().StartOperation();
  std::int32_t first = qm_test::InsertRow(s.Workspace(), "Poles", {{"NAME", "first"}});
  editor().StopOperation("Add first");
  editor().StartOperation();
  std::int32_t second = qm_test::InsertRow(s.Workspace(), "Poles", {{"NAME", "second"}});
  editor().StopOperation("Add second");
  EXPECT_EQ(editor().UndoLabels(), (std::vector<std::string>{"Add first", "Add second"}));

  // Undo takes the newest operation first and moves its label to the redo list, from which redo
  // moves it back.
  editor().UndoOperation();
  EXPECT_FALSE(HasPole(second));
  EXPECT_TRUE(HasPole(first));
  EXPECT_EQ(editor().UndoLabels(), (std::vector<std::string>{"Add first"}));
  EXPECT_EQ(editor().RedoLabels(), (std::vector<std::string>{"Add second"}));
  editor().RedoOperation();
  EXPECT_TRUE(HasPole(second));
  EXPECT_TRUE(editor().RedoLabels().empty());
  EXPECT_EQ(FailureOf([&] { editor().RedoOperation(); }), "There is no edit operation to redo");

  editor().StartOperation();
  std::int32_t aborted = qm_test::InsertRow(s.Workspace(), "Poles", {{"NAME", "aborted"}});
  // An aborted operation leaves neither its row nor a label, so the undo list still has the two
  // earlier entries.
  editor().AbortOperation();
  EXPECT_FALSE(HasPole(aborted));
  EXPECT_EQ(editor().UndoLabels(), (std::vector<std::string>{"Add first", "Add second"}));

  editor().UndoOperation();
  editor().UndoOperation();
  EXPECT_FALSE(HasPole(first));
  // Both labels have been used up by the two calls above, and an empty undo list is an error and
  // not a silent no-op.
  EXPECT_EQ(FailureOf([&] { editor().UndoOperation(); }), "There is no edit operation to undo");
}

TEST_F(EditorTest, EditSelectionGoesLayerByLayerThenInSelectionOrder) {
  auto& s = Open();
  // A layer of another version with a selection of its own is not edited.
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  auto base_layer = std::make_shared<host::FeatureLayer>(
      "Base poles", facet<platform::FeatureClass>(TableOf(base, "Poles")));
  s.MainMap()->AddLayer(base_layer);
  base_layer->Select(2);

  s.Select("Lines", 1);
  s.Select("Poles", 3);
  s.Select("Poles", 1);
  s.Select("Poles", 3);  // selected once only
  EXPECT_TRUE(Selection().empty()) << "nothing is edited yet";
  EXPECT_EQ(editor().SelectionCount(), 0);

  s.StartEditing();
  EXPECT_EQ(Selection(), (std::vector<std::string>{"Poles:3", "Poles:1", "Lines:1"}));
  EXPECT_EQ(editor().SelectionCount(), 3);

  // A feature deleted since it was selected is no longer part of it.
  editor().StartOperation();
  TableOf(s.Workspace(), "Poles")->GetRow(3)->Delete();
  editor().StopOperation("Delete pole");
  EXPECT_EQ(Selection(), (std::vector<std::string>{"Poles:1", "Lines:1"}));
  EXPECT_EQ(editor().SelectionCount(), 2);

  // Unselected and selected again, a feature comes last in its layer; an
  // ID not selected, or named twice, changes nothing.
  auto poles = std::dynamic_pointer_cast<host::FeatureLayer>(s.MainMap()->AllLayers().front());
  s.Select("Poles", 2);
  poles->Unselect({1, 1, 7});
  EXPECT_EQ(Selection(), (std::vector<std::string>{"Poles:2", "Lines:1"}));
  s.Select("Poles", 1);
  poles->Unselect({7});
  EXPECT_EQ(Selection(), (std::vector<std::string>{"Poles:2", "Poles:1", "Lines:1"}));

  s.ClearSelection();
  EXPECT_EQ(editor().SelectionCount(), 0);
  EXPECT_FALSE(editor().EditSelection()->Next());
}

TEST_F(EditorTest, SelectingNamesWhatIsMissing) {
  auto& s = Open();
  // Inspections is a plain table, so no feature layer shows it and it cannot be selected on the
  // map.
  EXPECT_EQ(FailureOf([&] { s.Select("Inspections", 1); }),
            "No layer of the map shows a feature class named Inspections");
  std::string failure = FailureOf([&] { s.Select("Poles", 99); });
  EXPECT_EQ(failure.rfind("Poles has no feature 99", 0), 0u) << failure;
}

TEST_F(EditorTest, CreationToolTellsEverySubscriberBeforeStoring) {
  auto& s = Open();
  // Subscribed ahead of the listener, so one creation covers both a subscriber that changes the
  // row and one that only records it.
  auto writer = std::make_shared<CreationRecorder>("written by the extension");
  auto listener = std::make_shared<CreationRecorder>();
  editor().Subscribe(writer);
  editor().Subscribe(listener);
  editor().Subscribe(listener);  // subscribed once only
  s.StartEditing();

  auto row = s.CreateFeature("Poles", {{"NAME", "drawn"}, {"SHAPE", qm_test::Point(7, 7)}});
  ASSERT_EQ(writer->told.size(), 1u);
  ASSERT_EQ(listener->told.size(), 1u);
  // Subscribers get the very row that the tool returns, not a copy. That is why a value written by
  // one of them ends up in the stored row.
  EXPECT_TRUE(platform::SameObject(listener->told[0], row));
  // What the subscriber wrote is stored with the creation.
  EXPECT_EQ(NameOfPole(row->OID()), Value("written by the extension"));
  // With no operation open, the tool starts and stops one of its own under a fixed label.
  EXPECT_EQ(editor().UndoLabels(), (std::vector<std::string>{host::Editor::kCreateOperationLabel}));

  // Rows of plain tables made with the tool are reported too.
  s.CreateFeature("Inspections", {{"NOTE", "checked"}});
  EXPECT_EQ(listener->told.size(), 2u);
  EXPECT_FALSE(platform::offers<platform::Feature>(listener->told[1]));

  // Inside an open operation the creation joins it.
  editor().StartOperation();
  s.CreateFeature("Poles", {{"NAME", "in operation"}});
  editor().StopOperation("Draw two");
  EXPECT_EQ(editor().UndoLabels().back(), "Draw two");
  // Three labels: the first pole, the inspection and "Draw two". The creation inside the open
  // operation added none of its own.
  EXPECT_EQ(editor().UndoLabels().size(), 3u);
}

TEST_F(EditorTest, RowsMadeThroughTheDatabaseAreNotReported) {
  auto& s = Open();
  auto listener = std::make_shared<CreationRecorder>();
  editor().Subscribe(listener);
  s.StartEditing();
  editor().StartOperation();
  // Three ways a row can appear without the tool: a plain insert, and a deletion followed by
  // creating the row again under its old ID. The editor must keep quiet about them.
  qm_test::InsertRow(s.Workspace(), "Poles", {{"NAME", "by code"}});
  auto removed = TableOf(s.Workspace(), "Poles")->GetRow(2);
  removed->Delete();
  auto restored = TableOf(s.Workspace(), "Poles")->CreateRowWithID(2);
  restored->Store();
  editor().StopOperation("Code edits");
  EXPECT_TRUE(listener->told.empty());
}

TEST_F(EditorTest, UnsubscribedAndReleasedSubscribersAreNotTold) {
  auto& s = Open();
  auto leaving = std::make_shared<CreationRecorder>();
  auto released = std::make_shared<CreationRecorder>();
  auto staying = std::make_shared<CreationRecorder>();
  // The list holds copies of the pointers only until the loop ends, so the reset below really
  // drops the last strong pointer to that subscriber.
  for (const auto& r : {leaving, released, staying}) editor().Subscribe(r);
  editor().Unsubscribe(leaving);
  std::weak_ptr<CreationRecorder> released_weak = released;
  released.reset();
  EXPECT_TRUE(released_weak.expired()) << "the editor holds its subscribers weakly";

  s.StartEditing();
  // The editor must pass over the subscriber that is gone and still reach the one after it.
  s.CreateFeature("Poles", {{"NAME", "drawn"}});
  EXPECT_TRUE(leaving->told.empty());
  EXPECT_EQ(staying->told.size(), 1u);
}

TEST_F(EditorTest, AFailedCreationStoresNothingAndTellsNobody) {
  auto& s = Open();
  auto listener = std::make_shared<CreationRecorder>();
  editor().Subscribe(listener);
  EXPECT_EQ(FailureOf([&] { s.CreateFeature("Poles", {{"NAME", "x"}}); }),
            "The editor is not editing, so nothing can be created");

  s.StartEditing();
  // NAME is valid, but one unknown field is enough to refuse the whole creation, so no row with
  // half its values remains.
  EXPECT_EQ(FailureOf([&] { s.CreateFeature("Poles", {{"NAME", "x"}, {"HEIGHT", 12}}); }),
            "Poles has no field HEIGHT");
  EXPECT_NE(FailureOf([&] { s.CreateFeature("Nowhere", {}); }), "");
  auto base = bench_.Database()->OpenVersionWorkspace("DEFAULT");
  // The table has the right name but belongs to DEFAULT; what counts is the workspace it was
  // opened from.
  EXPECT_EQ(FailureOf([&] { editor().CreateFeatureWithTool(TableOf(base, "Poles"), {}); }),
            "Poles is not in " + design_ + ", the workspace being edited");

  // After all the failures nobody was told, the three poles of the fixture are unchanged, no label
  // was added and no operation is left open, so the next creation can start cleanly.
  EXPECT_TRUE(listener->told.empty());
  EXPECT_EQ(PoleCount(), 3u);
  EXPECT_TRUE(editor().UndoLabels().empty());
  EXPECT_FALSE(facet<platform::WorkspaceEdit>(s.Workspace())->IsInEditOperation());
}

}  // namespace
}  // namespace host_test
