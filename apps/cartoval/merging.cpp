/*
 * Reconciles a version with one of its ancestors and shows the conflicts found. Reconcile checks
 * the ancestry, runs the reconcile and gathers the rows through ConflictRows; it then either
 * returns them or reports them and throws. For the values behind a conflict, RowJson turns a row
 * into JSON, ConflictJson works out which fields differ, and PrintConflict writes that as a JSON
 * line or as text. A JSON null in place of a row means deleted throughout.
 */
#include "apps/cartoval/merging.h"

#include <algorithm>
#include <iostream>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/field_values.h"

namespace cartoval {

// Lists the rows class by class. No class list gives an empty result, and an ID of zero or less
// marks the end of a class's rows.
std::vector<std::pair<std::string, std::int32_t>> ConflictRows(const platform::Ptr<platform::Object>& workspace) {
  std::vector<std::pair<std::string, std::int32_t>> rows;
  auto classes = platform::facet<platform::VersionEdit>(workspace)->ConflictClasses();
  if (!classes) return rows;
  for (auto conflict = classes->Next(); conflict; conflict = classes->Next()) {
    if (!conflict->HasConflicts()) continue;
    const std::string name = platform::facet<platform::Dataset>(conflict)->Name();
    auto ids = conflict->ConflictingRows()->IDs();
    for (auto oid = ids->Next(); oid > 0; oid = ids->Next()) rows.emplace_back(name, oid);
  }
  return rows;
}

int PrintConflicts(const platform::Ptr<platform::Object>& workspace) {
  const auto rows = ConflictRows(workspace);
  PrintConflictLines(rows);
  return static_cast<int>(rows.size());
}

// The object ID field is left out, as ConflictJson reports the ID beside the values.
nlohmann::json RowJson(const platform::Ptr<platform::Row>& row) {
  if (!row) return nullptr;
  nlohmann::json values = nlohmann::json::object();
  auto fields = row->Fields();
  const std::string oid_field = row->Table()->OIDFieldName();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i)
    if (fields->Field(i)->Name() != oid_field) values[fields->Field(i)->Name()] = ValueToJson(row->Value(i));
  return values;
}

nlohmann::json ConflictJson(const ConflictValues& conflict) {
  const nlohmann::json &mine = conflict.mine, &theirs = conflict.theirs;
  std::vector<std::string> fields;
  // With both rows present, only fields that differ are listed: NAME P7 and HEIGHT 11 against NAME
  // P7 and HEIGHT 12 gives HEIGHT. If one side is deleted, all fields of the other are listed. The
  // find keeps the second pass from adding a field twice. Both rows must have the same fields,
  // because indexing a const JSON object needs the key to exist.
  for (const auto* side : {&mine, &theirs})
    if (side->is_object())
      for (const auto& [field, value] : side->items())
        if ((!mine.is_object() || !theirs.is_object() || mine[field] != theirs[field]) &&
            std::find(fields.begin(), fields.end(), field) == fields.end())
          fields.push_back(field);
  nlohmann::json report{{"class", conflict.class_name}, {"oid", conflict.oid}, {"mine", mine}, {"theirs", theirs},
                        {"fields", fields}};
  // The key is left out when no ancestor was supplied, which differs from an ancestor that is
  // null.
  if (conflict.ancestor) report["ancestor"] = *conflict.ancestor;
  return report;
}

void PrintConflict(std::ostream& out, const ConflictValues& conflict, const std::string& mine_name,
                   const std::string& theirs_name, bool json) {
  const nlohmann::json report = ConflictJson(conflict);
  if (json) {
    out << report.dump() << "\n";
    return;
  }
  out << "  " << conflict.class_name << " " << conflict.oid << ":";
  if (conflict.mine.is_null()) out << " deleted in " << mine_name << ";";
  if (conflict.theirs.is_null()) out << " deleted in " << theirs_name << ";";
  out << "\n";
  // Texts are shown without JSON quotes, other values as dump() writes them. The field must exist
  // in a side that is an object, the ancestor included.
  const auto text = [](const nlohmann::json& side, const std::string& field) {
    return side.is_object() ? (side[field].is_string() ? side[field].get<std::string>() : side[field].dump())
                            : std::string("(deleted)");
  };
  for (const auto& field : report["fields"]) {
    out << "    " << field.get<std::string>() << ": ";
    if (conflict.ancestor) out << "ancestor " << text(*conflict.ancestor, field) << ", ";
    out << "mine " << text(conflict.mine, field) << ", theirs " << text(conflict.theirs, field) << "\n";
  }
}

void RequireAncestor(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                     const std::string& target) {
  auto info = platform::facet<platform::Version>(workspace)->VersionInfo();
  // The walk starts at the parent, so a version does not count as its own ancestor. Names are
  // compared exactly.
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
  // Comes before the reconcile, so a wrong target fails with the workspace still untouched.
  RequireAncestor(workspace, version, target);
  auto edit = platform::facet<platform::VersionEdit>(workspace);
  // False means no conflicts, and the caller gets an empty list.
  if (!edit->Reconcile(target)) return {};
  auto conflicts = ConflictRows(workspace);
  if (accept_target) return conflicts;
  // The report must come before the throw, since the Failure carries only the number of conflicts
  // and not the rows. The word in undone completes its message: "posted" gives "nothing was
  // posted".
  report(conflicts);
  throw Failure("the reconcile of " + version + " with " + target + " found " + std::to_string(conflicts.size()) +
                (conflicts.size() == 1 ? " conflict" : " conflicts") + "; nothing was " + undone +
                " (--accept-target keeps the target's rows)",
                kExitConflicts);
}

}  // namespace cartoval
