/*
 * Reduces each object ID's run of entries to its deepest eligible one, handing that to fn when the
 * next ID starts.
 */
#include "geodb/engine/rows_shown.h"

namespace geodb {

void ForEachRowShown(Storage& storage, std::int32_t class_id, const Lineage& lineage, int max_depth,
                     const std::function<bool(std::int32_t oid, Revision rev)>& fn) {
  std::int32_t current = 0;
  int best = -1;
  RowEntry best_entry;
  bool more = true;
  const auto finish = [&] {
    if (best >= 0 && !best_entry.deleted) more = fn(current, best_entry.rev);
  };
  storage.ForEachClassEntry(class_id, [&](std::int32_t oid, const RowEntry& entry) {
    if (oid != current) {
      finish();
      if (!more) return false;
      current = oid;
      best = -1;
    }
    const int depth = lineage.Depth(entry.state);
    // With max_depth 3, depths 1, 4 and 2 leave best at 2; a negative depth never wins.
    if (depth > best && depth <= max_depth) {
      best = depth;
      best_entry = entry;
    }
    return true;
  });
  // No later ID follows to flush the last row.
  if (more) finish();
}

}  // namespace geodb
