// Reconciling a version with an ancestor, shared by reconcile, post and
// run --reconcile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "geodb/database.h"
#include "quillmark/platform/geodatabase.h"

namespace CLI {
class App;
}

namespace cartoval {

namespace platform = quillmark::platform;

// Fails unless target is an ancestor of the version of workspace.
void RequireAncestor(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                     const std::string& target);

// The rows (class name, object ID) that the last reconcile of the version
// being edited in workspace left in conflict.
using ConflictList = std::vector<std::pair<std::string, std::int32_t>>;
ConflictList ConflictRows(const platform::Ptr<platform::Object>& workspace);

// Prints each row that the last reconcile of the version being edited in
// workspace left in conflict, as "conflict: CLASS OID" on standard output;
// answers how many.
int PrintConflicts(const platform::Ptr<platform::Object>& workspace);

// A row's field values as `rows --json` shows them, the object ID left out;
// null for no row.
nlohmann::json RowJson(const platform::Ptr<platform::Row>& row);

// A row in conflict: its values on each side (as RowJson; null where that
// side deleted the row), "mine" the side being brought in, "theirs" the
// side it meets, and, when known, what both started from.
struct ConflictValues {
  std::string class_name;
  std::int32_t oid = 0;
  nlohmann::json mine, theirs;
  std::optional<nlohmann::json> ancestor;
};

// {"class", "oid", "mine", "theirs", "fields"}, and when the ancestor is
// known "ancestor", "mine_changed", "theirs_changed" and "both_changed":
// fields names each field whose values differ between mine and theirs
// (every field of a side when the other deleted the row); mine_changed and
// theirs_changed each field that side changed from the ancestor (every
// field the ancestor held when that side deleted the row, every field of
// the side when the ancestor has no row); both_changed the fields in both
// whose values differ between mine and theirs, the only ones a merge by
// field cannot take together.
nlohmann::json ConflictJson(const ConflictValues& conflict);

// Prints a row in conflict: with json ConflictJson on a line; otherwise
// "  CLASS OID:" (saying which side, mine_name or theirs_name, deleted it),
// a line "    FIELD: [ancestor V, ]mine V, theirs V" for each field that
// differs, and with the ancestor a line "    changed in MINE: FIELD, ...;
// in THEIRS: FIELD, ..." ("nothing", "deleted the row").
void PrintConflict(std::ostream& out, const ConflictValues& conflict, const std::string& mine_name,
                   const std::string& theirs_name, bool json);

// The merge rule a reconcile command uses: by ("field" or "row", from its
// --by option), or else the database's setting.
geodb::MergeRule ChosenMergeRule(geodb::Database& database, const std::string& by);
// Adds --by field|row to a command that reconciles.
void AddMergeRuleOption(CLI::App& command, std::string& by);
// Makes the edit session of workspace reconcile by rule.
void UseMergeRule(const platform::Ptr<platform::Object>& workspace, geodb::MergeRule rule);

// Prints each row as "conflict: CLASS OID" on standard output.
void PrintConflictLines(const ConflictList& conflicts);

// Reconciles the version being edited in workspace with target and answers
// the rows in conflict. With conflicts it hands them to report (by default
// printed as "conflict: CLASS OID") and fails, saying "nothing was
// <undone>", unless accept_target keeps the target's rows, as the reconcile
// leaves them.
ConflictList Reconcile(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                       const std::string& target, bool accept_target, const std::string& undone,
                       const std::function<void(const ConflictList&)>& report = PrintConflictLines);

}  // namespace cartoval
