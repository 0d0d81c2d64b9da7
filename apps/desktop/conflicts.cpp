/*
 * Compares, row by row, three states around a reconcile: the common ancestor, the version as it
 * stood before the reconcile, and the target. ReadConflicts opens a workspace for each state,
 * walks the classes the edit session reports in conflict and turns every conflicting object ID
 * into texts and lists of changed fields. KeepMine settles one such row by writing the row from
 * before the reconcile into the edit workspace within one edit operation. Both need the edit
 * session that made the reconcile, because the earlier state is asked of it.
 */
#include "apps/desktop/conflicts.h"

#include <QObject>
#include <QStringList>

#include "apps/desktop/version_edits.h"
#include "host/conflict_rows.h"
#include "quillmark/platform/codes.h"

namespace desktop {

namespace {

using quillmark::platform::facet;

// The names of the editable fields (the object ID left out) whose values
// differ between the two rows; every one when a side has no row.
std::vector<std::string> DifferingFields(const Ptr<platform::Row>& mine, const Ptr<platform::Row>& theirs) {
  std::vector<std::string> names;
  // Either row can supply the field list, as both are read from the table of the same name. With
  // neither row there is nothing to compare and the list stays empty.
  const Ptr<platform::Row>& any = mine ? mine : theirs;
  if (!any) return names;
  auto fields = any->Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    auto field = fields->Field(i);
    if (field->Type() == platform::kFieldTypeOID) continue;
    const std::string name = field->Name();
    if (!mine || !theirs || FieldText(mine, name) != FieldText(theirs, name)) names.push_back(name);
  }
  return names;
}

QString SideText(const Ptr<platform::Row>& row, const std::vector<std::string>& fields, const QString& absent) {
  if (!row) return absent;
  QStringList parts;
  for (const auto& field : fields)
    parts << QStringLiteral("%1: %2").arg(QString::fromStdString(field), FieldText(row, field));
  return parts.join(QStringLiteral("; "));
}

}  // namespace

std::vector<ConflictRow> ReadConflicts(geodb::Database& database, const Ptr<platform::Object>& edit_workspace) {
  std::vector<ConflictRow> rows;
  if (!edit_workspace) return rows;
  auto edit = facet<platform::VersionEdit>(edit_workspace);
  auto target = edit->LastReconciledVersion();
  auto classes = edit->ConflictClasses();
  if (!target || !classes) return rows;
  const std::string version = facet<platform::Version>(edit_workspace)->VersionName();
  auto ancestor = facet<platform::FeatureWorkspace>(database.OpenCommonAncestorWorkspace(version, target->VersionName()));
  auto mine = facet<platform::FeatureWorkspace>(edit->VersionBeforeReconcile());
  auto theirs = facet<platform::FeatureWorkspace>(database.OpenVersionWorkspace(target->VersionName()));
  for (auto conflict = classes->Next(); conflict; conflict = classes->Next()) {
    if (!conflict->HasConflicts()) continue;
    const std::string name = facet<platform::Dataset>(conflict)->Name();
    auto ids = conflict->ConflictingRows()->IDs();
    // Object IDs are positive, so a value of zero or less ends the list.
    for (auto oid = ids->Next(); oid > 0; oid = ids->Next()) {
      const auto mine_row = platform::RowIfHeld(*mine->OpenTable(name), oid);
      const auto theirs_row = platform::RowIfHeld(*theirs->OpenTable(name), oid);
      const auto ancestor_row = platform::RowIfHeld(*ancestor->OpenTable(name), oid);
      // One field list serves all three texts, so they can be compared side by side: if only field
      // A differs between mine and theirs, the ancestor's text shows A alone too.
      const auto fields = DifferingFields(mine_row, theirs_row);
      rows.push_back({name, oid, SideText(ancestor_row, fields, QObject::tr("(none)")),
                      SideText(mine_row, fields, QObject::tr("(deleted)")),
                      SideText(theirs_row, fields, QObject::tr("(deleted)")), DifferingFields(ancestor_row, mine_row),
                      DifferingFields(ancestor_row, theirs_row)});
    }
  }
  return rows;
}

void KeepMine(host::Editor& editor, const std::string& class_name, std::int32_t oid) {
  auto edit_workspace = editor.EditWorkspace();
  auto edit = facet<platform::VersionEdit>(edit_workspace);
  // Read before the operation starts, so a failure here leaves no operation open.
  auto mine = platform::RowIfHeld(facet<platform::FeatureWorkspace>(edit->VersionBeforeReconcile())->OpenTable(class_name), oid);
  editor.StartOperation();
  try {
    host::KeepMine(*facet<platform::FeatureWorkspace>(edit_workspace), mine, class_name, oid);
  } catch (...) {
    editor.AbortOperation();
    throw;
  }
  editor.StopOperation("keep mine: " + class_name + " " + std::to_string(oid));
}

}  // namespace desktop
