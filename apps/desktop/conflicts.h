// The rows the last reconcile of the version being edited left in conflict,
// with what each side holds (the common ancestor's, the version's own before
// the reconcile, "mine", and the target's, "theirs"), and settling one: the
// reconcile leaves the target's row, so keeping theirs changes nothing and
// keeping mine writes the version's own row back.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "geodb/database.h"
#include "host/editor.h"

namespace desktop {

struct ConflictRow {
  std::string class_name;
  std::int32_t oid = 0;
  // "FIELD: VALUE" for each field whose values differ between mine and
  // theirs (every field when one side deleted the row), joined with "; ";
  // "(deleted)" for a side without the row, "(none)" when there is no
  // ancestor's row.
  QString ancestor, mine, theirs;
  // The fields each side changed since the common ancestor (every field
  // when that side or the ancestor has no row): what keeping the other
  // side's whole row gives up.
  std::vector<std::string> mine_changed, theirs_changed;
};

// Empty when the session holds no conflicts (or reconciled with nothing).
std::vector<ConflictRow> ReadConflicts(geodb::Database& database,
                                       const quillmark::platform::Ptr<quillmark::platform::Object>& edit_workspace);

// Makes the session's row what the version held before the reconcile: its
// values, re-created when the target deleted it, deleted when the version
// did. One edit operation, which Undo takes back.
void KeepMine(host::Editor& editor, const std::string& class_name, std::int32_t oid);

}  // namespace desktop
