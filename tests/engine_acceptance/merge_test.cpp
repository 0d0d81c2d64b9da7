// Reconcile as a three-way merge by row: one table of edit pairs against a
// common base, the fast-forward of images made on top of the other side's,
// inserts on both sides, a reconcile of many rows, and a post whose target
// moved after the reconcile.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "geodb/failure.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

// A Poles row: its NAME and a point at (x, 0).
struct Content {
  std::string name;
  double x = 0;
};

FieldValues Values(const Content& c) { return {{"NAME", c.name}, {"SHAPE", Point(c.x, 0)}}; }

RowText Text(const Content& c) {
  return {{"NAME", c.name}, {"BUILDSTATUS", "NULL"}, {"SHAPE", Point(c.x, 0).ToDisplayText()}};
}

std::optional<RowText> Text(const std::optional<Content>& c) {
  if (!c) return std::nullopt;
  return Text(*c);
}

const Content kBase{"base", 0};

qp::Ptr<qp::Object> Refreshed(geodb::Database& db, const std::string& version) {
  auto workspace = db.OpenVersionWorkspace(version);
  qp::facet<qp::Version>(workspace)->RefreshVersion();
  return workspace;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("merge.qdb"));
    EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
    row_ = base.Insert("Poles", Values(kBase));
    base.Save();
  }

  void EditDefault(const std::function<void(EditSession&)>& edit) {
    EditSession session(db_->OpenVersionWorkspace("DEFAULT"));
    edit(session);
    session.Save();
  }

  void ExpectSound() { EXPECT_EQ(db_->Check(), std::vector<std::string>{}); }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::int32_t row_ = 0;
};

// ---- one row edited on each side --------------------------------------------

enum class Change {
  kNone,
  kUpdate,   // the row gets the edit's content
  kDelete,
  kRevert,   // updated and saved, then written back to the base's content
  kRewrite,  // stored again with the content it already has
};

struct Edit {
  Change change = Change::kNone;
  Content content{};
};

struct MergeCase {
  const char* label;
  Edit ours;    // in the child version's edit session
  Edit theirs;  // saved in DEFAULT, the reconcile's target
  std::optional<Content> result;  // nothing: the row is deleted
  bool conflict;
};

// Content that a side holds after its edit; nothing when it deleted the row.
std::optional<Content> After(const Edit& edit) {
  switch (edit.change) {
    case Change::kUpdate: return edit.content;
    case Change::kDelete: return std::nullopt;
    default: return kBase;
  }
}

// Applies edit to row in session; a revert saves its first write and goes on
// in a new session, which it answers.
void Apply(std::unique_ptr<EditSession>& session, std::int32_t row, const Edit& edit) {
  switch (edit.change) {
    case Change::kNone: break;
    case Change::kUpdate: session->Update("Poles", row, Values(edit.content)); break;
    case Change::kDelete: session->Delete("Poles", row); break;
    case Change::kRewrite: session->Update("Poles", row, Values(kBase)); break;
    case Change::kRevert: {
      session->Update("Poles", row, Values({"reverted", 9}));
      auto workspace = session->workspace();
      session->Save();
      session = std::make_unique<EditSession>(workspace);
      session->Update("Poles", row, Values(kBase));
      break;
    }
  }
}

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.label; }

class MergeTableTest : public MergeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTableTest, ReconcileMergesTheRowAndPostCarriesTheResult) {
  const MergeCase& c = GetParam();
  // Rows that only one side edits must come through whatever the case does.
  std::int32_t ours_only = 0, theirs_only = 0;
  EditDefault([&](EditSession& s) {
    ours_only = s.Insert("Poles", Values({"ours only", 1}));
    theirs_only = s.Insert("Poles", Values({"theirs only", 2}));
  });
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");

  {
    auto theirs = std::make_unique<EditSession>(db_->OpenVersionWorkspace("DEFAULT"));
    Apply(theirs, row_, c.theirs);
    theirs->Update("Poles", theirs_only, Values({"theirs edit", 2}));
    theirs->Save();
  }

  auto ours = std::make_unique<EditSession>(db_->OpenVersionWorkspace(child));
  Apply(ours, row_, c.ours);
  ours->Update("Poles", ours_only, Values({"ours edit", 1}));

  ASSERT_EQ(ours->Reconcile("DEFAULT"), c.conflict);
  std::map<std::string, std::vector<std::int32_t>> expected_conflicts;
  if (c.conflict) expected_conflicts["Poles"] = {row_};
  EXPECT_EQ(ConflictList(ours->version_edit()), expected_conflicts);
  EXPECT_EQ(ReadRow(ours->workspace(), "Poles", row_), Text(c.result));
  EXPECT_EQ(ReadRow(ours->workspace(), "Poles", ours_only), Text(Content{"ours edit", 1}));
  EXPECT_EQ(ReadRow(ours->workspace(), "Poles", theirs_only), Text(Content{"theirs edit", 2}));
  EXPECT_EQ(qp::Must(ours->version_edit().LastReconciledVersion())->VersionName(), "DEFAULT");
  if (c.conflict) {
    // The target won in the result; our side stays readable as it was.
    auto before = ours->version_edit().VersionBeforeReconcile();
    ASSERT_TRUE(before);
    EXPECT_EQ(ReadRow(before, "Poles", row_), Text(After(c.ours)));
  }

  ASSERT_TRUE(ours->CanPost());
  ours->Post("DEFAULT");
  ours->Save();
  auto target = Refreshed(*db_, "DEFAULT");
  EXPECT_EQ(ReadRow(target, "Poles", row_), Text(c.result));
  EXPECT_EQ(ReadRow(target, "Poles", ours_only), Text(Content{"ours edit", 1}));
  EXPECT_EQ(ReadRow(target, "Poles", theirs_only), Text(Content{"theirs edit", 2}));
  EXPECT_EQ(DifferenceList(child, "DEFAULT"), std::vector<std::string>{});
  ExpectSound();
}

const Content kOurs{"ours", 0};
const Content kTheirs{"theirs", 0};
const Content kSame{"same", 3};
const Content kMoved{"base", 5};  // only the shape differs from the base

INSTANTIATE_TEST_SUITE_P(
    Rows, MergeTableTest,
    ::testing::Values(
        // Ours unchanged: theirs.
        MergeCase{"NeitherSide", {}, {}, kBase, false},
        MergeCase{"TheirsUpdated", {}, {Change::kUpdate, kTheirs}, kTheirs, false},
        MergeCase{"TheirsDeleted", {}, {Change::kDelete}, std::nullopt, false},
        // Theirs unchanged: ours.
        MergeCase{"OursUpdated", {Change::kUpdate, kOurs}, {}, kOurs, false},
        MergeCase{"OursMovedTheShapeOnly", {Change::kUpdate, kMoved}, {}, kMoved, false},
        MergeCase{"OursDeleted", {Change::kDelete}, {}, std::nullopt, false},
        // Both changed to the same content.
        MergeCase{"BothUpdatedAlike", {Change::kUpdate, kSame}, {Change::kUpdate, kSame}, kSame,
                  false},
        MergeCase{"BothDeleted", {Change::kDelete}, {Change::kDelete}, std::nullopt, false},
        // Both changed otherwise: conflict, the target wins.
        MergeCase{"UpdateUpdate", {Change::kUpdate, kOurs}, {Change::kUpdate, kTheirs}, kTheirs,
                  true},
        MergeCase{"UpdateNameAgainstMovedShape", {Change::kUpdate, kOurs},
                  {Change::kUpdate, kMoved}, kMoved, true},
        MergeCase{"UpdateDelete", {Change::kUpdate, kOurs}, {Change::kDelete}, std::nullopt, true},
        MergeCase{"DeleteUpdate", {Change::kDelete}, {Change::kUpdate, kTheirs}, kTheirs, true},
        // A write that leaves the base's content is no change.
        MergeCase{"OursRevertedTheirsUpdated", {Change::kRevert}, {Change::kUpdate, kTheirs},
                  kTheirs, false},
        MergeCase{"OursRevertedTheirsDeleted", {Change::kRevert}, {Change::kDelete}, std::nullopt,
                  false},
        MergeCase{"OursRewrittenTheirsUpdated", {Change::kRewrite}, {Change::kUpdate, kTheirs},
                  kTheirs, false},
        MergeCase{"OursUpdatedTheirsReverted", {Change::kUpdate, kOurs}, {Change::kRevert}, kOurs,
                  false},
        MergeCase{"OursDeletedTheirsRewritten", {Change::kDelete}, {Change::kRewrite},
                  std::nullopt, false}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.label); });

// ---- inserts ------------------------------------------------------------------

TEST_F(MergeTest, InsertsOnBothSidesAllArriveUnderDistinctObjectIDs) {
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  std::int32_t theirs_row = 0;
  EditDefault([&](EditSession& s) { theirs_row = s.Insert("Poles", Values({"theirs new", 1})); });

  EditSession ours(db_->OpenVersionWorkspace(child));
  const std::int32_t ours_row = ours.Insert("Poles", Values({"ours new", 2}));
  const std::int32_t ours_inspection =
      ours.Insert("Inspections", {{"NOTE", "checked"}, {"POLE_ID", ours_row}});
  EXPECT_NE(ours_row, theirs_row);
  EXPECT_NE(ours_row, row_);

  EXPECT_FALSE(ours.Reconcile("DEFAULT"));
  EXPECT_EQ(ConflictList(ours.version_edit()), (std::map<std::string, std::vector<std::int32_t>>{}));
  EXPECT_EQ(ReadRow(ours.workspace(), "Poles", theirs_row), Text(Content{"theirs new", 1}));
  EXPECT_EQ(ReadRow(ours.workspace(), "Poles", ours_row), Text(Content{"ours new", 2}));
  ours.Post("DEFAULT");
  ours.Save();

  auto target = Refreshed(*db_, "DEFAULT");
  EXPECT_EQ(ReadRow(target, "Poles", row_), Text(kBase));
  EXPECT_EQ(ReadRow(target, "Poles", theirs_row), Text(Content{"theirs new", 1}));
  EXPECT_EQ(ReadRow(target, "Poles", ours_row), Text(Content{"ours new", 2}));
  EXPECT_EQ(ReadRow(target, "Inspections", ours_inspection),
            (RowText{{"NOTE", "checked"}, {"POLE_ID", std::to_string(ours_row)}}));
  ExpectSound();
}

// ---- many rows -------------------------------------------------------------------

// Far more rows than the merge reads at once: the inspections, decided after
// thousands of new poles, each still get their own decision.
TEST_F(MergeTest, AReconcileOfManyRowsDecidesEachRowOnItsOwn) {
  constexpr int kPoles = 25'000;
  std::int32_t mine = 0, both = 0, theirs = 0;
  EditDefault([&](EditSession& s) {
    mine = s.Insert("Inspections", {{"NOTE", "base"}});
    both = s.Insert("Inspections", {{"NOTE", "base"}});
    theirs = s.Insert("Inspections", {{"NOTE", "base"}});
  });
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EditSession ours(db_->OpenVersionWorkspace(child));
  const auto poles = ours.InsertMany("Poles", kPoles, [](int i) { return Values({"pole " + std::to_string(i), 1.0 * i}); });
  ours.Update("Inspections", mine, {{"NOTE", "ours"}});
  ours.Update("Inspections", both, {{"NOTE", "ours"}});
  EditDefault([&](EditSession& s) {
    s.Update("Inspections", both, {{"NOTE", "theirs"}});
    s.Update("Inspections", theirs, {{"NOTE", "theirs"}});
  });

  EXPECT_TRUE(ours.Reconcile("DEFAULT"));
  EXPECT_EQ(ConflictList(ours.version_edit()), (std::map<std::string, std::vector<std::int32_t>>{{"Inspections", {both}}}));
  ours.Post("DEFAULT");
  ours.Save();
  auto target = Refreshed(*db_, "DEFAULT");
  EXPECT_EQ(ReadRow(target, "Inspections", mine)->at("NOTE"), "ours");
  EXPECT_EQ(ReadRow(target, "Inspections", both)->at("NOTE"), "theirs");
  EXPECT_EQ(ReadRow(target, "Inspections", theirs)->at("NOTE"), "theirs");
  auto all_poles = qp::facet<geodb::ClassContents>(qp::facet<qp::FeatureWorkspace>(target)->OpenTable("Poles"));
  EXPECT_EQ(all_poles->ObjectIDs().size(), kPoles + 1u);  // with the base's pole
  for (int i : {0, 9'999, 10'000, kPoles - 1})
    EXPECT_EQ(ReadRow(target, "Poles", poles[i]), Text(Content{"pole " + std::to_string(i), 1.0 * i}));
  ExpectSound();
}

// ---- an image made on top of the other side's -----------------------------------

TEST_F(MergeTest, ParentEditOnTopOfPostedChildEditIsNoConflictForTheChild) {
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  {
    EditSession c(db_->OpenVersionWorkspace(child));
    c.Update("Poles", row_, Values({"child", 1}));
    ASSERT_FALSE(c.Reconcile("DEFAULT"));
    c.Post("DEFAULT");
    c.Save();
  }
  EditDefault([&](EditSession& s) { s.Update("Poles", row_, Values({"parent again", 2})); });

  EditSession c(db_->OpenVersionWorkspace(child));
  EXPECT_FALSE(c.Reconcile("DEFAULT"));
  EXPECT_EQ(ConflictList(c.version_edit()), (std::map<std::string, std::vector<std::int32_t>>{}));
  EXPECT_EQ(ReadRow(c.workspace(), "Poles", row_), Text(Content{"parent again", 2}));
  ExpectSound();
}

TEST_F(MergeTest, ChildEditOnTopOfReceivedParentEditIsNoConflictForTheParent) {
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EditDefault([&](EditSession& s) { s.Update("Poles", row_, Values({"parent", 1})); });
  {
    EditSession c(db_->OpenVersionWorkspace(child));
    ASSERT_FALSE(c.Reconcile("DEFAULT"));
    ASSERT_EQ(ReadRow(c.workspace(), "Poles", row_), Text(Content{"parent", 1}));
    c.Update("Poles", row_, Values({"child again", 2}));
    c.Save();
  }

  EditSession parent(db_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_FALSE(parent.Reconcile(child));
  EXPECT_EQ(ConflictList(parent.version_edit()),
            (std::map<std::string, std::vector<std::int32_t>>{}));
  EXPECT_EQ(ReadRow(parent.workspace(), "Poles", row_), Text(Content{"child again", 2}));
  ExpectSound();
}

// The selective workflow's shape: a design version edits a row, its child
// edits the row again on top and is posted to DEFAULT, which then may edit it
// once more. The base of the design version's reconcile still holds the
// original row, so both sides changed it; the prev chains decide.
class CarriedEditTest : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    design_ = CreateChildVersion(*db_, "DEFAULT", "design");
    {
      EditSession d(db_->OpenVersionWorkspace(design_));
      d.Update("Poles", row_, Values({"design", 1}));
      d.Save();
    }
    const std::string temp = CreateChildVersion(*db_, design_, "design_Temp");
    EditSession t(db_->OpenVersionWorkspace(temp));
    t.Update("Poles", row_, Values({"carried", 2}));
    ASSERT_FALSE(t.Reconcile("DEFAULT"));
    t.Post("DEFAULT");
    t.Save();
  }

  std::string design_;
};

TEST_F(CarriedEditTest, DesignVersionTakesTheCarriedImageWithoutConflict) {
  EditSession d(db_->OpenVersionWorkspace(design_));
  EXPECT_FALSE(d.Reconcile("DEFAULT"));
  EXPECT_EQ(ReadRow(d.workspace(), "Poles", row_), Text(Content{"carried", 2}));
  EXPECT_EQ(DifferenceList(design_, "DEFAULT"), std::vector<std::string>{});
  ExpectSound();
}

TEST_F(CarriedEditTest, TargetReconciledWithTheDesignVersionKeepsItsCarriedImage) {
  EditSession target(db_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_FALSE(target.Reconcile(design_));
  EXPECT_EQ(ConflictList(target.version_edit()),
            (std::map<std::string, std::vector<std::int32_t>>{}));
  EXPECT_EQ(ReadRow(target.workspace(), "Poles", row_), Text(Content{"carried", 2}));
}

TEST_F(CarriedEditTest, DesignEditAfterTheCarryConflictsAndTheTargetWins) {
  EditSession d(db_->OpenVersionWorkspace(design_));
  d.Update("Poles", row_, Values({"design again", 4}));
  EXPECT_TRUE(d.Reconcile("DEFAULT"));
  EXPECT_EQ(ConflictList(d.version_edit())["Poles"], std::vector<std::int32_t>{row_});
  EXPECT_EQ(ReadRow(d.workspace(), "Poles", row_), Text(Content{"carried", 2}));
  EXPECT_EQ(ReadRow(d.version_edit().VersionBeforeReconcile(), "Poles", row_),
            Text(Content{"design again", 4}));
}

// DEFAULT edits the carried row once more: its image descends from the
// design version's through the carried one, so it still fast-forwards.
class LaterTargetEditTest : public CarriedEditTest, public ::testing::WithParamInterface<Change> {};

TEST_P(LaterTargetEditTest, FastForwardsIntoTheDesignVersion) {
  const Content later{"default again", 3};
  EditDefault([&](EditSession& s) {
    if (GetParam() == Change::kDelete)
      s.Delete("Poles", row_);
    else
      s.Update("Poles", row_, Values(later));
  });
  EditSession d(db_->OpenVersionWorkspace(design_));
  EXPECT_FALSE(d.Reconcile("DEFAULT"));
  EXPECT_EQ(ConflictList(d.version_edit()), (std::map<std::string, std::vector<std::int32_t>>{}));
  EXPECT_EQ(ReadRow(d.workspace(), "Poles", row_),
            GetParam() == Change::kDelete ? std::nullopt : std::optional(Text(later)));
}

INSTANTIATE_TEST_SUITE_P(Edits, LaterTargetEditTest,
                         ::testing::Values(Change::kUpdate, Change::kDelete),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return std::string(info.param == Change::kDelete ? "Delete" : "Update");
                         });

// ---- a post whose target moved since the reconcile -------------------------------

struct MoverCase {
  const char* label;
  bool other_connection;  // the mover opens the file anew, as another process would
  bool same_row;          // the mover changes the row the post changes, too
};

class MovedTargetTest : public MergeTest, public ::testing::WithParamInterface<MoverCase> {};

// The post merges onto the target's new head under the write lock, as a
// reconcile would: the mover's change stays and the post's edits land. Only
// a change of the mover to a row the post changes too refuses the post, as
// a conflict naming the row, and changes nothing.
TEST_P(MovedTargetTest, PostMergesOntoTheMovedTargetOrRefusesAConflict) {
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EditSession ours(db_->OpenVersionWorkspace(child));
  const std::int32_t inserted = ours.Insert("Poles", Values({"ours new", 1}));
  ours.Update("Poles", row_, Values(kOurs));
  ASSERT_FALSE(ours.Reconcile("DEFAULT"));
  ASSERT_TRUE(ours.CanPost());

  std::shared_ptr<geodb::Database> mover_db =
      GetParam().other_connection ? OpenTestDatabase(dir_.Database("merge.qdb")) : db_;
  std::int32_t moved = 0;
  {
    EditSession mover(mover_db->OpenVersionWorkspace("DEFAULT"));
    moved = mover.Insert("Poles", Values({"moved", 2}));
    if (GetParam().same_row) mover.Update("Poles", row_, Values(kTheirs));
    mover.Save();
  }
  EXPECT_TRUE(ours.CanPost()) << "a moved target does not disable the post";

  if (!GetParam().same_row) {
    ours.Post("DEFAULT");
    ours.Save();
    auto target = Refreshed(*db_, "DEFAULT");
    EXPECT_EQ(ReadRow(target, "Poles", row_), Text(kOurs));
    EXPECT_EQ(ReadRow(target, "Poles", inserted), Text(Content{"ours new", 1}));
    EXPECT_EQ(ReadRow(target, "Poles", moved), Text(Content{"moved", 2}));
    EXPECT_EQ(DifferenceList(child, "DEFAULT"), std::vector<std::string>{});
    EXPECT_EQ(db_->History("DEFAULT").front().kind, "post");
    EXPECT_EQ(db_->History("DEFAULT").front().rows, 2);
    ExpectSound();
    return;
  }

  try {
    ours.Post("DEFAULT");
    ADD_FAILURE() << "Post succeeded over another editor's change to the same row";
  } catch (const qp::PlatformError& e) {
    EXPECT_EQ(geodb::KindOf(e), geodb::FailureKind::kConflict) << e.Description();
    EXPECT_NE(e.Description().find("class Poles: " + std::to_string(row_)), std::string::npos) << e.Description();
  }
  auto target = Refreshed(*db_, "DEFAULT");
  EXPECT_EQ(ReadRow(target, "Poles", row_), Text(kTheirs));
  EXPECT_EQ(ReadRow(target, "Poles", inserted), std::nullopt);
  EXPECT_EQ(ReadRow(target, "Poles", moved), Text(Content{"moved", 2}));
  EXPECT_EQ(ReadRow(ours.workspace(), "Poles", row_), Text(kOurs));
  EXPECT_EQ(ReadRow(ours.workspace(), "Poles", inserted), Text(Content{"ours new", 1}));
  ExpectSound();

  // Reconciling again shows the conflict; keeping the target's row, the
  // post carries the rest.
  ASSERT_TRUE(ours.Reconcile("DEFAULT"));
  ours.Post("DEFAULT");
  ours.Save();
  target = Refreshed(*db_, "DEFAULT");
  EXPECT_EQ(ReadRow(target, "Poles", row_), Text(kTheirs));
  EXPECT_EQ(ReadRow(target, "Poles", inserted), Text(Content{"ours new", 1}));
  ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Movers, MovedTargetTest,
                         ::testing::Values(MoverCase{"SameConnection", false, false},
                                           MoverCase{"OtherConnection", true, false},
                                           MoverCase{"SameConnectionSameRow", false, true},
                                           MoverCase{"OtherConnectionSameRow", true, true}),
                         [](const ::testing::TestParamInfo<MoverCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(MergeTest, PostWithoutReconcileIsRefused) {
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EditSession ours(db_->OpenVersionWorkspace(child));
  ours.Update("Poles", row_, Values(kOurs));
  EXPECT_FALSE(ours.CanPost());
  EXPECT_THROW(ours.Post("DEFAULT"), qp::PlatformError);
  EXPECT_EQ(ReadRow(Refreshed(*db_, "DEFAULT"), "Poles", row_), Text(kBase));
}

}  // namespace
}  // namespace engine_test
