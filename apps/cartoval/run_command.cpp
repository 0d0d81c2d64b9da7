// run: the host on one version, editing it, with features selected, running
// the add-in's commands through the command bars as a user's clicks would.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/dialog_answers.h"
#include "apps/cartoval/hosting.h"
#include "apps/cartoval/merging.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;
using platform::facet;

constexpr const char* kReconcileSelected = "Quillmark.ReconcileSelected";

struct RunOptions {
  std::string location, version, target, reconcile, end = "save";
  bool cancel = false, accept_target = false;
  std::vector<std::string> selections, post_deletes, commands;
};

// Fills in what the picker shows of each listed class: its class ID and the
// labels of the relationships under which its rows appear as dependents.
void ResolveClasses(DeleteChoice& choice, const platform::Ptr<platform::Object>& workspace) {
  auto classes = facet<platform::FeatureWorkspace>(workspace);
  for (auto& rows : choice.listed) {
    auto object_class = facet<platform::ObjectClass>(classes->OpenTable(rows.class_name));
    rows.class_id = object_class->ObjectClassID();
    auto relationships = object_class->RelationshipClasses(platform::kRoleDestination);
    relationships->Reset();
    for (auto relationship = relationships->Next(); relationship; relationship = relationships->Next())
      rows.relationship_labels.insert(relationship->ForwardLabel());
  }
}

// The picker lists the version's deletes against the target. When it would
// be shown without an answer and without a terminal to ask on, the run is
// refused before the add-in creates anything.
void RequirePickerAnswer(geodb::Database& database, const std::string& version, const std::string& target) {
  auto changes = database.NewDataChanges();
  changes->Init(version, target);
  auto classes = changes->ModifiedClasses();
  for (auto info = classes->Next(); info; info = classes->Next()) {
    std::int32_t oid = -1;
    platform::Ptr<platform::Row> row;
    changes->Extract(info->ChildClassName(), platform::kDifferenceDelete)->Next(oid, row);
    if (oid != -1)
      throw UsageError(version + " deletes rows that " + target + " holds (" + info->ChildClassName() + ":" +
                       std::to_string(oid) +
                       "); give --post-deletes none|all|CLASS:OID[,OID...] to choose the deletes to post");
  }
}

std::string LoadedCommands(const host::Session& session) {
  std::string names;
  for (const auto& item : session.App()->HostCommandBars()->Items())
    names += (names.empty() ? "" : ", ") + item->Name();
  return names.empty() ? "none" : names;
}

void RunCommands(host::Session& session, const std::vector<std::string>& commands) {
  for (const auto& identifier : commands) {
    switch (session.RunCommand(identifier)) {
      case host::CommandClick::kClicked:
        std::cout << "Ran " << identifier << "\n";
        break;
      case host::CommandClick::kDisabled:
        throw Failure("the command " + identifier + " is not enabled here; unsaved edits were dropped");
      case host::CommandClick::kNotFound:
        throw Failure("no command " + identifier + " is loaded (loaded: " + LoadedCommands(session) + ")");
    }
  }
}

// The toolkit with the dialogs' answers of the command line; refuses, before
// anything runs, answers that cannot be acted out.
std::shared_ptr<CommandLineToolkit> AnsweringToolkit(geodb::Database& database, const RunOptions& options) {
  DeleteChoice deletes = ParseDeleteChoice(options.post_deletes);
  auto interactive = InteractiveToolkit();
  const bool reconciles = std::find(options.commands.begin(), options.commands.end(), kReconcileSelected) !=
                          options.commands.end();
  if (reconciles && !interactive && !options.target.empty() && options.post_deletes.empty())
    RequirePickerAnswer(database, options.version, options.target);

  auto toolkit = std::make_shared<CommandLineToolkit>(std::cout, interactive);
  if (!options.target.empty())
    toolkit->SetAnswer(kChooserForm, [target = options.target](ui::Form& form) { ChooseTarget(form, target); });
  if (options.cancel) toolkit->SetAnswer(kChooserForm, CancelChooser);
  if (!options.post_deletes.empty()) {
    ResolveClasses(deletes, database.OpenVersionWorkspace(options.version));
    toolkit->SetAnswer(kPickerForm, [deletes](ui::Form& form) { PickDeletes(form, deletes); });
  }
  return toolkit;
}

// Saves or drops the session the editor has at the end, which may be on
// another version than the run started on. A reconcile in the run may have
// left conflicts, the target's rows in the result: in a version the run
// created (the temporary one) the rows are copies of its parent's, and saving
// keeps the walk's work; in any other version saving would give up the
// version's own rows unasked.
void EndSession(host::Session& session, const RunOptions& options, const std::set<std::string>& existing) {
  const std::string edited = EditedVersionName(session);
  if (edited.empty()) {
    std::cout << "No edit session was open at the end\n";
    return;
  }
  const bool save = options.end == "save";
  if (save && PrintConflicts(session.HostEditor()->EditWorkspace()) > 0 && existing.contains(edited) &&
      !options.accept_target)
    throw Failure("the edits of " + edited +
                  " were not saved: a reconcile left the conflicts above (--accept-target saves them with the "
                  "target's rows)");
  session.End(save);
  std::cout << (save ? "Saved the edits of " : "Dropped the unsaved edits of ") << edited << "\n";
}

void Run(const Context& context, const RunOptions& options) {
  std::vector<ClassOids> selections;
  for (const auto& text : options.selections) selections.push_back(ParseClassOids(text));
  auto database = context.OpenDatabase(options.location);
  auto toolkit = AnsweringToolkit(*database, options);
  std::set<std::string> existing;
  for (const auto& version : database->Versions()) existing.insert(version.name);

  auto session = OpenHost(context, database, options.version, toolkit);
  session->StartEditing();
  if (!options.reconcile.empty()) {
    Reconcile(session->Workspace(), options.version, options.reconcile, options.accept_target, "saved");
    std::cout << "Reconciled " << options.version << " with " << options.reconcile << "\n";
  }
  for (const auto& selection : selections)
    for (std::int32_t oid : selection.oids) session->Select(selection.class_name, oid);
  RunCommands(*session, options.commands);
  if (toolkit->AnswerFailed())
    throw Failure("a dialog could not be answered (see the message above); unsaved edits were dropped");
  EndSession(*session, options, existing);
}

}  // namespace

void AddRunCommand(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "run", "run add-in commands through the host, editing a version, with features selected");
  auto options = std::make_shared<RunOptions>();
  command->add_option("DB", options->location, "database file")->required();
  command->add_option("--version", options->version, "full name of the version to edit")->required();
  command->add_option("--select", options->selections, "select features: CLASS:OID[,OID...] (repeatable)")
      ->allow_extra_args(false);
  auto* target = command->add_option("--target", options->target,
                                     "answer the target-version chooser with this version");
  auto* cancel = command->add_flag("--cancel", options->cancel, "answer the target-version chooser with Cancel");
  target->excludes(cancel);
  command
      ->add_option("--post-deletes", options->post_deletes,
                   "answer the deleted-features picker: none, all, or CLASS:OID[,OID...] (repeatable)")
      ->allow_extra_args(false);
  command->add_option("--reconcile", options->reconcile,
                     "reconcile the version with this ancestor before the commands (after a reconcile with "
                     "conflicts, so that Quillmark.PostSelected can post)");
  command->add_flag("--accept-target", options->accept_target,
                    "on conflicts of a reconcile keep the target's rows: for --reconcile, and when saving at the end");
  command->add_option("--end", options->end, "at the end save or discard the open edit session")
      ->check(CLI::IsMember({"save", "discard"}));
  command->add_option("COMMAND", options->commands, "command identifiers, such as Quillmark.MarkAsDeleted")
      ->required();
  command->callback([&context, options] { Run(context, *options); });
}

}  // namespace cartoval
