/*
 * Lists what one version holds that another does not, and puts rows, fields and counts into words
 * for the window. SavedEdits takes object IDs from the database's data changes and opens the two
 * versions' tables only for the edits it is asked to describe. Those descriptions come from
 * ChangesText or RowText, which both read their values through FieldText, so a change there shows
 * in all of them. ParentOf and VersionExists ask the database for its versions anew at each call.
 */
#include "apps/desktop/version_edits.h"

#include <QObject>
#include <QStringList>

#include "apps/desktop/edit_tools.h"

#include "quillmark/platform/codes.h"

namespace desktop {

namespace platform = quillmark::platform;
using platform::Ptr;

namespace {

// "FIELD=VALUE, ..." of every field but the object ID.
QString RowText(const Ptr<platform::Row>& row) {
  QStringList parts;
  auto fields = row->Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    auto field = fields->Field(i);
    // Left out because the edit already carries the object ID in its oid.
    if (field->Type() == platform::kFieldTypeOID) continue;
    parts << QStringLiteral("%1=%2").arg(QString::fromStdString(field->Name()), FieldText(row, field->Name()));
  }
  return parts.join(QStringLiteral(", "));
}

// "FIELD: OLD -> NEW, ..." of each field whose value differs.
QString ChangesText(const Ptr<platform::Row>& old_row, const Ptr<platform::Row>& new_row) {
  // Compares the texts the window would show, not the values, so two values that read the same
  // count as unchanged. Fields are matched by name, so their order may differ between the rows;
  // one the old row lacks reads as empty before.
  QStringList parts;
  auto fields = new_row->Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    const std::string name = fields->Field(i)->Name();
    const QString before = FieldText(old_row, name), after = FieldText(new_row, name);
    if (before != after) parts << QStringLiteral("%1: %2 -> %3").arg(QString::fromStdString(name), before, after);
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace

std::vector<EditedRow> SavedEdits(geodb::Database& database, const std::string& source, const std::string& target,
                                  std::size_t described) {
  auto changes = database.NewDataChanges();
  // The order of the names sets the direction: an insert is a row source has and target has not, a
  // delete the reverse.
  changes->Init(source, target);
  auto ids = platform::facet<geodb::DifferenceObjectIDs>(changes);
  Ptr<platform::FeatureWorkspace> sources, targets;
  // With nothing to describe, the workspaces stay null and are not touched, since no index is
  // below zero in the test further down.
  if (described > 0) {
    sources = platform::facet<platform::FeatureWorkspace>(database.OpenVersionWorkspace(source));
    targets = platform::facet<platform::FeatureWorkspace>(database.OpenVersionWorkspace(target));
  }
  std::vector<EditedRow> edits;
  auto classes = changes->ModifiedClasses();
  for (auto info = classes->Next(); info; info = classes->Next()) {
    const std::string name = info->ChildClassName();
    for (std::int32_t kind : {platform::kDifferenceInsert, platform::kDifferenceUpdate, platform::kDifferenceDelete}) {
      const auto oids = ids->ObjectIDs(name, kind);
      for (std::size_t i = 0; i < oids.size(); ++i) {
        EditedRow edit{name, kind, oids[i], {}};
        // The limit starts again for each class and kind. With described at 2, five inserts and
        // one update give texts for two inserts and the update; the other three keep an empty
        // what.
        if (i < described) {
          // An inserted row is looked for in the source alone and a deleted one in the target
          // alone. An update normally finds both; if only one side holds the row, the whole row is
          // written out instead, and if neither does, what stays empty.
          auto in_source = kind == platform::kDifferenceDelete ? nullptr : platform::RowIfHeld(*sources->OpenTable(name), oids[i]);
          auto in_target = kind == platform::kDifferenceInsert ? nullptr : platform::RowIfHeld(*targets->OpenTable(name), oids[i]);
          if (in_source && in_target)
            edit.what = ChangesText(in_target, in_source);
          else if (in_source || in_target)
            edit.what = RowText(in_source ? in_source : in_target);
        }
        edits.push_back(std::move(edit));
      }
    }
  }
  return edits;
}

QString FieldText(const Ptr<platform::Row>& row, const std::string& field) {
  const std::int32_t index = row->Fields()->FindField(field);
  if (index < 0) return {};
  const platform::Value value = row->Value(index);
  // Shapes are handled apart from ValueText, and a null one is caught before its geometry is used.
  // A null shape and a missing field therefore both come back empty.
  if (row->Fields()->Field(index)->Type() == platform::kFieldTypeGeometry)
    return value.IsNull() ? QString() : QString::fromStdString(value.AsGeometry()->WKT());
  return ValueText(value);
}

// Any value other than insert or update reads as a delete; CountsText sorts kinds the same way, so
// the two agree.
QString KindName(std::int32_t kind) {
  switch (kind) {
    case platform::kDifferenceInsert: return QObject::tr("insert");
    case platform::kDifferenceUpdate: return QObject::tr("update");
    default: return QObject::tr("delete");
  }
}

QString CountsText(const std::vector<EditedRow>& edits) {
  // The slots are insert, update and delete, the same order as the rows of names below. Counts of
  // 2, 0 and 1 give "2 inserts, 1 delete".
  int counts[3] = {0, 0, 0};
  for (const auto& edit : edits) ++counts[edit.kind == platform::kDifferenceInsert   ? 0
                                          : edit.kind == platform::kDifferenceUpdate ? 1
                                                                                     : 2];
  const QString names[3][2] = {{QObject::tr("insert"), QObject::tr("inserts")},
                               {QObject::tr("update"), QObject::tr("updates")},
                               {QObject::tr("delete"), QObject::tr("deletes")}};
  QStringList parts;
  for (int i = 0; i < 3; ++i)
    if (counts[i] > 0) parts << QStringLiteral("%1 %2").arg(counts[i]).arg(names[i][counts[i] == 1 ? 0 : 1]);
  return parts.isEmpty() ? QObject::tr("no edits") : parts.join(QStringLiteral(", "));
}

// Compares full names exactly. An empty answer does not tell the root from an unknown version;
// VersionExists does.
std::string ParentOf(geodb::Database& database, const std::string& version) {
  for (const auto& record : database.Versions())
    if (record.name == version) return record.parent;
  return {};
}

bool VersionExists(geodb::Database& database, const std::string& version) {
  for (const auto& record : database.Versions())
    if (record.name == version) return true;
  return false;
}

}  // namespace desktop
