// The selective carry over random design edits, selections, delete choices
// and edits the target takes meanwhile, in the real host on the real
// engine. The networks have poles with two levels of composed rows
// (equipment and its parts) and rows only referring to them, their classes
// defined in a random order; the design moves dependents between existing
// and new parents, removes parents that rows moved away from, and another
// editor may change a parent the design removes, so the run meets a
// conflict, after which the user posts what the run left. Whatever the
// rules of selection, after each run:
// - every target row is as it was, or holds exactly the design's content
//   (stamped "ASBUILT" or not) for an edit that was carried;
// - no unselected insert and no unchecked delete reaches the target;
// - every edit of the design that was not carried keeps its content and
//   stays a difference from the target;
// - the database checks clean and no temporary version is left.
// A failing case prints its seed; QM_CARRY_SEED=N replays that one case and
// QM_CARRY_CASES=N runs N cases instead of the suite's own few.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quillmark/platform/ui.h"
#include "tests/support/backend.h"
#include "tests/support/workbench.h"

namespace qm_test {
namespace {

namespace ui = platform::ui;
using platform::facet;

constexpr const char* kDesign = "tester.Design";
constexpr const char* kTarget = "DEFAULT";
constexpr const char* kConflictsInDesign =
    "Conflicts were detected during the reconcile of the design with the target!!!";
// The start of what the run says when the reconcile of its temporary
// version found conflicts: it stops before the post.
constexpr const char* kConflictsInCarry = "Conflicts were returned by the reconcile";

// Poles with annotation and equipment composed with them, parts composed
// with the equipment, and inspections that only refer to the poles; the
// classes defined in an order of the case's own. Relationship labels name
// the dependent class.
nlohmann::json CarrySchema(std::mt19937& random) {
  nlohmann::json schema = nlohmann::json::parse(R"({"classes": [
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "PoleNotes", "type": "feature", "geometry": "point", "feature_type": "annotation",
     "auto_create": false,
     "fields": [{"name": "TEXT", "type": "text"}, {"name": "FEATUREID", "type": "integer"},
                {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Equipment", "type": "table",
     "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"},
                {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Parts", "type": "table",
     "fields": [{"name": "EQUIPMENT_ID", "type": "integer"}, {"name": "NOTE", "type": "text"},
                {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Inspections", "type": "table",
     "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "NOTE", "type": "text"},
                {"name": "BUILDSTATUS", "type": "text"}]}],
   "relationships": [
    {"name": "PoleNoteLinks", "origin": "Poles", "destination": "PoleNotes",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "FEATUREID",
     "forward_label": "PoleNotes", "backward_label": "Pole", "composite": true},
    {"name": "PoleEquipment", "origin": "Poles", "destination": "Equipment",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
     "forward_label": "Equipment", "backward_label": "Pole", "composite": true},
    {"name": "EquipmentParts", "origin": "Equipment", "destination": "Parts",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "EQUIPMENT_ID",
     "forward_label": "Parts", "backward_label": "Equipment", "composite": true},
    {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
     "forward_label": "Inspections", "backward_label": "Pole", "composite": false}]})");
  auto& classes = schema["classes"];
  std::vector<nlohmann::json> order(classes.begin(), classes.end());
  std::shuffle(order.begin(), order.end(), random);
  classes = order;
  return schema;
}

// The class each dependent class refers to, and the field that holds the
// parent's object ID.
struct ParentLink {
  std::string parent_class, field;
};
const std::map<std::string, ParentLink> kParentLink = {{"PoleNotes", {"Poles", "FEATUREID"}},
                                                       {"Equipment", {"Poles", "POLE_ID"}},
                                                       {"Parts", {"Equipment", "EQUIPMENT_ID"}},
                                                       {"Inspections", {"Poles", "POLE_ID"}}};
const std::set<std::string> kComposed = {"PoleNotes", "Equipment", "Parts"};
// The field of a dependent that the design edits.
std::string NoteField(const std::string& class_name) {
  return class_name == "PoleNotes" ? "TEXT" : "NOTE";
}

using RowKey = std::pair<std::string, std::int32_t>;  // class, object ID
using RowValues = qm_test::SavedValues;               // field -> display text
using Rows = std::map<RowKey, RowValues>;

std::string Describe(const RowKey& key) { return key.first + " " + std::to_string(key.second); }

class CarryCase {
 public:
  explicit CarryCase(unsigned seed) : random_(seed), bench_(CarrySchema(random_)) {}

  void Run() {
    BuildTarget();
    bench_.CreateVersion(kTarget, "Design");
    bench_.EditVersion(kDesign, [this](const Ptr<platform::Object>& ws) { EditDesign(ws); });
    const std::set<RowKey> touched = DesignTouched();
    bench_.EditVersion(kTarget, [&](const Ptr<platform::Object>& ws) { EditTarget(ws, touched); });

    target_before_ = Saved(kTarget);
    design_before_ = Saved(kDesign);
    differences_before_ = DifferenceList(*Connection()->NewDataChanges(), kDesign, kTarget);

    host::Session& session = bench_.Open(kDesign);
    session.StartEditing();
    Select(session);
    AnswerDialogs();
    ASSERT_EQ(session.RunCommand("Quillmark.ReconcileSelected"), host::CommandClick::kClicked);
    const auto& messages = bench_.Toolkit().Messages();
    // A conflict of the carry keeps the target's rows; the user posts what
    // the run left, as it suggests.
    const bool carry_conflicts =
        !messages.empty() && messages.front().starts_with(kConflictsInCarry);
    if (carry_conflicts) {
      ASSERT_EQ(session.RunCommand("Quillmark.PostSelected"), host::CommandClick::kClicked);
    }
    bool design_conflicts = false;
    for (std::size_t i = carry_conflicts ? 1 : 0; i < messages.size(); ++i) {
      ASSERT_EQ(messages[i], kConflictsInDesign);
      design_conflicts = true;
    }
    // The post command leaves the design reconciled; conflicts it left
    // open are the user's, and dropping the reconcile keeps the design's
    // own edits.
    session.End(/*save=*/!design_conflicts);

    CheckInvariants();
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  static std::vector<std::int32_t> IDs(const Ptr<platform::Object>& ws, const std::string& name) {
    return facet<geodb::ClassContents>(facet<platform::FeatureWorkspace>(ws)->OpenTable(name))
        ->ObjectIDs();
  }
  template <class T>
  T OneOf(const std::vector<T>& list) {
    return list[Pick(static_cast<int>(list.size()))];
  }

  std::int32_t InsertEquipment(const Ptr<platform::Object>& ws, std::int32_t pole,
                               const std::string& status) {
    const std::int32_t equipment = InsertRow(
        ws, "Equipment", {{"POLE_ID", pole}, {"NOTE", "Equipment"}, {"BUILDSTATUS", status}});
    if (Chance(50))
      InsertRow(ws, "Parts",
                {{"EQUIPMENT_ID", equipment}, {"NOTE", "Parts"}, {"BUILDSTATUS", status}});
    return equipment;
  }

  std::int32_t InsertPole(const Ptr<platform::Object>& ws, const std::string& status) {
    const int n = ++poles_made_;
    const std::int32_t pole = InsertRow(
        ws, "Poles",
        {{"NAME", "P" + std::to_string(n)}, {"BUILDSTATUS", status}, {"SHAPE", Point(n, 0)}});
    if (Chance(70))
      InsertRow(ws, "PoleNotes",
                {{"TEXT", "note " + std::to_string(n)},
                 {"FEATUREID", pole},
                 {"BUILDSTATUS", status},
                 {"SHAPE", Point(n, 1)}});
    if (Chance(50)) InsertEquipment(ws, pole, status);
    if (Chance(50))
      InsertRow(ws, "Inspections",
                {{"POLE_ID", pole}, {"NOTE", "Inspections"}, {"BUILDSTATUS", status}});
    return pole;
  }

  void BuildTarget() {
    bench_.EditVersion(kTarget, [this](const Ptr<platform::Object>& ws) {
      for (int i = 0; i < 4; ++i) InsertPole(ws, "ASBUILT");
    });
  }

  // Two to six random edits of the design version.
  void EditDesign(const Ptr<platform::Object>& ws) {
    const int edits = 2 + Pick(5);
    for (int i = 0; i < edits; ++i) {
      const auto poles = IDs(ws, "Poles");
      const std::string dependent_class =
          OneOf(std::vector<std::string>{"PoleNotes", "Equipment", "Parts", "Inspections"});
      const auto dependents = IDs(ws, dependent_class);
      switch (Pick(8)) {
        case 0:
          InsertPole(ws, "DESIGN");
          break;
        case 1:
          if (!poles.empty())
            UpdateRow(ws, "Poles", OneOf(poles), {{"NAME", "renamed " + std::to_string(i)}});
          break;
        case 2:
        case 3: {
          // The last pole stays, so a run always has a feature to select.
          if (poles.size() < 2) break;
          const std::int32_t pole = OneOf(poles);
          if (Chance(50))
            UpdateRow(ws, "Poles", pole, {{"BUILDSTATUS", "DELETED"}});
          else
            DeleteRow(ws, "Poles", pole);
          removed_.insert(pole);
          break;
        }
        case 4: {
          // A dependent moved to another parent, an existing or a new one.
          if (dependents.empty() || poles.empty()) break;
          const std::string& parent_class = kParentLink.at(dependent_class).parent_class;
          std::int32_t to = 0;
          if (parent_class == "Poles") {
            to = Chance(50) ? InsertPole(ws, "DESIGN") : OneOf(poles);
          } else {
            const auto parents = IDs(ws, parent_class);
            to = Chance(50) || parents.empty() ? InsertEquipment(ws, OneOf(poles), "DESIGN")
                                               : OneOf(parents);
          }
          UpdateRow(
              ws, dependent_class, OneOf(dependents),
              {{kParentLink.at(dependent_class).field, to}, {NoteField(dependent_class), "moved"}});
          break;
        }
        case 5:
          if (!dependents.empty())
            UpdateRow(ws, dependent_class, OneOf(dependents),
                      {{NoteField(dependent_class), "edited " + std::to_string(i)}});
          break;
        case 6:
          if (!dependents.empty() && dependent_class != "PoleNotes")
            DeleteRow(ws, dependent_class, OneOf(dependents));
          break;
        default:
          if (!poles.empty())
            InsertRow(ws, "Inspections",
                      {{"POLE_ID", OneOf(poles)}, {"NOTE", "added"}, {"BUILDSTATUS", "DESIGN"}});
      }
    }
  }

  // The object ID of the parent the row refers to, as the rows hold it.
  static std::int32_t ParentOf(const Rows& rows, const RowKey& key) {
    return std::atoi(rows.at(key).at(kParentLink.at(key.first).field).c_str());
  }

  // The rows composed, one or two levels down, with the rows of parents.
  static std::set<RowKey> ComposedWith(const Rows& rows, std::set<RowKey> parents) {
    for (int level = 0; level < 2; ++level)
      for (const auto& [key, values] : rows)
        if (kComposed.contains(key.first) &&
            parents.contains({kParentLink.at(key.first).parent_class, ParentOf(rows, key)}))
          parents.insert(key);
    return parents;
  }

  // The rows the design's edits concern: its differences, and every row
  // composed with a pole among them (a carried delete or mark takes those).
  std::set<RowKey> DesignTouched() {
    std::set<RowKey> touched;
    for (const auto& difference :
         DifferenceList(*Connection()->NewDataChanges(), kDesign, kTarget)) {
      std::istringstream words(difference);
      std::string class_name, kind;
      std::int32_t oid = 0;
      words >> class_name >> kind >> oid;
      touched.insert({class_name, oid});
    }
    std::set<RowKey> poles;
    for (const RowKey& key : touched)
      if (key.first == "Poles") poles.insert(key);
    for (const RowKey& key : ComposedWith(Saved(kTarget), poles)) touched.insert(key);
    return touched;
  }

  // Another editor changes rows of the target that the design leaves
  // alone, and renames some of the poles the design removes: the carry of
  // such a removal meets a conflict.
  void EditTarget(const Ptr<platform::Object>& ws, const std::set<RowKey>& touched) {
    for (const char* class_name : {"Poles", "Equipment", "Parts", "Inspections"}) {
      for (std::int32_t oid : IDs(ws, class_name)) {
        const bool removed = class_name == std::string("Poles") && removed_.contains(oid);
        if (removed ? !Chance(30) : touched.contains({class_name, oid}) || !Chance(20)) continue;
        UpdateRow(ws, class_name, oid,
                  {{class_name == std::string("Poles") ? "NAME" : "NOTE", "by another editor"}});
      }
    }
  }

  void Select(host::Session& session) {
    const auto design = bench_.Database()->OpenVersionWorkspace(kDesign);
    for (const char* class_name : {"Poles", "PoleNotes"})
      for (std::int32_t oid : IDs(design, class_name))
        if (Chance(50)) {
          session.Select(class_name, oid);
          selected_.insert({class_name, oid});
        }
    if (selected_.empty()) {
      const std::int32_t oid = IDs(design, "Poles").front();
      session.Select("Poles", oid);
      selected_.insert({"Poles", oid});
    }
  }

  // Collects the rows of the checked row nodes below node, whose class the
  // node names (a class node by its alias, a relationship node by its
  // label).
  void CollectChecked(const ui::NodePtr& group) {
    for (auto row = group->Child(); row; row = row->Next()) {
      if (row->Image() == 1) checked_.insert({group->Text(), std::stoi(row->Text())});
      for (auto relationship = row->Child(); relationship; relationship = relationship->Next())
        CollectChecked(relationship);
    }
  }

  void AnswerDialogs() {
    bench_.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
      auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
      for (int i = 0; i < list->ListCount(); ++i)
        if (list->List(i) == kTarget) list->SetListIndex(i);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    bench_.Toolkit().AddAnswer("frmDeleted", [this](ui::Form& form) {
      auto& tree = *dynamic_cast<ui::TreeView*>(form.FindControl("tvwDeleted"));
      for (const auto& class_node : tree.Roots())
        for (auto row = class_node->Child(); row; row = row->Next())
          if (Chance(50)) tree.NodeClick(row);
      for (const auto& class_node : tree.Roots()) CollectChecked(class_node);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
  }

  std::shared_ptr<geodb::Database> Connection() {
    return geodb::Database::Open(bench_.Folder().Database("test.db"), {.user = kUser});
  }

  Rows Saved(const std::string& version) { return qm_test::SavedRowsOf(*Connection(), version); }

  // The selected poles marked "DELETED" in the design, with the rows
  // composed with them: the run deletes these itself.
  std::set<RowKey> MarkedForDeletion() const {
    std::set<RowKey> marked;
    for (const auto& [key, values] : design_before_)
      if (key.first == "Poles" && selected_.contains(key) && values.at("BUILDSTATUS") == "DELETED")
        marked.insert(key);
    return ComposedWith(design_before_, marked);
  }

  // A table row counts through the selected pole it refers to; parts,
  // below a table, never count.
  bool CountsAsSelected(const RowKey& key) const {
    if (key.first == "Poles" || key.first == "PoleNotes") return selected_.contains(key);
    const ParentLink& link = kParentLink.at(key.first);
    return link.parent_class == "Poles" &&
           selected_.contains({"Poles", ParentOf(design_before_, key)});
  }

  void CheckInvariants() {
    const Rows target = Saved(kTarget);
    const Rows design = Saved(kDesign);
    const std::set<RowKey> marked = MarkedForDeletion();
    auto find = [](const Rows& rows, const RowKey& key) -> const RowValues* {
      auto it = rows.find(key);
      return it == rows.end() ? nullptr : &it->second;
    };
    std::set<RowKey> keys;
    for (const Rows* rows : std::vector<const Rows*>{&target_before_, &target})
      for (const auto& [key, values] : *rows) keys.insert(key);

    std::set<RowKey> carried;
    for (const RowKey& key : keys) {
      const RowValues* before = find(target_before_, key);
      const RowValues* after = find(target, key);
      const RowValues* designed = find(design_before_, key);
      if (before && after && *before == *after) continue;
      carried.insert(key);
      if (after) {
        RowValues stamped = designed ? *designed : RowValues{};
        stamped["BUILDSTATUS"] = "ASBUILT";
        EXPECT_TRUE(designed && (*after == *designed || *after == stamped))
            << Describe(key) << " took content the design never had";
        if (designed && *after != *designed) {
          EXPECT_TRUE(CountsAsSelected(key)) << Describe(key) << " stamped though not selected";
        }
        if (!before) {
          EXPECT_TRUE(CountsAsSelected(key)) << "unselected insert " << Describe(key);
        }
      } else {
        EXPECT_TRUE(!designed || marked.contains(key))
            << Describe(key) << " deleted from the target";
        EXPECT_TRUE(checked_.contains(key) || marked.contains(key))
            << "unchecked delete " << Describe(key);
      }
    }

    const std::vector<std::string> differences =
        DifferenceList(*Connection()->NewDataChanges(), kDesign, kTarget);
    for (const auto& difference : differences_before_) {
      std::istringstream words(difference);
      std::string class_name, kind;
      std::int32_t oid = 0;
      words >> class_name >> kind >> oid;
      const RowKey key{class_name, oid};
      if (carried.contains(key)) continue;
      const RowValues* before = find(design_before_, key);
      const RowValues* after = find(design, key);
      // A selected new row marked "DELETED" is carried as its removal: the
      // target never holds it, and the design drops it (or keeps it pending
      // when it kept the post's reconcile unsaved).
      if (marked.contains(key) && !find(target_before_, key)) {
        EXPECT_TRUE(!after || *after == *before) << Describe(key) << " changed in the design";
        continue;
      }
      EXPECT_TRUE(before ? after && *after == *before : !after)
          << "the design lost its pending edit of " << Describe(key);
      EXPECT_THAT(differences, ::testing::Contains(difference)) << "no longer pending";
    }

    EXPECT_THAT(Connection()->Check(), ::testing::IsEmpty());
    for (const auto& version : Connection()->Versions())
      EXPECT_EQ(version.name.find("_Temp"), std::string::npos) << version.name << " left";
  }

  std::mt19937 random_;
  Workbench bench_;
  int poles_made_ = 0;
  // Poles the design deleted or marked.
  std::set<std::int32_t> removed_;
  std::set<RowKey> selected_, checked_;
  Rows target_before_, design_before_;
  std::vector<std::string> differences_before_;
};

TEST(SelectiveCarryProperty, RandomRunsKeepEveryEditEitherCarriedOrPending) {
  std::vector<unsigned> seeds;
  if (const char* replay = std::getenv("QM_CARRY_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::strtoul(replay, nullptr, 10)));
  } else {
    // Each case builds a database of its own; on the PostgreSQL cluster that
    // takes several times as long as a file, so the run there is shorter.
    const char* count = std::getenv("QM_CARRY_CASES");
    const unsigned cases = count          ? static_cast<unsigned>(std::strtoul(count, nullptr, 10))
                           : OnPostgres() ? 60
                                          : 300;
    for (unsigned seed = 1; seed <= cases; ++seed) seeds.push_back(seed);
  }
  for (unsigned seed : seeds) {
    SCOPED_TRACE("replay with QM_CARRY_SEED=" + std::to_string(seed));
    CarryCase(seed).Run();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace qm_test
