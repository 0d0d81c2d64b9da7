// The demo's electric network: its schema and DEFAULT as built.
#include "apps/cartoval/demo_network.h"

#include <string>

#include "apps/cartoval/field_values.h"
#include "apps/cartoval/support.h"
#include "geodb/geometry.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval::demo {

using platform::facet;
using platform::Ptr;

namespace {

// BuildAsBuilt opens this version and makes all its rows there.
constexpr const char* kTarget = "DEFAULT";
// Must match the field name spelled out in kSchema below, since rows are filled by field name.
constexpr const char* kBuildStatus = "BUILDSTATUS";

}  // namespace

// LabelNoteOf and BuildAsBuilt use these class and field names as literals, so a rename here has
// to be repeated there. A note points at its pole through FEATUREID and an inspection through
// POLE_ID, both holding the pole's OBJECTID. Poles share the Electric dataset with the network's
// classes but take no part in ElectricNet.
const char* const kSchema = R"({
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
     "fields": [{"name": "POLE_ID", "type": "integer"}, {"name": "DONE", "type": "date"},
                {"name": "RESULT", "type": "text"}]}],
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

// Returning a Value lets a geometry stand beside plain text in the braced field lists of
// BuildAsBuilt.
platform::Value Wkt(const std::string& text) { return geodb::GeometryFromWKT(text); }

// The class is opened by name on each call; the workspace has to offer the FeatureWorkspace facet.
Ptr<platform::Table> TableOf(const Ptr<platform::Object>& workspace,
                             const std::string& class_name) {
  return facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name);
}

namespace {

// Stores a new row through the engine alone, as data that is already there
// (no editor is told, so no build status is stamped).
std::int32_t StoreNew(const Ptr<platform::Object>& workspace, const std::string& class_name,
                      const host::FieldValues& values) {
  auto table = TableOf(workspace, class_name);
  // Only feature classes answer this facet. Poles and Lines get their row from CreateFeature,
  // while the plain table Inspections falls back to CreateRow.
  auto feature_class = platform::facet_or_nothing<platform::FeatureClass>(table);
  Ptr<platform::Row> row = feature_class ? feature_class->CreateFeature() : table->CreateRow();
  host::SetRowValues(row, values);
  // The values go in before Store, so the row is complete when the database first sees it.
  row->Store();
  return row->OID();
}

}  // namespace


// Scans the notes one by one for the first whose FEATUREID equals the pole's object ID, then
// copies the pole's NAME into its TEXT. The pole must therefore be stored, with its name, before
// this is called; a pole without a note ends in a Failure.
std::int32_t LabelNoteOf(const Ptr<platform::Object>& workspace, std::int32_t pole) {
  auto notes = TableOf(workspace, "PoleNotes");
  const auto text = notes->FindField("TEXT"), feature = notes->FindField("FEATUREID");
  for (std::int32_t oid : facet<geodb::ClassContents>(notes)->ObjectIDs()) {
    auto note = notes->GetRow(oid);
    if (note->Value(feature) == platform::Value(pole)) {
      auto poles = TableOf(workspace, "Poles");
      note->SetValue(text, poles->GetRow(pole)->Value(poles->FindField("NAME")));
      note->Store();
      return oid;
    }
  }
  throw Failure("the database made no note for pole " + std::to_string(pole));
}

// All rows are made within one edit operation of one edit session. In each round the pole comes
// first, because its object ID is what the note is found by and what the inspection refers to.
void BuildAsBuilt(geodb::Database& database) {
  auto workspace = database.OpenVersionWorkspace(kTarget);
  auto edit = facet<platform::WorkspaceEdit>(workspace);
  edit->StartEditing(false);
  edit->StartEditOperation();
  // Pole i is named P-10i and stands at x = 10 * i, so i = 1 gives P-101 at (10 0) and i = 5 gives
  // P-105 at (50 0).
  for (int i = 1; i <= 5; ++i) {
    const std::string at = std::to_string(10 * i) + " 0";
    const auto pole = StoreNew(workspace, "Poles",
                               {{"NAME", "P-10" + std::to_string(i)},
                                {kBuildStatus, "ASBUILT"},
                                {"SHAPE", Wkt("POINT (" + at + ")")}});
    LabelNoteOf(workspace, pole);
    // Line i runs from pole i to the next one: L-1 goes from (10 0) to (20 0) and L-4 from (40 0)
    // to (50 0). The fifth pole has no successor and so starts no line.
    if (i < 5)
      StoreNew(workspace, "Lines",
               {{"NAME", "L-" + std::to_string(i)},
                {kBuildStatus, "ASBUILT"},
                {"SHAPE", Wkt("LINESTRING (" + at + ", " + std::to_string(10 * i + 10) + " 0)")}});
    // The day is built by putting one digit after a zero, which holds only while i stays below 10.
    if (i <= 3)
      StoreNew(workspace, "Inspections",
               {{"POLE_ID", pole},
                {"DONE", ParseDate("2024-04-0" + std::to_string(i))},
                {"RESULT", "sound"}});
  }
  // Gives J-1 at (20 0) and J-2 at (40 0), the spots of the second and fourth poles, where two
  // lines meet each time.
  for (int x : {20, 40})
    StoreNew(workspace, "Junctions",
             {{"NAME", "J-" + std::to_string(x / 20)},
              {kBuildStatus, "ASBUILT"},
              {"SHAPE", Wkt("POINT (" + std::to_string(x) + " 0)")}});
  // The operation is closed before the session that contains it; the session then ends with its
  // edits saved.
  edit->StopEditOperation("Network as built");
  edit->StopEditing(true);
}

}  // namespace cartoval::demo
