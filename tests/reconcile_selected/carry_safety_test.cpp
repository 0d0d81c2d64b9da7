// Runs of "Reconcile selected features" where rows move between composite
// parents, parents are removed, classes come in either order and a carried
// delete meets a conflict: every design edit ends carried or still pending,
// and no cascade reaches the target without the delete that caused it.
//
// The schema is the smallest that shows it: Poles (NAME, BUILDSTATUS) and
// Equipment (POLE_ID, NOTE, BUILDSTATUS) composed with them by
// Poles.OBJECTID = Equipment.POLE_ID. DEFAULT holds poles 1 to 4 and
// Equipment 1 under pole 3; tester.Design is its child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillmark/platform/ui.h"
#include "tests/reconcile_selected/reconcile_fixture.h"
#include "tests/support/workbench.h"

namespace qm_test {
namespace carry_safety {

namespace ui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Oids_ = std::vector<std::int32_t>;

constexpr const char* kDesign = "tester.Design";
constexpr const char* kTemp = "tester.Design_Temp";

// The two classes, Poles defined first or Equipment first.
nlohmann::json PolesAndEquipment(bool equipment_first) {
  nlohmann::json poles = nlohmann::json::parse(R"(
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]})");
  nlohmann::json equipment = nlohmann::json::parse(R"(
    {"name": "Equipment", "type": "table",
     "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"},
                {"name": "BUILDSTATUS", "type": "text"}]})");
  nlohmann::json schema = nlohmann::json::parse(R"({"relationships": [
    {"name": "PoleEquipment", "origin": "Poles", "destination": "Equipment",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
     "forward_label": "Equipment", "backward_label": "Pole", "composite": true}]})");
  schema["classes"] =
      equipment_first ? nlohmann::json{equipment, poles} : nlohmann::json{poles, equipment};
  return schema;
}

class CarrySafetyTest : public ::testing::TestWithParam<bool> {
 protected:
  Workbench bench_{PolesAndEquipment(GetParam())};

  void SetUp() override {
    bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
      for (int i = 1; i <= 4; ++i)
        InsertRow(ws, "Poles",
                  {{"NAME", "P" + std::to_string(i)},
                   {"BUILDSTATUS", "ASBUILT"},
                   {"SHAPE", Point(i, 0)}});
      InsertRow(ws, "Equipment", {{"POLE_ID", 3}, {"NOTE", "E1"}, {"BUILDSTATUS", "ASBUILT"}});
    });
    bench_.CreateVersion("DEFAULT", "Design");
  }

  // Runs the command on the design with the poles selected, DEFAULT chosen
  // and the picker (if shown) confirmed as it opens. A run that showed no
  // message ends its session saved, as the user would: the post command
  // leaves the design reconciled with the target.
  void Run(const std::vector<std::int32_t>& poles) {
    host::Session& session = bench_.Open(kDesign);
    session.StartEditing();
    for (std::int32_t oid : poles) session.Select("Poles", oid);
    bench_.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
      auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
      for (int i = 0; i < list->ListCount(); ++i)
        if (list->List(i) == "DEFAULT") list->SetListIndex(i);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    bench_.Toolkit().AddAnswer("frmDeleted", [](ui::Form& form) {
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    ASSERT_EQ(session.RunCommand("Quillmark.ReconcileSelected"), host::CommandClick::kClicked);
    if (Messages().empty()) session.End(/*save=*/true);
  }

  std::shared_ptr<geodb::Database> Connection() {
    return geodb::Database::Open(bench_.Folder().Database("test.db"), {.user = kUser});
  }
  std::vector<std::string> Differences(const std::string& source, const std::string& target) {
    return DifferenceList(*Connection()->NewDataChanges(), source, target);
  }
  Ptr<platform::Table> TableOf(const std::string& version, const std::string& class_name) {
    auto ws = bench_.Database()->OpenVersionWorkspace(version);
    if (!platform::facet<platform::WorkspaceEdit>(ws)->IsBeingEdited())
      platform::facet<platform::Version>(ws)->RefreshVersion();
    return platform::facet<platform::FeatureWorkspace>(ws)->OpenTable(class_name);
  }
  Oids_ Oids(const std::string& version, const std::string& class_name) {
    return platform::facet<geodb::ClassContents>(TableOf(version, class_name))->ObjectIDs();
  }
  std::string Text(const std::string& version, const std::string& class_name, std::int32_t oid,
                   const std::string& field) {
    return FieldText(TableOf(version, class_name), oid, field);
  }
  const std::vector<std::string>& Messages() { return bench_.Toolkit().Messages(); }

  // The design moves Equipment 1 from pole 3 to a new pole or to pole 4 and
  // marks pole 3 "DELETED"; only pole 3 is selected.
  void MovePendingAwayFromRemovedPole(bool to_new_pole) {
    std::int32_t to = 4;
    bench_.EditVersion(kDesign, [&](const Ptr<platform::Object>& ws) {
      if (to_new_pole)
        to = InsertRow(ws, "Poles",
                       {{"NAME", "P5"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(5, 0)}});
      UpdateRow(ws, "Equipment", 1, {{"POLE_ID", to}});
      UpdateRow(ws, "Poles", 3, {{"BUILDSTATUS", "DELETED"}});
    });
    Run({3});
    EXPECT_THAT(Messages(), ElementsAre());
    EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 4}));
    EXPECT_EQ(Oids("DEFAULT", "Equipment"), (Oids_{1}));
    EXPECT_EQ(Text("DEFAULT", "Equipment", 1, "POLE_ID"), "3");
    EXPECT_EQ(Text("DEFAULT", "Equipment", 1, "BUILDSTATUS"), "ASBUILT");
    EXPECT_EQ(Text(kDesign, "Equipment", 1, "POLE_ID"), std::to_string(to));
    std::vector<std::string> pending{"Equipment update 1"};
    if (to_new_pole) pending.push_back("Poles insert " + std::to_string(to));
    EXPECT_THAT(Differences(kDesign, "DEFAULT"), ::testing::UnorderedElementsAreArray(pending));
  }

  // The design marks pole 3 "DELETED" (or moves Equipment 1 to pole 4 and
  // marks that), another editor renames the marked pole in DEFAULT, and
  // only the marked pole is selected; after the run's conflict the user
  // posts what it left.
  void ConflictingRemoval(bool moved_under) {
    const std::int32_t pole = moved_under ? 4 : 3;
    bench_.EditVersion(kDesign, [&](const Ptr<platform::Object>& ws) {
      if (moved_under) UpdateRow(ws, "Equipment", 1, {{"POLE_ID", pole}});
      UpdateRow(ws, "Poles", pole, {{"BUILDSTATUS", "DELETED"}});
    });
    bench_.EditVersion("DEFAULT", [&](const Ptr<platform::Object>& ws) {
      UpdateRow(ws, "Poles", pole, {{"NAME", "renamed by another editor"}});
    });
    Run({pole});
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_THAT(Messages()[0], HasSubstr("Conflicts were returned by the reconcile"));
    host::Session& session = bench_.Session();
    ASSERT_EQ(session.RunCommand("Quillmark.PostSelected"), host::CommandClick::kClicked);
    EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 3, 4}));
    EXPECT_EQ(Text("DEFAULT", "Poles", pole, "NAME"), "renamed by another editor");
    EXPECT_EQ(Oids("DEFAULT", "Equipment"), (Oids_{1}));
    EXPECT_EQ(Text("DEFAULT", "Equipment", 1, "POLE_ID"), "3");
    EXPECT_EQ(Text("DEFAULT", "Equipment", 1, "BUILDSTATUS"), "ASBUILT");
  }
};

INSTANTIATE_TEST_SUITE_P(ClassOrder, CarrySafetyTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "EquipmentFirst" : "PolesFirst";
                         });

// A move away from a removed parent, to a new parent or an existing one,
// that is not selected stays pending: the target keeps the row under the
// key it holds (its parent gone), and the design keeps its move.
TEST_P(CarrySafetyTest, APendingMoveToANewParentKeepsTheRowItLeft) {
  MovePendingAwayFromRemovedPole(/*to_new_pole=*/true);
}
TEST_P(CarrySafetyTest, APendingMoveToAnExistingParentKeepsTheRowItLeft) {
  MovePendingAwayFromRemovedPole(/*to_new_pole=*/false);
}

// A removed parent takes along what the design composes with it, even rows
// the design moved under it.
TEST_P(CarrySafetyTest, ARemovedParentTakesTheRowsTheDesignMovedUnderIt) {
  bench_.EditVersion(kDesign, [](const Ptr<platform::Object>& ws) {
    UpdateRow(ws, "Equipment", 1, {{"POLE_ID", 4}});
    UpdateRow(ws, "Poles", 4, {{"BUILDSTATUS", "DELETED"}});
  });
  Run({4});
  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 3}));
  EXPECT_EQ(Oids("DEFAULT", "Equipment"), Oids_{});
  EXPECT_THAT(Differences(kDesign, "DEFAULT"), ElementsAre());
}

// A removal that loses its conflict to another editor's change takes its
// cascade back: the post the run suggests keeps both parent and dependent,
// whether the target composes the dependent with that parent or only the
// design does (it moved it there).
TEST_P(CarrySafetyTest, ARemovalThatLosesItsConflictTakesItsCascadeBack) {
  ConflictingRemoval(/*moved_under=*/false);
}
TEST_P(CarrySafetyTest, ARemovalThatLosesItsConflictTakesBackWhatTheDesignMovedUnderIt) {
  ConflictingRemoval(/*moved_under=*/true);
}

// A selected new feature marked "DELETED" is carried as its removal: the
// target never holds it, nothing is stamped, and the design drops it with
// what is composed with it.
TEST_P(CarrySafetyTest, ASelectedNewFeatureMarkedDeletedIsCarriedAsItsRemoval) {
  std::int32_t pole = 0;
  bench_.EditVersion(kDesign, [&](const Ptr<platform::Object>& ws) {
    pole = InsertRow(ws, "Poles",
                     {{"NAME", "P5"}, {"BUILDSTATUS", "DELETED"}, {"SHAPE", Point(5, 0)}});
    InsertRow(ws, "Equipment", {{"POLE_ID", pole}, {"NOTE", "E2"}, {"BUILDSTATUS", "DESIGN"}});
    UpdateRow(ws, "Poles", 1, {{"NAME", "P1 renamed"}});
  });
  Run({pole});
  EXPECT_THAT(Messages(), ElementsAre());
  EXPECT_EQ(Oids("DEFAULT", "Poles"), (Oids_{1, 2, 3, 4}));
  EXPECT_EQ(Oids("DEFAULT", "Equipment"), (Oids_{1}));
  EXPECT_EQ(Oids(kDesign, "Poles"), (Oids_{1, 2, 3, 4}));
  EXPECT_EQ(Oids(kDesign, "Equipment"), (Oids_{1}));
  EXPECT_THAT(Differences(kDesign, "DEFAULT"), ElementsAre("Poles update 1"));
}

// The run checks its own outcome before the post: a carry that would lose
// an edit (here a row deleted in the temporary version after the walk, as
// a faulty step would) stops with a failure naming the row, and nothing
// reaches the target.
TEST_P(CarrySafetyTest, AnOutcomeThatWouldLoseAnEditStopsTheRunBeforeThePost) {
  bench_.EditVersion(kDesign, [](const Ptr<platform::Object>& ws) {
    UpdateRow(ws, "Poles", 1, {{"NAME", "P1 renamed"}});
    UpdateRow(ws, "Equipment", 1, {{"NOTE", "E1 edited"}});
  });
  host::Session& session = bench_.Open(kDesign);
  session.StartEditing();
  session.Select("Poles", 1);
  auto probe = std::make_shared<ReconcileProbe>();
  probe->ICommand_OnCreate(session.App());
  probe->NewRecords();
  probe->SetTargetVersion(
      platform::facet<platform::VersionedWorkspace>(session.Workspace())->FindVersion("DEFAULT"));
  probe->MakeCollection();
  probe->CreateChildVersion();
  probe->EditChildVersion();
  ASSERT_THAT(Messages(), ElementsAre());
  auto temp = session.HostEditor()->EditWorkspace();
  session.HostEditor()->StartOperation();
  DeleteRow(temp, "Equipment", 1);
  session.HostEditor()->StopOperation("A faulty step");

  probe->ReconcileVersion();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0], HasSubstr("Nothing was posted: "));
  EXPECT_THAT(Messages()[0], HasSubstr("Equipment 1: the post would delete it from the target"));
  EXPECT_EQ(
      platform::facet<platform::Version>(session.HostEditor()->EditWorkspace())->VersionName(),
      kTemp);
  EXPECT_EQ(Text("DEFAULT", "Poles", 1, "NAME"), "P1");
  EXPECT_EQ(Oids("DEFAULT", "Equipment"), (Oids_{1}));
}

}  // namespace carry_safety
}  // namespace qm_test
