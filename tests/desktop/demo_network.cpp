// The demo's network before its run, built through the engine alone on the
// suite's backend: DEFAULT as the demo builds it, and ann.design with
// inserts, updates, deletes and two features marked DELETED, each with its
// build status.
#include "tests/desktop/desktop_fixture.h"

#include <nlohmann/json.hpp>

#include "apps/cartoval/demo_network.h"
#include "quillmark/platform/codes.h"

namespace desktop_test {

namespace {

using platform::facet;

std::int32_t AddPole(const Ptr<platform::Object>& workspace, const std::string& name, double x,
                     const std::string& status) {
  const auto pole = qm_test::InsertRow(
      workspace, "Poles", {{"NAME", name}, {"BUILDSTATUS", status}, {"SHAPE", qm_test::Point(x, 0)}});
  cartoval::demo::LabelNoteOf(workspace, pole);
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
  database->ApplySchema(nlohmann::json::parse(cartoval::demo::kSchema));
  cartoval::demo::BuildAsBuilt(*database);
  auto built = database->OpenVersionWorkspace("DEFAULT");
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
