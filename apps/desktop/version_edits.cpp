#include "apps/desktop/version_edits.h"

#include <QObject>

#include "quillmark/platform/codes.h"

namespace desktop {

namespace platform = quillmark::platform;

std::vector<EditedRow> SavedEdits(geodb::Database& database, const std::string& source, const std::string& target) {
  auto changes = database.NewDataChanges();
  changes->Init(source, target);
  auto ids = platform::facet<geodb::DifferenceObjectIDs>(changes);
  std::vector<EditedRow> edits;
  auto classes = changes->ModifiedClasses();
  for (auto info = classes->Next(); info; info = classes->Next()) {
    const std::string name = info->ChildClassName();
    for (std::int32_t kind : {platform::kDifferenceInsert, platform::kDifferenceUpdate, platform::kDifferenceDelete})
      for (std::int32_t oid : ids->ObjectIDs(name, kind)) edits.push_back({name, kind, oid});
  }
  return edits;
}

QString KindName(std::int32_t kind) {
  switch (kind) {
    case platform::kDifferenceInsert: return QObject::tr("insert");
    case platform::kDifferenceUpdate: return QObject::tr("update");
    default: return QObject::tr("delete");
  }
}

QString CountsText(const std::vector<EditedRow>& edits) {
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
