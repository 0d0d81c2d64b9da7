// The engine's internal model: lineages of states, row resolution, the
// database object and its workspaces with their edit sessions. Not part of
// the public interface (see database.h and the platform interfaces).
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "geodb/catalog.h"
#include "geodb/database.h"
#include "geodb/storage.h"

namespace geodb {

using platform::Ptr;

struct RowKey {
  std::int32_t class_id = 0;
  std::int32_t oid = 0;
  bool operator==(const RowKey&) const = default;
  bool operator<(const RowKey& o) const { return class_id != o.class_id ? class_id < o.class_id : oid < o.oid; }
};
struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.class_id)) << 32) |
                                      static_cast<std::uint32_t>(k.oid));
  }
};

// The states from the root to a top state, with each state's depth, so that
// "is this state on the lineage, and how deep" is one hash lookup.
class Lineage {
 public:
  Lineage() = default;
  explicit Lineage(const std::vector<StateId>& top_first);
  void Push(StateId state);
  void Pop();
  int Depth(StateId state) const;  // -1 when not on the lineage
  StateId Top() const { return states_.empty() ? 0 : states_.back(); }
  int TopDepth() const { return static_cast<int>(states_.size()) - 1; }
  const std::vector<StateId>& States() const { return states_; }  // root first

 private:
  std::vector<StateId> states_;
  std::unordered_map<StateId, int> depth_;
};

// An image written by the open edit operation, not yet stored.
struct PendingImage {
  Revision prev = 0;
  std::optional<std::string> content;  // empty: deleted
};
using Overlay = std::unordered_map<RowKey, PendingImage, RowKeyHash>;

// What a reader sees: a lineage, optionally cut at a depth (an ancestor
// state), and the open operation's images on top.
struct ReadView {
  const Lineage* lineage = nullptr;
  const Overlay* overlay = nullptr;
  int max_depth = INT_MAX;
};

struct Resolved {
  Revision rev = 0;      // the visible stored image; 0 when none
  bool pending = false;  // the open operation holds the visible image
  Revision pending_prev = 0;
  std::optional<std::string> content;  // empty: the row is absent
  // The image a new write replaces.
  Revision Replaces() const { return pending ? pending_prev : rev; }
};

class DatabaseImpl;
class WorkspaceBase;
class EditableWorkspace;
class VersionWorkspace;
class ClassObject;
class RowObject;
class RelationshipObject;

// The AutoCreate setting of an annotation class, one per open Database.
class AnnotationExtension final : public platform::AnnotationClassExtension {
 public:
  explicit AnnotationExtension(bool value) : value_(value) {}
  bool AutoCreate() override { return value_; }
  void SetAutoCreate(bool value) override { value_ = value; }

 private:
  bool value_;
};

class FieldObject final : public platform::Field {
 public:
  FieldObject(std::string name, std::int32_t type, bool editable)
      : name_(std::move(name)), type_(type), editable_(editable) {}
  std::string Name() override { return name_; }
  std::int32_t Type() override { return type_; }
  bool Editable() override { return editable_; }

 private:
  std::string name_;
  std::int32_t type_;
  bool editable_;
};

class FieldsObject final : public platform::Fields {
 public:
  FieldsObject(DatabaseImpl* db, const ClassDef* def);
  std::int32_t FieldCount() override { return static_cast<std::int32_t>(fields_.size()); }
  Ptr<platform::Field> Field(std::int32_t index) override;
  std::int32_t FindField(const std::string& name) override { return def_->FindField(name); }

 private:
  DatabaseImpl* db_;
  const ClassDef* def_;
  std::vector<std::unique_ptr<FieldObject>> fields_;
};

// Per class and open Database: the field objects and the annotation setting.
struct ClassShared {
  std::unique_ptr<FieldsObject> fields;
  std::unique_ptr<AnnotationExtension> extension;  // annotation classes only
};

class DatabaseImpl final : public Database {
 public:
  DatabaseImpl(std::unique_ptr<Storage> storage, std::string location, std::string user);
  ~DatabaseImpl() override;

  // ---- Database
  const std::string& User() const override { return user_; }
  void ApplySchema(const nlohmann::json& schema) override;
  void InOneTransaction(const std::function<void()>& work) override;
  Ptr<platform::Object> OpenVersionWorkspace(const std::string& full_name) override;
  Ptr<platform::Object> OpenUnversionedWorkspace() override;
  std::vector<VersionRecord> Versions() override;
  std::vector<std::string> ClassNames() override;
  std::vector<std::string> Check() override;
  std::string SpatialReference(const std::string& class_name) override;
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
  // The stored head of a version, read now; fails naming it when it is gone.
  StateId StoredHead(const std::string& full_name);
  std::optional<StoredImage> ImageByRev(Revision rev);  // cached (a few MiB); images never change
  Resolved Resolve(const ReadView& view, const RowKey& key);
  // Whether rev is on the prev chain that starts at image from.
  bool OnPrevChain(Revision from, Revision rev);
  // A new object ID of the class, never handed out before (IDs are reserved
  // in blocks; the unused rest goes back when the Database closes).
  std::int32_t NewObjectID(std::int32_t class_id);

  // Writes the images of an overlay as a new state on parent (in the open
  // write transaction), indexing their key fields; answers the state.
  StateId WriteState(StateId parent, const Overlay& overlay);
  // Writes entries (images that already exist) as a new state on parent.
  StateId WriteEntries(StateId parent, const std::vector<StateEntry>& entries);

  // The workspace of a version (created on first use, kept for identity);
  // nothing when there is no such version.
  VersionWorkspace* FindWorkspace(const std::string& full_name);
  // A read-only workspace fixed at a lineage (the session as it stood before a
  // reconcile); offers Version and FeatureWorkspace. Kept while the Database is.
  Ptr<platform::Version> NewSnapshot(const std::string& version_name, Lineage lineage);
  void RetireWorkspace(const std::string& full_name);

 private:
  Catalog StoredCatalog();
  // After a rolled-back transaction: forgets what this Database took over
  // from it (definitions, cached images, reserved object IDs, sessions).
  void ForgetRolledBack();
  void CheckSnapshot(std::vector<std::string>& problems);
  void SyncCatalog(Catalog fresh);

  struct IdBlock {
    std::int32_t next = 0, end = 0, size = 0;
  };

  std::unique_ptr<Storage> storage_;
  std::string location_;
  std::string user_;
  Catalog catalog_;
  std::map<std::int32_t, ClassShared> shared_;
  std::map<std::string, std::unique_ptr<VersionWorkspace>> workspaces_;
  std::unique_ptr<EditableWorkspace> unversioned_;
  std::vector<std::unique_ptr<WorkspaceBase>> retired_;  // kept: handed-out pointers stay valid
  std::vector<std::shared_ptr<void>> forgotten_;  // objects of rolled-back definitions, kept likewise
  std::unordered_map<Revision, StoredImage> image_cache_;
  std::size_t image_cache_bytes_ = 0;
  std::map<std::int32_t, IdBlock> id_blocks_;
};

// Every Database open in this process (the creatable DataChanges finds its
// database by the version names it is given).
std::vector<std::shared_ptr<DatabaseImpl>> OpenDatabases();

// ---- objects of a workspace -------------------------------------------------

// A workspace of one view of the database: one version (as of its last
// refresh, or its edit session), a snapshot, or the unversioned root. Owns the
// class, relationship and dataset objects it hands out, so identity holds.
class WorkspaceBase : public virtual platform::Workspace,
                      public virtual platform::FeatureWorkspace,
                      public virtual platform::DatasetWorkspace,
                      public virtual platform::Dataset {
 public:
  WorkspaceBase(DatabaseImpl* db, std::string name);
  ~WorkspaceBase() override;

  // ---- FeatureWorkspace, DatasetWorkspace
  Ptr<platform::Table> OpenTable(const std::string& name) override;
  Ptr<platform::FeatureClass> OpenFeatureClass(const std::string& name) override;
  Ptr<platform::Dataset> OpenDataset(const std::string& name) override;
  // ---- Dataset
  std::string Name() override { return name_; }
  std::string FullName() override { return name_; }
  std::int32_t Type() override { return 0; }
  Ptr<platform::Object> Workspace() override { return Handle(); }

  DatabaseImpl& db() { return *db_; }
  Ptr<platform::Object> Handle();
  // What reads see now.
  virtual ReadView View() = 0;
  // Fails with a description naming what (such as "store row 3 of class
  // Poles") when the workspace takes no edits now.
  virtual void RequireEditable(const std::string& what) = 0;
  // Runs edit with a fresh overlay that joins the open edit operation when
  // edit returns (an edit outside an operation is an operation of its own);
  // a failing edit leaves the operation as it was.
  virtual void Edit(const std::string& what, const std::function<void(Overlay&)>& edit) = 0;

  ClassObject& Class(std::int32_t class_id);
  Ptr<ClassObject> ClassHandle(std::int32_t class_id);
  RelationshipObject& Relationship(const RelationshipDef& def);
  // The row as this workspace reads it now; nothing when absent.
  Ptr<RowObject> LoadRow(std::int32_t class_id, std::int32_t oid);
  Ptr<platform::Dataset> FeatureDataset(const std::string& name);  // nothing when there is none
  // After a rolled-back transaction: hands the objects of definitions that
  // the stored catalog lacks to keep, and drops what the transaction began.
  virtual void ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep);

 protected:
  DatabaseImpl* db_;
  std::string name_;

 private:
  std::map<std::int32_t, std::unique_ptr<ClassObject>> classes_;
  std::map<std::string, std::unique_ptr<RelationshipObject>> relationships_;
  std::map<std::string, std::unique_ptr<platform::Object>> datasets_;  // feature datasets, networks
};

// An edit session of an editable workspace (see design: edit sessions).
struct EditSessionState {
  bool with_undo_redo = true;
  // The version's states up to base, then the done operations.
  Lineage lineage;
  // The state the session's operations sit on.
  StateId base = 0;
  // The version's stored head as the session last took it over: a save finds
  // the version moved when the stored head differs.
  StateId expected_head = 0;
  std::vector<StateId> done;    // operation states on the lineage, oldest first
  std::vector<StateId> undone;  // redo stack, the most recently undone last
  bool in_operation = false;
  Overlay overlay;  // the open operation's images

  // Reconcile (kept by VersionEdit): the target, its head when reconciled,
  // the session before, and the conflicting object IDs by class ID.
  std::string reconciled_with;
  StateId reconciled_head = 0;
  Ptr<platform::Version> before_reconcile;
  std::map<std::int32_t, std::vector<std::int32_t>> conflicts;
};

// A workspace that takes edits in edit sessions.
class EditableWorkspace : public WorkspaceBase, public virtual platform::WorkspaceEdit {
 public:
  using WorkspaceBase::WorkspaceBase;

  // ---- WorkspaceEdit
  bool IsBeingEdited() override { return session_.has_value(); }
  void StartEditing(bool with_undo_redo) override;
  void StopEditing(bool save_edits) override;
  void StartEditOperation() override;
  void StopEditOperation(const std::string& label) override;
  void AbortEditOperation() override;
  bool IsInEditOperation() override { return session_ && session_->in_operation; }
  void UndoEditOperation() override;
  void RedoEditOperation() override;
  bool HasUndos() override;
  bool HasRedos() override;

  ReadView View() override;
  void RequireEditable(const std::string& what) override;
  void Edit(const std::string& what, const std::function<void(Overlay&)>& edit) override;

  // The open session; fails when the workspace is not being edited.
  EditSessionState& Session();
  // Writes the done operations as one state on base, in the open write
  // transaction, and answers it (base itself when there are none): per row,
  // the image of its latest done operation. Leaves the session as it is, so
  // a rolled-back write loses nothing.
  StateId WriteFoldedSession();
  // Copies the entries of the done operations, oldest first, into state, so
  // later images replace earlier ones of the same row.
  void FoldSessionInto(StateId state);
  // After a committed write: the session sits on state (whose lineage holds
  // all the session did) with no operations; the undo history ends here.
  void RebaseSession(StateId state);
  void ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) override;

 protected:
  // The lineage and head a new session starts from.
  virtual Lineage SavedLineage(StateId& head) = 0;
  // Makes a folded session state the saved one, in the open transaction;
  // fails cleanly (nothing changed) when it cannot.
  virtual void Save(EditSessionState& session) = 0;
  // Called after a session starts, and after it ends, saved or not.
  virtual void SessionStarted() {}
  virtual void SessionEnded() {}

  std::optional<EditSessionState> session_;
};

// The workspace of the database without versions: saves write into the root
// state directly.
class UnversionedWorkspace final : public EditableWorkspace {
 public:
  explicit UnversionedWorkspace(DatabaseImpl* db);
  ReadView View() override;

 protected:
  Lineage SavedLineage(StateId& head) override;
  void Save(EditSessionState& session) override;

 private:
  Lineage root_;
};

// The workspace of one version, with the version facets.
class VersionWorkspace final : public EditableWorkspace,
                               public virtual platform::VersionedWorkspace,
                               public virtual platform::Version,
                               public virtual platform::VersionInfo,
                               public virtual platform::VersionEdit {
 public:
  VersionWorkspace(DatabaseImpl* db, std::string full_name);

  // ---- VersionedWorkspace
  Ptr<platform::Version> FindVersion(const std::string& name) override;
  // ---- Version, VersionInfo
  std::string VersionName() override { return name_; }
  Ptr<platform::VersionInfo> VersionInfo() override;
  Ptr<platform::VersionInfo> Parent() override;
  Ptr<platform::Version> CreateVersion(const std::string& name) override;
  void RefreshVersion() override;
  void Delete() override;
  // ---- VersionEdit (defined in version_edit.cpp)
  bool Reconcile(const std::string& target_name) override;
  bool CanPost() override;
  void Post(const std::string& target_name) override;
  Ptr<platform::Version> LastReconciledVersion() override;
  Ptr<platform::Version> VersionBeforeReconcile() override;
  Ptr<platform::EnumConflictClass> ConflictClasses() override;

  ReadView View() override;
  // After the version was deleted: every use fails naming it.
  void Retire() { retired_ = true; }
  void ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) override;

 protected:
  Lineage SavedLineage(StateId& head) override;
  void Save(EditSessionState& session) override;
  void SessionStarted() override;
  void SessionEnded() override;

 private:
  void RequireLive() const;

  Lineage lineage_;
  bool retired_ = false;
};

// A read-only workspace fixed at a lineage, named after its version.
class SnapshotWorkspace final : public WorkspaceBase, public virtual platform::Version {
 public:
  SnapshotWorkspace(DatabaseImpl* db, std::string version_name, Lineage lineage);
  ReadView View() override { return ReadView{&lineage_, nullptr}; }
  void RequireEditable(const std::string& what) override;
  void Edit(const std::string& what, const std::function<void(Overlay&)>& edit) override;

  std::string VersionName() override { return name_; }
  Ptr<platform::VersionInfo> VersionInfo() override;
  Ptr<platform::Version> CreateVersion(const std::string& name) override;
  void RefreshVersion() override {}
  void Delete() override;

 private:
  Lineage lineage_;
};

// ---- classes and rows ---------------------------------------------------------

// A class as one workspace sees it: ObjectClass, Table, Dataset and the
// ClassContents listing; FeatureClassObject adds FeatureClass.
class ClassObject : public virtual platform::ObjectClass,
                    public virtual platform::Table,
                    public virtual platform::Dataset,
                    public virtual ClassContents {
 public:
  ClassObject(WorkspaceBase* workspace, const ClassDef* def);

  // ---- ObjectClass, Table
  std::int32_t ObjectClassID() override { return def_->id; }
  std::string AliasName() override { return def_->alias; }
  Ptr<platform::EnumRelationshipClass> RelationshipClasses(std::int32_t role) override;
  std::int32_t FindField(const std::string& name) override { return def_->FindField(name); }
  std::string OIDFieldName() override { return def_->fields[def_->oid_index].name; }
  Ptr<platform::Fields> Fields() override;
  Ptr<platform::Object> Extension() override;
  Ptr<platform::Row> GetRow(std::int32_t oid) override;
  Ptr<platform::Row> CreateRow() override;
  Ptr<platform::Row> CreateRowWithID(std::int32_t oid) override;
  // ---- Dataset
  std::string Name() override { return def_->name; }
  std::string FullName() override { return def_->name; }
  std::int32_t Type() override;
  Ptr<platform::Object> Workspace() override { return workspace_->Handle(); }
  // ---- ClassContents
  std::vector<std::int32_t> ObjectIDs() override;
  void ForEachObjectID(const std::function<void(std::int32_t oid)>& fn) override;

  const ClassDef& def() const { return *def_; }
  WorkspaceBase& workspace() { return *workspace_; }
  Ptr<ClassObject> Handle();

 protected:
  // A new row object of this class (RowObject or FeatureObject).
  Ptr<RowObject> MakeRow(std::int32_t oid, std::vector<platform::Value> values, int kind);

 private:
  friend class WorkspaceBase;
  WorkspaceBase* workspace_;
  const ClassDef* def_;
};

class FeatureClassObject : public ClassObject, public virtual platform::FeatureClass {
 public:
  using ClassObject::ClassObject;
  std::int32_t FeatureType() override { return def().feature_type; }
  platform::GeometryType ShapeType() override { return def().geometry; }
  Ptr<platform::Feature> CreateFeature() override;
};

// A feature class that belongs to a geometric network.
class NetworkFeatureClassObject final : public FeatureClassObject, public virtual platform::NetworkClass {
 public:
  NetworkFeatureClassObject(WorkspaceBase* workspace, const ClassDef* def, std::string network)
      : FeatureClassObject(workspace, def), network_(std::move(network)) {}
  Ptr<platform::GeometricNetwork> GeometricNetwork() override;

 private:
  std::string network_;
};

// A row of a class as read (or created) in a workspace. Edits stay in the
// object until Store writes them into the workspace's edit operation.
class RowObject : public virtual platform::Row, public virtual platform::RowEdit {
 public:
  // What the object stands for.
  enum Kind { kStored = 0, kNew = 1, kRestored = 2 };
  RowObject(Ptr<ClassObject> cls, std::int32_t oid, std::vector<platform::Value> values, int kind);

  // ---- Row
  bool HasOID() override { return true; }
  std::int32_t OID() override { return oid_; }
  Ptr<platform::Table> Table() override;
  Ptr<platform::ObjectClass> Class() override;
  Ptr<platform::Fields> Fields() override;
  platform::Value Value(std::int32_t index) override;
  void SetValue(std::int32_t index, const platform::Value& value) override;
  void Store() override;
  void Delete() override;
  // ---- RowEdit
  void DeleteSet(const Ptr<platform::ObjectSet>& set) override;

  const ClassDef& def() const { return cls_->def(); }
  std::int32_t oid() const { return oid_; }
  const std::vector<platform::Value>& values() const { return values_; }

 protected:
  void RequireIndex(std::int32_t index) const;

  Ptr<ClassObject> cls_;
  std::int32_t oid_;
  std::vector<platform::Value> values_;
  int kind_;
};

class FeatureObject final : public RowObject, public virtual platform::Feature {
 public:
  using RowObject::RowObject;
  Ptr<platform::Geometry> Shape() override;
  Ptr<platform::Geometry> ShapeCopy() override;
  void SetShape(const Ptr<platform::Geometry>& shape) override;
  Ptr<platform::Envelope> Extent() override;
};

// Deletes rows of a workspace's open operation with the composite cascade:
// the destination rows of composite relationship classes go too, and so on
// down; a row already deleted in this cascade is not visited again.
void DeleteWithCascade(WorkspaceBase& workspace, Overlay& overlay, const std::vector<RowKey>& rows);

// ---- relationship classes, datasets -------------------------------------------

class RelationshipObject final : public virtual platform::RelationshipClass, public virtual platform::Dataset {
 public:
  RelationshipObject(WorkspaceBase* workspace, const RelationshipDef* def);
  Ptr<platform::ObjectClass> OriginClass() override;
  Ptr<platform::ObjectClass> DestinationClass() override;
  std::string OriginPrimaryKey() override { return def_->primary_key; }
  std::string OriginForeignKey() override { return def_->foreign_key; }
  std::string ForwardLabel() override { return def_->forward_label; }
  std::string BackwardLabel() override { return def_->backward_label; }
  bool IsComposite() override { return def_->composite; }
  Ptr<platform::ObjectSet> RelatedObjects(const Ptr<platform::Row>& object) override;

  std::string Name() override { return def_->name; }
  std::string FullName() override { return def_->name; }
  std::int32_t Type() override { return 0; }
  Ptr<platform::Object> Workspace() override { return workspace_->Handle(); }

  const RelationshipDef& def() const { return *def_; }

 private:
  WorkspaceBase* workspace_;
  const RelationshipDef* def_;
};

class FeatureDatasetObject final : public virtual platform::Dataset {
 public:
  FeatureDatasetObject(WorkspaceBase* workspace, std::string name) : workspace_(workspace), name_(std::move(name)) {}
  std::string Name() override { return name_; }
  std::string FullName() override { return name_; }
  std::int32_t Type() override;
  Ptr<platform::Object> Workspace() override { return workspace_->Handle(); }

 private:
  WorkspaceBase* workspace_;
  std::string name_;
};

// A geometric network: its members and orphan-junction class, inside its
// feature dataset.
class NetworkObject final : public virtual platform::Dataset,
                            public virtual platform::GeometricNetwork,
                            public virtual platform::ContainedDataset {
 public:
  NetworkObject(WorkspaceBase* workspace, const NetworkDef* def) : workspace_(workspace), def_(def) {}
  std::string Name() override { return def_->name; }
  std::string FullName() override { return def_->name; }
  std::int32_t Type() override;
  Ptr<platform::Object> Workspace() override { return workspace_->Handle(); }
  Ptr<platform::FeatureClass> OrphanJunctionClass() override;
  Ptr<platform::Dataset> ContainerDataset() override;  // nothing at top level

 private:
  WorkspaceBase* workspace_;
  const NetworkDef* def_;
};

// The object IDs of the rows of class whose field holds value, as the
// workspace reads them now (the open operation included), ascending.
std::vector<std::int32_t> RowsWithValue(WorkspaceBase& workspace, const ClassDef& def, int field_index,
                                        const platform::Value& value);

// A plain set of rows ("ObjectSet").
class ObjectSetObject final : public platform::ObjectSet {
 public:
  void Add(const Ptr<platform::Row>& row) override;
  void Reset() override { position_ = 0; }
  Ptr<platform::Row> Next() override;
  std::int32_t Count() override { return static_cast<std::int32_t>(rows_.size()); }

 private:
  std::vector<Ptr<platform::Row>> rows_;
  std::size_t position_ = 0;
};

// A DataChanges object (defined in differences.cpp); db nothing: it finds
// its database among OpenDatabases() by the version names given to Init.
Ptr<platform::DataChanges> NewDataChangesObject(std::shared_ptr<DatabaseImpl> db);

// The object IDs of one modified class, by kind of difference.
struct ClassDifferences {
  std::vector<std::int32_t> inserts, updates, deletes;
};
// Differences of source against target, by class ID (see DataChanges).
std::map<std::int32_t, ClassDifferences> ComputeDifferences(DatabaseImpl& db, const ReadView& source,
                                                            const ReadView& target);

// The three-way merge of ours (a lineage) with theirs (a head state), by
// row against their common ancestor: the entries where the result differs
// from theirs, and the rows in conflict (theirs kept), by class ID.
struct MergeResult {
  std::vector<StateEntry> entries;
  std::map<std::int32_t, std::vector<std::int32_t>> conflicts;
};
MergeResult Merge(DatabaseImpl& db, const Lineage& ours, StateId theirs_head);

// The deepest state of a lineage that is also an ancestor of other (given top
// first); -1 when they share none.
int CommonAncestorDepth(const Lineage& lineage, const std::vector<StateId>& other_top_first);

// The newest image of each row written in the states of a lineage at depths
// from_depth + 1 to to_depth: what that stretch of the lineage changed.
std::unordered_map<RowKey, Revision, RowKeyHash> EntriesBetween(DatabaseImpl& db, const Lineage& lineage,
                                                                int from_depth, int to_depth);
// The content of an image (nothing for rev 0 or a tombstone); fails when the
// image is missing.
std::optional<std::string> ContentOf(DatabaseImpl& db, Revision rev);

}  // namespace geodb
