// Transactions over any backend: a unit of work commits as a whole or rolls
// back as a whole, and nests into the write transaction already open.
#pragma once

#include <functional>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Runs fn in one write transaction, or inside the one already open.
void InWriteTransaction(Storage& storage, const std::function<void()>& fn);
// Runs fn in one read transaction (one consistent snapshot), or inside the
// write transaction already open.
void InReadTransaction(Storage& storage, const std::function<void()>& fn);

}  // namespace geodb
