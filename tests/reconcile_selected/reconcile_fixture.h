// One database for the reconcile-selected suites: an electric network with
// poles and lines, two annotation classes, a chain of tables hanging off the
// poles (inspections, their findings, their actions, and findings that
// follow up an action, which closes a cycle), composite equipment,
// and inspections with BUILDSTATUS at position 0. Line labels hang off two
// feature classes. The design version
// "tester.Design" is a child of DEFAULT.
//
// Runs go through a ReconcileProbe: the command itself, created in the test
// process on the session's host, so a test can read the run's records and
// call single routines. The post command it hands over to is the one the
// host loaded from libquillmark.so.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillmark/platform/codes.h"
#include "quillmark/platform/ui.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"
#include "tests/support/workbench.h"

namespace qm_test {

namespace ui = platform::ui;
using quillmark::ReconcileSelected;

inline nlohmann::json ReconcileSchema() {
  auto text = [](const char* name) { return nlohmann::json{{"name", name}, {"type", "text"}}; };
  auto integer = [](const char* name) {
    return nlohmann::json{{"name", name}, {"type", "integer"}};
  };
  auto feature = [&](const char* name, const char* geometry, const char* type) {
    return nlohmann::json{{"name", name},
                          {"type", "feature"},
                          {"geometry", geometry},
                          {"feature_type", type},
                          {"feature_dataset", "Electric"},
                          {"fields", {text("NAME"), text("BUILDSTATUS")}}};
  };
  auto table = [](const char* name, nlohmann::json fields) {
    return nlohmann::json{{"name", name}, {"type", "table"}, {"fields", std::move(fields)}};
  };
  auto annotation = [&](const char* name) {
    return nlohmann::json{{"name", name},         {"type", "feature"},
                          {"geometry", "point"},  {"feature_type", "annotation"},
                          {"auto_create", false},
                          {"fields", {text("TEXT"), integer("FEATUREID"), text("BUILDSTATUS")}}};
  };
  auto relationship = [](const char* name, const char* origin, const char* destination,
                         const char* foreign_key, bool composite) {
    return nlohmann::json{{"name", name},
                          {"origin", origin},
                          {"destination", destination},
                          {"origin_primary_key", "OBJECTID"},
                          {"origin_foreign_key", foreign_key},
                          {"forward_label", std::string(destination)},
                          {"backward_label", std::string(origin)},
                          {"composite", composite}};
  };
  // Node texts show the second "."-field: GIS.Poles shows as Poles, the
  // label GIS.Equipment.Items as Equipment.
  nlohmann::json poles = feature("Poles", "point", "simple");
  poles["alias"] = "GIS.Poles";
  nlohmann::json pole_equipment =
      relationship("PoleEquipment", "Poles", "Equipment", "POLE_ID", true);
  pole_equipment["forward_label"] = "GIS.Equipment.Items";
  return {
      {"feature_datasets", {{{"name", "Electric"}}}},
      {"classes",
       {feature("Junctions", "point", "simple_junction"), feature("Lines", "line", "simple_edge"),
        poles, feature("Orphans", "point", "simple_junction"), annotation("LineLabels"),
        annotation("PoleNotes"),
        table("Inspections", {text("BUILDSTATUS"),
                              {{"name", "OBJECTID"}, {"type", "oid"}},
                              integer("POLE_ID"),
                              text("NOTE")}),
        table("Findings",
              {integer("INSPECTION_ID"), text("NOTE"), text("BUILDSTATUS"), integer("ACTION_ID")}),
        table("Actions", {integer("FINDING_ID"), text("NOTE"), text("BUILDSTATUS")}),
        table("Equipment", {integer("POLE_ID"), text("NOTE"), text("BUILDSTATUS")}),
        // A junction class outside every network: the walk cannot classify it.
        feature("LooseJunctions", "point", "simple_junction")}},
      {"relationships",
       {relationship("PoleInspections", "Poles", "Inspections", "POLE_ID", false),
        relationship("InspectionFindings", "Inspections", "Findings", "INSPECTION_ID", false),
        relationship("FindingActions", "Findings", "Actions", "FINDING_ID", false),
        // Closes a cycle of tables: findings that follow up an action.
        relationship("ActionFollowUps", "Actions", "Findings", "ACTION_ID", false), pole_equipment,
        relationship("LineLabelLinks", "Lines", "LineLabels", "FEATUREID", true),
        relationship("JunctionLabelLinks", "Junctions", "LineLabels", "FEATUREID", true),
        relationship("PoleNoteLinks", "Poles", "PoleNotes", "FEATUREID", true)}},
      {"networks",
       {{{"name", "ElectricNet"},
         {"feature_dataset", "Electric"},
         {"classes", {"Junctions", "Lines", "Orphans"}},
         {"orphan_junction_class", "Orphans"}}}}};
}

// Every difference of source from target, as "Class kind oid".
inline std::vector<std::string> Differences(const std::string& source, const std::string& target) {
  return DifferenceList(*platform::CreateNew<platform::DataChanges>("DataChanges"), source, target);
}

// The command with its run's routines opened up for the tests.
class ReconcileProbe : public ReconcileSelected {
 public:
  using ReconcileSelected::AddDeletedRows;
  using ReconcileSelected::CheckDeletes;
  using ReconcileSelected::CheckUpdates;
  using ReconcileSelected::CreateChildVersion;
  using ReconcileSelected::EditChildVersion;
  using ReconcileSelected::ReconcileVersion;
  using ReconcileSelected::GetIDList;
  using ReconcileSelected::MakeCollection;
  using ReconcileSelected::RemoveNodeFromTree;
  using ReconcileSelected::UpdateRow;

  // Fresh records, as a run makes them after the chooser.
  void NewRecords() {
    m_colSelected = std::make_shared<SelectedCollection>();
    m_colNodes = std::make_shared<NodeCollection>();
    m_colDeletes = std::make_shared<SelectedCollection>();
    m_colAnnoExt = std::make_shared<AnnoExtCollection>();
    m_colRelated = std::make_shared<SelectedCollection>();
  }
  void SetTargetVersion(Ptr<platform::Version> pVersion) { m_pTargetVersion = std::move(pVersion); }
  std::int32_t& NodeCounter() { return m_lNodeCount; }
};

// A node of the picker's tree as the user sees it.
struct NodeView {
  std::string key, text;
  int image;
  std::int64_t tag;
  int depth;
  bool operator==(const NodeView&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const NodeView& n) {
  return os << "{" << n.key << " '" << n.text << "' img " << n.image << " tag " << n.tag
            << " depth " << n.depth << "}";
}

class ReconcileTest : public ::testing::Test {
 protected:
  static constexpr const char* kDesign = "tester.Design";
  static constexpr const char* kTemp = "tester.Design_Temp";

  Workbench bench_{ReconcileSchema()};
  std::shared_ptr<ReconcileProbe> probe_;

  // The base rows every test starts from, in DEFAULT: poles 1 to 3, each
  // with an inspection (1 to 3), inspection 1 with finding 1 and that with
  // action 1, and pole 3 with equipment 1 and 2. Then the design version.
  void SetUp() override {
    bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
      for (int i = 1; i <= 3; ++i) {
        InsertRow(
            ws, "Poles",
            {{"NAME", "P" + std::to_string(i)}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", Point(i, i)}});
        InsertRow(ws, "Inspections", {{"POLE_ID", i}, {"NOTE", "I" + std::to_string(i)}});
      }
      InsertRow(ws, "Findings", {{"INSPECTION_ID", 1}, {"NOTE", "F1"}});
      InsertRow(ws, "Actions", {{"FINDING_ID", 1}, {"NOTE", "A1"}});
      InsertRow(ws, "Equipment", {{"POLE_ID", 3}, {"NOTE", "E1"}});
      InsertRow(ws, "Equipment", {{"POLE_ID", 3}, {"NOTE", "E2"}});
      InsertRow(ws, "Lines", {{"NAME", "L1"}, {"SHAPE", Shape("LINESTRING (0 0, 1 1)")}});
    });
    bench_.CreateVersion("DEFAULT", "Design");
  }

  // Opens the host on the version, starts editing and makes the probe.
  host::Session& OpenEditing(const std::string& version, bool load_quillmark = true) {
    host::Session& session = bench_.Open(version, load_quillmark);
    session.StartEditing();
    probe_ = std::make_shared<ReconcileProbe>();
    probe_->ICommand_OnCreate(session.App());
    return session;
  }

  // The edits of the design version, through the engine, saved.
  void EditDesign(const std::function<void(const Ptr<platform::Object>&)>& edit) {
    bench_.EditVersion(kDesign, edit);
  }

  // Answers the chooser by the entry of that text (empty: none) and OK.
  void ChooseTarget(const std::string& target) {
    bench_.Toolkit().AddAnswer("frmVersionToPostTo", [target](ui::Form& form) {
      auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
      for (int i = 0; i < list->ListCount(); ++i)
        if (list->List(i) == target) list->SetListIndex(i);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
  }

  // Answers the picker: act on its tree, then OK.
  void AnswerPicker(std::function<void(ui::TreeView&)> act) {
    bench_.Toolkit().AddAnswer("frmDeleted", [act](ui::Form& form) {
      act(*dynamic_cast<ui::TreeView*>(form.FindControl("tvwDeleted")));
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
  }

  // Runs the command with DEFAULT chosen and the picker answered by OK as it
  // opens; answers the picker's tree as shown.
  std::vector<NodeView> RunShowingPicker() {
    ChooseTarget("DEFAULT");
    std::vector<NodeView> shown;
    AnswerPicker([&shown](ui::TreeView& tree) { shown = Nodes(tree); });
    probe_->ICommand_OnClick();
    return shown;
  }

  static std::vector<NodeView> Nodes(const ui::TreeView& tree) {
    std::vector<NodeView> nodes;
    for (int i = 1; i <= tree.Count(); ++i) {
      auto n = tree.Item(i);
      nodes.push_back({n->Key(), n->Text(), n->Image(), n->Tag(), n->Depth()});
    }
    return nodes;
  }

  // The version's workspace, read afresh unless the host is editing it.
  Ptr<platform::Object> Workspace(const std::string& version) {
    auto ws = bench_.Database()->OpenVersionWorkspace(version);
    if (!platform::facet<platform::WorkspaceEdit>(ws)->IsBeingEdited())
      platform::facet<platform::Version>(ws)->RefreshVersion();
    return ws;
  }
  Ptr<platform::Table> TableOf(const std::string& version, const std::string& class_name) {
    return platform::facet<platform::FeatureWorkspace>(Workspace(version))->OpenTable(class_name);
  }
  // The object IDs the version holds in the class, ascending.
  std::vector<std::int32_t> Oids(const std::string& version, const std::string& class_name);
  // A field of a row as display text ("NULL" for null, "absent" for no row).
  std::string Text(const std::string& version, const std::string& class_name, std::int32_t oid,
                   const std::string& field);
  std::string Wkt(const std::string& version, const std::string& class_name, std::int32_t oid);

  std::vector<std::string> VersionNames() {
    std::vector<std::string> names;
    for (const auto& v : bench_.Database()->Versions()) names.push_back(v.name);
    return names;
  }
  std::string EditedVersion() {
    auto ws = bench_.Session().HostEditor()->EditWorkspace();
    return ws ? platform::facet<platform::Version>(ws)->VersionName() : "";
  }
  const std::vector<std::string>& Messages() { return bench_.Toolkit().Messages(); }
  // The class ID of a class.
  std::int32_t ClassID(const std::string& class_name) {
    return platform::facet<platform::ObjectClass>(TableOf("DEFAULT", class_name))->ObjectClassID();
  }
  Ptr<platform::AnnotationClassExtension> AnnoExtension(const std::string& class_name) {
    return platform::facet<platform::AnnotationClassExtension>(
        platform::facet<platform::ObjectClass>(TableOf("DEFAULT", class_name))->Extension());
  }
};

inline std::vector<std::int32_t> ReconcileTest::Oids(const std::string& version,
                                                     const std::string& class_name) {
  auto table = TableOf(version, class_name);
  return platform::facet<geodb::ClassContents>(table)->ObjectIDs();
}

inline std::string ReconcileTest::Text(const std::string& version, const std::string& class_name,
                                       std::int32_t oid, const std::string& field) {
  return FieldText(TableOf(version, class_name), oid, field);
}

inline std::string ReconcileTest::Wkt(const std::string& version, const std::string& class_name,
                                      std::int32_t oid) {
  auto feature = platform::facet<platform::Feature>(TableOf(version, class_name)->GetRow(oid));
  return feature->Shape() ? feature->Shape()->WKT() : "EMPTY";
}

}  // namespace qm_test
