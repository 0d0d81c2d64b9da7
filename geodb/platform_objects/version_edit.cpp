// The VersionEdit facet of a version's workspace: reconcile of the edit
// session with a target version, its conflicts, and post into the target.
#include <algorithm>

#include "geodb/platform_objects/workspace.h"
#include "geodb/platform_objects/workspace_registry.h"
#include "geodb/failure.h"
#include "geodb/operations/merge.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/snapshot_enumeration.h"

namespace geodb {

using platform::PlatformError;
using EnumConflictClassObject = platform::SnapshotEnumeration<platform::EnumConflictClass, platform::ConflictClass>;

namespace {

class EnumIDsObject final : public platform::EnumIDs {
 public:
  explicit EnumIDsObject(std::vector<std::int32_t> ids) : ids_(std::move(ids)) {}
  void Reset() override { position_ = 0; }
  std::int32_t Next() override { return position_ < ids_.size() ? ids_[position_++] : 0; }

 private:
  std::vector<std::int32_t> ids_;
  std::size_t position_ = 0;
};

// The conflicting rows of one class, read from (and shrunk in) the edit
// session of the version, so that every holder sees the same set. Empty
// once the session has ended.
class ConflictRowsObject final : public platform::SelectionSet {
 public:
  ConflictRowsObject(VersionWorkspace* workspace, std::int32_t class_id)
      : holder_(workspace->Handle()), workspace_(workspace), class_id_(class_id) {}

  std::int32_t Count() override {
    auto* ids = Rows();
    return ids ? static_cast<std::int32_t>(ids->size()) : 0;
  }
  Ptr<platform::EnumIDs> IDs() override {
    auto* ids = Rows();
    return std::make_shared<EnumIDsObject>(ids ? *ids : std::vector<std::int32_t>{});
  }
  void RemoveList(std::int32_t count, const std::int32_t* remove) override {
    if (count < 0) throw PlatformError("Cannot remove " + std::to_string(count) + " rows from a selection");
    if (count > 0 && !remove) throw PlatformError("Cannot remove rows from a selection: no object IDs were given");
    auto* ids = Rows();
    if (!ids) return;
    std::vector<std::int32_t> gone(remove, remove + count);
    std::sort(gone.begin(), gone.end());
    std::erase_if(*ids, [&](std::int32_t id) { return std::binary_search(gone.begin(), gone.end(), id); });
  }

 private:
  std::vector<std::int32_t>* Rows() {
    if (!workspace_->IsBeingEdited()) return nullptr;
    auto& conflicts = workspace_->Session().conflicts;
    auto it = conflicts.find(class_id_);
    return it == conflicts.end() ? nullptr : &it->second;
  }

  Ptr<platform::Object> holder_;  // keeps the database, and so the workspace, alive
  VersionWorkspace* workspace_;
  std::int32_t class_id_;
};

class ConflictClassObject final : public platform::ConflictClass, public platform::Dataset {
 public:
  ConflictClassObject(VersionWorkspace* workspace, const ClassDef& def)
      : workspace_(workspace->Handle()),
        name_(def.name),
        type_(def.is_feature ? platform::kDatasetTypeFeatureClass : platform::kDatasetTypeTable),
        rows_(std::make_shared<ConflictRowsObject>(workspace, def.id)) {}

  bool HasConflicts() override { return rows_->Count() > 0; }
  Ptr<platform::SelectionSet> ConflictingRows() override { return rows_; }

  std::string Name() override { return name_; }
  std::string FullName() override { return name_; }
  std::int32_t Type() override { return type_; }
  Ptr<platform::Object> Workspace() override { return workspace_; }

 private:
  Ptr<platform::Object> workspace_;
  std::string name_;
  std::int32_t type_;
  Ptr<ConflictRowsObject> rows_;
};

// The version a reconcile or post of workspace goes to, once the session is
// ready for one; fails naming what stands in the way.
VersionId MergeTarget(VersionWorkspace& workspace, const std::string& what, const std::string& target_name) {
  workspace.RequireEditable(what);
  if (workspace.Session().in_operation)
    throw PlatformError("Cannot " + what + " while an edit operation is open; stop or abort it first");
  auto target = workspace.db().ResolveVersion(target_name, /*short_names=*/true);
  if (!target)
    throw DatabaseError(FailureKind::kNotFound,
                        "Cannot " + what + ": there is no version named " + Quoted(target_name));
  return *target;
}

}  // namespace

bool VersionWorkspace::Reconcile(const std::string& target_name) {
  RequireLive();
  const std::string what = "reconcile the version " + Quoted(name_) + " with " + Quoted(target_name);
  const VersionId target = MergeTarget(*this, what, target_name);
  if (target == id_) throw PlatformError("Cannot reconcile the version " + Quoted(name_) + " with itself");
  EditSessionState& session = Session();
  // The session as it stands, its operations still undoable one by one,
  // for taking the reconcile back.
  auto before_session = std::make_shared<EditSessionState>(session);
  before_session->before_reconcile_session.reset();

  // One transaction: the merge reads a single snapshot of the file and
  // writes its result state, or nothing. The operations still in memory
  // take part in the merge as they are: of their images only those the
  // result takes are written (a carry's reverted rows never are), and they
  // stay in memory with the session as it stood, for the snapshot before
  // the reconcile and for taking the reconcile back.
  StateId their_head, rebased;
  MergeResult merged;
  InWriteTransaction(db_->store(), [&] {
    their_head = db_->StoredHead(target);
    merged = Merge(*db_, session.lineage, session.overlay, their_head, session.merge_rule);
    // The session's net changes, rebased: only the rows where the result
    // differs from the target, on top of the target's head.
    rebased = WriteMerged(*db_, their_head, merged, Engine::StateOwner::kSession);
  });
  if (rebased != their_head) session.written.push_back(rebased);
  std::shared_ptr<SnapshotWorkspace> before = db_->workspaces().NewSnapshot(name_, session.lineage);
  if (!session.overlay.Empty()) before->SetPending(std::make_shared<const Overlay>(std::move(session.overlay)));
  // The unwritten operations are folded into the result: their labels go
  // to the history with the done ones'.
  for (const auto& operation : session.unwritten) session.done_labels.push_back(operation.label);
  session.unwritten.clear();
  session.unwritten_images.clear();
  session.unwritten_bytes = 0;
  session.overlay.Clear();
  RebaseSession(rebased);
  session.before_reconcile_session = std::move(before_session);

  session.reconciled_with = target;
  session.reconciled_head = their_head;
  session.merged_kind = "reconcile";
  session.merged_label = "with " + target.name();
  session.merged_since = their_head;
  session.merged_rows = merged.Rows();
  session.before_reconcile = std::move(before);
  session.conflicts = std::move(merged.conflicts);
  return !session.conflicts.empty();
}

// A target that moved since the reconcile does not stand in the way: the
// post merges onto its new head under the write lock, and only a conflict
// with what moved it refuses the post.
bool VersionWorkspace::CanPost() {
  if (retired_ || !session_ || session_->in_operation || !session_->reconciled_with) return false;
  return db_->store().FindVersion(session_->reconciled_with->name()).has_value();
}

void VersionWorkspace::Post(const std::string& target_name) {
  RequireLive();
  const std::string what = "post the version " + Quoted(name_) + " to " + Quoted(target_name);
  const VersionId target = MergeTarget(*this, what, target_name);
  EditSessionState& session = Session();
  if (session.reconciled_with != target)
    throw PlatformError("Cannot " + what + ": reconcile it with " + Quoted(target.name()) + " first");

  // The states the post makes a version reach (a reconcile's result it sits
  // on, a single operation taken as the posted state) are no longer the
  // session's own; none are when the post merged onto a moved target.
  StateId posted, their_head;
  bool moved = false;
  const auto published = [&](StateId state) {
    const int depth = session.lineage.Depth(state);
    return !moved && depth >= 0 &&
           depth <= std::max(session.lineage.Depth(posted), session.lineage.Depth(session.base));
  };
  std::int64_t rows = 0;
  InWriteWithUnwrittenAsOne([&] {
    // Checked again under the write lock, where nobody can advance the
    // target: when another editor posted or saved into it since the
    // reconcile, the session is merged onto its new head here as a
    // reconcile would, so their change is kept; a post that meets their
    // change to the same rows is refused, changing nothing.
    db_->RequireUse(target.name(), VersionUse::kEdit, what);
    their_head = db_->StoredHead(target);
    moved = their_head != session.reconciled_head;
    std::optional<std::int64_t> known_rows;
    if (moved) {
      MergeResult merged = Merge(*db_, session.lineage, Overlay(), their_head, session.merge_rule);
      if (!merged.conflicts.empty())
        throw DatabaseError(FailureKind::kConflict,
                            "Cannot " + what + ": " + Quoted(target.name()) +
                                " has changed since the reconcile, and these rows were changed there too (" +
                                DescribeConflicts(*db_, merged.conflicts) + "); reconcile again, then post");
      posted = WriteMerged(*db_, their_head, merged, Engine::StateOwner::kVersion);
      known_rows = merged.Rows();
    } else {
      posted = WriteFoldedSession();
      known_rows = KnownRows(posted, their_head);
    }
    rows = db_->versions().MoveHead(target.name(), posted,
                                    {"post", OperationLabels("from " + name_), their_head, known_rows},
                                    {VersionChange::Kind::kPosted, name_, target.name()});
    for (StateId state : session.written)
      if (published(state)) db_->Published(state);
  });
  std::erase_if(session.written, published);
  RebaseSession(posted);
  session.before_reconcile_session.reset();
  session.merged_kind = "post";
  session.merged_label = "to " + target.name();
  session.merged_since = their_head;
  session.merged_rows = rows;
  session.reconciled_head = posted;
}

void VersionWorkspace::UndoReconcile() {
  RequireLive();
  if (!session_ || !session_->before_reconcile_session)
    throw PlatformError("There is no reconcile to take back in the edit session of " + Quoted(name_));
  if (session_->in_operation)
    throw PlatformError("Cannot take back the reconcile of " + Quoted(name_) + " while an edit operation is open");
  // What the session wrote since stays its own, reclaimed when it ends.
  const std::shared_ptr<const EditSessionState> before = session_->before_reconcile_session;
  std::vector<StateId> written = std::move(session_->written);
  *session_ = *before;
  session_->written = std::move(written);
}

void VersionWorkspace::SetMergeRule(MergeRule rule) {
  RequireLive();
  Session().merge_rule = rule;
}

MergeRule VersionWorkspace::SessionMergeRule() {
  RequireLive();
  return Session().merge_rule;
}

Ptr<platform::Version> VersionWorkspace::LastReconciledVersion() {
  if (!session_ || !session_->reconciled_with) return nullptr;
  VersionWorkspace* target = db_->FindWorkspace(session_->reconciled_with->name());
  return target ? db_->Handle<platform::Version>(target) : nullptr;
}

Ptr<platform::Version> VersionWorkspace::VersionBeforeReconcile() {
  if (!session_ || !session_->before_reconcile) return nullptr;
  SnapshotWorkspace& before = *session_->before_reconcile;
  return before.Hold<platform::Version>(&before);
}

Ptr<platform::EnumConflictClass> VersionWorkspace::ConflictClasses() {
  std::vector<Ptr<platform::ConflictClass>> items;
  if (session_)
    for (const auto& [class_id, unused] : session_->conflicts)
      items.push_back(std::make_shared<ConflictClassObject>(this, db_->ClassById(class_id)));
  return std::make_shared<EnumConflictClassObject>(std::move(items));
}

}  // namespace geodb
