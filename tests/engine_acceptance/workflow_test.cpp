// The selective workflow at database level, without the add-in: a design
// version with inserts, updates and deletes; a child of it that undoes some
// of them (reverted updates, deleted inserts, a delete re-created under its
// object ID) and stamps the rest; the child reconciled and posted to DEFAULT,
// then the design version reconciled with DEFAULT.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/engine.h"

namespace engine_test {
namespace {

using Rows = std::map<std::int32_t, RowText>;
using Conflicts = std::map<std::string, std::vector<std::int32_t>>;

// Every row of a class as the workspace reads it now.
Rows AllRows(const qp::Ptr<qp::Object>& workspace, const std::string& class_name) {
  auto table = qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable(class_name);
  Rows rows;
  for (std::int32_t oid : qp::facet<geodb::ClassContents>(table)->ObjectIDs())
    rows[oid] = TextOf(*table->GetRow(oid));
  return rows;
}

FieldValues Pole(const std::string& name, double x, const std::string& status = "") {
  FieldValues values{{"NAME", name}, {"SHAPE", Point(x, 0)}};
  if (!status.empty()) values.emplace_back("BUILDSTATUS", status);
  return values;
}

class SelectiveWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("workflow.qdb"));
    {
      EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
      for (int i = 0; i < 6; ++i) poles_.push_back(base.Insert("Poles", Pole("pole " + std::to_string(i), i)));
      inspection_ = base.Insert("Inspections", {{"NOTE", "yearly"}, {"POLE_ID", poles_[0]}});
      base.Save();
    }
    default_before_ = AllRows(db_->OpenVersionWorkspace("DEFAULT"), "Poles");

    design_ = CreateChildVersion(*db_, "DEFAULT", "design");
    EditSession d(db_->OpenVersionWorkspace(design_));
    carried_insert_ = d.Insert("Poles", Pole("new carried", 10, "DESIGN"));
    dropped_insert_ = d.Insert("Poles", Pole("new dropped", 11, "DESIGN"));
    plain_insert_ = d.Insert("Poles", Pole("new plain", 12, "DESIGN"));
    carried_table_insert_ = d.Insert("Inspections", {{"NOTE", "after storm"}, {"POLE_ID", poles_[1]}});
    d.Update("Poles", poles_[0], Pole("pole 0 renamed", 0));   // carried, stamped
    d.Update("Poles", poles_[1], Pole("pole 1 moved", 21));    // reverted in the child
    d.Update("Poles", poles_[2], Pole("pole 2 renamed", 2));   // carried as it is
    d.Update("Inspections", inspection_, {{"NOTE", "monthly"}});  // reverted in the child
    d.Delete("Poles", poles_[3]);                              // carried
    d.Delete("Poles", poles_[4]);                              // re-created in the child
    d.Save();
  }

  // The child that keeps only the chosen edits, as the reconcile-selected
  // command leaves it.
  void BuildChild(EditSession& child) {
    child.Update("Poles", poles_[1], Pole("pole 1", 1));  // DEFAULT's values again
    child.Update("Inspections", inspection_, {{"NOTE", "yearly"}});
    child.Delete("Poles", dropped_insert_);
    child.Restore("Poles", poles_[4], Pole("pole 4", 4));
    child.Update("Poles", carried_insert_, {{"BUILDSTATUS", "ASBUILT"}});
    child.Update("Poles", poles_[0], {{"BUILDSTATUS", "ASBUILT"}});
  }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::string design_;
  std::vector<std::int32_t> poles_;
  std::int32_t inspection_ = 0, carried_insert_ = 0, dropped_insert_ = 0, plain_insert_ = 0,
               carried_table_insert_ = 0;
  Rows default_before_;
};

TEST_F(SelectiveWorkflowTest, TargetTakesExactlyTheChildsEditsAndTheDesignKeepsTheOthers) {
  const std::string child_name = CreateChildVersion(*db_, design_, "design_Temp");
  {
    EditSession child(db_->OpenVersionWorkspace(child_name));
    BuildChild(child);
    EXPECT_EQ(DifferenceList(child_name, "DEFAULT"),
              (std::vector<std::string>{
                  "Poles insert " + std::to_string(carried_insert_),
                  "Poles insert " + std::to_string(plain_insert_),
                  "Poles update " + std::to_string(poles_[0]),
                  "Poles update " + std::to_string(poles_[2]),
                  "Poles delete " + std::to_string(poles_[3]),
                  "Inspections insert " + std::to_string(carried_table_insert_),
              }));
    ASSERT_FALSE(child.Reconcile("DEFAULT"));
    EXPECT_EQ(ConflictList(child.version_edit()), Conflicts{});
    ASSERT_TRUE(child.CanPost());
    child.Post("DEFAULT");
    child.Save();
  }
  qp::facet<qp::Version>(db_->OpenVersionWorkspace(child_name))->Delete();

  // DEFAULT: its rows as before, changed by exactly the child's edits.
  auto target = db_->OpenVersionWorkspace("DEFAULT");
  qp::facet<qp::Version>(target)->RefreshVersion();
  Rows expected = default_before_;
  expected[poles_[0]] = {{"NAME", "pole 0 renamed"}, {"BUILDSTATUS", "ASBUILT"}, {"SHAPE", Point(0, 0).ToDisplayText()}};
  expected[poles_[2]] = {{"NAME", "pole 2 renamed"}, {"BUILDSTATUS", "NULL"}, {"SHAPE", Point(2, 0).ToDisplayText()}};
  expected.erase(poles_[3]);
  expected[carried_insert_] = {{"NAME", "new carried"}, {"BUILDSTATUS", "ASBUILT"}, {"SHAPE", Point(10, 0).ToDisplayText()}};
  expected[plain_insert_] = {{"NAME", "new plain"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(12, 0).ToDisplayText()}};
  EXPECT_EQ(AllRows(target, "Poles"), expected);
  EXPECT_EQ(AllRows(target, "Inspections"),
            (Rows{{inspection_, {{"NOTE", "yearly"}, {"POLE_ID", std::to_string(poles_[0])}}},
                  {carried_table_insert_, {{"NOTE", "after storm"}, {"POLE_ID", std::to_string(poles_[1])}}}}));

  // The design version: the carried edits arrive without conflicts, every
  // other edit stays its own.
  const Rows design_before = AllRows(db_->OpenVersionWorkspace(design_), "Poles");
  EditSession design(db_->OpenVersionWorkspace(design_));
  EXPECT_FALSE(design.Reconcile("DEFAULT"));
  EXPECT_EQ(ConflictList(design.version_edit()), Conflicts{});
  EXPECT_EQ(DifferenceList(design_, "DEFAULT"),
            (std::vector<std::string>{
                "Poles insert " + std::to_string(dropped_insert_),
                "Poles update " + std::to_string(poles_[1]),
                "Poles delete " + std::to_string(poles_[4]),
                "Inspections update " + std::to_string(inspection_),
            }));
  Rows design_expected = design_before;
  design_expected[poles_[0]] = expected[poles_[0]];
  design_expected[carried_insert_] = expected[carried_insert_];
  EXPECT_EQ(AllRows(design.workspace(), "Poles"), design_expected);
  design.Save();
  EXPECT_EQ(DifferenceList(design_, "DEFAULT").size(), 4u);
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

// A second child carries what is left; afterwards the design version and
// DEFAULT hold the same rows.
TEST_F(SelectiveWorkflowTest, SecondRunCarriesTheRemainingEdits) {
  for (const char* run : {"first_Temp", "second_Temp"}) {
    const std::string child_name = CreateChildVersion(*db_, design_, run);
    {
      EditSession child(db_->OpenVersionWorkspace(child_name));
      if (std::string(run) == "first_Temp") BuildChild(child);
      ASSERT_FALSE(child.Reconcile("DEFAULT"));
      child.Post("DEFAULT");
      child.Save();
    }
    qp::facet<qp::Version>(db_->OpenVersionWorkspace(child_name))->Delete();
    EditSession design(db_->OpenVersionWorkspace(design_));
    ASSERT_FALSE(design.Reconcile("DEFAULT"));
    design.Save();
  }
  EXPECT_EQ(DifferenceList(design_, "DEFAULT"), std::vector<std::string>{});
  auto target = db_->OpenVersionWorkspace("DEFAULT");
  qp::facet<qp::Version>(target)->RefreshVersion();
  EXPECT_EQ(AllRows(target, "Poles"), AllRows(db_->OpenVersionWorkspace(design_), "Poles"));
  EXPECT_EQ(AllRows(target, "Poles").count(dropped_insert_), 1u);
  EXPECT_EQ(AllRows(target, "Poles").count(poles_[4]), 0u);
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine_test
