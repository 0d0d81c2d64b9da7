// The demo's network before its run, built through the engine alone on the
// suite's backend: DEFAULT as built, and ann.design with inserts, updates,
// deletes and two features marked DELETED, each with its build status.
#include "tests/desktop/desktop_fixture.h"

#include <nlohmann/json.hpp>

#include "quillmark/platform/codes.h"

namespace desktop_test {

namespace {

constexpr const char* kDemoSchema = R"({
  "feature_datasets": [{"name": "Electric"}],
  "classes": [
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "feature_dataset": "Electric",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple_edge",
     "feature_dataset": "Electric",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Junctions", "type": "feature", "geometry": "point", "feature_type": "simple_junction",
     "feature_dataset": "Electric",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Orphans", "type": "feature", "geometry": "point", "feature_type": "simple_junction",
     "feature_dataset": "Electric", "fields": [{"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "PoleNotes", "type": "feature", "geometry": "point", "feature_type": "annotation",
     "auto_create": true,
     "fields": [{"name": "TEXT", "type": "text"}, {"name": "FEATUREID", "type": "integer"}]},
    {"name": "Inspections", "type": "table",
     "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "RESULT", "type": "text"}]}],
  "relationships": [
    {"name": "PoleNoteLinks", "origin": "Poles", "destination": "PoleNotes",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "FEATUREID",
     "forward_label": "Notes", "backward_label": "Pole", "composite": true},
    {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
     "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
     "forward_label": "Inspections", "backward_label": "Pole", "composite": false}],
  "networks": [{"name": "ElectricNet", "feature_dataset": "Electric",
                "classes": ["Lines", "Junctions", "Orphans"],
                "orphan_junction_class": "Orphans"}]})";

using platform::facet;

// The engine makes a note for each new pole; it gets the pole's name.
void NameNoteOf(const Ptr<platform::Object>& workspace, std::int32_t pole, const std::string& name) {
  auto notes = facet<platform::FeatureWorkspace>(workspace)->OpenTable("PoleNotes");
  const auto feature = notes->FindField("FEATUREID");
  for (std::int32_t oid : facet<geodb::ClassContents>(notes)->ObjectIDs())
    if (notes->GetRow(oid)->Value(feature) == platform::Value(pole)) qm_test::UpdateRow(workspace, "PoleNotes", oid, {{"TEXT", name}});
}

std::int32_t AddPole(const Ptr<platform::Object>& workspace, const std::string& name, double x,
                     const std::string& status) {
  const auto pole = qm_test::InsertRow(
      workspace, "Poles", {{"NAME", name}, {"BUILDSTATUS", status}, {"SHAPE", qm_test::Point(x, 0)}});
  NameNoteOf(workspace, pole, name);
  return pole;
}

void EditAndSave(const Ptr<platform::Object>& workspace, const std::function<void()>& edit) {
  auto session = facet<platform::WorkspaceEdit>(workspace);
  session->StartEditing(false);
  session->StartEditOperation();
  edit();
  session->StopEditOperation("demo network");
  session->StopEditing(true);
}

}  // namespace

void BuildDemoNetwork(const std::string& location) {
  auto database = geodb::Database::Create(location, {.user = kUser});
  database->ApplySchema(nlohmann::json::parse(kDemoSchema));
  auto built = database->OpenVersionWorkspace("DEFAULT");
  EditAndSave(built, [&] {
    for (int i = 1; i <= 5; ++i) {
      const auto pole = AddPole(built, "P-10" + std::to_string(i), 10 * i, "ASBUILT");
      if (i < 5)
        qm_test::InsertRow(built, "Lines",
                           {{"NAME", "L-" + std::to_string(i)},
                            {"BUILDSTATUS", "ASBUILT"},
                            {"SHAPE", qm_test::Shape("LINESTRING (" + std::to_string(10 * i) + " 0, " +
                                                     std::to_string(10 * i + 10) + " 0)")}});
      if (i <= 3) qm_test::InsertRow(built, "Inspections", {{"POLE_ID", pole}, {"RESULT", "sound"}});
    }
    for (int x : {20, 40})
      qm_test::InsertRow(built, "Junctions",
                         {{"NAME", "J-" + std::to_string(x / 20)}, {"BUILDSTATUS", "ASBUILT"},
                          {"SHAPE", qm_test::Point(x, 0)}});
  });
  facet<platform::Version>(built)->CreateVersion("design");
  auto design = database->OpenVersionWorkspace(kDesign);
  EditAndSave(design, [&] {
    AddPole(design, "P-106", 60, "DESIGN");
    qm_test::InsertRow(design, "Lines",
                       {{"NAME", "L-5"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Shape("LINESTRING (50 0, 60 0)")}});
    qm_test::InsertRow(design, "Junctions", {{"NAME", "J-3"}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Point(60, 0)}});
    const auto planned = AddPole(design, "P-107", 70, "DESIGN");
    qm_test::InsertRow(design, "Inspections", {{"POLE_ID", planned}, {"RESULT", "planned"}});
    qm_test::UpdateRow(design, "Poles", 2, {{"SHAPE", qm_test::Point(20, 3)}});
    qm_test::UpdateRow(design, "Lines", 2, {{"NAME", "L-2 uprated"}});
    qm_test::DeleteRow(design, "Inspections", 3);
    qm_test::DeleteRow(design, "Poles", 3);
    qm_test::DeleteRow(design, "Lines", 3);
    qm_test::DeleteRow(design, "Lines", 4);
    qm_test::UpdateRow(design, "Poles", 4, {{"BUILDSTATUS", "DELETED"}});
    qm_test::UpdateRow(design, "Lines", 1, {{"BUILDSTATUS", "DELETED"}});
  });
}

}  // namespace desktop_test
