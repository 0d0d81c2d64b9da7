// The VersionEdit facet around a reconcile: the conflicting rows as a
// selection set that callers shrink, the session before the reconcile, the
// post's preconditions, and what stays unchanged when a request is refused.
#include <gtest/gtest.h>

#include "tests/support/engine.h"

namespace engine_test {
namespace {

// Drains the set's ID enumerator into a list. The loop takes an ID of zero or less as the end, and
// one more call after it must also return such an ID. That check is an EXPECT, so the IDs gathered
// so far are still returned when it fails.
std::vector<std::int32_t> IdsOf(qp::SelectionSet& set) {
  std::vector<std::int32_t> ids;
  auto e = set.IDs();
  e->Reset();
  for (std::int32_t id = e->Next(); id > 0; id = e->Next()) ids.push_back(id);
  EXPECT_LE(e->Next(), 0) << "the IDs go on after their end";
  return ids;
}

// Each test starts from three poles and one inspection saved in DEFAULT with the text "base", and
// a child version that no test has edited yet.
class VersionEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("edit.qdb"));
    {
      EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
      for (int i = 0; i < 3; ++i) poles_.push_back(base.Insert("Poles", NamedPole("base")));
      inspection_ = base.Insert("Inspections", {{"NOTE", "base"}});
      base.Save();
    }
    // Created after the save, so the child starts with the four base rows and updates on either
    // side are changes to the same rows.
    child_ = CreateChildVersion(*db_, "DEFAULT", "child");
  }

  // Both sides update every base row differently: each is a conflict.
  std::unique_ptr<EditSession> ConflictingChild() {
    {
      EditSession theirs(db_->OpenVersionWorkspace("DEFAULT"));
      for (std::int32_t oid : poles_) theirs.Update("Poles", oid, NamedPole("theirs"));
      theirs.Update("Inspections", inspection_, {{"NOTE", "theirs"}});
      // Their edits must be saved, as the reconcile works against DEFAULT as other sessions see
      // it, not against a session still open.
      theirs.Save();
    }
    // Our edits stay unsaved in the session that is returned. The caller owns it and reconciles
    // inside it, and can end it at a chosen moment with reset().
    auto ours = std::make_unique<EditSession>(db_->OpenVersionWorkspace(child_));
    for (std::int32_t oid : poles_) ours->Update("Poles", oid, NamedPole("ours"));
    ours->Update("Inspections", inspection_, {{"NOTE", "ours"}});
    return ours;
  }

  // Refreshes a workspace on DEFAULT before reading, so the answer is the row as saved now,
  // including a post made just before through another workspace. The result is empty if the row is
  // not there.
  std::optional<RowText> InDefault(std::int32_t oid) {
    auto target = db_->OpenVersionWorkspace("DEFAULT");
    qp::facet<qp::Version>(target)->RefreshVersion();
    return ReadRow(target, "Poles", oid);
  }

  // Declared before the database pointer because members are destroyed in reverse order: the
  // database is released first, then its directory.
  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  // Kept in the order of insertion, which is also the order the conflict test expects the IDs in.
  std::vector<std::int32_t> poles_;
  std::int32_t inspection_ = 0;
  std::string child_;
};

TEST_F(VersionEditTest, ConflictingRowsShrinkForEveryHolder) {
  auto ours = ConflictingChild();
  // Reconcile returns true when it found conflicts, so a false here would leave nothing to
  // enumerate below.
  ASSERT_TRUE(ours->Reconcile("DEFAULT"));
  auto classes = ours->version_edit().ConflictClasses();
  auto poles = qp::Must(classes->Next());
  auto inspections = qp::Must(classes->Next());
  // A null class ends the enumeration: two classes have conflicts, so the third call returns
  // nothing.
  EXPECT_FALSE(classes->Next());
  EXPECT_EQ(qp::facet<qp::Dataset>(poles)->Name(), "Poles");
  EXPECT_EQ(qp::facet<qp::Dataset>(inspections)->Name(), "Inspections");

  auto rows = poles->ConflictingRows();
  EXPECT_EQ(rows->Count(), 3);
  EXPECT_EQ(IdsOf(*rows), poles_);
  const std::int32_t some[] = {poles_[0], poles_[2], 999999};  // an ID not in the set is ignored
  // The count is the length of the array, unknown ID included. Removing the first and third pole
  // leaves poles_[1] alone.
  rows->RemoveList(3, some);
  EXPECT_EQ(IdsOf(*rows), std::vector<std::int32_t>{poles_[1]});
  // Asked of the class and not of the set that was shrunk: both must look at the same rows, so the
  // answer turns false only when the last one is removed.
  EXPECT_TRUE(poles->HasConflicts());
  rows->RemoveList(1, &poles_[1]);
  EXPECT_EQ(rows->Count(), 0);
  EXPECT_FALSE(poles->HasConflicts());
  EXPECT_THROW(rows->RemoveList(-1, nullptr), qp::PlatformError);

  // A new enumeration sees the shrunk sets.
  EXPECT_EQ(ConflictList(ours->version_edit()),
            (std::map<std::string, std::vector<std::int32_t>>{{"Inspections", {inspection_}}}));
}

TEST_F(VersionEditTest, VersionBeforeReconcileIsTheSessionAsItStoodReadOnly) {
  auto ours = ConflictingChild();
  const std::int32_t added = ours->Insert("Poles", NamedPole("ours new"));
  EXPECT_FALSE(ours->version_edit().VersionBeforeReconcile());
  ASSERT_TRUE(ours->Reconcile("DEFAULT"));
  // Changes the row that was added before the reconcile, so that a snapshot which followed the
  // live session would show this text in place of "ours new".
  ours->Update("Poles", added, NamedPole("after the reconcile"));

  auto before = qp::Must(ours->version_edit().VersionBeforeReconcile());
  EXPECT_EQ(before->VersionName(), child_);
  EXPECT_EQ(ReadRow(before, "Poles", poles_[0])->at("NAME"), "ours");
  EXPECT_EQ(ReadRow(before, "Poles", added)->at("NAME"), "ours new");
  // After the reconcile the session itself shows the target's value for a conflicting row. The
  // value it had before, "ours", is found only in the earlier state read above.
  EXPECT_EQ(ReadRow(ours->workspace(), "Poles", poles_[0])->at("NAME"), "theirs");
  auto table = qp::facet<qp::FeatureWorkspace>(before)->OpenTable("Poles");
  auto row = table->GetRow(poles_[0]);
  // Setting a value on the row in hand is allowed; the refusal is expected only when the row is
  // stored.
  row->SetValue(row->Fields()->FindField("NAME"), qp::Value(std::string("edit")));
  EXPECT_THROW(row->Store(), qp::PlatformError);
}

// The session before a reconcile is held by the session and by what it
// handed out: a row of it stays readable after the session ended and every
// other pointer is gone, and releasing that row releases the database too.
TEST_F(VersionEditTest, TheSessionBeforeTheReconcileLivesWhileAnythingOfItIsHeld) {
  auto ours = ConflictingChild();
  ASSERT_TRUE(ours->Reconcile("DEFAULT"));
  // Only the row is kept. The workspace and the table are temporaries released at the end of this
  // statement, so whatever the row needs it must hold itself.
  qp::Ptr<qp::Row> row = qp::facet<qp::FeatureWorkspace>(qp::Must(ours->version_edit().VersionBeforeReconcile()))
                             ->OpenTable("Poles")
                             ->GetRow(poles_[0]);
  ours->Discard();
  ours.reset();
  // A weak pointer watches the database without keeping it alive. Once the fixture's own pointer
  // is dropped, the row is the only holder left in the test.
  std::weak_ptr<geodb::Database> database = db_;
  db_.reset();

  ASSERT_FALSE(database.expired());
  EXPECT_TRUE(row->Value(row->Fields()->FindField("NAME")).EqualsText("ours"));
  EXPECT_EQ(qp::Must(qp::Must(row->Table())->Fields())->FindField("NAME"), row->Fields()->FindField("NAME"));
  row.reset();
  EXPECT_TRUE(database.expired());
}

TEST_F(VersionEditTest, CanPostFollowsTheReconcileAndTheTargetsHead) {
  EditSession ours(db_->OpenVersionWorkspace(child_));
  ours.Update("Poles", poles_[0], NamedPole("ours"));
  EXPECT_FALSE(ours.CanPost());
  EXPECT_FALSE(ours.version_edit().LastReconciledVersion());
  // Only the child changed this pole, so the reconcile finds no conflict and returns false.
  ASSERT_FALSE(ours.Reconcile("DEFAULT"));
  EXPECT_TRUE(ours.CanPost());
  EXPECT_EQ(qp::Must(ours.version_edit().LastReconciledVersion())->VersionName(), "DEFAULT");

  // Edits after the reconcile go with the post.
  const std::int32_t later = ours.Insert("Poles", NamedPole("after the reconcile"));
  EXPECT_TRUE(ours.CanPost());
  auto edit = qp::facet<qp::WorkspaceEdit>(ours.workspace());
  edit->StartEditOperation();
  // An open edit operation blocks the post; aborting it is enough to allow the post below.
  EXPECT_FALSE(ours.CanPost());
  edit->AbortEditOperation();
  ours.Post("DEFAULT");
  EXPECT_EQ(InDefault(poles_[0])->at("NAME"), "ours");
  EXPECT_EQ(InDefault(later)->at("NAME"), "after the reconcile");
  EXPECT_TRUE(ours.CanPost());  // posting again would change nothing

  // Discarding the session keeps the post and leaves the child as saved.
  ours.Discard();
  // The child was never saved, so its pole still reads "base" although DEFAULT now has "ours".
  EXPECT_EQ(ReadRow(db_->OpenVersionWorkspace(child_), "Poles", poles_[0])->at("NAME"), "base");
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(VersionEditTest, RefusedRequestsNameTheProblemAndChangeNothing) {
  const std::string sibling = CreateChildVersion(*db_, "DEFAULT", "sibling");
  struct Case {
    const char* label;
    std::function<void(EditSession&)> call;
    const char* named;
  };
  // Each call must throw, and the description must contain the text in the last column, such as
  // the name of the version that was asked for.
  const std::vector<Case> cases = {
      {"post without a reconcile", [](EditSession& s) { s.Post("DEFAULT"); }, "reconcile"},
      {"post to another version than the reconcile's",
       [&](EditSession& s) {
         s.Reconcile(sibling);
         s.Post("DEFAULT");
       },
       "DEFAULT"},
      {"post to no version", [](EditSession& s) { s.Post("tester.nowhere"); }, "tester.nowhere"},
      {"reconcile with no version", [](EditSession& s) { s.Reconcile("tester.nowhere"); }, "tester.nowhere"},
      {"reconcile with itself", [&](EditSession& s) { s.Reconcile(child_); }, "itself"},
      {"reconcile in an open operation",
       [](EditSession& s) {
         qp::facet<qp::WorkspaceEdit>(s.workspace())->StartEditOperation();
         s.Reconcile("DEFAULT");
       },
       "operation"},
  };
  for (const Case& c : cases) {
    // A new session for each case, so an operation or reconcile left behind by one call cannot
    // affect the next.
    EditSession ours(db_->OpenVersionWorkspace(child_));
    ours.Update("Poles", poles_[0], NamedPole("ours"));
    try {
      c.call(ours);
      // Reached only if the call returned normally. It records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << c.label << ": no failure";
    } catch (const qp::PlatformError& e) {
      EXPECT_NE(e.Description().find(c.named), std::string::npos) << c.label << ": " << e.Description();
    }
    // The refused call must leave the session's unsaved edit in place, and DEFAULT must still have
    // the base row.
    EXPECT_EQ(ReadRow(ours.workspace(), "Poles", poles_[0])->at("NAME"), "ours") << c.label;
    EXPECT_EQ(InDefault(poles_[0])->at("NAME"), "base") << c.label;
  }

  // No edit session is started on this workspace. Reconcile and Post throw, while the conflict
  // classes come back as an empty enumeration and not as null.
  auto idle = qp::facet<qp::VersionEdit>(db_->OpenVersionWorkspace(child_));
  EXPECT_THROW(idle->Reconcile("DEFAULT"), qp::PlatformError);
  EXPECT_THROW(idle->Post("DEFAULT"), qp::PlatformError);
  EXPECT_FALSE(idle->CanPost());
  auto none = qp::Must(idle->ConflictClasses());
  EXPECT_FALSE(none->Next());
}

}  // namespace
}  // namespace engine_test
