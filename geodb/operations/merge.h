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
#include "geodb/model/overlay.h"

namespace geodb {

// The three-way merge of ours (a lineage, and the images of an edit
// session not yet written above it) with theirs (a head state)
// against their common ancestor, by row or by field (see MergeRule): where
// the result differs from theirs, the entries that take our images and, by
// field, the new images made of both sides' changes (each replacing ours);
// and the rows in conflict (theirs kept), by class ID. Our unwritten images
// that the result takes are among the new images: only what differs from
// theirs is ever written.
struct MergeResult {
  std::vector<StateEntry> entries;
  Overlay merged_images;
  std::map<std::int32_t, std::vector<std::int32_t>> conflicts;

  // The rows where the result differs from theirs.
  std::int64_t Rows() const { return static_cast<std::int64_t>(entries.size() + merged_images.Size()); }
};
MergeResult Merge(Engine& db, const Lineage& ours, const Overlay& our_pending, StateId theirs_head, MergeRule rule);
// Writes what the merge takes from ours as a new state on parent (parent
// itself when that is nothing), in the open write transaction.
StateId WriteMerged(Engine& db, StateId parent, const MergeResult& merged, Engine::StateOwner owner);

// The rows in conflict for a failure description: "class Poles: 3, 7; class
// Lines: 2".
std::string DescribeConflicts(Engine& db, const std::map<std::int32_t, std::vector<std::int32_t>>& conflicts);

// How EntriesBetween reads the states: their images too, held in the image
// cache for a merge that goes on to read them, or their entries alone (a
// count that reads few of the images).
enum class ReadWith { kImages, kEntriesOnly };

// The newest image of each row written in the states of a lineage at depths
// from_depth + 1 to to_depth, in row order: what that stretch of the lineage
// changed.
std::vector<std::pair<RowKey, Revision>> EntriesBetween(Engine& db, const Lineage& lineage, int from_depth,
                                                        int to_depth, ReadWith read = ReadWith::kImages);
// The rows a merge or a difference resolves and reads together.
inline constexpr std::size_t kRowsPerPass = 4096;

}  // namespace geodb
