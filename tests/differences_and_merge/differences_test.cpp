// DataChanges: differences taken at Init by content against the common
// ancestor (the source's edit session included), cursors that hand out live
// source rows in object-ID order and pass over rows gone since Init, deletes
// as the target holds them; the object IDs alone as Init took them.
#include <gtest/gtest.h>

#include "quillmark/platform/codes.h"
#include "quillmark/platform/component.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

std::string NameOf(qp::Row& row) { return row.Value(row.Fields()->FindField("NAME")).ToDisplayText(); }

// Every object ID and row a cursor hands out, until its end.
std::vector<std::pair<std::int32_t, qp::Ptr<qp::Row>>> Drain(qp::DifferenceCursor& cursor) {
  std::vector<std::pair<std::int32_t, qp::Ptr<qp::Row>>> out;
  std::int32_t oid = 0;
  qp::Ptr<qp::Row> row;
  for (cursor.Next(oid, row); oid != -1; cursor.Next(oid, row)) {
    EXPECT_TRUE(row) << "no row for object ID " << oid;
    out.emplace_back(oid, row);
  }
  EXPECT_FALSE(row) << "a row with the end of the cursor";
  return out;
}

std::vector<std::int32_t> ObjectIDs(const qp::Ptr<qp::DataChanges>& changes, const std::string& class_name,
                                    std::int32_t kind) {
  return qp::facet<geodb::DifferenceObjectIDs>(changes)->ObjectIDs(class_name, kind);
}

std::vector<std::int32_t> IdsOf(const std::vector<std::pair<std::int32_t, qp::Ptr<qp::Row>>>& items) {
  std::vector<std::int32_t> ids;
  for (const auto& [oid, row] : items) ids.push_back(oid);
  return ids;
}

class DifferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("diff.qdb"));
    EditSession base(db_->OpenVersionWorkspace("DEFAULT"));
    for (int i = 0; i < 5; ++i) base_.push_back(base.Insert("Poles", NamedPole("base " + std::to_string(i), i)));
    inspection_ = base.Insert("Inspections", {{"NOTE", "base"}, {"POLE_ID", base_[0]}});
    base.Save();
    design_ = CreateChildVersion(*db_, "DEFAULT", "design");
  }

  qp::Ptr<qp::DataChanges> Init(const std::string& source, const std::string& target = "DEFAULT") {
    auto changes = qp::CreateNew<qp::DataChanges>("DataChanges");
    changes->Init(source, target);
    return changes;
  }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::vector<std::int32_t> base_;
  std::int32_t inspection_ = 0;
  std::string design_;
};

TEST_F(DifferencesTest, ModifiedClassesInClassIdOrderWithTheirDatasetTypes) {
  EditSession d(db_->OpenVersionWorkspace(design_));
  d.Insert("Lines", {{"NAME", "line"}, {"SHAPE", Shape("LINESTRING (0 0, 1 1)")}});
  d.Update("Inspections", inspection_, {{"NOTE", "again"}});
  d.Delete("Poles", base_[0]);
  d.Save();

  auto classes = Init(design_)->ModifiedClasses();
  std::vector<std::pair<std::string, std::int32_t>> listed;
  for (auto info = classes->Next(); info; info = classes->Next())
    listed.emplace_back(info->ChildClassName(), info->DatasetType());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int32_t>>{
                        {"Poles", qp::kDatasetTypeFeatureClass},
                        {"Inspections", qp::kDatasetTypeTable},
                        {"Lines", qp::kDatasetTypeFeatureClass}}));
  classes->Reset();
  EXPECT_EQ(qp::Must(classes->Next())->ChildClassName(), "Poles");
}

// Writes that leave a row's content as it is at the common ancestor are no
// differences, and neither is a delete of a row the target no longer has.
TEST_F(DifferencesTest, OnlyContentThatDiffersFromTheAncestorCounts) {
  {
    EditSession target(db_->OpenVersionWorkspace("DEFAULT"));
    target.Delete("Poles", base_[4]);
    target.Save();
  }
  EditSession d(db_->OpenVersionWorkspace(design_));
  d.Update("Poles", base_[0], NamedPole("changed", 0));
  d.Save();
  EditSession again(db_->OpenVersionWorkspace(design_));
  again.Update("Poles", base_[0], NamedPole("base 0", 0));                   // written back
  again.Update("Poles", base_[1], NamedPole("base 1", 1));                   // stored as it was
  const std::int32_t gone = again.Insert("Poles", NamedPole("short-lived"));  // inserted, then deleted
  again.Delete("Poles", gone);
  again.Delete("Poles", base_[4]);  // the target deleted it too
  again.Update("Poles", base_[2], NamedPole("base 2", 7));                   // the shape alone moved

  EXPECT_EQ(DifferenceList(design_, "DEFAULT"),
            std::vector<std::string>{"Poles update " + std::to_string(base_[2])});
}

TEST_F(DifferencesTest, TakenAtInitFromTheSourcesEditSession) {
  EditSession d(db_->OpenVersionWorkspace(design_));
  const std::int32_t inserted = d.Insert("Poles", NamedPole("new"));
  d.Update("Poles", base_[1], NamedPole("updated", 1));
  d.Delete("Poles", base_[2]);
  auto changes = Init(design_);

  // Edits after Init change the rows handed out, never the lists.
  d.Insert("Poles", NamedPole("after init"));
  d.Update("Poles", base_[3], NamedPole("after init", 3));
  d.Update("Poles", base_[1], NamedPole("updated again", 1));

  auto inserts = Drain(*changes->Extract("Poles", qp::kDifferenceInsert));
  ASSERT_EQ(IdsOf(inserts), std::vector<std::int32_t>{inserted});
  auto updates = Drain(*changes->Extract("Poles", qp::kDifferenceUpdate));
  ASSERT_EQ(IdsOf(updates), std::vector<std::int32_t>{base_[1]});
  EXPECT_EQ(NameOf(*updates[0].second), "updated again");
  EXPECT_EQ(IdsOf(Drain(*changes->Extract("Poles", qp::kDifferenceDelete))), std::vector<std::int32_t>{base_[2]});
}

// The steps of a walk edit the rows they receive; a row an earlier step
// removed is not handed out, and deletes the walk makes are not offered.
TEST_F(DifferencesTest, CursorsHandOutLiveRowsAndPassOverRowsGoneSinceInit) {
  EditSession d(db_->OpenVersionWorkspace(design_));
  std::vector<std::int32_t> inserted;
  for (int i = 0; i < 4; ++i) inserted.push_back(d.Insert("Poles", NamedPole("new " + std::to_string(i))));
  for (int i = 0; i < 3; ++i) d.Update("Poles", base_[i], NamedPole("updated", i));
  auto changes = Init(design_);

  d.Delete("Poles", inserted[1]);
  d.Delete("Poles", base_[1]);
  auto cursor = changes->Extract("Poles", qp::kDifferenceInsert);
  std::int32_t oid = 0;
  qp::Ptr<qp::Row> row;
  cursor->Next(oid, row);
  ASSERT_EQ(oid, inserted[0]);
  // Removing a row the cursor has not reached yet.
  d.Delete("Poles", inserted[2]);
  d.InOperation("Poles", [&](qp::Table&) {
    row->SetValue(row->Fields()->FindField("NAME"), qp::Value(std::string("edited through the cursor")));
    row->Store();
  });
  cursor->Next(oid, row);
  EXPECT_EQ(oid, inserted[3]);
  cursor->Next(oid, row);
  EXPECT_EQ(oid, -1);
  EXPECT_FALSE(row);
  cursor->Next(oid, row);
  EXPECT_EQ(oid, -1);

  // The object IDs alone stay as Init took them.
  auto ids = qp::facet<geodb::DifferenceObjectIDs>(changes);
  EXPECT_EQ(ids->ObjectIDs("Poles", qp::kDifferenceInsert), inserted);
  EXPECT_EQ(ids->ObjectIDs("Poles", qp::kDifferenceUpdate), (std::vector<std::int32_t>{base_[0], base_[1], base_[2]}));
  EXPECT_TRUE(ids->ObjectIDs("Poles", qp::kDifferenceDelete).empty());
  EXPECT_TRUE(ids->ObjectIDs("Lines", qp::kDifferenceInsert).empty());

  EXPECT_EQ(ReadRow(d.workspace(), "Poles", inserted[0])->at("NAME"), "edited through the cursor");
  EXPECT_EQ(IdsOf(Drain(*changes->Extract("Poles", qp::kDifferenceUpdate))),
            (std::vector<std::int32_t>{base_[0], base_[2]}));
  EXPECT_TRUE(Drain(*changes->Extract("Poles", qp::kDifferenceDelete)).empty());
}

TEST_F(DifferencesTest, DeletesComeAsTheTargetHoldsThem) {
  {
    EditSession target(db_->OpenVersionWorkspace("DEFAULT"));
    target.Update("Poles", base_[3], NamedPole("renamed in the target", 3));
    target.Save();
  }
  EditSession d(db_->OpenVersionWorkspace(design_));
  d.Delete("Poles", base_[4]);
  d.Delete("Poles", base_[3]);
  auto deletes = Drain(*Init(design_)->Extract("Poles", qp::kDifferenceDelete));
  ASSERT_EQ(IdsOf(deletes), (std::vector<std::int32_t>{base_[3], base_[4]}));
  EXPECT_EQ(NameOf(*deletes[0].second), "renamed in the target");
  EXPECT_EQ(NameOf(*deletes[1].second), "base 4");
}

TEST_F(DifferencesTest, ClassWithoutDifferencesGivesAnEmptyCursor) {
  EditSession d(db_->OpenVersionWorkspace(design_));
  d.Update("Poles", base_[0], NamedPole("changed"));
  auto changes = Init(design_);
  for (std::int32_t kind : {qp::kDifferenceInsert, qp::kDifferenceUpdate, qp::kDifferenceDelete})
    EXPECT_TRUE(Drain(*changes->Extract("Lines", kind)).empty());
}

TEST_F(DifferencesTest, BadRequestsFailNamingWhatIsWrong) {
  struct Case {
    const char* label;
    std::function<void()> call;
    const char* named;
  };
  auto fresh = [] { return qp::CreateNew<qp::DataChanges>("DataChanges"); };
  const std::vector<Case> cases = {
      {"extract before init", [&] { fresh()->Extract("Poles", 0); }, "Init"},
      {"classes before init", [&] { fresh()->ModifiedClasses(); }, "Init"},
      {"unknown source", [&] { fresh()->Init("tester.nowhere", "DEFAULT"); }, "tester.nowhere"},
      {"unknown target", [&] { fresh()->Init(design_, "tester.nowhere"); }, "tester.nowhere"},
      {"unknown class", [&] { Init(design_)->Extract("Towers", 0); }, "Towers"},
      {"unknown kind", [&] { Init(design_)->Extract("Poles", 3); }, "3"},
      {"object IDs before init", [&] { ObjectIDs(fresh(), "Poles", 0); }, "Init"},
      {"object IDs of an unknown class", [&] { ObjectIDs(Init(design_), "Towers", 0); }, "Towers"},
      {"object IDs of an unknown kind", [&] { ObjectIDs(Init(design_), "Poles", -1); }, "-1"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.label << ": no failure";
    } catch (const qp::PlatformError& e) {
      EXPECT_NE(e.Description().find(c.named), std::string::npos) << c.label << ": " << e.Description();
    }
  }
}

// With the same file open twice, the creatable DataChanges takes the
// differences where the source is being edited, so its session counts.
TEST_F(DifferencesTest, FindsTheDatabaseWhereTheSourceIsEdited) {
  auto other = OpenTestDatabase(dir_.Database("diff.qdb"));
  EditSession d(other->OpenVersionWorkspace(design_));
  const std::int32_t inserted = d.Insert("Poles", NamedPole("unsaved"));
  EXPECT_EQ(DifferenceList(design_, "DEFAULT"), std::vector<std::string>{"Poles insert " + std::to_string(inserted)});
  // A DataChanges bound to a database reads that database's view.
  auto bound = db_->NewDataChanges();
  bound->Init(design_, "DEFAULT");
  auto classes = bound->ModifiedClasses();
  EXPECT_FALSE(classes->Next());
}

}  // namespace
}  // namespace engine_test
