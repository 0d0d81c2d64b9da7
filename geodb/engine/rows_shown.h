// The rows of a class that a lineage shows, found in one pass over the
// class's entries (in object-ID order) rather than a look-up per row: what
// a listing, a publication's first fill and the like read.
#pragma once

#include <cstdint>
#include <functional>

#include "geodb/internals.h"
#include "geodb/model/lineage.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Hands fn, in object-ID order, each row of the class the lineage shows:
// the image of its entry in the deepest state of the lineage no deeper than
// max_depth, unless that entry is a tombstone. fn answers whether to go on;
// nothing more is read once it says no.
void ForEachRowShown(Storage& storage, std::int32_t class_id, const Lineage& lineage, int max_depth,
                     const std::function<bool(std::int32_t oid, Revision rev)>& fn);

}  // namespace geodb
