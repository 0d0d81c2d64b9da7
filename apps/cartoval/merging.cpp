/*
 * Reconciles an edited version with one of its ancestors and shows the rows left in conflict.
 * Reconcile checks the ancestry, runs the merge, collects the rows with ConflictRows and either
 * returns them or reports them and fails. For single rows, RowJson turns each side into JSON,
 * ConflictJson works out which fields differ and who changed them, and PrintConflict writes that
 * report as JSON or text. A JSON null stands for a missing row throughout.
 */
#include "apps/cartoval/merging.h"

#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/field_values.h"

namespace cartoval {

std::vector<std::pair<std::string, std::int32_t>> ConflictRows(const platform::Ptr<platform::Object>& workspace) {
  std::vector<std::pair<std::string, std::int32_t>> rows;
  auto classes = platform::facet<platform::VersionEdit>(workspace)->ConflictClasses();
  if (!classes) return rows;
  for (auto conflict = classes->Next(); conflict; conflict = classes->Next()) {
    // A class can be listed and yet have no conflicts, so it is skipped before its rows are asked
    // for.
    if (!conflict->HasConflicts()) continue;
    const std::string name = platform::facet<platform::Dataset>(conflict)->Name();
    auto ids = conflict->ConflictingRows()->IDs();
    // The enumeration ends with an ID that is not positive, so zero serves as the end mark and not
    // as a row.
    for (auto oid = ids->Next(); oid > 0; oid = ids->Next()) rows.emplace_back(name, oid);
  }
  return rows;
}

int PrintConflicts(const platform::Ptr<platform::Object>& workspace) {
  const auto rows = ConflictRows(workspace);
  PrintConflictLines(rows);
  return static_cast<int>(rows.size());
}

// The object ID is left out because it names the row and is no edited value. Callers give it
// separately, as ConflictValues does.
nlohmann::json RowJson(const platform::Ptr<platform::Row>& row) {
  if (!row) return nullptr;
  nlohmann::json values = nlohmann::json::object();
  auto fields = row->Fields();
  const std::string oid_field = row->Table()->OIDFieldName();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i)
    if (fields->Field(i)->Name() != oid_field) values[fields->Field(i)->Name()] = ValueToJson(row->Value(i));
  return values;
}

namespace {

// The fields whose values differ between two rows as RowJson gives them
// (null for no row): every field of a side when the other has no row.
std::vector<std::string> DifferingFields(const nlohmann::json& one, const nlohmann::json& other) {
  // When both sides have a row they must hold the same field names, because operator[] on a const
  // json requires the key to exist.
  std::vector<std::string> fields;
  // Both sides are walked so that the fields are found whichever row is missing. With two rows a
  // differing field turns up twice, and the search in fields keeps it to one entry.
  for (const auto* side : {&one, &other})
    if (side->is_object())
      for (const auto& [field, value] : side->items())
        if ((!one.is_object() || !other.is_object() || one[field] != other[field]) &&
            std::find(fields.begin(), fields.end(), field) == fields.end())
          fields.push_back(field);
  return fields;
}

}  // namespace

nlohmann::json ConflictJson(const ConflictValues& conflict) {
  const nlohmann::json &mine = conflict.mine, &theirs = conflict.theirs;
  nlohmann::json report{{"class", conflict.class_name}, {"oid", conflict.oid}, {"mine", mine}, {"theirs", theirs},
                        {"fields", DifferingFields(mine, theirs)}};
  if (conflict.ancestor) {
    const nlohmann::json& ancestor = *conflict.ancestor;
    // Example: the ancestor has A=1, B=1, C=1, mine has A=2, B=2, C=1, theirs has A=3, B=2, C=5.
    // Then mine_changed is A and B, theirs_changed is A, B and C, and both_changed is A alone,
    // since both sides set B to the same value.
    const auto mine_changed = DifferingFields(ancestor, mine), theirs_changed = DifferingFields(ancestor, theirs);
    std::vector<std::string> both;
    // A side that deleted the row counts as having changed every field of the ancestor, so each
    // ancestor field the other side changed lands in both.
    for (const auto& field : mine_changed)
      if (std::find(theirs_changed.begin(), theirs_changed.end(), field) != theirs_changed.end() &&
          (!mine.is_object() || !theirs.is_object() || mine[field] != theirs[field]))
        both.push_back(field);
    report["ancestor"] = ancestor;
    report["mine_changed"] = mine_changed;
    report["theirs_changed"] = theirs_changed;
    report["both_changed"] = both;
  }
  return report;
}

void PrintConflict(std::ostream& out, const ConflictValues& conflict, const std::string& mine_name,
                   const std::string& theirs_name, bool json) {
  // The text form is written from the same report as the JSON form, so the two name the same
  // fields.
  const nlohmann::json report = ConflictJson(conflict);
  if (json) {
    out << report.dump() << "\n";
    return;
  }
  out << "  " << conflict.class_name << " " << conflict.oid << ":";
  if (conflict.mine.is_null()) out << " deleted in " << mine_name << ";";
  if (conflict.theirs.is_null()) out << " deleted in " << theirs_name << ";";
  out << "\n";
  // Texts are shown without quotes; other values appear as JSON writes them, so a null value reads
  // "null" and differs from "(deleted)".
  const auto text = [](const nlohmann::json& side, const std::string& field) {
    return side.is_object() ? (side[field].is_string() ? side[field].get<std::string>() : side[field].dump())
                            : std::string("(deleted)");
  };
  for (const auto& field : report["fields"]) {
    out << "    " << field.get<std::string>() << ": ";
    if (conflict.ancestor) out << "ancestor " << text(*conflict.ancestor, field) << ", ";
    out << "mine " << text(conflict.mine, field) << ", theirs " << text(conflict.theirs, field) << "\n";
  }
  // After the fields, so that a reader of the lines above finds them as before.
  if (conflict.ancestor) {
    const auto changed = [&](const nlohmann::json& side, const char* key) -> std::string {
      // Tested before the names, because for a deleted row the report lists all of the ancestor's
      // fields as changed.
      if (side.is_null()) return "deleted the row";
      std::string names;
      for (const auto& field : report[key]) names += (names.empty() ? "" : ", ") + field.get<std::string>();
      return names.empty() ? "nothing" : names;
    };
    out << "    changed in " << mine_name << ": " << changed(conflict.mine, "mine_changed") << "; in " << theirs_name
        << ": " << changed(conflict.theirs, "theirs_changed") << "\n";
  }
}

geodb::MergeRule ChosenMergeRule(geodb::Database& database, const std::string& by) {
  // An empty text means that --by was not given, so the setting stored in the database decides.
  if (by.empty()) return database.MergeRuleSetting();
  if (auto rule = geodb::MergeRuleNamed(by)) return *rule;
  throw UsageError("--by takes field or row, not " + by);
}

// The option writes into by when the command line is parsed, after this function has returned, so
// by must live until then.
void AddMergeRuleOption(CLI::App& command, std::string& by) {
  command.add_option("--by", by,
                     "merge a row both sides updated by row (a conflict) or by field (each side's changed fields "
                     "together; a conflict only where both changed one field); default: the database's setting "
                     "(cartoval settings)")
      ->check(CLI::IsMember({"field", "row"}));
}

// Call this before Reconcile, which takes no rule of its own.
void UseMergeRule(const platform::Ptr<platform::Object>& workspace, geodb::MergeRule rule) {
  platform::facet<geodb::MergeRuleChoice>(workspace)->SetMergeRule(rule);
}

void RequireAncestor(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                     const std::string& target) {
  auto info = platform::facet<platform::Version>(workspace)->VersionInfo();
  // Starts at the parent, so a version does not count as its own ancestor. Names are compared
  // exactly, and running out of parents means failure.
  for (auto parent = info->Parent(); parent; parent = parent->Parent())
    if (parent->VersionName() == target) return;
  throw Failure(target + " is not an ancestor of " + version);
}

void PrintConflictLines(const ConflictList& conflicts) {
  for (const auto& [name, oid] : conflicts) std::cout << "conflict: " << name << " " << oid << "\n";
}

ConflictList Reconcile(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                       const std::string& target, bool accept_target, const std::string& undone,
                       const std::function<void(const ConflictList&)>& report) {
  // Comes first, so that a wrong target fails before the merge touches the version being edited.
  RequireAncestor(workspace, version, target);
  auto edit = platform::facet<platform::VersionEdit>(workspace);
  if (!edit->Reconcile(target)) return {};
  auto conflicts = ConflictRows(workspace);
  // The rows are returned without calling report, so a caller that wants them shown must print
  // them itself.
  if (accept_target) return conflicts;
  report(conflicts);
  // This only throws: the edit session is neither saved nor rolled back here, and undone is just
  // the caller's word for the message. The exit code kExitConflicts sets this failure apart from
  // others.
  throw Failure("the reconcile of " + version + " with " + target + " found " + std::to_string(conflicts.size()) +
                (conflicts.size() == 1 ? " conflict" : " conflicts") + "; nothing was " + undone +
                " (--accept-target keeps the target's rows)",
                kExitConflicts);
}

}  // namespace cartoval
