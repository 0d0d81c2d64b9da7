/*
 * Hands out the recorded table pairs one at a time, moving a cursor forward.
 */
#include "host/table_pairs.h"

#include "quillmark/platform/component.h"

namespace host {

void TablePairSet::Next(Ptr<platform::Table>& old_table, Ptr<platform::Table>& new_table) {
  if (next_ < pairs_.size()) {
    std::tie(old_table, new_table) = pairs_[next_++];
  } else {
    // The cursor stays at the end, so a pair added later is still handed out.
    old_table.reset();
    new_table.reset();
  }
}

void RegisterTablePairSet() {
  platform::RegisterCreatableClass(TablePairSet::kClassName,
                                   [] { return std::make_shared<TablePairSet>(); });
}

}  // namespace host
