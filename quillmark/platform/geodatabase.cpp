/*
 * Turns a table's row-not-found exception into an empty pointer.
 */
#include "quillmark/platform/geodatabase.h"

#include "quillmark/platform/codes.h"

namespace quillmark::platform {

// An empty table pointer throws here, outside the try below.
Ptr<Row> RowIfHeld(const Ptr<Table>& table, std::int32_t oid) { return RowIfHeld(*Must(table), oid); }

Ptr<Row> RowIfHeld(Table& table, std::int32_t oid) {
  try {
    return table.GetRow(oid);
  } catch (const PlatformError& error) {
    // The bare throw keeps the original exception object.
    if (error.Number() != kRowNotFoundErrorNumber) throw;
    return nullptr;
  }
}

}  // namespace quillmark::platform
