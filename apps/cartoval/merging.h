// Reconciling a version with an ancestor, shared by reconcile, post and
// run --reconcile.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "quillmark/platform/geodatabase.h"

namespace cartoval {

namespace platform = quillmark::platform;

// Fails unless target is an ancestor of the version of workspace.
void RequireAncestor(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                     const std::string& target);

// The rows (class name, object ID) that the last reconcile of the version
// being edited in workspace left in conflict.
std::vector<std::pair<std::string, std::int32_t>> ConflictRows(const platform::Ptr<platform::Object>& workspace);

// Prints each row that the last reconcile of the version being edited in
// workspace left in conflict, as "conflict: CLASS OID"; answers how many.
int PrintConflicts(const platform::Ptr<platform::Object>& workspace, std::ostream& out);

// Reconciles the version being edited in workspace with target, printing
// each conflicting row as "conflict: CLASS OID". With conflicts it fails,
// saying "nothing was <undone>", unless accept_target keeps the target's
// rows, as the reconcile leaves them.
void Reconcile(const platform::Ptr<platform::Object>& workspace, const std::string& version,
               const std::string& target, bool accept_target, const std::string& undone);

}  // namespace cartoval
