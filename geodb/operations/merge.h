// The three-way merge behind reconcile and a save into a moved version, and
// what a stretch of a lineage changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geodb/engine/engine.h"
#include "geodb/internals.h"
#include "geodb/model/lineage.h"

namespace geodb {

// The three-way merge of ours (a lineage) with theirs (a head state), by
// row against their common ancestor: the entries where the result differs
// from theirs, and the rows in conflict (theirs kept), by class ID.
struct MergeResult {
  std::vector<StateEntry> entries;
  std::map<std::int32_t, std::vector<std::int32_t>> conflicts;
};
MergeResult Merge(Engine& db, const Lineage& ours, StateId theirs_head);

// The rows in conflict for a failure description: "class Poles: 3, 7; class
// Lines: 2".
std::string DescribeConflicts(Engine& db, const std::map<std::int32_t, std::vector<std::int32_t>>& conflicts);

// The newest image of each row written in the states of a lineage at depths
// from_depth + 1 to to_depth, in row order: what that stretch of the lineage
// changed.
std::vector<std::pair<RowKey, Revision>> EntriesBetween(Engine& db, const Lineage& lineage, int from_depth,
                                                        int to_depth);
// The rows a merge or a difference resolves and reads together.
inline constexpr std::size_t kRowsPerPass = 4096;

}  // namespace geodb
