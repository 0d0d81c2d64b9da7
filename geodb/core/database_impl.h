// The database object: it owns the storage, follows the stored catalog,
// resolves rows along lineages through its image cache, hands out object IDs,
// writes states, and keeps the workspaces it handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geodb/core/image_cache.h"
#include "geodb/core/object_ids.h"
#include "geodb/core/row_resolver.h"
#include "geodb/core/versions.h"
#include "geodb/database.h"
#include "geodb/facets/fields.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"
#include "geodb/model/version_id.h"
#include "geodb/model/overlay.h"
#include "geodb/storage/storage.h"

namespace geodb {

using platform::Ptr;

class WorkspaceBase;
class EditableWorkspace;
class VersionWorkspace;
class SnapshotWorkspace;
class WorkspaceRegistry;

// Who a Database acts as: the user, the administrator acting for it (on a
// server), and whether the user has every right (an administrator acting as
// itself).
struct Actor {
  std::string user;
  std::string acted_by;
  bool administers = false;
};

// What a user does with a version: read it (open, list, create a child),
// edit it (edit, save into, post into) or manage it (delete it, change its
// access or owner).
enum class VersionUse { kRead, kEdit, kManage };

class DatabaseImpl final : public Database {
 public:
  DatabaseImpl(std::unique_ptr<Storage> storage, std::string location, Actor actor);
  ~DatabaseImpl() override;

  // ---- Database
  const std::string& User() const override { return actor_.user; }
  void ApplySchema(const nlohmann::json& schema) override;
  void InOneTransaction(const std::function<void()>& work) override;
  Ptr<platform::Object> OpenVersionWorkspace(const std::string& full_name) override;
  Ptr<platform::Object> OpenUnversionedWorkspace() override;
  Ptr<platform::Object> OpenCommonAncestorWorkspace(const std::string& version, const std::string& other) override;
  std::vector<VersionRecord> Versions() override;
  void SetVersionAccess(const std::string& full_name, const std::string& access) override;
  void SetVersionOwner(const std::string& full_name, const std::string& owner) override;
  bool BeingEdited(const std::string& full_name) override;
  std::vector<SavedState> History(const std::string& full_name) override;
  nlohmann::json Schema() override;
  std::vector<std::string> ClassNames() override;
  void SetVersionChangeObserver(std::function<void(const VersionChange&)> observer) override;
  void AfterCommit(std::function<void()> fn) override;
  std::map<std::string, std::string> RunRecords() override;
  void PutRunRecord(const std::string& name, const std::string& text) override;
  void RemoveRunRecord(const std::string& name) override;
  bool HoldRunMark(const std::string& version) override;
  void ReleaseRunMark(const std::string& version) override;
  bool RunMarkedElsewhere(const std::string& version) override;
  std::vector<CheckProblem> CheckProblems() override;
  std::optional<StorageUse> Unreachable() override;
  VacuumReport Vacuum() override;
  std::string SpatialReference(const std::string& class_name) override;
  std::string Identifier() override;
  Ptr<platform::DataChanges> NewDataChanges() override;

  // ---- engine services
  Storage& store() { return *storage_; }
  const Catalog& catalog() const { return catalog_; }
  const std::string& location() const { return location_; }
  std::shared_ptr<DatabaseImpl> Self() { return std::static_pointer_cast<DatabaseImpl>(shared_from_this()); }
  // A pointer that keeps this Database alive and points at an object it owns.
  template <class T>
  Ptr<T> Handle(T* object) {
    return object ? Ptr<T>(shared_from_this(), object) : nullptr;
  }

  // Takes over classes that another Database added to the file.
  void RefreshCatalog();
  const ClassDef& ClassByName(const std::string& name);  // exact name; fails naming it
  const ClassDef& ClassById(std::int32_t id);
  ClassShared& Shared(std::int32_t class_id);

  Lineage LoadLineage(StateId head);
  // The state under every version: the base rows and unversioned edits.
  StateId RootState();
  // Resolves the name a caller gave, a full name or (with short_names) the
  // name of one of this user's versions without "USER.", once for a call
  // chain; nothing when there is no such version.
  std::optional<VersionId> ResolveVersion(const std::string& name, bool short_names = false);
  // The stored head of a version, read now; fails naming it when it is gone.
  StateId StoredHead(const VersionId& version);
  // Whether this Database's user may use the version so (see Database's
  // owners and access).
  bool Allows(const VersionRecordRow& version, VersionUse use) const;
  // Fails, naming what (such as "save the edits of version 'ann.design'"),
  // the version, its owner and its access, unless the user may use it so.
  void RequireUse(const VersionRecordRow& version, VersionUse use, const std::string& what) const;
  // The same for the stored record of a version read now; fails naming it
  // when it is gone.
  void RequireUse(const std::string& full_name, VersionUse use, const std::string& what);
  std::optional<StoredImage> ImageByRev(Revision rev);  // through the image cache
  // The images the entries of state name, read in one pass and kept in the
  // image cache while it has room, so reading them again by revision costs
  // no storage round trip.
  void ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn);
  Resolved Resolve(const ReadView& view, const RowKey& key);
  // Resolve for many rows of one view: what it needs from storage (entries
  // and images) is read in a few statements, not one per row.
  std::vector<Resolved> ResolveMany(const ReadView& view, const std::vector<RowKey>& keys);
  // The contents of images (nothing for a tombstone; revision 0 for none),
  // from the image cache or else read in a few statements; fails when one is
  // missing.
  std::unordered_map<Revision, std::optional<std::string>> Contents(const std::vector<Revision>& revs);
  // Whether rev is on the prev chain that starts at image from.
  bool OnPrevChain(Revision from, Revision rev);
  // A new object ID of the class, never handed out before (see ObjectIdBlocks).
  std::int32_t NewObjectID(std::int32_t class_id);

  // Writing states, in the open write transaction. A state an edit session
  // writes is the session's own until a save or post makes a version reach
  // it: it is recorded as this connection's (StateOwner::kSession), so that
  // it is reclaimed should the connection end without saving it.
  enum class StateOwner { kVersion, kSession };
  // Writes the images of an overlay as a new state on parent, indexing
  // their key fields; answers the state.
  StateId WriteState(StateId parent, const Overlay& overlay, StateOwner owner);
  // Writes entries (images that already exist) as a new state on parent;
  // answers parent itself when there are none.
  StateId WriteEntries(StateId parent, const std::vector<StateEntry>& entries, StateOwner owner);
  // Copies the entries of states, oldest first, into the state into, so
  // that later images replace earlier ones of the same row; the entries
  // never pass through memory.
  void FoldStates(const std::vector<StateId>& states, StateId into);
  // The same into a new state on parent (a version's); answers it.
  StateId WriteFolded(StateId parent, const std::vector<StateId>& states);
  // A session's state that a post made a version reach is no longer the
  // session's own.
  void Published(StateId state);

  // Creating, deleting and moving the head of versions, each with its
  // history and change notice, in the open write transaction.
  VersionWrites& versions() { return versions_; }

  // Reclaiming (core/reclaim.cpp). In the open write transaction: removes
  // the states among candidates that no version reaches and held does not
  // list, with the row images only they named; a candidate a version
  // reaches was published by a save or post and only loses its private
  // record.
  StorageUse ReclaimStates(const std::vector<StateId>& candidates, const std::unordered_set<StateId>& held);
  // After an edit session ended: reclaims the states it wrote, except the
  // ones this Database still reads (a snapshot taken before a reconcile),
  // in a transaction of its own; a failure leaves them to the next try.
  void ReclaimSessionStates(const std::vector<StateId>& written, const std::unordered_set<StateId>& held);
  // After a version was deleted: reclaims what only its head reached, when
  // no other connection is open (one may still read the version as of its
  // last refresh); otherwise it waits for Vacuum. A failure leaves it too.
  void ReclaimLeftBy(StateId head, const std::unordered_set<StateId>& held);

  // The workspaces this Database hands out (see WorkspaceRegistry).
  WorkspaceRegistry& workspaces() { return *workspaces_; }
  // The workspace of a full name; nothing when there is no such version.
  VersionWorkspace* FindWorkspace(const std::string& full_name);

 private:
  Catalog StoredCatalog();
  // After a rolled-back transaction: forgets what this Database took over
  // from it (definitions, cached images, reserved object IDs, sessions).
  void ForgetRolledBack();
  void SyncCatalog(Catalog fresh);
  // The private states of connections that are gone, and (when alone) the
  // ones this Database left; reclaimed at opening and by Vacuum.
  std::vector<StateId> AbandonedStates(bool with_own);
  void ReclaimAbandoned(bool with_own);
  // Everything no version reaches, this Database does not hold and no live
  // connection recorded, in the open write transaction.
  StorageUse ReclaimUnreachable(const std::unordered_set<StateId>& held);

  // What this Database keeps in memory, and what bounds each.
  std::unique_ptr<Storage> storage_;
  std::string location_;
  Actor actor_;
  VersionWrites versions_;  // holds the change observer
  Catalog catalog_;                             // the stored schema, as last taken over
  std::map<std::int32_t, ClassShared> shared_;  // one per class of catalog_
  std::unique_ptr<WorkspaceRegistry> workspaces_;  // see WorkspaceRegistry for the bounds
  // The objects of definitions a rolled-back transaction made: kept, so
  // pointers handed out stay valid (bound: such roll-backs, rare).
  std::vector<std::shared_ptr<void>> forgotten_;
  ImageCache images_;         // bound: ImageCache::kBoundBytes
  RowResolver rows_;          // bound: RowResolver's constants
  ObjectIdBlocks object_ids_;  // bound: ObjectIdBlocks::kMaxBlock IDs per class
};

// Every Database open in this process (the creatable DataChanges finds its
// database by the version names it is given).
std::vector<std::shared_ptr<DatabaseImpl>> OpenDatabases();

}  // namespace geodb
