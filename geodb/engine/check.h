// The consistency check of what a database stores: the backend's own
// integrity check; the state tree reaches a root from every state without a
// cycle; heads and parents of versions exist, heads lead to the root state
// and parents to the root version without a loop; every entry names an
// existing image of its own row and a class of the catalog; every row image
// a version reaches decodes, each value of its field's kind and the shape of
// the class's geometry; every class's object-ID counter lies above the IDs
// its images use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geodb/database.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Appends one problem per damage found; reads storage as it stands (run it
// in one read transaction). A part of the check that cannot be read at all
// is one problem naming the failure; the other parts still run.
void CheckStoredModel(Storage& storage, const Catalog& catalog, std::vector<CheckProblem>& problems);

// Where the chain of parents from the version of that name back to the root
// comes back to a version it has already passed (a damaged file); nothing
// when the chain ends (at the root, or at a parent that is missing).
std::optional<std::string> VersionParentCycle(const std::vector<VersionRecordRow>& versions, const std::string& name);

}  // namespace geodb
