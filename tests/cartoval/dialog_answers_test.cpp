// The answers cartoval gives the add-in's dialogs, acted out on the real
// dialogs: the picker ends with the listed deletes checked, each with the
// dependent rows below it, and no other; a delete it does not offer fails
// before anything is clicked; the chooser takes only an offered version.
#include <gtest/gtest.h>

#include <memory>

#include "apps/cartoval/dialog_answers.h"
#include "quillmark/dialogs/frm_deleted.h"
#include "quillmark/dialogs/frm_version_to_post_to.h"
#include "quillmark/platform/object.h"

namespace cartoval {
namespace {

constexpr std::int32_t kPoles = 10, kLines = 11, kInspections = 12;

// The tree as the reconcile-selected run builds it: class nodes tagged with
// their class IDs, row nodes below them, and a dependent Inspections row
// below pole 2 under the relationship's label (made last, as the run does).
std::unique_ptr<quillmark::frmDeleted> MakePicker() {
  auto picker = std::make_unique<quillmark::frmDeleted>();
  picker->Load();
  auto& tree = picker->tvwDeleted;
  auto poles = tree.Add(nullptr, "a1", "Poles", 2);
  poles->SetTag(kPoles);
  tree.Add(poles, "a2", "2", 2);
  tree.Add(poles, "a3", "7", 2);
  auto lines = tree.Add(nullptr, "a4", "Lines", 2);
  lines->SetTag(kLines);
  tree.Add(lines, "a5", "1", 2);
  auto inspections = tree.Add(nullptr, "a6", "Inspections", 2);
  inspections->SetTag(kInspections);
  tree.Add(inspections, "a7", "6", 2);
  auto relationship = tree.Add(tree.Item("a2"), "a8", "Inspections", 2);
  tree.Add(relationship, "a9", "5", 2);
  return picker;
}

// The keys of the checked row nodes.
std::string Checked(const quillmark::frmDeleted& picker) {
  std::string keys;
  for (const std::string key : {"a2", "a3", "a5", "a7", "a9"})
    if (picker.tvwDeleted.Item(key)->Image() == quillmark::kImageChecked) keys += key + " ";
  return keys;
}

DeleteChoice Listed(std::vector<DeleteChoice::ClassRows> rows) {
  return {DeleteChoice::Kind::kListed, std::move(rows)};
}
DeleteChoice::ClassRows Poles(std::set<std::int32_t> oids) { return {"Poles", kPoles, {}, std::move(oids)}; }
DeleteChoice::ClassRows Lines(std::set<std::int32_t> oids) { return {"Lines", kLines, {}, std::move(oids)}; }
// Its rows hang below poles under the label "Inspections" (the tree shows
// the second piece of a dotted label).
DeleteChoice::ClassRows Inspections(std::set<std::int32_t> oids) {
  return {"Inspections", kInspections, {"GIS.Inspections.x"}, std::move(oids)};
}

TEST(PickDeletes, ChecksTheChosenDeletesWithTheirDependents) {
  const std::vector<std::pair<DeleteChoice, std::string>> cases{
      {{DeleteChoice::Kind::kNone, {}}, ""},
      {{DeleteChoice::Kind::kAll, {}}, "a2 a3 a5 a7 a9 "},
      // Pole 2 is posted with the Inspections row below it.
      {Listed({Poles({2})}), "a2 a9 "},
      // Listing the dependent as well does not click it back.
      {Listed({Poles({2}), Inspections({5})}), "a2 a9 "},
      {Listed({Inspections({5})}), "a9 "},
      {Listed({Poles({2, 7}), Inspections({5, 6})}), "a2 a3 a7 a9 "},
      {Listed({Lines({1}), Inspections({6})}), "a5 a7 "},
  };
  for (const auto& [choice, checked] : cases) {
    auto picker = MakePicker();
    PickDeletes(*picker, choice);
    EXPECT_EQ(Checked(*picker), checked);
  }
}

TEST(PickDeletes, ADeleteThatIsNotOfferedFailsBeforeAnyClick) {
  const std::vector<std::pair<DeleteChoice, std::string>> cases{
      {Listed({Poles({2}), Poles({9})}), "Poles:9"},
      {Listed({Poles({2}), Lines({2})}), "Lines:2"},
      // Pole 5 is not listed: the row 5 below pole 2 is an Inspections row.
      {Listed({Poles({5})}), "Poles:5"},
      {Listed({{"Labels", 13, {"Labels"}, {5}}}), "Labels:5"},
  };
  for (const auto& [choice, named] : cases) {
    auto picker = MakePicker();
    try {
      PickDeletes(*picker, choice);
      ADD_FAILURE() << named << " was taken";
    } catch (const quillmark::platform::PlatformError& e) {
      EXPECT_NE(e.Description().find(named), std::string::npos) << e.Description();
    }
    EXPECT_EQ(Checked(*picker), "");
  }
}

TEST(ChooseTarget, TakesAnOfferedVersionAndNamesTheOffersOtherwise) {
  quillmark::frmVersionToPostTo chooser;
  chooser.Load();
  for (const std::string name : {"DEFAULT", "alice.design"}) chooser.lstVersion.AddItem(name);
  try {
    ChooseTarget(chooser, "alice.Design");
    ADD_FAILURE() << "a version differing in case was taken";
  } catch (const quillmark::platform::PlatformError& e) {
    EXPECT_NE(e.Description().find("offered: alice.design, DEFAULT"), std::string::npos) << e.Description();
  }
  ChooseTarget(chooser, "alice.design");
  EXPECT_EQ(chooser.lstVersion.Text(), "alice.design");
  EXPECT_FALSE(chooser.m_bCancel);
  CancelChooser(chooser);
  EXPECT_TRUE(chooser.m_bCancel);
}

}  // namespace
}  // namespace cartoval
