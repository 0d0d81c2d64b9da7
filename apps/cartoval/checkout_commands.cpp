// checkout and checkin: a GeoPackage working copy of a version that QGIS
// edits, and its edits brought back as one edit session of the version
// through the host's editor.
#include <algorithm>
#include <cctype>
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
#include "apps/cartoval/cartoval_host.h"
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

// Writes a version's classes to a GeoPackage and later merges the edited file back into that
// version. Checkin compares the two through a host session, turns the changes of a class into a
// ClassOutcome, and refuses while a conflict has no side to keep. Otherwise ApplyChanges edits the
// version inside one edit operation and records the rows in the working copy. Changes and outcomes
// are parallel lists matched by index, down to the single conflict. The records are written before
// the session is saved and committed after it, so a failed save can still drop them.
struct CheckoutArguments {
  std::string location, version, destination;
  std::vector<std::string> classes;
  bool json = false;
};

// A dry run ends its transaction of the database with this, so that
// nothing of it stays.
struct CheckinDryRunEnd {};

// Empty strings carry meaning here: an empty keep or others leaves the conflicts it would decide
// unsettled, and RefuseUnsettled then stops the checkin. The parser accepts just "mine" and
// "theirs" for both options, so later code compares with these literals without checking again.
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
  // i is the start of a run and j its last index. {3, 4, 5, 9, 10} gives i=0, j=2 and "3-5", then
  // i=3, j=4 and ", 9, 10". An empty list skips the loop and gives an empty text.
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[i]);
    // A dash is used from three IDs on, two neighbours are written as a pair, and a lone ID has j
    // equal to i and gets no second number. The list is not sorted first: {5, 4} stays "5, 4".
    if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(ids[j]);
    i = j + 1;
  }
  return text;
}

// A row in conflict: both sides' values and which one the checkin keeps
// ("mine", the file's; "theirs", the version's; empty: not settled).
struct SettledConflict {
  // Read in OutcomeOf before editing starts, so the report shows the version's row as it was
  // before the checkin changed it.
  ConflictValues values;
  std::string keep;
};

// What a checkin did (or, in a dry run, would do) to one class.
struct ClassOutcome {
  std::string class_name;
  // Runs parallel to inserted: entry i of both belongs to the same insert. ApplyChanges alone
  // fills inserted, so until then it is the shorter list.
  std::vector<std::int64_t> new_features;  // the inserts' feature IDs in the file
  std::vector<std::int32_t> inserted;      // the inserts' object IDs (empty in a dry run)
  std::vector<std::int32_t> updated, deleted;
  std::vector<SettledConflict> conflicts;
};

// Starts from an object so that a row without named values prints as {}. Null is kept apart from
// that: OutcomeOf uses it for a row that the file deleted.
nlohmann::json ValuesJson(const gdalio::NamedValues& values) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [field, value] : values) json[field] = ValueToJson(value);
  return json;
}

// Which side a conflict keeps, as the arguments say.
std::string KeepFor(const CheckinArguments& arguments, const std::set<std::pair<std::string, std::int32_t>>& named,
                    const std::string& class_name, std::int32_t oid) {
  // Decides before the named rows are looked at. None can be lost by that, since ROWS needs --keep
  // and --keep excludes this flag.
  if (arguments.accept_target) return "theirs";
  // With no rows named, keep applies to all conflicts. With Roads:7 named, --keep mine and no
  // --others, row 7 gets "mine" and row 8 falls through to an empty others, which counts as
  // unsettled.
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
          RowJson(platform::RowIfHeld(table, conflict.oid)), std::nullopt},
         KeepFor(arguments, named, changes.class_name, conflict.oid)});
  return outcome;
}

// A relationship between two classes of the working copy.
struct CheckinRelationship {
  std::string name, origin, destination, foreign_key;
  bool composite = false;
  // Whether the foreign key holds the origin's object ID, which a new
  // origin row holds in the file as its feature ID until the version gives
  // it an object ID of its own.
  bool keyed_by_object_id = false;
};

bool SameFieldName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

std::vector<CheckinRelationship> RelationshipsBetween(platform::FeatureWorkspace& workspace,
                                                      const std::vector<gdalio::LayerChanges>& changes) {
  std::set<std::string> classes;
  for (const auto& layer : changes) classes.insert(layer.class_name);
  std::vector<CheckinRelationship> found;
  for (const auto& layer : changes) {
    auto origin = facet<platform::ObjectClass>(workspace.OpenTable(layer.class_name));
    auto relationships = origin->RelationshipClasses(platform::kRoleOrigin);
    for (auto relationship = relationships->Next(); relationship; relationship = relationships->Next()) {
      const std::string destination = facet<platform::Dataset>(relationship->DestinationClass())->Name();
      if (!classes.contains(destination)) continue;
      found.push_back({facet<platform::Dataset>(relationship)->Name(), layer.class_name, destination,
                       relationship->OriginForeignKey(), relationship->IsComposite(),
                       SameFieldName(relationship->OriginPrimaryKey(), origin->OIDFieldName())});
    }
  }
  return found;
}

// The classes' indexes with every origin before the classes related to it
// (the file's order otherwise; classes related in a cycle keep it too).
std::vector<std::size_t> OriginsFirst(const std::vector<gdalio::LayerChanges>& changes,
                                      const std::vector<CheckinRelationship>& relationships) {
  std::vector<std::size_t> order;
  std::vector<bool> placed(changes.size(), false);
  const auto waits = [&](std::size_t i) {
    for (const auto& relationship : relationships)
      if (relationship.destination == changes[i].class_name && relationship.origin != relationship.destination)
        for (std::size_t j = 0; j < changes.size(); ++j)
          if (!placed[j] && changes[j].class_name == relationship.origin) return true;
    return false;
  };
  while (order.size() < changes.size()) {
    std::size_t next = changes.size();
    for (std::size_t i = 0; i < changes.size() && next == changes.size(); ++i)
      if (!placed[i] && !waits(i)) next = i;
    if (next == changes.size())
      next = static_cast<std::size_t>(std::find(placed.begin(), placed.end(), false) - placed.begin());
    placed[next] = true;
    order.push_back(next);
  }
  return order;
}

// The values with each foreign key that names a new feature of the file
// (by its feature ID) naming the object ID the version gave it instead.
gdalio::NamedValues WithNewKeys(const std::string& class_name, gdalio::NamedValues values,
                                const std::vector<CheckinRelationship>& relationships,
                                const gdalio::NewFeatureIds& new_ids) {
  for (const auto& relationship : relationships) {
    const auto ids = new_ids.find(relationship.origin);
    if (relationship.destination != class_name || !relationship.keyed_by_object_id || ids == new_ids.end()) continue;
    for (auto& [field, value] : values) {
      if (!SameFieldName(field, relationship.foreign_key) || !value.IsInteger()) continue;
      for (const auto& [feature_id, oid] : ids->second)
        if (feature_id == value.AsInteger()) {
          value = platform::Value(static_cast<std::int64_t>(oid));
          break;
        }
    }
  }
  return values;
}

// Why a composite cascade took a row that the file changes or adds: the
// relationship whose origin class the checkin deletes from, and the row's
// foreign key.
std::string CascadeOf(const std::string& class_name, const gdalio::NamedValues& values,
                      const std::vector<CheckinRelationship>& relationships,
                      const std::vector<gdalio::LayerChanges>& changes) {
  for (const auto& relationship : relationships) {
    if (!relationship.composite || relationship.destination != class_name) continue;
    const auto origin = std::find_if(changes.begin(), changes.end(),
                                     [&](const auto& layer) { return layer.class_name == relationship.origin; });
    if (origin == changes.end() || origin->deletes.empty()) continue;
    for (const auto& [field, value] : values)
      if (SameFieldName(field, relationship.foreign_key))
        return "it belongs (" + field + " " + ValueToJson(value).dump() + ", composite relationship " +
               relationship.name + ") to a row of " + relationship.origin + " that the file deletes, which takes it along";
  }
  return "a row that the file deletes takes it along (a composite relationship)";
}

// Applies the file's edits in the open edit operation, in an order in which
// none undoes another: the inserts, through the editor's creation tool (so
// editor extensions see new features as if drawn), origins before the
// classes whose foreign keys name them, so that those keys can follow the
// new rows to their object IDs; then the updates and the conflicts settled
// with the file's rows; then the deletes, whose composite cascade would
// otherwise take rows that the file moved to another parent. A row the
// file adds or changes that a delete's cascade still takes fails the
// checkin, naming it. Answers the object IDs the new features got.
gdalio::NewFeatureIds ApplyChanges(host::Session& session, const std::vector<gdalio::LayerChanges>& changes,
                                   std::vector<ClassOutcome>& outcomes, const std::string& file) {
  auto& workspace = *facet<platform::FeatureWorkspace>(session.Workspace());
  const auto relationships = RelationshipsBetween(workspace, changes);
  std::vector<Ptr<platform::Table>> tables;
  for (const auto& layer : changes) tables.push_back(workspace.OpenTable(layer.class_name));
  gdalio::NewFeatureIds new_ids;
  struct Written {
    std::size_t layer;
    std::int32_t oid;
    gdalio::NamedValues values;
  };
  std::vector<Written> written;
  for (std::size_t i : OriginsFirst(changes, relationships)) {
    const std::string& name = changes[i].class_name;
    for (const auto& insert : changes[i].inserts) {
      auto values = WithNewKeys(name, insert.values, relationships, new_ids);
      auto row = session.CreateFeature(name, values);
      outcomes[i].inserted.push_back(row->OID());
      new_ids[name].push_back({insert.feature_id, row->OID()});
      written.push_back({i, row->OID(), std::move(values)});
    }
  }
  const auto store = [&](std::size_t i, std::int32_t oid, const gdalio::NamedValues& file_values) {
    auto values = WithNewKeys(changes[i].class_name, file_values, relationships, new_ids);
    // A row the version deleted comes back under its object ID.
    auto row = platform::RowIfHeld(*tables[i], oid);
    if (!row) row = tables[i]->CreateRowWithID(oid);
    host::SetRowValues(row, values);
    row->Store();
    written.push_back({i, oid, std::move(values)});
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    for (std::size_t j = 0; j < changes[i].conflicts.size(); ++j)
      if (outcomes[i].conflicts[j].keep == "mine" && changes[i].conflicts[j].values)
        store(i, changes[i].conflicts[j].oid, *changes[i].conflicts[j].values);
    for (const auto& update : changes[i].updates) store(i, update.oid, update.values);
  }
  const auto remove = [&](std::size_t i, std::int32_t oid) {
    // A composite relationship may have taken the row with its origin.
    if (auto row = platform::RowIfHeld(*tables[i], oid)) row->Delete();
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    for (std::size_t j = 0; j < changes[i].conflicts.size(); ++j)
      if (outcomes[i].conflicts[j].keep == "mine" && !changes[i].conflicts[j].values)
        remove(i, changes[i].conflicts[j].oid);
    for (std::int32_t oid : changes[i].deletes) remove(i, oid);
  }
  std::string taken;
  for (const auto& row : written)
    if (!platform::RowIfHeld(*tables[row.layer], row.oid))
      taken += (taken.empty() ? "" : "; ") + changes[row.layer].class_name + " " + std::to_string(row.oid) + ": " +
               CascadeOf(changes[row.layer].class_name, row.values, relationships, changes);
  if (!taken.empty())
    throw Failure(file + " adds or changes rows that its deletes would take along: " + taken +
                  ". Move them to another parent in the file, or delete them too; nothing was saved");
  return new_ids;
}

// The rows that the file showed otherwise than the version holds them and
// now shows (or, in a dry run, would show) as the version does.
const gdalio::RefreshedRows* RefreshedOf(const std::vector<gdalio::RefreshedRows>& refreshed,
                                         const std::string& class_name) {
  for (const auto& rows : refreshed)
    if (rows.class_name == class_name) return &rows;
  return nullptr;
}

// How the refreshed rows are introduced: rows the file took from the
// version, would take in a dry run, or could not take (it is stale).
enum class Refresh { kDone, kDryRun, kFailed };

void PrintRefreshed(const CheckinArguments& arguments, const std::string& version,
                    const std::vector<gdalio::RefreshedRows>& refreshed, Refresh refresh) {
  TextTable table({"CLASS", "KIND", "COUNT", "OBJECT IDS"});
  for (const auto& rows : refreshed) {
    const auto add = [&](const char* kind, const std::vector<std::int32_t>& ids) {
      if (!ids.empty()) table.AddRow({rows.class_name, kind, std::to_string(ids.size()), IdRanges(ids)});
    };
    add("changed", rows.updated);
    add("added", rows.inserted);
    add("removed", rows.deleted);
  }
  if (table.Empty()) return;
  if (refresh == Refresh::kFailed)
    std::cout << arguments.file << " is stale: it shows these rows otherwise than " << version << " holds them:\n";
  else
    std::cout << arguments.file << (refresh == Refresh::kDryRun ? " would then show " : " now shows ") << version
              << " as saved, with these rows as the version holds them (changed by others meanwhile, or taken "
                 "along by a delete):\n";
  table.Print(std::cout);
}

void PrintSummary(const CheckinArguments& arguments, const std::string& version,
                  const std::vector<ClassOutcome>& outcomes, bool saved,
                  const std::vector<gdalio::RefreshedRows>& refreshed, Refresh refresh = Refresh::kDone) {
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
      nlohmann::json shown = {{"changed", nlohmann::json::array()},
                              {"added", nlohmann::json::array()},
                              {"removed", nlohmann::json::array()}};
      if (const auto* rows = RefreshedOf(refreshed, outcome.class_name))
        shown = {{"changed", rows->updated}, {"added", rows->inserted}, {"removed", rows->deleted}};
      classes.push_back({{"class", outcome.class_name},
                         {"insert", inserts},
                         {"update", outcome.updated},
                         {"delete", outcome.deleted},
                         {"conflict", conflicts},
                         {"refreshed", shown}});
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
  } else {
    std::cout << (arguments.dry_run ? "Would check in " : "Checked in ") << arguments.file << " to " << version
              << ":\n";
    table.Print(std::cout);
    if (saved) std::cout << "Saved " << edits << (edits == 1 ? " edit" : " edits") << " in " << version << "\n";
  }
  PrintRefreshed(arguments, version, refreshed, arguments.dry_run ? Refresh::kDryRun : refresh);
}

// The rows named to settle, each of which must be in conflict.
std::set<std::pair<std::string, std::int32_t>> NamedRows(const CheckinArguments& arguments,
                                                         const std::vector<gdalio::LayerChanges>& changes) {
  // Sets drop duplicates, so a row named twice counts once. Without ROWS named stays empty, which
  // KeepFor takes as all conflicts.
  std::set<std::pair<std::string, std::int32_t>> named, in_conflict;
  for (const auto& text : arguments.rows) {
    auto [class_name, oids] = ParseClassOids(text);
    for (auto oid : oids) named.insert({class_name, oid});
  }
  for (const auto& layer : changes)
    for (const auto& conflict : layer.conflicts) in_conflict.insert({layer.class_name, conflict.oid});
  // Gathers all the wrong names before failing, so that one run reports them together, for example
  // "Roads:4, Roads:9".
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
    PrintSummary(arguments, version, outcomes, false, {});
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
                    ShownLocation(arguments->location) + " (" + database->Identifier() + "); check it in there");
    const auto versions = database->Versions();
    const auto version = std::find_if(versions.begin(), versions.end(),
                                      [&](const auto& record) { return record.name == origin.version; });
    if (version == versions.end())
      throw Failure(arguments->file + " was checked out from the version " + origin.version + ", which " +
                    ShownLocation(arguments->location) + " no longer has");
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

    // The edits, saved as one edit session; then the file follows the
    // version as saved, rows others changed meanwhile included. A dry run
    // does the same in one transaction of the database that it drops at the
    // end, so that it meets what the checkin would meet (a delete's cascade
    // included), and writes nothing to the file.
    gdalio::NewFeatureIds new_ids;
    const auto save = [&] {
      if (nothing) return;
      session->StartEditing();
      auto editor = session->HostEditor();
      editor->StartOperation();
      new_ids = ApplyChanges(*session, changes, outcomes, arguments->file);
      editor->StopOperation("Check in " + arguments->file);
      session->End(/*save=*/true);
    };
    std::vector<gdalio::RefreshedRows> refreshed;
    if (arguments->dry_run) {
      try {
        database->InOneTransaction([&] {
          save();
          refreshed = copy.Follow(session->Workspace(), new_ids, /*write=*/false, progress.AsFunction());
          throw CheckinDryRunEnd{};
        });
      } catch (const CheckinDryRunEnd&) {
      }
      // The object IDs the new rows got are dropped with the transaction.
      for (auto& outcome : outcomes) outcome.inserted.clear();
      PrintSummary(*arguments, origin.version, outcomes, false, refreshed);
      return;
    }
    save();
    try {
      refreshed = copy.Follow(session->Workspace(), new_ids, /*write=*/true, progress.AsFunction());
    } catch (const std::exception& e) {
      // The rows it could not take, named as far as the file can be read.
      std::vector<gdalio::RefreshedRows> stale;
      try {
        stale = copy.Follow(session->Workspace(), new_ids, /*write=*/false, {});
      } catch (const std::exception&) {
      }
      PrintSummary(*arguments, origin.version, outcomes, !nothing, stale, Refresh::kFailed);
      throw Failure((nothing ? "" : "the edits were saved in " + origin.version + ", but ") + arguments->file +
                    " could not be brought up to date with " + origin.version + " (" + e.what() + ")" +
                    (new_ids.empty() ? "" : "; checking it in again would add its new features again") +
                    "; check the version out anew: cartoval checkout " + LocationInCommand(arguments->location) + " --version " +
                    origin.version + " NEW.gpkg");
    }
    PrintSummary(*arguments, origin.version, outcomes, !nothing, refreshed);
  });
}

}  // namespace

void AddCheckoutCommands(CLI::App& app, Context& context) {
  AddCheckout(app, context);
  AddCheckin(app, context);
}

}  // namespace cartoval
