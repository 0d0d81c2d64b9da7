// Edit sessions and operations: saving, dropping, undo, redo, abort, writes
// outside a session, and a save after another editor moved the version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::HasSubstr;

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("sessions.qdb"));
    EditSession base(Default());
    row_ = base.Insert("Poles", {{"NAME", "base"}, {"SHAPE", Point(0, 0)}});
    base.Save();
  }

  qp::Ptr<qp::Object> Default() { return db_->OpenVersionWorkspace("DEFAULT"); }
  std::optional<std::string> Name(const qp::Ptr<qp::Object>& ws, std::int32_t oid) {
    auto row = ReadRow(ws, "Poles", oid);
    return row ? std::optional(row->at("NAME")) : std::nullopt;
  }
  // The name as a fresh Database reads the saved version.
  std::optional<std::string> SavedName(const std::string& version, std::int32_t oid) {
    return Name(OpenTestDatabase(dir_.Database("sessions.qdb"))->OpenVersionWorkspace(version), oid);
  }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::int32_t row_ = 0;
};

TEST_F(SessionsTest, SavingKeepsTheEditsAndDroppingLosesThem) {
  {
    EditSession session(Default());
    session.Update("Poles", row_, {{"NAME", "dropped"}});
    EXPECT_EQ(Name(Default(), row_), "dropped");  // the session reads its own edits
    session.Discard();
  }
  EXPECT_EQ(Name(Default(), row_), "base");
  EXPECT_EQ(SavedName("DEFAULT", row_), "base");

  EditSession session(Default());
  std::int32_t added = session.Insert("Poles", {{"NAME", "added"}});
  session.Update("Poles", row_, {{"NAME", "saved"}});
  session.Update("Poles", row_, {{"NAME", "saved twice"}});
  session.Save();
  EXPECT_EQ(SavedName("DEFAULT", row_), "saved twice");
  EXPECT_EQ(SavedName("DEFAULT", added), "added");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(SessionsTest, UndoAndRedoStepThroughOperations) {
  auto ws = Default();
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  EditSession session(ws);
  EXPECT_FALSE(edit->HasUndos());
  session.Update("Poles", row_, {{"NAME", "one"}});
  std::int32_t added = session.Insert("Poles", {{"NAME", "two"}});
  session.Delete("Poles", row_);
  EXPECT_FALSE(Name(ws, row_));

  edit->UndoEditOperation();  // the delete
  EXPECT_EQ(Name(ws, row_), "one");
  edit->UndoEditOperation();  // the insert
  EXPECT_FALSE(Name(ws, added));
  EXPECT_TRUE(edit->HasRedos());
  edit->RedoEditOperation();
  EXPECT_EQ(Name(ws, added), "two");

  // A new operation ends the redo history.
  session.Update("Poles", row_, {{"NAME", "three"}});
  EXPECT_FALSE(edit->HasRedos());
  EXPECT_THAT(Failure([&] { edit->RedoEditOperation(); }), HasSubstr("no edit operation to redo"));

  session.Save();
  EXPECT_EQ(SavedName("DEFAULT", row_), "three");
  EXPECT_EQ(SavedName("DEFAULT", added), "two");
}

TEST_F(SessionsTest, UndoingEverythingSavesNothing) {
  auto ws = Default();
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  EditSession session(ws);
  session.Update("Poles", row_, {{"NAME", "undone"}});
  edit->UndoEditOperation();
  EXPECT_FALSE(edit->HasUndos());
  EXPECT_THAT(Failure([&] { edit->UndoEditOperation(); }), HasSubstr("no edit operation to undo"));
  session.Save();
  EXPECT_EQ(SavedName("DEFAULT", row_), "base");
}

TEST_F(SessionsTest, AbortDropsTheOpenOperationOnly) {
  auto ws = Default();
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  EditSession session(ws);
  session.Update("Poles", row_, {{"NAME", "kept"}});
  auto poles = qp::facet<qp::FeatureWorkspace>(ws)->OpenTable("Poles");
  edit->StartEditOperation();
  auto row = poles->GetRow(row_);
  row->SetValue(row->Fields()->FindField("NAME"), "aborted");
  row->Store();
  EXPECT_EQ(Name(ws, row_), "aborted");
  EXPECT_THAT(Failure([&] { session.Save(); }), HasSubstr("edit operation is open"));
  edit->AbortEditOperation();
  EXPECT_FALSE(edit->IsInEditOperation());
  EXPECT_EQ(Name(ws, row_), "kept");
  session.Save();
  EXPECT_EQ(SavedName("DEFAULT", row_), "kept");
}

// Operations are kept in memory until they are needed as states or hold too
// much: an operation that grows large mid-way, one that is large when it
// stops and many that are large together are written, and reads, abort,
// undo and save see the same session either way.
TEST_F(SessionsTest, OperationsTooLargeToKeepInMemoryAreWrittenWithTheSameResult) {
  constexpr int kRows = 34;  // of a megabyte each: more than a session keeps unwritten
  const std::string megabyte(1 << 20, 'm');
  auto ws = Default();
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  auto poles = qp::facet<qp::FeatureWorkspace>(ws)->OpenTable("Poles");
  auto contents = qp::facet<geodb::ClassContents>(poles);
  EditSession session(ws);
  session.Update("Poles", row_, {{"NAME", "first"}});
  const auto insert_many = [&] { session.InsertMany("Poles", kRows, [&](int) { return FieldValues{{"NAME", megabyte}}; }); };

  // Grows large after a kept operation, then is aborted: the first stays.
  edit->StartEditOperation();
  for (int i = 0; i < kRows; ++i) {
    auto row = poles->CreateRow();
    row->SetValue(row->Fields()->FindField("NAME"), megabyte);
    row->Store();
  }
  EXPECT_EQ(contents->ObjectIDs().size(), static_cast<std::size_t>(kRows + 1));
  edit->AbortEditOperation();
  EXPECT_EQ(contents->ObjectIDs(), std::vector<std::int32_t>{row_});
  EXPECT_EQ(Name(ws, row_), "first");

  insert_many();  // large when it stops
  for (int i = 0; i < kRows; ++i) session.Update("Poles", row_, {{"NAME", "small " + std::to_string(i) + megabyte}});
  EXPECT_EQ(contents->ObjectIDs().size(), static_cast<std::size_t>(kRows + 1));
  EXPECT_EQ(Name(ws, row_), "small " + std::to_string(kRows - 1) + megabyte);
  edit->UndoEditOperation();
  EXPECT_EQ(Name(ws, row_), "small " + std::to_string(kRows - 2) + megabyte);
  session.Update("Poles", row_, {{"NAME", "last"}});
  session.Save();
  EXPECT_EQ(SavedName("DEFAULT", row_), "last");
  EXPECT_EQ(qp::facet<geodb::ClassContents>(
                qp::facet<qp::FeatureWorkspace>(OpenTestDatabase(dir_.Database("sessions.qdb"))->OpenVersionWorkspace("DEFAULT"))
                    ->OpenTable("Poles"))
                ->ObjectIDs()
                .size(),
            static_cast<std::size_t>(kRows + 1));
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(SessionsTest, WritesOutsideASessionFailClearly) {
  auto poles = qp::facet<qp::FeatureWorkspace>(Default())->OpenFeatureClass("Poles");
  auto row = qp::facet<qp::Table>(poles)->GetRow(row_);
  row->SetValue(row->Fields()->FindField("NAME"), "no session");
  EXPECT_THAT(Failure([&] { row->Store(); }), HasSubstr("is not being edited"));
  EXPECT_THAT(Failure([&] { row->Delete(); }), HasSubstr("is not being edited"));
  EXPECT_THAT(Failure([&] { poles->CreateFeature(); }), HasSubstr("is not being edited"));
  EXPECT_EQ(SavedName("DEFAULT", row_), "base");
}

TEST_F(SessionsTest, AnEditOutsideAnOperationIsAnOperationOfItsOwn) {
  auto ws = Default();
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  EditSession session(ws);
  auto row = qp::facet<qp::FeatureWorkspace>(ws)->OpenTable("Poles")->GetRow(row_);
  row->SetValue(row->Fields()->FindField("NAME"), "direct");
  row->Store();
  EXPECT_TRUE(edit->HasUndos());
  edit->UndoEditOperation();
  EXPECT_EQ(Name(ws, row_), "base");
}

TEST_F(SessionsTest, SaveAfterTheHeadMovedMergesTheSession) {
  auto other = OpenTestDatabase(dir_.Database("sessions.qdb"));
  EditSession mine(Default());
  std::int32_t my_insert = mine.Insert("Poles", {{"NAME", "mine"}});
  {
    EditSession theirs(other->OpenVersionWorkspace("DEFAULT"));
    theirs.Update("Poles", row_, {{"NAME", "theirs"}});
    theirs.Save();
  }
  mine.Save();
  EXPECT_EQ(SavedName("DEFAULT", row_), "theirs");
  EXPECT_EQ(SavedName("DEFAULT", my_insert), "mine");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(SessionsTest, SaveWithConflictsFailsAndKeepsTheSession) {
  auto other = OpenTestDatabase(dir_.Database("sessions.qdb"));
  auto ws = Default();
  EditSession mine(ws);
  mine.Update("Poles", row_, {{"NAME", "mine"}});
  {
    EditSession theirs(other->OpenVersionWorkspace("DEFAULT"));
    theirs.Update("Poles", row_, {{"NAME", "theirs"}});
    theirs.Save();
  }
  std::string failure = Failure([&] { mine.Save(); });
  EXPECT_THAT(failure, HasSubstr("changed by another editor"));
  EXPECT_THAT(failure, HasSubstr("class Poles: " + std::to_string(row_)));
  // Nothing was lost: the session is open with its edit, the file has theirs.
  EXPECT_TRUE(qp::facet<qp::WorkspaceEdit>(ws)->IsBeingEdited());
  EXPECT_EQ(Name(ws, row_), "mine");
  EXPECT_EQ(SavedName("DEFAULT", row_), "theirs");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
  // Its operation is still undone on its own.
  qp::facet<qp::WorkspaceEdit>(ws)->UndoEditOperation();
  EXPECT_EQ(Name(ws, row_), "base");
}

// A reconcile writes the session's operations as one state; taken back, the
// session has them again one by one, each undone on its own.
TEST_F(SessionsTest, TakingBackAReconcileLeavesItsOperationsUndoableOneByOne) {
  const std::string design = CreateChildVersion(*db_, "DEFAULT", "design");
  auto ws = db_->OpenVersionWorkspace(design);
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  EditSession session(ws);
  session.Update("Poles", row_, {{"NAME", "one"}});
  session.Update("Poles", row_, {{"NAME", "two"}});
  EXPECT_FALSE(session.Reconcile("DEFAULT"));
  EXPECT_FALSE(edit->HasUndos());
  qp::facet<geodb::ReconcileUndo>(ws)->UndoReconcile();
  EXPECT_EQ(Name(ws, row_), "two");
  edit->UndoEditOperation();
  EXPECT_EQ(Name(ws, row_), "one");
  edit->UndoEditOperation();
  EXPECT_EQ(Name(ws, row_), "base");
  EXPECT_FALSE(edit->HasUndos());
  edit->RedoEditOperation();
  session.Save();
  EXPECT_EQ(SavedName(design, row_), "one");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

// Each save adds one entry to the version's history, with the labels of
// the operations it keeps and the rows it changed; a save that fails, a
// dropped session and a rolled-back transaction add none.
TEST_F(SessionsTest, TheHistoryRecordsWhatEachSaveKept) {
  const auto entries = [&] {
    std::vector<std::string> out;
    for (const auto& saved : db_->History("DEFAULT"))
      out.push_back(saved.kind + "|" + saved.label + "|" + std::to_string(saved.rows) + "|" + saved.user);
    return out;
  };
  const std::string user = "|" + db_->User();
  const std::vector<std::string> at_start{"edit|test edit|1" + user, "create||0" + user};
  ASSERT_EQ(entries(), at_start);

  auto ws = Default();
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  const auto rename = [&](const std::string& label, const std::string& name) {
    edit->StartEditOperation();
    auto row = qp::facet<qp::FeatureWorkspace>(ws)->OpenTable("Poles")->GetRow(row_);
    row->SetValue(row->Fields()->FindField("NAME"), name);
    row->Store();
    edit->StopEditOperation(label);
  };
  {
    EditSession dropped(ws);
    rename("dropped", "x");
    dropped.Discard();
  }
  EXPECT_THROW(db_->InOneTransaction([&] {
    EditSession rolled_back(ws);
    rename("rolled back", "y");
    rolled_back.Save();
    throw std::runtime_error("roll it back");
  }), std::runtime_error);
  EXPECT_EQ(entries(), at_start);

  // An undone operation leaves its label out; a redone one brings it back.
  {
    EditSession session(ws);
    rename("first", "a");
    rename("second", "b");
    rename("third", "c");
    edit->UndoEditOperation();
    edit->UndoEditOperation();
    edit->RedoEditOperation();
    session.Save();
  }
  EXPECT_EQ(entries().front(), "edit|first; second|1" + user);

  EditSession mine(ws);
  rename("mine", "mine");
  auto other = OpenTestDatabase(dir_.Database("sessions.qdb"));
  {
    EditSession theirs(other->OpenVersionWorkspace("DEFAULT"));
    theirs.Update("Poles", row_, {{"NAME", "theirs"}});
    theirs.Save();
  }
  const std::size_t before = entries().size();
  EXPECT_THAT(Failure([&] { mine.Save(); }), HasSubstr("changed by another editor"));
  EXPECT_EQ(entries().size(), before);
  edit->UndoEditOperation();
  mine.Insert("Poles", {{"NAME", "mine"}});
  mine.Insert("Poles", {{"NAME", "mine too"}});
  mine.Save();  // merged onto theirs: the two rows of this session
  EXPECT_EQ(entries().front(), "edit|test edit|2" + user);
  EXPECT_THAT(Failure([&] { db_->History("NOSUCH"); }), HasSubstr("NOSUCH"));
}

// A reconcile and a post record the rows they carried: the rows where the
// result differs from the target (a change both sides made alike is not
// carried), with the operations done after the reconcile counted once per
// row, in the target's history and in the version's when it is saved.
TEST_F(SessionsTest, TheHistoryCountsTheRowsEachReconcileAndPostCarried) {
  const auto latest = [&](const std::string& version) {
    const auto saved = db_->History(version).front();
    return saved.kind + "|" + saved.label + "|" + std::to_string(saved.rows);
  };
  struct Case {
    std::string name;
    bool same_change_as_theirs;  // the target renames the base row as the version does
    bool edits_after_reconcile;  // another rename of the base row and a new row
    bool post;
    std::string target_history, version_history;
  };
  const std::vector<Case> cases{
      {"posted", false, false, true, "post|from tester.posted|3", "post|to DEFAULT|3"},
      {"edited", false, true, true, "post|from tester.edited; test edit|4", "post|to DEFAULT; test edit|4"},
      {"same", true, false, true, "post|from tester.same|2", "post|to DEFAULT|2"},
      {"saved", false, false, false, "", "reconcile|with DEFAULT|3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string version = CreateChildVersion(*db_, "DEFAULT", c.name);
    {
      EditSession edits(db_->OpenVersionWorkspace(version));
      edits.Update("Poles", row_, {{"NAME", "renamed"}});
      edits.Insert("Poles", {{"NAME", c.name + " one"}});
      edits.Insert("Poles", {{"NAME", c.name + " two"}});
      edits.Save();
    }
    {
      EditSession theirs(Default());
      theirs.Insert("Poles", {{"NAME", c.name + " theirs"}});
      if (c.same_change_as_theirs) theirs.Update("Poles", row_, {{"NAME", "renamed"}});
      theirs.Save();
    }
    const std::string target_before = latest("DEFAULT");
    EditSession session(db_->OpenVersionWorkspace(version));
    EXPECT_FALSE(session.Reconcile("DEFAULT"));
    if (c.edits_after_reconcile) {
      session.Update("Poles", row_, {{"NAME", "renamed again"}});
      session.Insert("Poles", {{"NAME", c.name + " three"}});
    }
    if (c.post) session.Post("DEFAULT");
    session.Save();
    EXPECT_EQ(latest("DEFAULT"), c.post ? c.target_history : target_before);
    EXPECT_EQ(latest(version), c.version_history);
    // Put DEFAULT's base row back, so the next case starts from the same rows.
    EditSession reset(Default());
    reset.Update("Poles", row_, {{"NAME", "base"}});
    reset.Save();
  }
}

TEST_F(SessionsTest, TheUnversionedWorkspaceEditsTheRootDirectly) {
  auto ws = db_->OpenUnversionedWorkspace();
  EXPECT_FALSE(qp::offers<qp::Version>(ws));
  EXPECT_FALSE(qp::offers<qp::VersionedWorkspace>(ws));
  EXPECT_TRUE(qp::offers<qp::WorkspaceEdit>(ws));
  // The root holds no rows of versions: DEFAULT's saved row lies above it.
  EXPECT_FALSE(Name(ws, row_));
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EditSession session(ws);
  std::int32_t oid = session.Insert("Poles", {{"NAME", "root row"}});
  session.Save();
  EXPECT_EQ(Name(ws, oid), "root row");
  // The root state lies under every version.
  EXPECT_EQ(SavedName(child, oid), "root row");
  EXPECT_EQ(SavedName("DEFAULT", oid), "root row");
  // A row edited by several operations keeps the last one's image.
  EditSession again(ws);
  again.Update("Poles", oid, {{"NAME", "renamed"}});
  again.Update("Poles", oid, {{"NAME", "renamed twice"}});
  again.Save();
  EXPECT_EQ(SavedName(child, oid), "renamed twice");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine_test
