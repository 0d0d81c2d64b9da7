/*
 * Writes the version's side of a conflict into the session's row, either whole or field by field.
 * Both functions look fields up by name, since positions may differ between the rows, and skip the
 * object ID and fields that are not editable. The row is stored last, after its values are set.
 */
#include "host/conflict_rows.h"

#include "quillmark/platform/codes.h"

namespace host {

void KeepMine(platform::FeatureWorkspace& session, const Ptr<platform::Row>& mine, const std::string& class_name,
              std::int32_t oid) {
  auto table = session.OpenTable(class_name);
  auto row = platform::RowIfHeld(table, oid);
  if (!mine) {
    // With the row gone on both sides there is nothing to do.
    if (row) row->Delete();
    return;
  }
  if (!row) row = table->CreateRowWithID(oid);
  auto fields = mine->Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    auto field = fields->Field(i);
    if (!field->Editable() || field->Type() == platform::kFieldTypeOID) continue;
    row->SetValue(row->Fields()->FindField(field->Name()), mine->Value(i));
  }
  row->Store();
}

void KeepChangedFields(platform::FeatureWorkspace& session, const Ptr<platform::Row>& ancestor,
                       const Ptr<platform::Row>& mine, const std::string& class_name, std::int32_t oid,
                       bool mine_where_both) {
  auto table = session.OpenTable(class_name);
  auto row = table->GetRow(oid);
  auto fields = mine->Fields();
  bool changed = false;
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    auto field = fields->Field(i);
    if (!field->Editable() || field->Type() == platform::kFieldTypeOID) continue;
    const std::int32_t at = row->Fields()->FindField(field->Name());
    const platform::Value value = mine->Value(i);
    // With ancestor 5 and mine 7, a session value of 5 becomes 7, while 9 stays 9 unless
    // mine_where_both is set.
    if (ancestor) {
      const platform::Value before = ancestor->Value(ancestor->Fields()->FindField(field->Name()));
      if (value == before) continue;                               // mine left it: theirs
      if (!mine_where_both && !(row->Value(at) == before)) continue;  // both changed it: theirs
    }
    row->SetValue(at, value);
    changed = true;
  }
  // A row that took no field from mine is not stored.
  if (changed) row->Store();
}

}  // namespace host
