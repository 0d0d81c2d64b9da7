// Differences of a source view against a target view, by content against
// their common ancestor; cost follows the edits, not the table size.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "geodb/engine/engine.h"
#include "geodb/internals.h"
#include "geodb/model/lineage.h"

namespace geodb {

// The object IDs of one modified class, by kind of difference.
struct ClassDifferences {
  std::vector<std::int32_t> inserts, updates, deletes;
};
// Differences of source against target, by class ID (see DataChanges).
std::map<std::int32_t, ClassDifferences> ComputeDifferences(Engine& db, const ReadView& source,
                                                            const ReadView& target);

}  // namespace geodb
