// demo: the main job on an embedded database. Builds a small electric
// network in a folder, a design version under DEFAULT with inserts, updates,
// deletes and features marked "DELETED", then carries part of it into
// DEFAULT with "Reconcile selected features" through the host, its dialogs
// answered as a user would answer them. Prints what DEFAULT holds, what the
// design version still holds and the build statuses, before and after.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/demo_network.h"
#include "apps/cartoval/dialog_answers.h"
#include "apps/cartoval/field_values.h"
#include "apps/cartoval/cartoval_host.h"
#include "apps/cartoval/merging.h"
#include "apps/cartoval/support.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;
using platform::facet;
using platform::Ptr;
using demo::LabelNoteOf;
using demo::TableOf;
using demo::Wkt;

// Runs the demo from an empty folder to the final report. Demo creates the database, edits a
// design version through a host session, prints the saved state, selects features and clicks the
// reconcile command, whose dialogs are answered by handlers set on the toolkit beforehand.
// PrintState reads through a separate connection, so the session has to be ended with saving
// before each report. The object IDs written as plain numbers rely on the network that
// BuildAsBuilt has just put into a new database. A step that fails throws, which ends the demo.
constexpr const char* kDatabaseFile = "demo.db";
constexpr const char* kRegistryFile = "components.json";
// Used only when no user was given. The design version's name is built from the user, so by
// default it is ann.design.
constexpr const char* kDemoUser = "ann";
constexpr const char* kTarget = "DEFAULT";
// Also decides which classes PrintBuildStatuses lists: one without this field is left out.
constexpr const char* kBuildStatus = "BUILDSTATUS";

// Called from inside Edit, so that an exception while fetching, setting or storing the row aborts
// the whole operation.
void Update(const Ptr<platform::Object>& workspace, const std::string& class_name, std::int32_t oid,
            const host::FieldValues& values) {
  auto row = TableOf(workspace, class_name)->GetRow(oid);
  host::SetRowValues(row, values);
  row->Store();
}

// ---- printing ------------------------------------------------------------------

std::vector<std::int32_t> ObjectIDs(const Ptr<platform::Table>& table) {
  return facet<geodb::ClassContents>(table)->ObjectIDs();
}

// Every row of every class the version holds, class by class.
void PrintRows(geodb::Database& view, const std::string& version) {
  auto workspace = view.OpenVersionWorkspace(version);
  std::cout << version << " holds:\n";
  for (const auto& class_name : view.ClassNames()) {
    auto table = TableOf(workspace, class_name);
    auto fields = table->Fields();
    std::vector<std::string> headings{"OID"};
    std::vector<std::int32_t> shown;
    for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
      // The OID already has the first column. For the other fields the heading and the field index
      // are added together, so that each cell ends up under its own heading.
      if (fields->Field(i)->Name() == table->OIDFieldName()) continue;
      headings.push_back(fields->Field(i)->Name());
      shown.push_back(i);
    }
    TextTable listing(headings);
    for (std::int32_t oid : ObjectIDs(table)) {
      auto row = table->GetRow(oid);
      std::vector<std::string> cells{std::to_string(oid)};
      for (std::int32_t i : shown) cells.push_back(row->Value(i).ToDisplayText());
      listing.AddRow(std::move(cells));
    }
    std::cout << "  " << class_name << (listing.Empty() ? " (none)\n" : "\n");
    if (!listing.Empty()) listing.Print(std::cout);
  }
}

// The first text of a row that names it: NAME, TEXT or RESULT.
std::string Describe(const Ptr<platform::Row>& row) {
  // PrintPendingEdits passes on whatever the cursor handed out, so a null row is accepted and
  // gives an empty text.
  if (!row) return "";
  auto fields = row->Fields();
  // The first of these fields that the class has wins, even when its value is empty: a row with
  // both NAME and TEXT is described by NAME.
  for (const char* name : {"NAME", "TEXT", "RESULT"}) {
    const auto index = fields->FindField(name);
    if (index >= 0) return row->Value(index).ToDisplayText();
  }
  return "";
}

// The edits the design version holds that the target does not.
void PrintPendingEdits(geodb::Database& view, const std::string& design) {
  // Indexed by the difference kind itself, so the words must stand in the order of the kinds from
  // kDifferenceInsert to kDifferenceDelete, and those must be 0, 1 and 2.
  static const char* kinds[] = {"insert", "update", "delete"};
  auto changes = view.NewDataChanges();
  changes->Init(design, kTarget);
  TextTable listing({"CLASS", "KIND", "OID", "ROW"});
  auto classes = changes->ModifiedClasses();
  classes->Reset();
  for (auto info = classes->Next(); info; info = classes->Next()) {
    for (std::int32_t kind = platform::kDifferenceInsert; kind <= platform::kDifferenceDelete;
         ++kind) {
      auto cursor = changes->Extract(info->ChildClassName(), kind);
      std::int32_t oid = -1;
      Ptr<platform::Row> row;
      // The cursor marks its end with an oid of -1, so the loop tests the oid and not the row. The
      // first Next call has to come before the first test.
      for (cursor->Next(oid, row); oid > -1; cursor->Next(oid, row))
        listing.AddRow({info->ChildClassName(), kinds[kind], std::to_string(oid), Describe(row)});
    }
  }
  std::cout << design << " still holds these edits that " << kTarget << " does not:\n";
  if (listing.Empty())
    std::cout << "  none\n";
  else
    listing.Print(std::cout);
}

// BUILDSTATUS of every feature in either version, side by side.
void PrintBuildStatuses(geodb::Database& view, const std::string& design) {
  auto target = view.OpenVersionWorkspace(kTarget), designed = view.OpenVersionWorkspace(design);
  TextTable listing({"CLASS", "OID", "NAME", kTarget, design});
  for (const auto& class_name : view.ClassNames()) {
    auto in_target = TableOf(target, class_name), in_design = TableOf(designed, class_name);
    // The positions come from the target's table but are used on rows of both versions, which
    // relies on the two having the same fields in the same order.
    const auto status = in_target->FindField(kBuildStatus), name = in_target->FindField("NAME");
    if (status < 0) continue;
    const auto ids_in_target = ObjectIDs(in_target), ids_in_design = ObjectIDs(in_design);
    // The set merges the IDs of both versions, so each feature gets one line, in ascending order.
    // With 1, 2, 3 in DEFAULT and 1, 2, 4 in the design, the lines are 1 to 4; 3 shows "-" under
    // the design and 4 shows "-" under DEFAULT.
    std::set<std::int32_t> oids(ids_in_target.begin(), ids_in_target.end());
    oids.insert(ids_in_design.begin(), ids_in_design.end());
    for (std::int32_t oid : oids) {
      // The third cell is a place for the name, filled by index below. It must be there before the
      // statuses are appended, or they would land under the wrong headings.
      std::vector<std::string> cells{class_name, std::to_string(oid), ""};
      for (const auto& [table, ids] :
           {std::pair{in_target, &ids_in_target}, std::pair{in_design, &ids_in_design}}) {
        // The binary search needs ObjectIDs to answer in ascending order. It also keeps GetRow
        // from being asked for a row that this version does not have.
        if (!std::binary_search(ids->begin(), ids->end(), oid)) {
          cells.push_back("-");
          continue;
        }
        auto row = table->GetRow(oid);
        // Both versions write this cell and the design comes second, so a feature renamed in the
        // design is listed under its new name.
        if (name >= 0) cells[2] = row->Value(name).ToDisplayText();
        cells.push_back(row->Value(status).ToDisplayText());
      }
      listing.AddRow(std::move(cells));
    }
  }
  std::cout << "Build statuses (- : the version has no such row):\n";
  listing.Print(std::cout);
}

// What the versions have saved, read through a connection of its own.
void PrintState(const std::string& location, const std::string& user, const std::string& design) {
  auto connection = geodb::Database::Open(location, {.user = user});
  // Only a reference: connection has to live until the last line is printed.
  geodb::Database& view = *connection;
  PrintRows(view, kTarget);
  std::cout << "\n";
  PrintPendingEdits(view, design);
  std::cout << "\n";
  PrintBuildStatuses(view, design);
  std::string versions;
  for (const auto& version : view.Versions())
    versions += (versions.empty() ? "" : ", ") + version.name;
  std::cout << "\nVersions: " << versions << "\n";
}

// Siblings are handled by the loop and children by recursion, so each parent is printed before its
// children. A null node, such as the child of a leaf, prints nothing. Depth 0 is indented by two
// spaces and depth 1 by four.
void PrintTree(const ui::NodePtr& first) {
  for (auto node = first; node; node = node->Next()) {
    std::cout << "  " << std::string(2 * node->Depth(), ' ')
              << (node->Image() == 1 ? "[x] " : "[ ] ") << node->Text() << "\n";
    PrintTree(node->Child());
  }
}

// ---- the run -------------------------------------------------------------------

// One edit operation of the user in the design version, printed.
void Edit(host::Session& session, const std::string& what, const std::function<void()>& edit) {
  // The editor brackets the change as one operation. Its text is printed only after StopOperation,
  // so the output never names an edit that was undone.
  auto editor = session.HostEditor();
  editor->StartOperation();
  try {
    edit();
  } catch (...) {
    // Whatever was thrown, the open operation is aborted first and the exception then passed on,
    // so that the demo stops instead of going on with part of an edit.
    editor->AbortOperation();
    throw;
  }
  editor->StopOperation(what);
  std::cout << "  " << what << "\n";
}

void RunCommand(host::Session& session, const std::string& identifier) {
  // Says only that the click took place, not that the command achieved anything; Demo checks the
  // outcome of the reconcile separately.
  if (session.RunCommand(identifier) != host::CommandClick::kClicked)
    throw Failure("the command " + identifier + " could not be clicked");
}

// Names rows for the deletes picker. The class ID is read from the class itself, so the caller
// gives only its name and the OIDs. Demo passes rows that the design version has already deleted.
DeleteChoice::ClassRows Listed(const Ptr<platform::Object>& workspace,
                               const std::string& class_name, std::set<std::int32_t> oids) {
  return {.class_name = class_name,
          .class_id = facet<platform::ObjectClass>(TableOf(workspace, class_name))->ObjectClassID(),
          .relationship_labels = {},
          .oids = std::move(oids)};
}

// class_name and oid go to Select; why is only printed beside them.
struct Selection {
  std::string class_name;
  std::int32_t oid;
  std::string why;
};

// The context is a copy, so the user and registry filled in below do not reach the shared one. An
// exit status set on the copy would be lost in the same way, so failures have to be thrown.
void Demo(Context context, std::string folder) {
  if (folder.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmark-demo-XXXXXX").string();
    // mkdtemp creates the folder and replaces the six X characters in place, which is why it gets
    // the string's own writable buffer. Afterwards pattern holds the real folder name.
    if (!mkdtemp(pattern.data())) throw Failure("cannot create a temporary folder like " + pattern);
    folder = pattern;
  } else {
    // The demo makes a database file of its own; a connection string taken
    // for a folder's name would put its password into the names of files.
    if (IsConnectionString(folder))
      throw UsageError("the demo takes a folder for its database file, not the connection string " +
                       ShownLocation(folder));
    if (std::filesystem::exists(folder) && !std::filesystem::is_directory(folder))
      throw Failure(folder + " is not a folder");
    // Creates missing parent folders too and accepts a folder that exists already, so only a path
    // that is something else had to be refused above.
    std::filesystem::create_directories(folder);
  }
  const std::string location = (std::filesystem::path(folder) / kDatabaseFile).string();
  // Tested before anything is created. The edits below count on the object IDs of a new database,
  // so a second run in the same folder must stop here.
  if (std::filesystem::exists(location))
    throw Failure(location +
                  " exists already; give an empty folder, or none for a new temporary one");
  // Has to be settled before the design version's name is put together from it.
  if (context.user.empty()) context.user = kDemoUser;
  // The host registers the add-in in a registry of the demo's own.
  if (context.registry.empty())
    context.registry = (std::filesystem::path(folder) / kRegistryFile).string();
  // CreateVersion below gets only "design"; this is the full name with the owner in front, which
  // the host and the reports use to find the version.
  const std::string design = context.user + ".design";

  std::cout << "Quillmark demo in " << folder << "\n\n"
            << "A small electric network: Poles, Lines and Junctions of the network ElectricNet\n"
            << "(with its orphan-junction class Orphans), PoleNotes (annotation composed with the\n"
            << "poles: a note goes with its pole) and Inspections (a table related to poles).\n"
            << "DEFAULT holds the network as built. In " << design << ", a design version under\n"
            << "DEFAULT, " << context.user << " edits through the host:\n";

  auto database = context.CreateDatabase(location);
  database->ApplySchema(nlohmann::json::parse(demo::kSchema));
  demo::BuildAsBuilt(*database);
  // Made after BuildAsBuilt, so that the design version starts out with the network as built, and
  // only the later edits differ from DEFAULT.
  facet<platform::Version>(database->OpenVersionWorkspace(kTarget))->CreateVersion("design");

  // Shared with the session and kept here too: the answers are set on it later, and its messages
  // and failed answers are read after the run.
  auto toolkit = std::make_shared<CommandLineToolkit>(std::cout, nullptr);
  auto session = OpenHost(context, database, design, toolkit);
  const auto& workspace = session->Workspace();
  session->StartEditing();
  // Filled in by the edits below, which capture by reference. The new_ IDs are needed again for
  // the selection; other_pole serves only its own operation, because P-107 is not selected.
  std::int32_t new_pole = 0, new_note = 0, new_line = 0, new_junction = 0, other_pole = 0;
  // The inserts share one operation, so if one fails all are undone. The line ends at (60 0), the
  // point where the new pole and the new junction stand.
  Edit(*session, "inserted pole P-106 (its note with it), the line L-5 to it and the junction J-3",
       [&] {
         new_pole =
             session->CreateFeature("Poles", {{"NAME", "P-106"}, {"SHAPE", Wkt("POINT (60 0)")}})
                 ->OID();
         new_note = LabelNoteOf(workspace, new_pole);
         new_line = session
                        ->CreateFeature(
                            "Lines", {{"NAME", "L-5"}, {"SHAPE", Wkt("LINESTRING (50 0, 60 0)")}})
                        ->OID();
         new_junction =
             session->CreateFeature("Junctions", {{"NAME", "J-3"}, {"SHAPE", Wkt("POINT (60 0)")}})
                 ->OID();
       });
  Edit(*session, "inserted pole P-107 (its note with it) with an inspection planned", [&] {
    other_pole =
        session->CreateFeature("Poles", {{"NAME", "P-107"}, {"SHAPE", Wkt("POINT (70 0)")}})->OID();
    LabelNoteOf(workspace, other_pole);
    session->CreateFeature("Inspections", {{"POLE_ID", other_pole}, {"RESULT", "planned"}});
  });
  Edit(*session, "moved pole P-102", [&] {
    Update(workspace, "Poles", 2, {{"SHAPE", Wkt("POINT (20 3)")}});
  });
  Edit(*session, "renamed line L-2", [&] {
    Update(workspace, "Lines", 2, {{"NAME", "L-2 uprated"}});
  });
  Edit(*session, "deleted pole P-103 with its inspection (its note goes with it)", [&] {
    // The inspection is deleted by hand because Inspections is only related to the poles. The note
    // needs no such step: it is composed with its pole and goes with it.
    TableOf(workspace, "Inspections")->GetRow(3)->Delete();
    TableOf(workspace, "Poles")->GetRow(3)->Delete();
  });
  // Both lines are deleted in the design, but only L-3 is listed for the picker later, so that the
  // demo has one delete to post and one to hold back.
  Edit(*session, "deleted the lines L-3 and L-4", [&] {
    for (std::int32_t oid : {3, 4}) TableOf(workspace, "Lines")->GetRow(oid)->Delete();
  });
  session->Select("Poles", 4);
  session->Select("Lines", 1);
  // The command works on the selection, hence the two Select calls before it. Unlike the deletes
  // above, the marked features stay as rows, which is why pole 4 can be selected again for the
  // reconcile.
  RunCommand(*session, "Quillmark.MarkAsDeleted");
  std::cout << "  marked pole P-104 and line L-1 \"DELETED\" (Mark selected as deleted)\n";
  session->ClearSelection();
  session->End(/*save=*/true);

  std::cout << "\n==== Before ====\n\n";
  PrintState(location, context.user, design);

  // Built only now because it needs the IDs that the inserts set. P-107, the renamed L-2 and the
  // marked L-1 are left out on purpose, so that the design keeps edits of its own. The deleted
  // rows cannot be selected; they are chosen in the picker.
  const std::vector<Selection> selection{{"Poles", new_pole, "the new pole P-106"},
                                         {"PoleNotes", new_note, "its note"},
                                         {"Lines", new_line, "the new line L-5"},
                                         {"Junctions", new_junction, "the new junction J-3"},
                                         {"Poles", 2, "the moved pole P-102"},
                                         {"Poles", 4, "pole P-104, marked \"DELETED\""}};
  std::cout << "\n==== Reconcile selected features ====\n\n"
            << context.user << " has built part of the design and carries just that into "
            << kTarget << ".\nEditing " << design << ", selected on the map:\n";
  session->StartEditing();
  for (const auto& feature : selection) {
    session->Select(feature.class_name, feature.oid);
    std::cout << "  " << feature.class_name << " " << feature.oid << "  " << feature.why << "\n";
  }
  // Both handlers must be in place before the click, because the dialogs open while RunCommand is
  // still running.
  toolkit->SetAnswer(kChooserForm, [](ui::Form& form) {
    ChooseTarget(form, kTarget);
    std::cout << "The target-version chooser: " << kTarget << ", OK\n";
  });
  DeleteChoice deletes{
      .kind = DeleteChoice::Kind::kListed,
      .listed = {Listed(workspace, "Poles", {3}), Listed(workspace, "Lines", {3})}};
  // deletes is captured by value: the toolkit that holds the handler was declared earlier and so
  // outlives that local variable.
  toolkit->SetAnswer(kPickerForm, [deletes](ui::Form& form) {
    PickDeletes(form, deletes);
    std::cout << "The deleted-features picker, pole P-103 (with what depends on it) and line L-3\n"
              << "checked to post, line L-4 left unchecked to keep it in " << kTarget << ", OK:\n";
    // Looked up after PickDeletes, so that the printed tree shows the resulting check marks. Items
    // count from 1, and PrintTree follows the siblings of the first. When the control is missing,
    // is no tree or is empty, nothing is printed.
    auto* tree = dynamic_cast<ui::TreeView*>(form.FindControl("tvwDeleted"));
    if (tree && tree->Count() > 0) PrintTree(tree->Item(1));
  });
  std::cout << "Message boxes are printed as [Quillmark] TEXT.\n"
            << "Clicking \"Reconcile selected features\" (Quillmark.ReconcileSelected):\n";
  RunCommand(*session, "Quillmark.ReconcileSelected");
  // A click that went through can still have gone wrong, so the dialogs, the version being edited
  // and the conflicts are checked in turn. Each check throws before the session is ended with
  // saving.
  if (toolkit->AnswerFailed())
    throw Failure("a dialog could not be answered (see the message above)");
  if (toolkit->Messages().empty()) std::cout << "The add-in showed no message box.\n";
  // The session must be back in the design version by now; otherwise the steps below would look
  // for conflicts in another version and save that one.
  if (EditedVersionName(*session) != design)
    throw Failure("the run did not hand over to posting and back to " + design +
                  " (see the messages above)");
  if (PrintConflicts(session->HostEditor()->EditWorkspace()) > 0)
    throw Failure("the reconcile of " + design + " left conflicts; its edits were not saved");
  session->End(/*save=*/true);
  std::cout << "The command posted the carried edits to " << kTarget << " through the temporary\n"
            << "version " << design << "_Temp and deleted that; the post command reconciled "
            << design << "\nwith " << kTarget << " and left " << context.user
            << " editing it. Saved.\n";

  std::cout << "\n==== After ====\n\n";
  PrintState(location, context.user, design);
}

}  // namespace

// Without DIR the folder stays empty, which Demo takes as the request for a temporary one.
void AddDemoCommand(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "demo", "build a small network with a design version and carry selected edits into DEFAULT");
  auto folder = std::make_shared<std::string>();
  command->add_option("DIR", *folder,
                      "folder for the demo's database (default: a new temporary folder)");
  command->callback([&context, folder] { Demo(context, *folder); });
}

}  // namespace cartoval
