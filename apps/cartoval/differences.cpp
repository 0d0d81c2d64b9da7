/*
 * Works out how the rows of one version differ from those of another and renders the result as
 * text, JSON or a table. Differences collects the object IDs class by class and kind by kind and,
 * when values are wanted, reads the rows and compares them. MarkDependents then goes over the
 * finished list to tie deletes to the deletes they hang on. The rendering functions work from the
 * resulting RowDifference list alone and do not go back to the database. Those that take
 * with_values should get the same flag as Differences did, since without it the value fields are
 * empty.
 */
#include "apps/cartoval/differences.h"

#include <map>
#include <ostream>

#include "apps/cartoval/field_values.h"
#include "apps/cartoval/text_table.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace {

using platform::facet;

// This order is also the order of the output: within a class, inserts come before updates and
// deletes, and CountsText names the kinds in the same sequence.
constexpr std::int32_t kKinds[] = {platform::kDifferenceInsert, platform::kDifferenceUpdate,
                                   platform::kDifferenceDelete};

// Every field of the row but its object ID.
std::vector<RowDifference::FieldValue> RowValues(platform::Row& row, const std::string& oid_field) {
  std::vector<RowDifference::FieldValue> values;
  auto fields = row.Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    const std::string name = fields->Field(i)->Name();
    if (name != oid_field) values.push_back({name, row.Value(i)});
  }
  return values;
}

// Walks the source row's fields and keeps those whose value differs from the target's. A null
// target stands for a row the target no longer holds: each field is then compared with an empty
// Value, so only fields that differ from that are listed.
std::vector<RowDifference::FieldChange> Changes(platform::Row& source, platform::Row* target,
                                                const std::string& oid_field) {
  std::vector<RowDifference::FieldChange> changes;
  auto fields = source.Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    const std::string name = fields->Field(i)->Name();
    if (name == oid_field) continue;
    // The field is looked up by name in the target row, so the two versions need not hold it at
    // the same position.
    platform::Value theirs = target ? target->Value(target->Fields()->FindField(name)) : platform::Value();
    platform::Value ours = source.Value(i);
    if (!(theirs == ours)) changes.push_back({name, std::move(theirs), std::move(ours)});
  }
  return changes;
}

// The pointer leads into the difference itself and holds only as long as its row list is
// unchanged. Null means the field was not recorded, which is the case for the object ID field, as
// RowValues skips it.
const platform::Value* ValueOf(const RowDifference& difference, const std::string& field) {
  for (const auto& value : difference.row)
    if (value.field == field) return &value.value;
  return nullptr;
}

// Names, for each delete that hangs on another delete of the list through a
// relationship (its foreign key holds the origin row's primary key), that
// origin row.
void MarkDependents(std::vector<RowDifference>& differences, platform::FeatureWorkspace& target) {
  // Holds pointers into the caller's vector, so nothing may be added to or removed from it while
  // this map is in use.
  std::map<std::string, std::vector<RowDifference*>> deletes;
  for (auto& difference : differences)
    if (difference.kind == platform::kDifferenceDelete) deletes[difference.class_name].push_back(&difference);
  for (auto& [class_name, rows] : deletes) {
    auto object_class = facet<platform::ObjectClass>(target.OpenTable(class_name));
    // Asks for the relationships in which this class is the destination, the side that carries the
    // foreign key.
    auto relationships = object_class->RelationshipClasses(platform::kRoleDestination);
    relationships->Reset();
    for (auto relationship = relationships->Next(); relationship; relationship = relationships->Next()) {
      auto origin = relationship->OriginClass();
      const std::string origin_name = facet<platform::Dataset>(origin)->Name();
      auto origin_rows = deletes.find(origin_name);
      // Without a deleted row in the origin class there is nothing here for these rows to hang on.
      if (origin_rows == deletes.end()) continue;
      const std::string primary_key = relationship->OriginPrimaryKey();
      // The object ID is not among the recorded values, so a key on it is compared with the
      // parent's oid instead. With a deleted pole 7, a deleted note whose FEATUREID is 7 is marked
      // "Poles 7".
      const bool key_is_oid = primary_key == origin->OIDFieldName();
      for (RowDifference* row : rows) {
        const platform::Value* foreign = ValueOf(*row, relationship->OriginForeignKey());
        // A row keeps the first parent found, even when later relationships would offer another.
        if (!foreign || foreign->IsNull() || !row->dependent_of.empty()) continue;
        for (const RowDifference* parent : origin_rows->second) {
          const platform::Value* key = key_is_oid ? nullptr : ValueOf(*parent, primary_key);
          const bool linked = key_is_oid ? foreign->IsInteger() && foreign->AsInteger() == parent->oid
                                         : key && *key == *foreign;
          // The second test matters when a class is related to itself, where a row may hold its
          // own key.
          if (linked && parent != row) {
            row->dependent_of = origin_name + " " + std::to_string(parent->oid);
            break;
          }
        }
      }
    }
  }
}

}  // namespace

// Everything but an insert or an update reads as "delete"; the codes given out by Differences come
// from kKinds.
const char* KindName(std::int32_t kind) {
  switch (kind) {
    case platform::kDifferenceInsert: return "insert";
    case platform::kDifferenceUpdate: return "update";
    default: return "delete";
  }
}

// Opens both versions, takes the changed object IDs from the data changes and builds one entry for
// each. Without values the entries hold just class, kind and object ID, and no row is read. With
// values, an update gets its changed fields, while an insert or delete gets its whole row.
std::vector<RowDifference> Differences(geodb::Database& database, const std::string& source,
                                       const std::string& target, bool with_values) {
  // Both must exist; opening them names the one that does not.
  auto source_workspace = facet<platform::FeatureWorkspace>(database.OpenVersionWorkspace(source));
  auto target_workspace = facet<platform::FeatureWorkspace>(database.OpenVersionWorkspace(target));
  auto changes = database.NewDataChanges();
  // The direction counts: the source is the edited side, so a row found only there is an insert
  // and a row found only in the target is a delete.
  changes->Init(source, target);
  // The object IDs as Init took them; the rows, when asked for, read in
  // bulk: an insert's or update's from the source, a delete's from the
  // target, and a row gone from there since is passed over.
  auto ids = facet<geodb::DifferenceObjectIDs>(changes);
  std::vector<RowDifference> differences;
  auto classes = changes->ModifiedClasses();
  for (auto info = classes->Next(); info; info = classes->Next()) {
    const std::string name = info->ChildClassName();
    // The shortcut spares opening the class in either version, which keeps a plain listing cheap.
    if (!with_values) {
      for (std::int32_t kind : kKinds)
        for (std::int32_t oid : ids->ObjectIDs(name, kind)) differences.push_back({name, kind, oid, {}, {}, {}});
      continue;
    }
    auto source_rows = facet<geodb::ClassContents>(source_workspace->OpenTable(name));
    auto target_table = target_workspace->OpenTable(name);
    auto target_rows = facet<geodb::ClassContents>(target_table);
    const std::string oid_field = target_table->OIDFieldName();
    for (std::int32_t kind : kKinds) {
      const std::vector<std::int32_t> oids = ids->ObjectIDs(name, kind);
      const auto rows = (kind == platform::kDifferenceDelete ? target_rows : source_rows)->RowsOf(oids);
      // An update's row as the target holds it, found alongside (both in
      // object-ID order).
      const auto theirs = kind == platform::kDifferenceUpdate ? target_rows->RowsOf(oids)
                                                              : std::vector<platform::Ptr<platform::Row>>{};
      // Walks the two ordered lists side by side instead of searching for each row. With source
      // rows 3, 5, 8 and target rows 3, 8, the step for 5 moves on to 8 and finds no match, and
      // the step for 8 then matches.
      auto next_theirs = theirs.begin();
      for (const auto& row : rows) {
        RowDifference difference{name, kind, row->OID(), {}, {}, {}};
        if (kind == platform::kDifferenceUpdate) {
          while (next_theirs != theirs.end() && (*next_theirs)->OID() < difference.oid) ++next_theirs;
          const bool held = next_theirs != theirs.end() && (*next_theirs)->OID() == difference.oid;
          // A row the target does not hold is passed as null, so its update is still listed, set
          // against empty values.
          difference.changes = Changes(*row, held ? next_theirs->get() : nullptr, oid_field);
        } else {
          difference.row = RowValues(*row, oid_field);
        }
        differences.push_back(std::move(difference));
      }
    }
  }
  // Has to wait until every class is done, because a dependent may come before its origin in the
  // list. It also needs the recorded values, as the foreign keys are read from them.
  if (with_values) MarkDependents(differences, *target_workspace);
  return differences;
}

// Two inserts and one delete give "2 inserts, 1 delete"; kinds that do not occur are left out.
std::string CountsText(const std::vector<RowDifference>& differences) {
  std::string text;
  for (std::int32_t kind : kKinds) {
    int count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& difference : differences) count += difference.kind == kind;
    if (count == 0) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + KindName(kind) + (count == 1 ? "" : "s");
  }
  return text.empty() ? "no edits" : text;
}

// An update reads "NAME: A -> B", with the target's value before the source's. A dependent delete
// starts with its parent, as in "with Poles 7, FEATUREID=7", and other rows list only their
// fields.
std::string ValuesText(const RowDifference& difference) {
  std::string text;
  const auto add = [&text](const std::string& piece) { text += (text.empty() ? "" : ", ") + piece; };
  if (difference.kind == platform::kDifferenceUpdate) {
    for (const auto& change : difference.changes)
      add(change.field + ": " + change.target_value.ToDisplayText() + " -> " + change.source_value.ToDisplayText());
  } else {
    if (!difference.dependent_of.empty()) add("with " + difference.dependent_of);
    for (const auto& value : difference.row) add(value.field + "=" + value.value.ToDisplayText());
  }
  return text;
}

// The keys "class", "kind" and "oid" are present in each object. With values an update adds
// "changes", where "old" is the target's value and "new" the source's, and other kinds add
// "values". The key "dependent_of" appears only when a parent was found.
nlohmann::json DifferenceJson(const RowDifference& difference, bool with_values) {
  nlohmann::json json{{"class", difference.class_name}, {"kind", KindName(difference.kind)}, {"oid", difference.oid}};
  if (!with_values) return json;
  if (difference.kind == platform::kDifferenceUpdate) {
    // Started as an object so that an update without changed fields is written as {} and not as
    // null.
    nlohmann::json changes = nlohmann::json::object();
    for (const auto& change : difference.changes)
      changes[change.field] = {{"old", ValueToJson(change.target_value)}, {"new", ValueToJson(change.source_value)}};
    json["changes"] = changes;
  } else {
    nlohmann::json values = nlohmann::json::object();
    for (const auto& value : difference.row) values[value.field] = ValueToJson(value.value);
    json["values"] = values;
    if (!difference.dependent_of.empty()) json["dependent_of"] = difference.dependent_of;
  }
  return json;
}

void PrintDifferences(std::ostream& out, const std::vector<RowDifference>& differences, bool with_values) {
  std::vector<std::string> headings{"CLASS", "KIND", "OID"};
  // The extra heading and the extra cell below hang on the same flag, so each row has as many
  // cells as there are headings.
  if (with_values) headings.push_back("WHAT");
  TextTable table(headings);
  for (const auto& difference : differences) {
    std::vector<std::string> cells{difference.class_name, KindName(difference.kind), std::to_string(difference.oid)};
    if (with_values) cells.push_back(ValuesText(difference));
    table.AddRow(std::move(cells));
  }
  table.Print(out);
}

}  // namespace cartoval
