#include "geodb/platform_objects/workspace_registry.h"

#include "geodb/platform_objects/database_objects.h"
#include "geodb/platform_objects/workspace.h"

namespace geodb {

WorkspaceRegistry::WorkspaceRegistry(DatabaseObjects* db) : db_(db) {}
WorkspaceRegistry::~WorkspaceRegistry() = default;

VersionWorkspace& WorkspaceRegistry::Of(const VersionId& version) {
  auto it = versions_.find(version.name());
  if (it == versions_.end())
    it = versions_.emplace(version.name(), std::make_unique<VersionWorkspace>(db_, version)).first;
  return *it->second;
}

EditableWorkspace& WorkspaceRegistry::Unversioned() {
  if (!unversioned_) unversioned_ = std::make_unique<UnversionedWorkspace>(db_);
  return *unversioned_;
}

std::shared_ptr<SnapshotWorkspace> WorkspaceRegistry::NewSnapshot(const std::string& version_name, Lineage lineage,
                                                                  std::string stance) {
  std::erase_if(snapshots_, [](const auto& weak) { return weak.expired(); });
  auto snapshot = std::make_shared<SnapshotWorkspace>(db_, version_name, std::move(lineage), std::move(stance));
  snapshots_.push_back(snapshot);
  return snapshot;
}

void WorkspaceRegistry::Retire(const std::string& full_name) {
  auto it = versions_.find(full_name);
  if (it == versions_.end()) return;
  it->second->Retire();
  retired_.push_back(std::move(it->second));
  versions_.erase(it);
}

bool WorkspaceRegistry::AnyBeingEdited() const {
  bool editing = unversioned_ && unversioned_->IsBeingEdited();
  for (const auto& [name, workspace] : versions_) editing = editing || workspace->IsBeingEdited();
  return editing;
}

std::unordered_set<StateId> WorkspaceRegistry::HeldStates() const {
  std::unordered_set<StateId> held;
  for (const auto& [name, workspace] : versions_) workspace->AddHeldStates(held);
  for (const auto& workspace : retired_) workspace->AddHeldStates(held);
  for (const auto& weak : snapshots_)
    if (auto snapshot = weak.lock()) snapshot->AddHeldStates(held);
  if (unversioned_) unversioned_->AddHeldStates(held);
  return held;
}

void WorkspaceRegistry::ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) {
  std::vector<std::string> gone;
  for (const auto& [name, workspace] : versions_)
    if (!db_->store().FindVersion(name)) gone.push_back(name);
  for (const auto& name : gone) Retire(name);
  for (const auto& [name, workspace] : versions_) workspace->ForgetRolledBack(stored, keep);
  for (const auto& workspace : retired_) workspace->ForgetRolledBack(stored, keep);
  for (const auto& weak : snapshots_)
    if (auto snapshot = weak.lock()) snapshot->ForgetRolledBack(stored, keep);
  if (unversioned_) unversioned_->ForgetRolledBack(stored, keep);
}

}  // namespace geodb
