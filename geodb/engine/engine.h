// The engine core of one open Database: it owns the storage, follows the
// stored catalog, resolves versions and rows along lineages through its
// image cache, hands out object IDs, writes states and versions, and
// reclaims what nothing reads, given the states its Database still holds.
// It knows nothing of the platform objects above it.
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

#include "geodb/engine/image_cache.h"
#include "geodb/engine/object_ids.h"
#include "geodb/engine/row_resolver.h"
#include "geodb/engine/versions.h"
#include "geodb/database.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"
#include "geodb/model/version_id.h"
#include "geodb/model/overlay.h"
#include "geodb/storage/storage.h"

namespace geodb {

using platform::Ptr;

// Who a Database acts as: the user, the administrator acting for it (on a
// server), and whether the user has every right (an administrator acting as
// itself).
struct Actor {
  std::string user;
  std::string acted_by;
  bool administers = false;
};

class Engine {
 public:
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Storage& store() { return *storage_; }
  const Catalog& catalog() const { return catalog_; }
  const std::string& location() const { return location_; }
  const Actor& actor() const { return actor_; }

  // Takes over classes that another Database added to the file.
  void RefreshCatalog();
  const ClassDef& ClassByName(const std::string& name);  // exact name; fails naming it
  const ClassDef& ClassById(std::int32_t id);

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
  // The rows of the class that view reads whose shape's bounding box meets
  // area, in ascending object-ID order, with their contents, found through
  // the spatial index: of the images whose boxes meet area, those the view
  // shows (and the open operation's rows whose shapes meet it). What is read
  // is what lies in the area, in every version, not the class. Without
  // with_content, no content is read and fn is handed an empty one.
  void ForEachContentInArea(const ReadView& view, const ClassDef& def, const ShapeArea& area, bool with_content,
                            const std::function<void(std::int32_t oid, const std::string& content)>& fn);
  // The contents of images (nothing for a tombstone; revision 0 for none),
  // from the image cache or else read in a few statements; fails when one is
  // missing.
  std::unordered_map<Revision, std::optional<std::string>> Contents(const std::vector<Revision>& revs);
  // Whether rev is on the prev chain that starts at image from.
  bool OnPrevChain(Revision from, Revision rev);
  // A new object ID of the class, never handed out before (see ObjectIdBlocks).
  std::int32_t NewObjectID(std::int32_t class_id);
  // Moves the class's object-ID counter past highest so that rows can be
  // made under the IDs up to it (an import keeping its source's feature IDs);
  // only for a class that has handed out no ID yet.
  void ClaimObjectIDsThrough(const std::string& class_name, std::int32_t highest);
  // Whether this Database claimed the object ID for rows of the class.
  bool ClaimedObjectID(std::int32_t class_id, std::int32_t oid) const { return object_ids_.Claimed(class_id, oid); }

  // Writing states, in the open write transaction. A state an edit session
  // writes is the session's own until a save or post makes a version reach
  // it: it is recorded as this connection's (StateOwner::kSession), so that
  // it is reclaimed should the connection end without saving it.
  enum class StateOwner { kVersion, kSession };
  // Writes the images of an overlay as a new state on parent, indexing
  // their key fields; answers the state.
  StateId WriteState(StateId parent, const Overlay& overlay, StateOwner owner);
  // Writes entries (images that already exist) and the images of new_images
  // (a merge's rows made of both sides) as one new state on parent; answers
  // parent itself when there are none.
  StateId WriteEntries(StateId parent, const std::vector<StateEntry>& entries, const Overlay& new_images,
                       StateOwner owner);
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

  // Reclaiming (engine/reclaim.cpp). In the open write transaction: removes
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

  // What Unreachable and Vacuum of Database do, given the states this
  // Database still reads (see engine/reclaim.cpp).
  std::optional<StorageUse> MeasureUnreachable(const std::unordered_set<StateId>& held);
  VacuumReport ReclaimForVacuum(const std::unordered_set<StateId>& held);

 protected:
  Engine(std::unique_ptr<Storage> storage, std::string location, Actor actor);
  virtual ~Engine();

  // Extends the stored schema by a schema document (see Database::ApplySchema)
  // and takes it over.
  void ExtendSchema(const nlohmann::json& schema);
  // After a rolled-back transaction: forgets what the engine took over from
  // it (definitions, cached images, reserved object IDs); answers the
  // catalog as stored now.
  Catalog ForgetRolledBackState();
  // Definitions a rolled-back transaction made, kept alive so that pointers
  // handed out stay valid (bound: such roll-backs, rare).
  std::vector<std::shared_ptr<void>>& forgotten() { return forgotten_; }
  // At closing: gives back unused object IDs and reclaims the states of
  // this connection's sessions. Called by the Database before it lets go of
  // the objects above the engine.
  void Close();
  // The private states of connections that are gone, and (when alone) the
  // ones this Database left; reclaimed at opening and by Vacuum.
  void ReclaimAbandoned(bool with_own);
  Catalog StoredCatalog();

  // What the Database above is told: classes of the catalog were taken over
  // (at opening too), and a version it may have handed out is gone (another
  // Database deleted it).
  virtual void ClassesTakenOver() = 0;
  virtual void VersionGone(const std::string& full_name) = 0;

 private:
  void SyncCatalog(Catalog fresh);
  // Stores the images of an overlay with their entries in state and their
  // key fields indexed.
  void PutImages(StateId state, const Overlay& overlay);
  std::vector<StateId> AbandonedStates(bool with_own);
  // Everything no version reaches, this Database does not hold and no live
  // connection recorded, in the open write transaction.
  StorageUse ReclaimUnreachable(const std::unordered_set<StateId>& held);

  // What the engine keeps in memory, and what bounds each.
  std::unique_ptr<Storage> storage_;
  std::string location_;
  Actor actor_;
  VersionWrites versions_;  // holds the change observer
  Catalog catalog_;         // the stored schema, as last taken over
  std::vector<std::shared_ptr<void>> forgotten_;
  ImageCache images_;          // bound: ImageCache::kBoundBytes
  RowResolver rows_;           // bound: RowResolver's constants
  ObjectIdBlocks object_ids_;  // bound: ObjectIdBlocks::kMaxBlock IDs per class
};

}  // namespace geodb
