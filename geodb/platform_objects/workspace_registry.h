// The workspaces one open Database hands out, and what bounds each: one per
// version opened (kept, so identity holds), the unversioned one, those of
// versions deleted while open (kept, so pointers handed out stay valid;
// bound: such deletes), and the live snapshots (owned by their holders;
// listed only so that a roll-back reaches them).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"
#include "geodb/model/version_id.h"

namespace geodb {

class DatabaseObjects;
class EditableWorkspace;
class SnapshotWorkspace;
class VersionWorkspace;
class WorkspaceBase;

class WorkspaceRegistry {
 public:
  explicit WorkspaceRegistry(DatabaseObjects* db);
  ~WorkspaceRegistry();

  // The workspace of a version, made on first use.
  VersionWorkspace& Of(const VersionId& version);
  EditableWorkspace& Unversioned();
  // A read-only workspace fixed at a lineage (see SnapshotWorkspace).
  std::shared_ptr<SnapshotWorkspace> NewSnapshot(const std::string& version_name, Lineage lineage,
                                                 std::string stance = "as it stood before the reconcile");
  // After the version was deleted: its workspace fails every use, and a new
  // version of that name gets a workspace of its own.
  void Retire(const std::string& full_name);
  bool AnyBeingEdited() const;
  // Every state a workspace, edit session or live snapshot of this
  // Database may read: what reclaiming leaves alone.
  std::unordered_set<StateId> HeldStates() const;
  // After a rolled-back transaction: retires the workspaces of versions the
  // storage no longer has, and lets every workspace forget what the
  // transaction began (the objects of gone definitions go to keep).
  void ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep);

 private:
  DatabaseObjects* db_;
  std::map<std::string, std::unique_ptr<VersionWorkspace>> versions_;
  std::unique_ptr<EditableWorkspace> unversioned_;
  std::vector<std::unique_ptr<WorkspaceBase>> retired_;
  std::vector<std::weak_ptr<SnapshotWorkspace>> snapshots_;
};

}  // namespace geodb
