// The consistency check of what a database stores: the state tree reaches
// a root from every state without a cycle, heads and parents of versions
// exist and lead to the root without a loop, every entry names an existing image of its own row, and every
// class's object-ID counter lies above the IDs its images use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Appends one line per problem found; reads storage as it stands (run it in
// one read transaction).
void CheckStoredModel(Storage& storage, const Catalog& catalog, std::vector<std::string>& problems);

// Where the chain of parents from the version of that name back to the root
// comes back to a version it has already passed (a damaged file); nothing
// when the chain ends (at the root, or at a parent that is missing).
std::optional<std::string> VersionParentCycle(const std::vector<VersionRecordRow>& versions, const std::string& name);

}  // namespace geodb
