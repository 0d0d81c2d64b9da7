// Work run as one transaction is saved whole or not at all, and a Database
// goes on after a rolled-back one as if it had never run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

nlohmann::json TowersSchema(const char* field, const char* type) {
  return {{"classes",
           {{{"name", "Towers"}, {"type", "feature"}, {"geometry", "point"}, {"feature_type", "simple"},
             {"fields", {{{"name", field}, {"type", type}}}}}}}};
}

class OneTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = CreateTestDatabase(dir_.Database("one.qdb"));
    EditSession load(db_->OpenVersionWorkspace("DEFAULT"));
    pole_ = load.Insert("Poles", {{"NAME", "first"}});
    load.Save();
  }

  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  std::int32_t pole_ = 0;
};

TEST_F(OneTransactionTest, AFailureKeepsNeitherTheNewClassNorTheSavedRowsNorAChildVersion) {
  const auto classes = db_->ClassNames();
  EXPECT_THROW(db_->InOneTransaction([&] {
    db_->ApplySchema(TowersSchema("NAME", "text"));
    auto workspace = db_->OpenVersionWorkspace("DEFAULT");
    EditSession session(workspace);
    const std::int32_t tower = session.Insert("Towers", {{"NAME", "old"}, {"SHAPE", Point(1, 2)}});
    session.Update("Poles", pole_, {{"NAME", "changed"}});
    session.Save();
    ASSERT_TRUE(ReadRow(workspace, "Towers", tower));  // read, so the engine has it cached
    // A session the work leaves open, on a version the work created.
    CreateChildVersion(*db_, "DEFAULT", "child");
    qp::facet<qp::WorkspaceEdit>(db_->OpenVersionWorkspace(VersionName("child")))->StartEditing(true);
    throw std::runtime_error("the work fails");
  }), std::runtime_error);

  EXPECT_EQ(db_->ClassNames(), classes);
  EXPECT_EQ(OpenTestDatabase(dir_.Database("one.qdb"))->ClassNames(), classes);
  EXPECT_THROW(qp::facet<qp::FeatureWorkspace>(db_->OpenVersionWorkspace("DEFAULT"))->OpenTable("Towers"),
               qp::PlatformError);
  EXPECT_EQ(ReadRow(db_->OpenVersionWorkspace("DEFAULT"), "Poles", pole_)->at("NAME"), "first");
  ASSERT_EQ(db_->Versions().size(), 1u);
  EXPECT_TRUE(db_->Check().empty());
  db_->InOneTransaction([] {});  // no session was left open

  // The same class made again, differently, under the class ID the failed
  // one had: neither its old definition nor its old rows come back.
  db_->ApplySchema(TowersSchema("HEIGHT", "integer"));
  auto workspace = db_->OpenVersionWorkspace("DEFAULT");
  EditSession session(workspace);
  const std::int32_t tower = session.Insert("Towers", {{"HEIGHT", qp::Value(std::int64_t{30})}});
  session.Save();
  const auto row = ReadRow(workspace, "Towers", tower);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->count("NAME"), 0u);
  EXPECT_EQ(row->at("HEIGHT"), "30");
  EXPECT_EQ(ReadRow(OpenTestDatabase(dir_.Database("one.qdb"))->OpenVersionWorkspace("DEFAULT"), "Towers", tower), row);
  EXPECT_TRUE(db_->Check().empty());
}

TEST_F(OneTransactionTest, WorkThatReturnsIsSavedWhole) {
  db_->InOneTransaction([&] {
    db_->ApplySchema(TowersSchema("NAME", "text"));
    EditSession session(db_->OpenVersionWorkspace("DEFAULT"));
    session.Insert("Towers", {{"NAME", "kept"}});
    session.Save();
  });
  auto reopened = OpenTestDatabase(dir_.Database("one.qdb"));
  auto towers = qp::facet<qp::FeatureWorkspace>(reopened->OpenVersionWorkspace("DEFAULT"))->OpenTable("Towers");
  EXPECT_THAT(qp::facet<geodb::ClassContents>(towers)->ObjectIDs(), ElementsAre(1));
  EXPECT_TRUE(reopened->Check().empty());
}

TEST_F(OneTransactionTest, IsRefusedWhileAnEditSessionIsOpen) {
  EditSession session(db_->OpenVersionWorkspace("DEFAULT"));
  bool ran = false;
  try {
    db_->InOneTransaction([&] { ran = true; });
    FAIL() << "the transaction ran";
  } catch (const qp::PlatformError& e) {
    EXPECT_THAT(e.Description(), HasSubstr("edit sessions"));
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace engine_test
