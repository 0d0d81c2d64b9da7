// The consistency check of what a database stores: the state tree reaches
// a root from every state without a cycle, heads and parents of versions
// exist, every entry names an existing image of its own row, and every
// class's object-ID counter lies above the IDs its images use.
#pragma once

#include <string>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Appends one line per problem found; reads storage as it stands (run it in
// one read transaction).
void CheckStoredModel(Storage& storage, const Catalog& catalog, std::vector<std::string>& problems);

}  // namespace geodb
