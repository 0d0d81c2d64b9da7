// Workspaces: the platform objects for one view of the database (a version,
// a snapshot, the unversioned root), their edit sessions and operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "geodb/platform_objects/database_objects.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"
#include "geodb/model/version_id.h"

namespace geodb {

class ClassObject;
class SnapshotWorkspace;
class RelationshipObject;
class RowObject;

// A workspace of one view of the database: one version (as of its last
// refresh, or its edit session), a snapshot, or the unversioned root. Owns the
// class, relationship and dataset objects it hands out, so identity holds.
class WorkspaceBase : public virtual platform::Workspace,
                      public virtual platform::FeatureWorkspace,
                      public virtual platform::DatasetWorkspace,
                      public virtual platform::Dataset {
 public:
  WorkspaceBase(DatabaseObjects* db, std::string name);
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

  DatabaseObjects& db() { return *db_; }
  // A pointer to an object this workspace owns (itself included) that keeps
  // the workspace, and its Database, alive while anyone holds it.
  template <class T>
  Ptr<T> Hold(T* object) {
    return object ? Ptr<T>(Anchor(), object) : nullptr;
  }
  Ptr<platform::Object> Handle() { return Hold<platform::Object>(this); }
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
  // Adds the states this workspace may read (its lineage, its session's).
  virtual void AddHeldStates(std::unordered_set<StateId>& held) const = 0;

 protected:
  // What a handed-out pointer holds on to: by default the Database, which
  // owns the workspace.
  virtual std::shared_ptr<void> Anchor();

  DatabaseObjects* db_;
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
  StateId base;
  // The version's stored head as the session last took it over: a save finds
  // the version moved when the stored head differs.
  StateId expected_head;
  std::vector<StateId> done;    // operation states on the lineage, oldest first
  std::vector<StateId> undone;  // redo stack, the most recently undone last
  // The states the session wrote that no version reaches yet (recorded as
  // this connection's private states): reclaimed when the session ends.
  std::vector<StateId> written;
  bool in_operation = false;
  // Done operations not yet written, oldest first, after those of done:
  // operations stay in memory until something needs them as states of
  // their own (undo, redo, reconcile, post) or they hold more than
  // kUnwrittenBytes, and a save writes all of them as one state, so a
  // session of many small operations costs one write.
  // Their images one after another, each operation's ending where the next
  // one's begin: many small operations cost their images, not a map each.
  struct UnwrittenOperation {
    std::size_t end;  // in unwritten_images
    std::string label;
  };
  std::vector<UnwrittenOperation> unwritten;
  std::vector<std::pair<RowKey, PendingImage>> unwritten_images;
  std::size_t unwritten_bytes = 0;
  // What readers see above the lineage: the images of the unwritten
  // operations and then of the open one, merged.
  Overlay overlay;
  // The open operation's images, kept apart while unwritten operations
  // share the overlay with them; once there are none (or they were written
  // because the operation grew large) the overlay holds the operation's
  // images alone and this stays empty.
  Overlay operation;
  std::size_t operation_bytes = 0;  // of what the open operation's edits wrote
  bool operation_is_overlay = true;
  // What its reconciles merge by, and a post or save that meets a moved
  // head (MergeRuleChoice).
  MergeRule merge_rule = MergeRule::kByRow;

  // What a save records in the version's history: the labels of the done
  // operations (parallel to done and undone; those a reconcile or post
  // folded into base in folded_labels), and the last reconcile or post:
  // "reconcile" or "post", "with TARGET" or "to TARGET", and the target's
  // head it went onto.
  std::vector<std::string> folded_labels, done_labels, undone_labels;
  std::string merged_kind, merged_label;
  StateId merged_since;
  // The rows with entries in the states from base down to merged_since, as
  // the last reconcile or post knew them from what it wrote.
  std::int64_t merged_rows = 0;

  // Reconcile (kept by VersionEdit): the target, its head when reconciled,
  // the session before, and the conflicting object IDs by class ID.
  std::optional<VersionId> reconciled_with;
  StateId reconciled_head;
  std::shared_ptr<SnapshotWorkspace> before_reconcile;
  std::map<std::int32_t, std::vector<std::int32_t>> conflicts;
  // The session as it stood just before the last reconcile (without a
  // session of its own here); none after a post.
  std::shared_ptr<const EditSessionState> before_reconcile_session;
};

// The most the done operations of a session keep in memory unwritten.
inline constexpr std::size_t kUnwrittenBytes = 64u << 20;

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
  // Writes the session's unwritten operations as states of their own on
  // its lineage, in one write transaction, so that it is all in states.
  void WriteUnwrittenOperations();
  // Runs fn in one write transaction with the session's unwritten
  // operations written as one done state on its lineage first (for a save,
  // reconcile or post, after which no undo reaches them); when fn or the
  // commit fails, the session is as it was, the operations unwritten.
  void InWriteWithUnwrittenAsOne(const std::function<void()>& fn);
  // Writes the done operations as one state on base, in the open write
  // transaction, and answers it (base itself when there are none, the one
  // operation's own state when there is one): per row, the image of its
  // latest done operation. Leaves the session as it is, so a rolled-back
  // write loses nothing.
  StateId WriteFoldedSession();
  // The labels of the session's operations, after first: the distinct ones
  // in order, the first few of them, for the version's history.
  std::string OperationLabels(const std::string& first) const;
  // The rows with entries in the states from head down to since, when the
  // session knows them without counting: head is the base a reconcile or
  // post left, with no operations done on it since.
  std::optional<std::int64_t> KnownRows(StateId head, StateId since) const;
  // After a committed write: the session sits on state (whose lineage holds
  // all the session did) with no operations; the undo history ends here.
  void RebaseSession(StateId state);
  void ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) override;
  void AddHeldStates(std::unordered_set<StateId>& held) const override;

 protected:
  // The lineage and head a new session starts from.
  virtual Lineage SavedLineage(StateId& head) = 0;
  // Makes a folded session state the saved one, in the open transaction;
  // fails cleanly (nothing changed) when it cannot. Answers the highest
  // state of the session's lineage that the saved head now reaches, if any:
  // that state and those below it are no longer the session's own.
  virtual std::optional<StateId> Save(EditSessionState& session) = 0;
  // Called after a session starts, and after it ends, saved or not.
  virtual void SessionStarted() {}
  virtual void SessionEnded() {}

  std::optional<EditSessionState> session_;
};

// The workspace of the database without versions: saves write into the root
// state directly.
class UnversionedWorkspace final : public EditableWorkspace {
 public:
  explicit UnversionedWorkspace(DatabaseObjects* db);
  ReadView View() override;
  void AddHeldStates(std::unordered_set<StateId>& held) const override;

 protected:
  Lineage SavedLineage(StateId& head) override;
  std::optional<StateId> Save(EditSessionState& session) override;

 private:
  Lineage root_;
};

// The workspace of one version, with the version facets.
class VersionWorkspace final : public EditableWorkspace,
                               public virtual platform::VersionedWorkspace,
                               public virtual platform::Version,
                               public virtual platform::VersionInfo,
                               public virtual platform::VersionEdit,
                               public virtual ReconcileUndo,
                               public virtual MergeRuleChoice {
 public:
  VersionWorkspace(DatabaseObjects* db, VersionId version);
  const VersionId& id() const { return id_; }

  // ---- VersionedWorkspace
  Ptr<platform::Version> FindVersion(const std::string& name) override;
  // ---- Version, VersionInfo
  std::string VersionName() override { return name_; }
  Ptr<platform::VersionInfo> VersionInfo() override;
  Ptr<platform::VersionInfo> Parent() override;
  bool IsEditable() override;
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
  // ---- ReconcileUndo (defined in version_edit.cpp)
  void UndoReconcile() override;
  // ---- MergeRuleChoice (defined in version_edit.cpp)
  void SetMergeRule(MergeRule rule) override;
  MergeRule SessionMergeRule() override;

  ReadView View() override;
  // After the version was deleted: every use fails naming it.
  // It reads nothing any more: what only the version reached may be
  // reclaimed.
  void Retire() {
    retired_ = true;
    lineage_ = Lineage();
  }
  void ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) override;
  void AddHeldStates(std::unordered_set<StateId>& held) const override;

 protected:
  Lineage SavedLineage(StateId& head) override;
  std::optional<StateId> Save(EditSessionState& session) override;
  void SessionStarted() override;
  void SessionEnded() override;

 private:
  void RequireLive() const;

  VersionId id_;
  Lineage lineage_;
  bool retired_ = false;
};

// A read-only workspace fixed at a lineage, named after its version and
// described by its stance ("as it stood before the reconcile"). It
// lives while a pointer it handed out (to itself, a class, a row) or the
// edit session that made it is held, and no longer.
class SnapshotWorkspace final : public WorkspaceBase,
                                public virtual platform::Version,
                                public std::enable_shared_from_this<SnapshotWorkspace> {
 public:
  // Made only by WorkspaceRegistry::NewSnapshot, which hands it out by
  // shared pointer.
  SnapshotWorkspace(DatabaseObjects* db, std::string version_name, Lineage lineage, std::string stance);
  // The images an edit session held in memory above the lineage when the
  // snapshot was taken, which its reads see too.
  void SetPending(std::shared_ptr<const Overlay> pending) { pending_ = std::move(pending); }
  ReadView View() override { return ReadView{&lineage_, pending_.get()}; }
  void AddHeldStates(std::unordered_set<StateId>& held) const override;
  void RequireEditable(const std::string& what) override;
  void Edit(const std::string& what, const std::function<void(Overlay&)>& edit) override;

  std::string VersionName() override { return name_; }
  Ptr<platform::VersionInfo> VersionInfo() override;
  Ptr<platform::Version> CreateVersion(const std::string& name) override;
  void RefreshVersion() override {}
  void Delete() override;

 protected:
  // Holds the Database and this snapshot; made again once every pointer
  // handed out before is gone.
  std::shared_ptr<void> Anchor() override;

 private:
  Lineage lineage_;
  std::shared_ptr<const Overlay> pending_;
  std::string stance_;
  std::weak_ptr<void> anchor_;
};

}  // namespace geodb
