#include "host/conflict_rows.h"

#include "quillmark/platform/codes.h"

namespace host {

void KeepMine(platform::FeatureWorkspace& session, const Ptr<platform::Row>& mine, const std::string& class_name,
              std::int32_t oid) {
  auto table = session.OpenTable(class_name);
  auto row = platform::RowIfHeld(table, oid);
  if (!mine) {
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

}  // namespace host
