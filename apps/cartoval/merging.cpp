#include "apps/cartoval/merging.h"

#include <iostream>

#include "apps/cartoval/commands.h"

namespace cartoval {

std::vector<std::pair<std::string, std::int32_t>> ConflictRows(const platform::Ptr<platform::Object>& workspace) {
  std::vector<std::pair<std::string, std::int32_t>> rows;
  auto classes = platform::facet<platform::VersionEdit>(workspace)->ConflictClasses();
  if (!classes) return rows;
  for (auto conflict = classes->Next(); conflict; conflict = classes->Next()) {
    if (!conflict->HasConflicts()) continue;
    const std::string name = platform::facet<platform::Dataset>(conflict)->Name();
    auto ids = conflict->ConflictingRows()->IDs();
    for (auto oid = ids->Next(); oid > 0; oid = ids->Next()) rows.emplace_back(name, oid);
  }
  return rows;
}

int PrintConflicts(const platform::Ptr<platform::Object>& workspace, std::ostream& out) {
  const auto rows = ConflictRows(workspace);
  for (const auto& [name, oid] : rows) out << "conflict: " << name << " " << oid << "\n";
  return static_cast<int>(rows.size());
}

void RequireAncestor(const platform::Ptr<platform::Object>& workspace, const std::string& version,
                     const std::string& target) {
  auto info = platform::facet<platform::Version>(workspace)->VersionInfo();
  for (auto parent = info->Parent(); parent; parent = parent->Parent())
    if (parent->VersionName() == target) return;
  throw Failure(target + " is not an ancestor of " + version);
}

void Reconcile(const platform::Ptr<platform::Object>& workspace, const std::string& version,
               const std::string& target, bool accept_target, const std::string& undone) {
  RequireAncestor(workspace, version, target);
  auto edit = platform::facet<platform::VersionEdit>(workspace);
  if (!edit->Reconcile(target) || accept_target) return;
  const int conflicts = PrintConflicts(workspace, std::cout);
  throw Failure("the reconcile of " + version + " with " + target + " found " + std::to_string(conflicts) +
                (conflicts == 1 ? " conflict" : " conflicts") + "; nothing was " + undone +
                " (--accept-target keeps the target's rows)",
                kExitConflicts);
}

}  // namespace cartoval
