// checkout and checkin: a GeoPackage working copy of a version that QGIS
// edits, and its edits brought back as one edit session of the version
// through the host's editor.
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/dialog_answers.h"
#include "apps/cartoval/differences.h"
#include "apps/cartoval/field_values.h"
#include "apps/cartoval/hosting.h"
#include "apps/cartoval/merging.h"
#include "apps/cartoval/support.h"
#include "apps/cartoval/text_table.h"
#include "gdalio/terminal_progress.h"
#include "gdalio/transfer.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"

namespace cartoval {

namespace {

namespace platform = quillmark::platform;
using platform::facet;
using platform::Ptr;

struct CheckoutArguments {
  std::string location, version, destination;
  std::vector<std::string> classes;
  bool json = false;
};

struct CheckinArguments {
  std::string location, file;
  bool dry_run = false, json = false, accept_target = false;
  // Conflicts to settle: the rows named (CLASS:OID[,OID...]; none: every
  // one) get keep, the others others.
  std::vector<std::string> rows;
  std::string keep, others;
};

void AddCheckout(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "checkout", "write a version's classes to a GeoPackage working copy for QGIS; bring it back with checkin");
  auto arguments = std::make_shared<CheckoutArguments>();
  command->add_option("DB", arguments->location, "database file")->required();
  command->add_option("--version", arguments->version, "full name of the version")->required();
  command->add_option("FILE", arguments->destination, "the new GeoPackage (.gpkg) to write")->required();
  command->add_option("CLASS", arguments->classes, "the classes to check out (default: all)");
  command->add_flag("--json", arguments->json, "print one JSON object: the file, the version and its classes");
  command->callback([&context, arguments] {
    auto database = context.OpenDatabase(arguments->location);
    gdalio::TerminalProgress progress(std::cerr, gdalio::TerminalProgress::StandardErrorIsTerminal());
    const auto classes =
        context.Gdal().Checkout(*database, database->Identifier(), arguments->version, arguments->destination,
                                gdalio::CheckoutOptions{arguments->classes, progress.AsFunction()});
    if (arguments->json) {
      nlohmann::json listed = nlohmann::json::array();
      for (const auto& layer : classes) listed.push_back({{"class", layer.class_name}, {"features", layer.features}});
      std::cout << nlohmann::json{{"file", arguments->destination}, {"version", arguments->version},
                                  {"classes", listed}}
                       .dump()
                << "\n";
    } else {
      for (const auto& layer : classes)
        std::cout << "Checked out " << layer.features << " features of the class " << layer.class_name << "\n";
      std::cout << arguments->destination << " is a working copy of " << arguments->version
                << ": edit it in QGIS, then bring the edits back with: cartoval checkin "
                << LocationInCommand(arguments->location)
                << " " << arguments->destination << "\n";
    }
    for (const auto& layer : classes)
      for (const auto& warning : layer.warnings) std::cerr << "cartoval: warning: " << warning << "\n";
  });
}

// Object IDs as a short text: runs of consecutive IDs as "FIRST-LAST".
template <class Ids>
std::string IdRanges(const Ids& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[i]);
    if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(ids[j]);
    i = j + 1;
  }
  return text;
}

// A row in conflict: both sides' values and which one the checkin keeps
// ("mine", the file's; "theirs", the version's; empty: not settled).
struct SettledConflict {
  ConflictValues values;
  std::string keep;
};

// What a checkin did (or, in a dry run, would do) to one class.
struct ClassOutcome {
  std::string class_name;
  std::vector<std::int64_t> new_features;  // the inserts' feature IDs in the file
  std::vector<std::int32_t> inserted;      // the inserts' object IDs (empty in a dry run)
  std::vector<std::int32_t> updated, deleted;
  std::vector<SettledConflict> conflicts;
};

nlohmann::json ValuesJson(const gdalio::NamedValues& values) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [field, value] : values) json[field] = ValueToJson(value);
  return json;
}

// Which side a conflict keeps, as the arguments say.
std::string KeepFor(const CheckinArguments& arguments, const std::set<std::pair<std::string, std::int32_t>>& named,
                    const std::string& class_name, std::int32_t oid) {
  if (arguments.accept_target) return "theirs";
  if (named.empty() || named.contains({class_name, oid})) return arguments.keep;
  return arguments.others;
}

ClassOutcome OutcomeOf(const gdalio::LayerChanges& changes, platform::Table& table, const CheckinArguments& arguments,
                       const std::set<std::pair<std::string, std::int32_t>>& named) {
  ClassOutcome outcome{changes.class_name, {}, {}, {}, changes.deletes, {}};
  for (const auto& insert : changes.inserts) outcome.new_features.push_back(insert.feature_id);
  for (const auto& update : changes.updates) outcome.updated.push_back(update.oid);
  for (const auto& conflict : changes.conflicts)
    outcome.conflicts.push_back(
        {{changes.class_name, conflict.oid, conflict.values ? ValuesJson(*conflict.values) : nlohmann::json(),
          RowJson(RowOrNothing(table, conflict.oid))},
         KeepFor(arguments, named, changes.class_name, conflict.oid)});
  return outcome;
}

// Makes the version's row what the file holds: its values (the row
// re-created under its object ID when the version deleted it), or deleted.
platform::Ptr<platform::Row> KeepMine(platform::Table& table, const gdalio::LayerChanges::Conflict& conflict) {
  auto row = RowOrNothing(table, conflict.oid);
  if (!conflict.values) {
    if (row) row->Delete();
    return nullptr;
  }
  if (!row) row = table.CreateRowWithID(conflict.oid);
  host::SetRowValues(row, *conflict.values);
  row->Store();
  return row;
}

// Applies one class's changes in the open edit operation and records each
// row, as the version then holds it, in the working copy: inserts through
// the editor's creation tool (so editor extensions see new features as if
// drawn), updates and deletes on the rows; a row in conflict gets the
// file's values or keeps the version's, and the file takes it as it is.
void ApplyChanges(host::Session& session, const gdalio::LayerChanges& changes, gdalio::WorkingCopy& copy,
                  ClassOutcome& outcome) {
  auto table = facet<platform::FeatureWorkspace>(session.Workspace())->OpenTable(changes.class_name);
  const std::string& name = changes.class_name;
  for (std::size_t i = 0; i < changes.conflicts.size(); ++i) {
    const std::int32_t oid = changes.conflicts[i].oid;
    copy.RecordRow(name, oid, oid,
                   outcome.conflicts[i].keep == "mine" ? KeepMine(*table, changes.conflicts[i])
                                                       : RowOrNothing(*table, oid));
  }
  for (const auto& update : changes.updates) {
    auto row = table->GetRow(update.oid);
    host::SetRowValues(row, update.values);
    row->Store();
    copy.RecordRow(name, update.oid, update.oid, row);
  }
  for (std::int32_t oid : changes.deletes) {
    // A composite relationship may have taken the row with its origin.
    if (auto row = RowOrNothing(*table, oid)) row->Delete();
    copy.RecordRow(name, oid, oid, nullptr);
  }
  for (const auto& insert : changes.inserts) {
    auto row = session.CreateFeature(name, insert.values);
    outcome.inserted.push_back(row->OID());
    copy.RecordRow(name, insert.feature_id, row->OID(), row);
  }
}

void PrintSummary(const CheckinArguments& arguments, const std::string& version,
                  const std::vector<ClassOutcome>& outcomes, bool saved) {
  if (arguments.json) {
    nlohmann::json classes = nlohmann::json::array();
    for (const auto& outcome : outcomes) {
      nlohmann::json inserts = nlohmann::json::array(), conflicts = nlohmann::json::array();
      for (std::size_t i = 0; i < outcome.new_features.size(); ++i)
        inserts.push_back({{"feature", outcome.new_features[i]},
                           {"oid", i < outcome.inserted.size() ? nlohmann::json(outcome.inserted[i]) : nullptr}});
      for (const auto& conflict : outcome.conflicts) {
        nlohmann::json report = ConflictJson(conflict.values);
        report.erase("class");
        report["kept"] = conflict.keep.empty() ? nlohmann::json() : nlohmann::json(conflict.keep);
        conflicts.push_back(report);
      }
      classes.push_back({{"class", outcome.class_name},
                         {"insert", inserts},
                         {"update", outcome.updated},
                         {"delete", outcome.deleted},
                         {"conflict", conflicts}});
    }
    std::cout << nlohmann::json{{"file", arguments.file}, {"version", version}, {"dry_run", arguments.dry_run},
                                {"saved", saved}, {"classes", classes}}
                     .dump()
              << "\n";
    return;
  }
  TextTable table({"CLASS", "KIND", "COUNT", "OBJECT IDS"});
  std::size_t edits = 0;
  for (const auto& outcome : outcomes) {
    const auto add = [&](const char* kind, std::size_t count, const std::string& ids) {
      if (count > 0) table.AddRow({outcome.class_name, kind, std::to_string(count), ids});
    };
    add("insert", outcome.new_features.size(),
        saved ? IdRanges(outcome.inserted) : "new: features " + IdRanges(outcome.new_features) + " of the file");
    add("update", outcome.updated.size(), IdRanges(outcome.updated));
    add("delete", outcome.deleted.size(), IdRanges(outcome.deleted));
    for (const std::string keep : {"mine", "theirs"}) {
      std::vector<std::int32_t> kept;
      for (const auto& conflict : outcome.conflicts)
        if (conflict.keep == keep) kept.push_back(conflict.values.oid);
      add("conflict", kept.size(),
          IdRanges(kept) + " (kept the " + (keep == "mine" ? "file's" : "version's") +
              (kept.size() == 1 ? " row)" : " rows)"));
      if (keep == "mine") edits += kept.size();
    }
    edits += outcome.new_features.size() + outcome.updated.size() + outcome.deleted.size();
  }
  if (table.Empty()) {
    std::cout << arguments.file << " holds no edits that " << version << " lacks; nothing to check in\n";
    return;
  }
  std::cout << (arguments.dry_run ? "Would check in " : "Checked in ") << arguments.file << " to " << version
            << ":\n";
  table.Print(std::cout);
  if (saved) std::cout << "Saved " << edits << (edits == 1 ? " edit" : " edits") << " in " << version << "\n";
}

// The rows named to settle, each of which must be in conflict.
std::set<std::pair<std::string, std::int32_t>> NamedRows(const CheckinArguments& arguments,
                                                         const std::vector<gdalio::LayerChanges>& changes) {
  std::set<std::pair<std::string, std::int32_t>> named, in_conflict;
  for (const auto& text : arguments.rows) {
    auto [class_name, oids] = ParseClassOids(text);
    for (auto oid : oids) named.insert({class_name, oid});
  }
  for (const auto& layer : changes)
    for (const auto& conflict : layer.conflicts) in_conflict.insert({layer.class_name, conflict.oid});
  std::string not_in_conflict;
  for (const auto& [class_name, oid] : named)
    if (!in_conflict.contains({class_name, oid}))
      not_in_conflict += (not_in_conflict.empty() ? "" : ", ") + class_name + ":" + std::to_string(oid);
  if (!not_in_conflict.empty())
    throw Failure("not in conflict between " + arguments.file + " and its version: " + not_in_conflict +
                  "; nothing was saved");
  return named;
}

// Prints the conflicts no argument settles and fails with the status for
// conflicts left; nothing is saved.
void RefuseUnsettled(const CheckinArguments& arguments, const std::string& version,
                     const std::vector<ClassOutcome>& outcomes) {
  std::size_t unsettled = 0;
  for (const auto& outcome : outcomes)
    for (const auto& conflict : outcome.conflicts) unsettled += conflict.keep.empty();
  if (unsettled == 0) return;
  if (arguments.json) {
    PrintSummary(arguments, version, outcomes, false);
  } else {
    std::cout << "Conflicts of " << arguments.file << " with " << version << ": " << unsettled << "\n";
    for (const auto& outcome : outcomes)
      for (const auto& conflict : outcome.conflicts)
        if (conflict.keep.empty()) PrintConflict(std::cout, conflict.values, arguments.file, version, false);
    std::cout << "Settle them with: cartoval checkin " << LocationInCommand(arguments.location) << " " << arguments.file
              << " [CLASS:OID[,OID...]] --keep mine|theirs\n";
  }
  throw Failure(arguments.file + " and " + version + " both changed " + std::to_string(unsettled) +
                    (unsettled == 1 ? " row" : " rows") +
                    " since the checkout; nothing was saved (--keep mine|theirs settles them)",
                kExitConflicts);
}

void AddCheckin(CLI::App& app, Context& context) {
  auto* command = app.add_subcommand(
      "checkin", "bring the edits of a working copy (cartoval checkout) back into its version, in one edit session");
  auto arguments = std::make_shared<CheckinArguments>();
  command->add_option("DB", arguments->location, "database file")->required();
  command->add_option("FILE", arguments->file, "the working copy")->required();
  command->add_flag("--dry-run", arguments->dry_run, "compare and print what would be checked in; change nothing");
  command->add_flag("--json", arguments->json, "print one JSON object instead of the summary table");
  auto* keep = command->add_option("--keep", arguments->keep,
                                   "where the file and the version both changed a row, keep the file's row (mine) "
                                   "or the version's (theirs): for the rows named, or every one")
                   ->check(CLI::IsMember({"mine", "theirs"}));
  command->add_option("ROWS", arguments->rows, "rows in conflict that --keep settles: CLASS:OID[,OID...]")
      ->needs(keep);
  command->add_option("--others", arguments->others,
                      "what the conflicts not named get (default: the checkin refuses while any is left)")
      ->check(CLI::IsMember({"mine", "theirs"}))
      ->needs(keep);
  command->add_flag("--accept-target", arguments->accept_target, "the same as --keep theirs")->excludes(keep);
  command->footer(
      "Features without a checked-out object ID are inserts, changed features updates, missing ones deletes.\n"
      "When the version moved since the checkout, its newer edits are kept; a row both changed is a\n"
      "conflict: each is printed with both sides' values, and nothing is saved (exit status 6) unless\n"
      "--keep mine|theirs settles it.");
  command->callback([&context, arguments] {
    auto database = context.OpenDatabase(arguments->location);
    const auto opened = context.Gdal().OpenWorkingCopy(arguments->file, arguments->dry_run);
    gdalio::WorkingCopy& copy = *opened;
    const auto& origin = copy.Origin();
    if (origin.database != database->Identifier())
      throw Failure(arguments->file + " was checked out from another database (" + origin.database + "), not from " +
                    arguments->location + " (" + database->Identifier() + "); check it in there");
    const auto versions = database->Versions();
    const auto version = std::find_if(versions.begin(), versions.end(),
                                      [&](const auto& record) { return record.name == origin.version; });
    if (version == versions.end())
      throw Failure(arguments->file + " was checked out from the version " + origin.version + ", which " +
                    arguments->location + " no longer has");
    // Files that record no number predate it: their version is taken by name.
    if (origin.version_number != 0 && version->number != origin.version_number)
      throw Failure(arguments->file + " was checked out from an earlier version " + origin.version +
                    ", which was deleted since; the version of that name now is another one (check it out anew)");

    auto toolkit = std::make_shared<CommandLineToolkit>(std::cout, nullptr);
    auto session = OpenHost(context, database, origin.version, toolkit);
    gdalio::TerminalProgress progress(std::cerr, gdalio::TerminalProgress::StandardErrorIsTerminal());
    const auto changes = copy.Compare(session->Workspace(), progress.AsFunction());
    const auto named = NamedRows(*arguments, changes);
    std::vector<ClassOutcome> outcomes;
    for (const auto& layer : changes)
      outcomes.push_back(OutcomeOf(layer, *facet<platform::FeatureWorkspace>(session->Workspace())->OpenTable(
                                              layer.class_name),
                                   *arguments, named));
    RefuseUnsettled(*arguments, origin.version, outcomes);
    const bool nothing = std::all_of(changes.begin(), changes.end(), [](const auto& c) { return c.Empty(); });
    if (arguments->dry_run || nothing) {
      PrintSummary(*arguments, origin.version, outcomes, false);
      return;
    }

    session->StartEditing();
    auto editor = session->HostEditor();
    editor->StartOperation();
    try {
      for (std::size_t i = 0; i < changes.size(); ++i) ApplyChanges(*session, changes[i], copy, outcomes[i]);
      editor->StopOperation("Check in " + arguments->file);
      copy.WriteRecords();
      session->End(/*save=*/true);
    } catch (...) {
      copy.DropRecords();
      throw;
    }
    // The version holds the edits; the file now records them as its own
    // rows, so checking it in again changes nothing.
    copy.CommitRecords();
    PrintSummary(*arguments, origin.version, outcomes, true);
  });
}

}  // namespace

void AddCheckoutCommands(CLI::App& app, Context& context) {
  AddCheckout(app, context);
  AddCheckin(app, context);
}

}  // namespace cartoval
