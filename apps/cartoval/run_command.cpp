// run: the host on one version, editing it, with features selected, running
// the add-in's commands through the command bars as a user's clicks would.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/dialog_answers.h"
#include "apps/cartoval/differences.h"
#include "apps/cartoval/cartoval_host.h"
#include "apps/cartoval/merging.h"
#include "apps/cartoval/recovery.h"
#include "apps/cartoval/selection.h"
#include "apps/cartoval/support.h"
#include "geodb/database.h"
#include "host/run_journal.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;
using platform::facet;

constexpr const char* kReconcileSelected = host::kReconcileSelectedCommand;
constexpr const char* kPostSelected = host::kPostSelectedCommand;

struct RunOptions {
  std::string location, version, target, reconcile, end = "save";
  bool cancel = false, accept_target = false, dry_run = false, json = false;
  std::vector<std::string> selections, select_where, select_within, post_deletes, commands;
  std::string select_file;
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

// The toolkit with the dialogs' answers of the command line; refuses, before
// anything runs, answers that cannot be acted out.
std::shared_ptr<CommandLineToolkit> AnsweringToolkit(geodb::Database& database, const RunOptions& options,
                                                     std::ostream& out) {
  DeleteChoice deletes = ParseDeleteChoice(options.post_deletes);
  auto interactive = InteractiveToolkit();
  const bool reconciles = std::find(options.commands.begin(), options.commands.end(), kReconcileSelected) !=
                          options.commands.end();
  if (reconciles && !interactive && !options.target.empty() && options.post_deletes.empty())
    RequirePickerAnswer(database, options.version, options.target);

  auto toolkit = std::make_shared<CommandLineToolkit>(out, interactive);
  if (!options.target.empty())
    toolkit->SetAnswer(kChooserForm, [target = options.target](ui::Form& form) { ChooseTarget(form, target); });
  if (options.cancel) toolkit->SetAnswer(kChooserForm, CancelChooser);
  if (!options.post_deletes.empty()) {
    ResolveClasses(deletes, database.OpenVersionWorkspace(options.version));
    toolkit->SetAnswer(kPickerForm, [deletes](ui::Form& form) { PickDeletes(form, deletes); });
  }
  return toolkit;
}

// What a run did, gathered as it goes and told at its end.
struct RunRecord {
  // A post that a command began: the version it posted and the target, what
  // the version held that the target did not just before, and whether the
  // target took it.
  struct Post {
    std::string source, target;
    std::vector<RowDifference> carried;
    // The rows new in the design version (the source's parent) as the post
    // began; those gone from it afterwards and never carried were carried as
    // their removal (a new feature marked DELETED, and what it composes).
    std::vector<RowDifference> design_inserts;
    bool done = false;
  };
  std::vector<std::string> ran;
  std::vector<Post> posts;
  std::vector<std::pair<std::string, std::int32_t>> conflicts;
  std::string conflicts_in;  // the version whose session holds them
  std::string conflicts_with;  // the version that session was reconciled with
  // The selected edits that a reconcile of the run's temporary version held
  // back, one line each ("Hydrants 3: ... updates it, DEFAULT changed it
  // meanwhile"): the temporary version is saved with them, not reconciled.
  std::vector<std::string> held_back;
  std::string end_line;      // what became of the edit session at the end
  std::string problem;       // why the run did not do its job; empty when it did
  int status = kExitOk;
  // The version edited at the end, its edits that the target does not hold.
  std::string pending_version, pending_target;
  std::optional<std::vector<RowDifference>> pending;
  std::vector<std::string> notes;  // temporary versions removed, kept or met
};

// Whether the session on the edited workspace holds anything to save: edit
// operations or the result of a reconcile.
bool HasUnsavedWork(const host::Session& session) {
  auto workspace = session.HostEditor()->EditWorkspace();
  return platform::facet<platform::WorkspaceEdit>(workspace)->HasUndos() ||
         platform::facet<platform::VersionEdit>(workspace)->LastReconciledVersion();
}

// Ends the open edit session, saved or dropped; answers the line that says
// so truthfully (nothing is "saved" or "dropped" when there was nothing).
std::string EndEditing(host::Session& session, bool save) {
  const std::string edited = EditedVersionName(session);
  if (edited.empty()) return "No edit session was open at the end";
  const bool work = HasUnsavedWork(session);
  session.End(save);
  if (!work) return "Stopped editing " + edited + " (it had no unsaved edits)";
  return (save ? "Saved the edits of " : "Dropped the unsaved edits of ") + edited;
}

// The add-in's outcome from what the run showed: dialogs, message boxes,
// conflicts, posts.
void JudgeCommands(const host::Session& session, const CommandLineToolkit& toolkit, const RunOptions& options,
                   RunRecord& record) {
  if (!toolkit.InputEndedAt().empty()) {
    record.status = kExitCancelled;
    record.problem = "the input ended at the dialog \"" + toolkit.InputEndedAt() + "\"";
  } else if (toolkit.AnswerFailed()) {
    record.status = kExitUsage;
    record.problem = "a dialog could not be answered (see the message above)";
  } else if (!record.conflicts.empty()) {
    record.status = kExitConflicts;
  } else if (!toolkit.Messages().empty()) {
    record.status = kExitReported;
    record.problem = "the add-in reported a failure: " + toolkit.Messages().front();
  } else if (std::find(record.ran.begin(), record.ran.end(), kReconcileSelected) != record.ran.end() &&
             record.posts.empty() && EditedVersionName(session) == options.version) {
    // Past the chooser the command either makes the temporary version or
    // shows a message: without either the chooser was cancelled.
    record.status = kExitCancelled;
    record.problem = "the target-version chooser was cancelled";
  }
}

// Saves or drops the session the editor has at the end, which may be on
// another version than the run started on. A reconcile in the run may have
// left conflicts, the target's rows in the result: the temporary version the
// run made is saved as its walk left it, before the reconcile (its rows are
// copies of its parent's, the selected edits held back stay pending there);
// any other version is not saved, since saving would give up the version's
// own rows unasked. After a failure nothing half-done is saved.
void EndSession(host::Session& session, const RunOptions& options, RunRecord& record) {
  const std::string edited = EditedVersionName(session);
  const bool save = options.end == "save" &&
                    (record.status == kExitOk || record.status == kExitConflicts);
  if (save && !record.conflicts.empty() && record.held_back.empty() && !options.accept_target) {
    record.end_line = EndEditing(session, /*save=*/false);
    throw Failure("the edits of " + edited +
                      " were not saved: a reconcile left the conflicts above (--accept-target saves them with "
                      "the target's rows)",
                  kExitConflicts);
  }
  if (save && !record.held_back.empty()) {
    // The run's temporary version is saved as the carry left it, before
    // its reconcile: its selected edits stay its own where the target
    // changed the same rows, so that conflicts and resolve meet them again
    // and no post carries the target's rows in their place.
    platform::facet<geodb::ReconcileUndo>(session.HostEditor()->EditWorkspace())->UndoReconcile();
  }
  record.end_line = EndEditing(session, save);
}

// One line per row a reconcile left in conflict: what the version did to it
// (as it stood before the reconcile) and what the target did meanwhile.
std::vector<std::string> HeldBackEdits(const platform::Ptr<platform::Object>& workspace, const RunRecord& record) {
  auto edit = platform::facet<platform::VersionEdit>(workspace);
  auto mine = platform::facet<platform::FeatureWorkspace>(edit->VersionBeforeReconcile());
  auto theirs = platform::facet<platform::FeatureWorkspace>(edit->LastReconciledVersion());
  std::vector<std::string> lines;
  for (const auto& [name, oid] : record.conflicts) {
    const bool kept_by_mine = platform::RowIfHeld(*mine->OpenTable(name), oid) != nullptr;
    const bool kept_by_theirs = platform::RowIfHeld(*theirs->OpenTable(name), oid) != nullptr;
    lines.push_back(name + " " + std::to_string(oid) + ": the run carries its " +
                    (kept_by_mine ? "update" : "delete") + ", " + record.conflicts_with +
                    (kept_by_theirs ? " changed it" : " deleted it") + " meanwhile");
  }
  return lines;
}

// --select-within, each area on its own.
void SelectWithin(host::Session& session, const RunOptions& options, std::ostream& out) {
  auto classes = platform::facet<platform::FeatureWorkspace>(session.HostEditor()->EditWorkspace());
  for (const auto& text : options.select_within) {
    const AreaSelection selection = ParseAreaSelection(text);
    const auto oids = ObjectIDsWithin(classes->OpenTable(selection.class_name), selection);
    for (std::int32_t oid : oids) session.Select(selection.class_name, oid);
    out << "Selected " << oids.size() << " of " << selection.class_name << " (--select-within)\n";
  }
}

// --select-where (conditions on one class hold together) and --select-file.
void SelectWhere(const Context& context, host::Session& session, const RunOptions& options, std::ostream& out) {
  std::vector<std::string> class_order;
  std::map<std::string, std::vector<FieldCondition>> by_class;
  for (const auto& text : options.select_where) {
    auto condition = ParseFieldCondition(text);
    if (!by_class.contains(condition.class_name)) class_order.push_back(condition.class_name);
    by_class[condition.class_name].push_back(std::move(condition));
  }
  auto classes = platform::facet<platform::FeatureWorkspace>(session.HostEditor()->EditWorkspace());
  for (const auto& name : class_order) {
    const auto oids = MatchingObjectIDs(classes->OpenTable(name), by_class[name]);
    for (std::int32_t oid : oids) session.Select(name, oid);
    out << "Selected " << oids.size() << " of " << name << " (--select-where)\n";
  }
  if (options.select_file.empty()) return;
  const auto rows = ReadSelectionFile(context, *session.Database(), options.select_file);
  for (const auto& [name, oid] : rows) session.Select(name, oid);
  out << "Selected " << rows.size() << " from " << options.select_file << "\n";
}

// The host on the version (opened into session, which records the run of
// the carry), editing it, the features selected, the commands clicked;
// fills record as it goes.
void RunWorkflow(const Context& context, const std::shared_ptr<geodb::Database>& database,
                 const RunOptions& options, const std::vector<ClassOids>& selections,
                 const std::shared_ptr<CommandLineToolkit>& toolkit, std::unique_ptr<host::Session>& session,
                 std::ostream& out, RunRecord& record) {
  session = OpenHost(context, database, options.version, toolkit);
  try {
    session->StartEditing();
    // Just before a post begins, the temporary version, reconciled with the
    // target, holds exactly what the post carries.
    session->App()->HostCommandBars()->AddExecuteObserver([&](const std::string& name) {
      if (name != kPostSelected) return;
      auto workspace = session->HostEditor()->EditWorkspace();
      auto target = workspace ? platform::facet<platform::VersionEdit>(workspace)->LastReconciledVersion() : nullptr;
      if (!target) return;
      const std::string source = EditedVersionName(*session);
      RunRecord::Post post{
          source, target->VersionName(), Differences(*database, source, target->VersionName(), true), {}};
      for (const auto& version : database->Versions()) {
        if (version.name != source || version.parent.empty()) continue;
        for (auto& difference : Differences(*database, version.parent, post.target, false))
          if (difference.kind == platform::kDifferenceInsert) post.design_inserts.push_back(std::move(difference));
      }
      record.posts.push_back(std::move(post));
    });
    if (!options.reconcile.empty()) {
      const auto kept_theirs =
          Reconcile(session->Workspace(), options.version, options.reconcile, options.accept_target, "saved");
      out << "Reconciled " << options.version << " with " << options.reconcile << "\n";
      // Said, so that a post after it drops none of the version's edits unseen.
      for (const auto& [name, oid] : kept_theirs)
        record.notes.push_back("Kept " + options.reconcile + "'s row of " + name + " " + std::to_string(oid) +
                               " (--accept-target): the edit of " + options.version + " to it is not carried");
    }
    for (const auto& selection : selections)
      for (std::int32_t oid : selection.oids) session->Select(selection.class_name, oid);
    SelectWhere(context, *session, options, out);
    SelectWithin(*session, options, out);
    for (const auto& identifier : options.commands) {
      switch (session->RunCommand(identifier)) {
        case host::CommandClick::kClicked:
          record.ran.push_back(identifier);
          out << "Ran " << identifier << "\n";
          break;
        case host::CommandClick::kDisabled:
          throw Failure("the command " + identifier + " is not enabled here", kExitDisabled);
        case host::CommandClick::kNotFound:
          throw Failure("no command " + identifier + " is loaded (loaded: " + LoadedCommands(*session) + ")",
                        kExitUsage);
      }
      if (!toolkit->Messages().empty() || toolkit->AnswerFailed() || !toolkit->InputEndedAt().empty()) break;
    }
    for (auto& post : record.posts)
      post.done = !VersionExists(*database, post.source) ||
                  Differences(*database, post.source, post.target, false).empty();
    if (auto workspace = session->HostEditor()->EditWorkspace()) {
      record.conflicts = ConflictRows(workspace);
      record.conflicts_in = EditedVersionName(*session);
      if (auto target = platform::facet<platform::VersionEdit>(workspace)->LastReconciledVersion())
        record.conflicts_with = target->VersionName();
      // Conflicts in the version the run made: the carry's selected edits
      // that met the target's changes.
      if (!record.conflicts.empty() && session->Runs().OwnsTemporary(record.conflicts_in)) {
        record.held_back = HeldBackEdits(workspace, record);
        session->RunTargetChosen(record.conflicts_with);
      }
    }
    for (const auto& [name, oid] : record.conflicts) out << "conflict: " << name << " " << oid << "\n";
    JudgeCommands(*session, *toolkit, options, record);
    EndSession(*session, options, record);
  } catch (...) {
    if (record.end_line.empty() && session->HostEditor() && session->HostEditor()->EditWorkspace())
      record.end_line = EndEditing(*session, /*save=*/false);
    throw;
  }
}

// The target the run's edits are measured against: the post's, the
// chooser's answer, or the version the run reconciled with.
std::string PendingTarget(const RunOptions& options, const RunRecord& record) {
  if (!record.posts.empty()) return record.posts.back().target;
  if (!options.target.empty()) return options.target;
  return options.reconcile;
}

// Once the host edits nothing, the run has ended (Session::EndRun): the
// temporary version the run made was removed when it held nothing saved
// (only that one, known to the run's record); one that stays is named with
// the commands that settle, post or remove it.
void EndTemporaryVersion(const host::Session::RunEnd& end, const RunOptions& options, RunRecord& record) {
  if (!end.cleanup_problem.empty()) {
    // The run's work stands as it was done; only the clean-up is left.
    record.notes.push_back("The temporary version of the run was not cleaned up (" + end.cleanup_problem +
                           "); cartoval check lists it");
    return;
  }
  const auto& ended = end.temporary;
  if (ended.name.empty()) return;
  if (ended.removed) {
    record.notes.push_back("Removed the temporary version " + ended.name + " that the run made: it held nothing saved");
    return;
  }
  const std::string& kept = ended.name;
  const std::string location = LocationInCommand(options.location);
  const std::string target = record.conflicts_with.empty() ? PendingTarget(options, record) : record.conflicts_with;
  if (std::any_of(record.posts.begin(), record.posts.end(),
                  [&](const RunRecord::Post& post) { return post.done && post.source == kept; })) {
    record.notes.push_back("Kept the temporary version " + kept + ", already posted to " + target +
                           "; remove it with: cartoval version delete " + location + " " + kept);
    return;
  }
  record.notes.push_back("Kept the temporary version " + kept +
                         (record.held_back.empty() ? " with its saved edits" : ""));
  if (!record.held_back.empty()) {
    record.notes.push_back("The reconcile with " + target + " held back " + std::to_string(record.held_back.size()) +
                           (record.held_back.size() == 1 ? " selected edit" : " selected edits") + ", changed in " +
                           target + " meanwhile:");
    for (const auto& line : record.held_back) record.notes.push_back("  " + line);
    record.notes.push_back("Nothing was posted. " + record.pending_version + " keeps all its edits; " + kept +
                           " keeps the carry as it was before the reconcile.");
    record.notes.push_back("See them with: cartoval conflicts " + location + " " + kept + " " + target);
    record.notes.push_back("Settle them with: cartoval resolve " + location + " " + kept +
                           " CLASS:OID[,OID...] --keep mine|theirs --target " + target);
    record.notes.push_back("Then post with: cartoval run " + location + " --version " + kept + " --reconcile " +
                           target + " " + kPostSelected);
    record.notes.push_back("Or carry again from " + record.pending_version + ": a new run of " + kReconcileSelected +
                           " on it removes " + kept + " first, while nothing is saved into it");
    return;
  }
  record.notes.push_back("Post it with: cartoval run " + location + " --version " + kept + " --reconcile " + target +
                         " " + kPostSelected + "; or remove it with: cartoval version delete " + location + " " +
                         kept);
}

// A version under the name of the run's temporary version blocks the
// command from making its own: named with the commands that settle it.
void NoteLeftoverTemporaryVersion(geodb::Database& database, const RunOptions& options, RunRecord& record) {
  if (std::find(options.commands.begin(), options.commands.end(), kReconcileSelected) == options.commands.end())
    return;
  const std::string name = host::TemporaryVersionName(database, options.version);
  const std::string location = LocationInCommand(options.location);
  for (const auto& version : database.Versions()) {
    if (version.name != name) continue;
    std::string line = "The version " + name + " (a child of " + version.parent +
                       ") is left from an earlier run and takes the name of this run's temporary version; ";
    if (version.parent == options.version)
      line += "post it with: cartoval run " + location + " --version " + name + " --reconcile " +
              (options.target.empty() ? std::string("TARGET") : options.target) + " " + kPostSelected + "; or ";
    record.notes.push_back(line + "remove it with: cartoval version delete " + location + " " + name);
  }
}

// Whether the run clicks a command of the carry.
bool Carries(const RunOptions& options) {
  return std::any_of(options.commands.begin(), options.commands.end(), [](const std::string& c) {
    return c == kReconcileSelected || c == kPostSelected;
  });
}

// The rows new in the design version that a done post neither carried nor
// left pending: the run carried them as their removal.
std::vector<RowDifference> RemovedInsteadOfCarried(const RunRecord& record) {
  std::vector<RowDifference> removed;
  if (!record.pending) return removed;
  const auto listed = [](const std::vector<RowDifference>& differences, const RowDifference& row) {
    return std::any_of(differences.begin(), differences.end(), [&](const RowDifference& other) {
      return other.class_name == row.class_name && other.oid == row.oid;
    });
  };
  for (const auto& post : record.posts) {
    if (!post.done || post.target != record.pending_target) continue;
    for (const auto& insert : post.design_inserts)
      if (!listed(post.carried, insert) && !listed(*record.pending, insert)) removed.push_back(insert);
  }
  return removed;
}

std::string FinalLine(const RunOptions& options, const RunRecord& record) {
  std::vector<RowDifference> carried;
  std::string target;
  for (const auto& post : record.posts)
    if (post.done) {
      carried.insert(carried.end(), post.carried.begin(), post.carried.end());
      target = post.target;
    }
  const bool posting = Carries(options);
  std::string line;
  if (!target.empty()) {
    line = (options.dry_run ? "Would post " : "Posted ") + std::to_string(carried.size()) +
           (carried.size() == 1 ? " edit to " : " edits to ") + target + ": " + CountsText(carried);
    if (const auto removed = RemovedInsteadOfCarried(record); !removed.empty())
      line += "; " + std::to_string(removed.size()) + (removed.size() == 1 ? " new row" : " new rows") + " of " +
              record.pending_version + " carried as " + (removed.size() == 1 ? "its" : "their") +
              " removal, never reaching " + target;
    if (!record.conflicts.empty())
      line += "; conflicts are left in " + record.conflicts_in;
    else if (!record.problem.empty())
      line += "; then " + record.problem;
  } else if (posting) {
    line = (options.dry_run ? "Nothing would be posted: " : "Nothing was posted: ") +
           (!record.problem.empty()     ? record.problem
            : !record.conflicts.empty() ? "the reconcile of " + record.conflicts_in + " found conflicts (listed above)"
                                        : std::string("no post was made"));
  } else if (!record.problem.empty()) {
    line = "Nothing was saved: " + record.problem;
  } else {
    line = record.end_line;
  }
  return options.dry_run ? "Dry run, nothing was changed. " + line : line;
}

void PrintReport(const RunOptions& options, const RunRecord& record, const std::string& final_line) {
  if (options.json) {
    nlohmann::json posts = nlohmann::json::array();
    for (const auto& post : record.posts) {
      nlohmann::json carried = nlohmann::json::array();
      for (const auto& difference : post.carried) carried.push_back(DifferenceJson(difference, true));
      posts.push_back({{"source", post.source}, {"target", post.target}, {"posted", post.done}, {"carried", carried}});
    }
    nlohmann::json conflicts = nlohmann::json::array();
    for (const auto& [name, oid] : record.conflicts) conflicts.push_back({{"class", name}, {"oid", oid}});
    nlohmann::json report{{"status", record.status},   {"dry_run", options.dry_run}, {"ran", record.ran},
                          {"posts", posts},            {"conflicts", conflicts},     {"session", record.end_line},
                          {"notes", record.notes},     {"summary", final_line}};
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& row : RemovedInsteadOfCarried(record)) removed.push_back(DifferenceJson(row, false));
    report["removed_instead_of_carried"] = removed;
    if (record.pending) {
      nlohmann::json edits = nlohmann::json::array();
      for (const auto& difference : *record.pending) edits.push_back(DifferenceJson(difference, true));
      report["pending"] = {{"version", record.pending_version}, {"target", record.pending_target}, {"edits", edits}};
    }
    std::cout << report.dump() << "\n";
    return;
  }
  for (const auto& post : record.posts) {
    if (!post.done || post.carried.empty()) continue;
    std::cout << (options.dry_run ? "Would carry" : "Carried") << " from " << post.source << " to " << post.target
              << ":\n";
    PrintDifferences(std::cout, post.carried, true);
  }
  if (const auto removed = RemovedInsteadOfCarried(record); !removed.empty()) {
    std::cout << (options.dry_run ? "Would carry" : "Carried") << " as their removal from " << record.pending_version
              << " (new, marked DELETED, or composed with such a row), never reaching " << record.pending_target
              << ":\n";
    PrintDifferences(std::cout, removed, false);
  }
  if (record.pending) {
    if (record.pending->empty()) {
      std::cout << record.pending_version << " holds no edits that " << record.pending_target << " does not\n";
    } else {
      std::cout << "Still pending in " << record.pending_version << " against " << record.pending_target << ":\n";
      PrintDifferences(std::cout, *record.pending, true);
    }
  }
  if (!options.dry_run && !record.end_line.empty() && record.end_line != final_line)
    std::cout << record.end_line << "\n";
  for (const auto& note : record.notes) std::cout << note << "\n";
  std::cout << final_line << "\n";
}

// A run recorded on the design version that has not ended: one under way in
// another process stops a run of the carry before it changes anything; one
// that was cut short is finished or undone first (a dry run changes nothing
// and stops).
void RecoverBeforeRun(geodb::Database& database, const RunOptions& options, std::ostream& out) {
  std::string design = options.version;
  for (const auto& version : database.Versions())
    if (version.name == options.version && IsTemporaryVersion(version)) design = version.parent;
  const auto records = database.RunRecords();
  if (!records.contains(design)) return;
  try {
    // A run that kept its temporary version is over: nothing to recover.
    if (host::RunRecord::FromText(design, records.at(design)).kept) return;
  } catch (const platform::PlatformError&) {
    // A damaged record: the recovery below removes it.
  }
  if (host::RunUnderWay(database, design)) {
    if (Carries(options))
      throw Failure("a run on " + design + " is under way in another process; wait for it to end");
    return;
  }
  if (options.dry_run)
    throw Failure("a run on " + design + " was cut short; finish or undo it first with: cartoval recover " +
                  LocationInCommand(options.location));
  if (const int status = RecoverRuns(database, options.location, design, out); status != kExitOk)
    throw Failure("the interrupted run on " + design + " was not recovered completely (see above)", status);
}

// A dry run ends its transaction with this, so that nothing stays.
struct DryRunEnd {};

void Run(Context& context, RunOptions options) {
  std::vector<ClassOids> selections;
  for (const auto& text : options.selections) selections.push_back(ParseClassOids(text));
  for (const auto& text : options.select_where) ParseFieldCondition(text);
  for (const auto& text : options.select_within) ParseAreaSelection(text);
  auto database = context.OpenDatabase(options.location);
  for (auto* name : {&options.version, &options.target, &options.reconcile})
    if (!name->empty()) *name = FullVersionName(*database, *name);
  // With --json standard output holds the report only.
  std::ostream& out = options.json ? std::cerr : std::cout;
  RecoverBeforeRun(*database, options, out);
  auto toolkit = AnsweringToolkit(*database, options, out);
  RunRecord record;
  // A run on a temporary version posts it and goes back to its parent: that
  // is the version whose pending edits the run reports.
  record.pending_version = options.version;
  for (const auto& version : database->Versions()) {
    if (version.name == options.version && IsTemporaryVersion(version)) record.pending_version = version.parent;
  }
  // The host of the run, kept until the run's clean-up.
  std::unique_ptr<host::Session> session;
  // A temporary version the user's earlier run on the version kept with
  // conflicts goes before a new carry (a dry run removes it only within its
  // own transaction, which it rolls back).
  const bool reconciles = std::find(options.commands.begin(), options.commands.end(), kReconcileSelected) !=
                          options.commands.end();
  const auto remove_kept = [&] {
    if (!reconciles) return;
    if (auto line = host::RemoveKeptTemporary(*database, options.version); !line.empty())
      record.notes.push_back(std::move(line));
  };
  if (!options.dry_run) database->InOneTransaction(remove_kept);

  // What the version edited at the end (after a post: the design version)
  // still holds that the target does not.
  const auto measure_pending = [&] {
    record.pending_target = PendingTarget(options, record);
    try {
      if (record.pending_target.empty() || !VersionExists(*database, record.pending_version) ||
          record.pending_version == record.pending_target)
        return;
      record.pending = Differences(*database, record.pending_version, record.pending_target, true);
    } catch (const platform::PlatformError& e) {
      // Only the report lacks it: what the run did stands.
      record.notes.push_back("The edits still pending in " + record.pending_version + " could not be listed (" +
                             e.Description() + "); cartoval diff lists them");
    }
  };
  const auto workflow = [&] {
    if (options.dry_run) remove_kept();
    NoteLeftoverTemporaryVersion(*database, options, record);
    RunWorkflow(context, database, options, selections, toolkit, session, out, record);
    measure_pending();
  };
  try {
    if (options.dry_run) {
      database->InOneTransaction([&] {
        // The host goes, and its run with it, inside the transaction.
        try {
          workflow();
        } catch (...) {
          session.reset();
          throw;
        }
        session.reset();
        throw DryRunEnd{};
      });
    } else {
      workflow();
    }
  } catch (const DryRunEnd&) {
  } catch (const UsageError& e) {
    record.status = kExitUsage;
    record.problem = e.what();
  } catch (const Failure& e) {
    record.status = e.Status();
    record.problem = e.what();
  } catch (const platform::PlatformError& e) {
    record.status = ExitStatusOf(e);
    record.problem = e.Description();
  } catch (const std::exception& e) {
    record.status = kExitFailure;
    record.problem = e.what();
  }
  // The run has ended, whatever its outcome: its record goes only now, so a
  // kill before this point leaves it for recover.
  if (session) {
    const auto end = session->EndRun(!record.held_back.empty());
    EndTemporaryVersion(end, options, record);
    if (!end.record_problem.empty())
      record.notes.push_back("The record of the run stays in the database (" + end.record_problem +
                             "); cartoval recover removes it");
    session.reset();
  }
  if (record.status != kExitOk && !record.problem.empty()) std::cerr << "cartoval: error: " << record.problem << "\n";
  PrintReport(options, record, FinalLine(options, record));
  context.exit_status = record.status;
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
  command
      ->add_option("--select-where", options->select_where,
                   "select the features whose field holds the value: CLASS:FIELD=VALUE (repeatable; conditions on "
                   "one class all hold)")
      ->allow_extra_args(false);
  command
      ->add_option("--select-within", options->select_within,
                   "select the features of the class whose shape shares a point with the polygon: CLASS:WKT "
                   "(repeatable), found through the database's spatial index")
      ->allow_extra_args(false);
  command->add_option("--select-file", options->select_file,
                      "select the features a file lists: JSON lines {\"class\": C, \"oid\": N}, or a vector file "
                      "whose layers are named after classes and hold their OBJECTID field");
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
  command->add_flag("--dry-run", options->dry_run,
                    "run the whole workflow, print what would reach the target and what stays pending, and "
                    "leave the database as it was");
  command->add_flag("--json", options->json,
                    "print the report as one JSON object (message boxes and progress go to standard error)");
  command->footer(std::string("The run ends with one line saying what happened.\n") + kExitStatusHelp);
  command->callback([&context, options] { Run(context, *options); });
}

}  // namespace cartoval
