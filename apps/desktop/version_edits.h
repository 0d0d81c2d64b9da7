// The saved edits of one version that another (an ancestor) does not hold,
// read from the engine's differences by object ID alone: what a version has
// pending, what a post carries, what stays behind after it.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "geodb/database.h"

namespace desktop {

struct EditedRow {
  std::string class_name;
  std::int32_t kind = 0;  // platform::kDifference...
  std::int32_t oid = 0;
  // What the edit is, when asked for: "FIELD=VALUE, ..." for an insert (the
  // source's row) or a delete (the target's), "FIELD: OLD -> NEW, ..." for
  // an update.
  QString what;
};

// Class by class (class-ID order), each kind in object-ID order; the first
// described of each class and kind with what they are (read row by row, so
// a large list is described in part only).
std::vector<EditedRow> SavedEdits(geodb::Database& database, const std::string& source, const std::string& target,
                                  std::size_t described = 0);

// A field's value as the window shows it (a shape as WKT); empty for a
// field the row does not have.
QString FieldText(const quillmark::platform::Ptr<quillmark::platform::Row>& row, const std::string& field);

// "insert", "update", "delete".
QString KindName(std::int32_t kind);
// "2 inserts, 1 update, 3 deletes" (only the kinds there are); "no edits".
QString CountsText(const std::vector<EditedRow>& edits);

// The parent of the version (full names); empty for the root or an unknown
// version.
std::string ParentOf(geodb::Database& database, const std::string& version);
bool VersionExists(geodb::Database& database, const std::string& version);

}  // namespace desktop
