// Reconcile by row and by field: which rows both sides updated merge, which
// stay in conflict, what the version and then the target hold, and the rule
// a session takes and the database keeps.
#include <gtest/gtest.h>

#include "tests/support/engine.h"

namespace engine_test {
namespace {

using geodb::MergeRule;

// One side's change of the base pole: the fields it sets, or a delete.
struct SideEdit {
  FieldValues values;
  bool deletes = false;
};

SideEdit Sets(FieldValues values) { return {std::move(values), false}; }
const SideEdit kDeletes{{}, true};

void Apply(EditSession& session, std::int32_t oid, const SideEdit& edit) {
  if (edit.deletes) session.Delete("Poles", oid);
  else session.Update("Poles", oid, edit.values);
}

RowText Pole(const std::string& name, const std::string& status, double x) {
  return {{"NAME", name}, {"BUILDSTATUS", status}, {"SHAPE", Point(x, 0).ToDisplayText()}};
}

void UseRule(EditSession& session, MergeRule rule) {
  qp::facet<geodb::MergeRuleChoice>(session.workspace())->SetMergeRule(rule);
}

class MergeRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("rule.qdb"));
    AddBasePole();
  }

  // A new pole in DEFAULT, named "base", DESIGN, at (0, 0).
  void AddBasePole() {
    EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
    pole_ = base.Insert("Poles", {{"NAME", "base"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(0, 0)}});
    base.Save();
  }

  std::optional<RowText> InDefault() {
    auto target = db_->OpenVersionWorkspace("DEFAULT");
    qp::facet<qp::Version>(target)->RefreshVersion();
    return ReadRow(target, "Poles", pole_);
  }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::int32_t pole_ = 0;
};

struct RuleCase {
  const char* name;
  MergeRule rule;
  SideEdit ours, theirs;
  bool conflict;
  // The version's row after the reconcile (nothing: deleted); with a
  // conflict, the target's.
  std::optional<RowText> result;
};

TEST_F(MergeRuleTest, BothSidesUpdatingOneRow) {
  const RuleCase cases[] = {
      {"different fields merge by field", MergeRule::kByField, Sets({{"NAME", "ours"}}),
       Sets({{"BUILDSTATUS", "ASBUILT"}}), false, Pole("ours", "ASBUILT", 0)},
      {"the shape against a field merges by field", MergeRule::kByField, Sets({{"SHAPE", Point(7, 0)}}),
       Sets({{"NAME", "theirs"}}), false, Pole("theirs", "DESIGN", 7)},
      {"one field to the same value, another by ours", MergeRule::kByField,
       Sets({{"NAME", "both"}, {"BUILDSTATUS", "ASBUILT"}}), Sets({{"NAME", "both"}}), false,
       Pole("both", "ASBUILT", 0)},
      {"one field to the same value, another by theirs", MergeRule::kByField, Sets({{"NAME", "both"}}),
       Sets({{"NAME", "both"}, {"SHAPE", Point(3, 0)}}), false, Pole("both", "DESIGN", 3)},
      {"a field to the same value by both, others apart", MergeRule::kByField,
       Sets({{"NAME", "both"}, {"BUILDSTATUS", "ASBUILT"}}), Sets({{"NAME", "both"}, {"SHAPE", Point(3, 0)}}), false,
       Pole("both", "ASBUILT", 3)},
      {"one field to different values is a conflict by field", MergeRule::kByField,
       Sets({{"NAME", "ours"}, {"BUILDSTATUS", "ASBUILT"}}), Sets({{"NAME", "theirs"}}), true,
       Pole("theirs", "DESIGN", 0)},
      {"the shape to different places is a conflict by field", MergeRule::kByField, Sets({{"SHAPE", Point(1, 0)}}),
       Sets({{"SHAPE", Point(2, 0)}}), true, Pole("base", "DESIGN", 2)},
      {"an update against a delete is a conflict by field", MergeRule::kByField, Sets({{"NAME", "ours"}}), kDeletes,
       true, std::nullopt},
      {"a delete against an update is a conflict by field", MergeRule::kByField, kDeletes,
       Sets({{"NAME", "theirs"}}), true, Pole("theirs", "DESIGN", 0)},
      {"different fields are a conflict by row", MergeRule::kByRow, Sets({{"NAME", "ours"}}),
       Sets({{"BUILDSTATUS", "ASBUILT"}}), true, Pole("base", "ASBUILT", 0)},
      {"the same change is none by row", MergeRule::kByRow, Sets({{"NAME", "both"}}), Sets({{"NAME", "both"}}),
       false, Pole("both", "DESIGN", 0)},
  };
  int number = 0;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    AddBasePole();  // and a version of its own for each case
    const std::string child = CreateChildVersion(*db_, "DEFAULT", "case" + std::to_string(++number));
    {
      EditSession theirs(db_->OpenVersionWorkspace("DEFAULT"));
      Apply(theirs, pole_, c.theirs);
      theirs.Save();
    }
    EditSession ours(db_->OpenVersionWorkspace(child));
    Apply(ours, pole_, c.ours);
    UseRule(ours, c.rule);
    EXPECT_EQ(ours.Reconcile("DEFAULT"), c.conflict);
    EXPECT_EQ(ConflictList(ours.version_edit()).size(), c.conflict ? 1u : 0u);
    EXPECT_EQ(ReadRow(ours.workspace(), "Poles", pole_), c.result);
    if (c.conflict) continue;
    // What the reconcile left is what the post gives the target, and the
    // version has nothing left to carry.
    ours.Post("DEFAULT");
    ours.Save();
    EXPECT_EQ(InDefault(), c.result);
    EXPECT_TRUE(DifferenceList(child, "DEFAULT").empty());
    EXPECT_TRUE(db_->Check().empty());
  }
}

// The add-in's pattern: a child of the design version carries the design's
// edit with one of its own; merged by field with the target's edit and
// posted, the row was made on top of the design's, so the design's own
// reconcile by row takes it without a conflict.
TEST_F(MergeRuleTest, ARowMergedByFieldCountsAsMadeOnTopOfOurs) {
  const std::string design = CreateChildVersion(*db_, "DEFAULT", "design");
  {
    EditSession session(db_->OpenVersionWorkspace(design));
    session.Update("Poles", pole_, {{"NAME", "designed"}});
    session.Save();
  }
  const std::string carry = CreateChildVersion(*db_, design, "carry");
  {
    EditSession theirs(db_->OpenVersionWorkspace("DEFAULT"));
    theirs.Update("Poles", pole_, {{"SHAPE", Point(5, 0)}});
    theirs.Save();
  }
  {
    EditSession session(db_->OpenVersionWorkspace(carry));
    session.Update("Poles", pole_, {{"BUILDSTATUS", "ASBUILT"}});
    UseRule(session, MergeRule::kByField);
    ASSERT_FALSE(session.Reconcile("DEFAULT"));
    session.Post("DEFAULT");
    session.Save();
  }
  EXPECT_EQ(InDefault(), Pole("designed", "ASBUILT", 5));

  EditSession session(db_->OpenVersionWorkspace(design));
  EXPECT_FALSE(session.Reconcile("DEFAULT"));
  EXPECT_EQ(ReadRow(session.workspace(), "Poles", pole_), Pole("designed", "ASBUILT", 5));
}

// A target that moved between the reconcile and the post is merged by the
// session's rule: another field's change there joins the post; a change of
// the same field refuses it.
TEST_F(MergeRuleTest, APostOntoAMovedTargetMergesByTheSessionsRule) {
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EditSession ours(db_->OpenVersionWorkspace(child));
  ours.Update("Poles", pole_, {{"NAME", "ours"}});
  UseRule(ours, MergeRule::kByField);
  ASSERT_FALSE(ours.Reconcile("DEFAULT"));
  {
    EditSession theirs(db_->OpenVersionWorkspace("DEFAULT"));
    theirs.Update("Poles", pole_, {{"SHAPE", Point(4, 0)}});
    theirs.Save();
  }
  ours.Post("DEFAULT");
  ours.Save();
  EXPECT_EQ(InDefault(), Pole("ours", "DESIGN", 4));

  EditSession again(db_->OpenVersionWorkspace(child));
  again.Update("Poles", pole_, {{"NAME", "ours again"}});
  UseRule(again, MergeRule::kByField);
  ASSERT_FALSE(again.Reconcile("DEFAULT"));
  {
    EditSession theirs(db_->OpenVersionWorkspace("DEFAULT"));
    theirs.Update("Poles", pole_, {{"NAME", "theirs"}});
    theirs.Save();
  }
  EXPECT_NE(Failure([&] { again.Post("DEFAULT"); }).find("reconcile again"), std::string::npos);
  EXPECT_EQ(InDefault(), Pole("theirs", "DESIGN", 4));
}

TEST_F(MergeRuleTest, EverySessionStartsByRowAndTheDatabaseKeepsItsSetting) {
  auto workspace = db_->OpenVersionWorkspace("DEFAULT");
  auto choice = qp::facet<geodb::MergeRuleChoice>(workspace);
  EXPECT_NE(Failure([&] { choice->SetMergeRule(MergeRule::kByField); }).find("not being edited"), std::string::npos);
  {
    EditSession session(workspace);
    EXPECT_EQ(choice->SessionMergeRule(), MergeRule::kByRow);
    choice->SetMergeRule(MergeRule::kByField);
    EXPECT_EQ(choice->SessionMergeRule(), MergeRule::kByField);
  }
  EditSession next(workspace);
  EXPECT_EQ(choice->SessionMergeRule(), MergeRule::kByRow);
  next.Discard();

  // The setting is the database's, for every later opening; setting it does
  // not change how the engine merges a session.
  EXPECT_EQ(db_->MergeRuleSetting(), MergeRule::kByRow);
  db_->SetMergeRuleSetting(MergeRule::kByField);
  EXPECT_EQ(OpenTestDatabase(dir_.Database("rule.qdb"))->MergeRuleSetting(), MergeRule::kByField);
  EditSession after(workspace);
  EXPECT_EQ(choice->SessionMergeRule(), MergeRule::kByRow);
  after.Discard();

  EXPECT_EQ(geodb::MergeRuleNamed("field"), MergeRule::kByField);
  EXPECT_EQ(geodb::MergeRuleNamed("row"), MergeRule::kByRow);
  EXPECT_FALSE(geodb::MergeRuleNamed("cell"));
  EXPECT_STREQ(geodb::MergeRuleName(MergeRule::kByField), "field");
}

}  // namespace
}  // namespace engine_test
