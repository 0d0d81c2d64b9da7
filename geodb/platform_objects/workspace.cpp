// Workspaces: opening classes and datasets, edit sessions and operations with
// undo and redo, saving a session as one state, and the version facets.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "geodb/engine/check.h"
#include "geodb/engine/metadata.h"
#include "geodb/platform_objects/workspace.h"
#include "geodb/platform_objects/workspace_registry.h"
#include "geodb/platform_objects/classes.h"
#include "geodb/platform_objects/relationships.h"
#include "geodb/failure.h"
#include "geodb/model/row_codec.h"
#include "geodb/operations/merge.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/codes.h"

namespace geodb {

using platform::PlatformError;

namespace {

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The memory an operation's images take while unwritten, about: their
// contents, twice (in the session's overlay and in the list of unwritten
// images), and what each image costs beside.
std::size_t OperationBytes(const Overlay& images) {
  constexpr std::size_t kPerImage = 256;
  std::size_t bytes = 0;
  for (const auto& [key, image] : images) bytes += kPerImage + 2 * (image.content ? image.content->size() : 0);
  return bytes;
}

}  // namespace

// ---- WorkspaceBase -------------------------------------------------------------

WorkspaceBase::WorkspaceBase(DatabaseObjects* db, std::string name) : db_(db), name_(std::move(name)) {}
WorkspaceBase::~WorkspaceBase() = default;

std::shared_ptr<void> WorkspaceBase::Anchor() { return db_->shared_from_this(); }

// By exact name, else by alias when exactly one class carries it.
static const ClassDef& FindClassOrAlias(DatabaseObjects& db, const std::string& name) {
  if (const ClassDef* def = db.catalog().FindClass(name)) return *def;
  db.RefreshCatalog();  // another Database may have added it
  if (const ClassDef* def = db.catalog().FindClass(name)) return *def;
  std::vector<const ClassDef*> by_alias;
  for (const auto& def : db.catalog().classes)
    if (def->alias == name) by_alias.push_back(def.get());
  if (by_alias.size() == 1) return *by_alias.front();
  if (by_alias.size() > 1) {
    std::vector<std::string> names;
    for (const auto* def : by_alias) names.push_back(def->name);
    throw PlatformError("The name " + Quoted(name) + " is the alias of more than one class (" + Join(names) + ")");
  }
  throw DatabaseError(FailureKind::kNotFound, "There is no class named " + Quoted(name));
}

Ptr<platform::Table> WorkspaceBase::OpenTable(const std::string& name) {
  return ClassHandle(FindClassOrAlias(*db_, name).id);
}

Ptr<platform::FeatureClass> WorkspaceBase::OpenFeatureClass(const std::string& name) {
  const ClassDef& def = FindClassOrAlias(*db_, name);
  if (!def.is_feature) throw PlatformError("The class " + Quoted(def.name) + " is a table, not a feature class");
  return platform::facet<platform::FeatureClass>(ClassHandle(def.id));
}

Ptr<platform::Dataset> WorkspaceBase::OpenDataset(const std::string& name) {
  const Catalog& catalog = db_->catalog();
  if (catalog.FindClass(name)) return ClassHandle(catalog.FindClass(name)->id);
  if (auto fd = FeatureDataset(name)) return fd;
  for (const auto& net : catalog.networks) {
    if (net->name != name) continue;
    auto& object = datasets_[net->name];
    if (!object) object = std::make_unique<NetworkObject>(this, net.get());
    return platform::facet<platform::Dataset>(Hold(object.get()));
  }
  for (const auto& rel : catalog.relationships)
    if (rel->name == name) return Hold<platform::Dataset>(&Relationship(*rel));
  throw PlatformError("There is no dataset named " + Quoted(name));
}

Ptr<platform::Dataset> WorkspaceBase::FeatureDataset(const std::string& name) {
  const auto& names = db_->catalog().feature_datasets;
  if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
  auto& object = datasets_[name];
  if (!object) object = std::make_unique<FeatureDatasetObject>(this, name);
  return platform::facet<platform::Dataset>(Hold(object.get()));
}

ClassObject& WorkspaceBase::Class(std::int32_t class_id) {
  auto& object = classes_[class_id];
  if (!object) {
    const ClassDef& def = db_->ClassById(class_id);
    const NetworkDef* network = nullptr;
    for (const auto& net : db_->catalog().networks)
      if (std::find(net->classes.begin(), net->classes.end(), class_id) != net->classes.end()) network = net.get();
    if (network)
      object = std::make_unique<NetworkFeatureClassObject>(this, &def, network->name);
    else if (def.is_feature)
      object = std::make_unique<FeatureClassObject>(this, &def);
    else
      object = std::make_unique<ClassObject>(this, &def);
  }
  return *object;
}

Ptr<ClassObject> WorkspaceBase::ClassHandle(std::int32_t class_id) { return Hold(&Class(class_id)); }

RelationshipObject& WorkspaceBase::Relationship(const RelationshipDef& def) {
  auto& object = relationships_[def.name];
  if (!object) object = std::make_unique<RelationshipObject>(this, &def);
  return *object;
}

Ptr<RowObject> WorkspaceBase::LoadRow(std::int32_t class_id, std::int32_t oid) {
  ClassObject& cls = Class(class_id);
  Resolved resolved = db_->Resolve(View(), {class_id, oid});
  if (!resolved.content) return nullptr;
  return cls.MakeRow(oid, DecodeRow(cls.def(), *resolved.content), RowObject::kStored);
}

void WorkspaceBase::ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) {
  auto move_out = [&](auto& objects, auto gone) {
    for (auto it = objects.begin(); it != objects.end();) {
      if (!gone(it->first)) {
        ++it;
        continue;
      }
      keep.push_back(std::shared_ptr<typename std::decay_t<decltype(it->second)>::element_type>(std::move(it->second)));
      it = objects.erase(it);
    }
  };
  auto named = [](const auto& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& def) { return def->name == name; });
  };
  const auto& datasets = stored.feature_datasets;
  move_out(classes_, [&](std::int32_t id) { return !stored.ClassById(id); });
  move_out(relationships_, [&](const std::string& name) { return !named(stored.relationships, name); });
  move_out(datasets_, [&](const std::string& name) {
    return !named(stored.networks, name) && std::find(datasets.begin(), datasets.end(), name) == datasets.end();
  });
}

// ---- EditableWorkspace: sessions and operations --------------------------------------

EditSessionState& EditableWorkspace::Session() {
  if (!session_) throw PlatformError("The workspace " + Quoted(name_) + " is not being edited");
  return *session_;
}

ReadView EditableWorkspace::View() { return ReadView{&session_->lineage, &session_->overlay}; }

void EditableWorkspace::RequireEditable(const std::string& what) {
  if (!session_)
    throw PlatformError("Cannot " + what + ": the workspace " + Quoted(name_) +
                        " is not being edited (start an edit session first)");
}

void EditableWorkspace::Edit(const std::string& what, const std::function<void(Overlay&)>& edit) {
  RequireEditable(what);
  const bool own_operation = !session_->in_operation;
  if (own_operation) StartEditOperation();
  try {
    Overlay changes;
    edit(changes);
    EditSessionState& session = *session_;
    if (!session.operation_is_overlay) {
      Overlay copy = changes;
      session.operation.Merge(std::move(copy));
      // A large operation is not held twice: the operations before it are
      // written, and the overlay becomes its own. (Rows written again count
      // again: the sum is a bound.)
      session.operation_bytes += OperationBytes(changes);
      if (session.operation_bytes > kUnwrittenBytes) WriteUnwrittenOperations();
    }
    session.overlay.Merge(std::move(changes));
    if (own_operation) StopEditOperation({});
  } catch (...) {
    // An operation of the edit's own ends with it, written or not.
    if (own_operation) AbortEditOperation();
    throw;
  }
}

void EditableWorkspace::StartEditing(bool with_undo_redo) {
  if (session_) throw PlatformError("The workspace " + Quoted(name_) + " is already being edited");
  EditSessionState session;
  session.with_undo_redo = with_undo_redo;
  session.lineage = SavedLineage(session.expected_head);
  session.base = session.lineage.Top();
  session_ = std::move(session);
  try {
    SessionStarted();
  } catch (...) {
    session_.reset();
    throw;
  }
}

void EditableWorkspace::StopEditing(bool save_edits) {
  EditSessionState& session = Session();
  if (save_edits) {
    if (session.in_operation)
      throw PlatformError("Cannot save the edits of " + Quoted(name_) +
                          " while an edit operation is open; stop or abort it first");
    // A failing save rolls back and keeps the session as it was. The states
    // the saved head reaches are a version's now, told so in the same
    // transaction: only what it does not reach is left to reclaim.
    std::optional<StateId> reached;
    const auto saved = [&](StateId state) {
      const int depth = session.lineage.Depth(state);
      return reached && depth >= 0 && depth <= session.lineage.Depth(*reached);
    };
    InWriteWithUnwrittenAsOne([&] {
      reached = Save(session);
      for (StateId state : session.written)
        if (saved(state)) db_->Published(state);
    });
    std::erase_if(session.written, saved);
  }
  const std::vector<StateId> written = std::move(session.written);
  session_.reset();
  SessionEnded();
  // Saved or not, what the session wrote is folded or dropped now.
  db_->ReclaimSessionStates(written, db_->workspaces().HeldStates());
}

void EditableWorkspace::StartEditOperation() {
  EditSessionState& session = Session();
  if (session.in_operation) throw PlatformError("An edit operation is already open in " + Quoted(name_));
  session.operation.Clear();
  session.operation_bytes = 0;
  session.operation_is_overlay = session.unwritten.empty();
  session.in_operation = true;
}

void EditableWorkspace::StopEditOperation(const std::string& label) {
  EditSessionState& session = Session();
  if (!session.in_operation) throw PlatformError("There is no edit operation open in " + Quoted(name_));
  Overlay& images = session.operation_is_overlay ? session.overlay : session.operation;
  if (!images.Empty()) {
    session.undone.clear();
    session.undone_labels.clear();
    const std::size_t bytes = OperationBytes(images);
    if (session.operation_is_overlay && bytes > kUnwrittenBytes) {
      // Too large to keep: written as its state at once.
      StateId state;
      InWriteTransaction(db_->store(), [&] {
        state = db_->WriteState(session.lineage.Top(), images, Engine::StateOwner::kSession);
      });
      session.lineage.Push(state);
      session.written.push_back(state);
      session.done.push_back(state);
      session.done_labels.push_back(label);
      session.overlay.Clear();
    } else {
      // Its images are in the overlay already; they stay there until written.
      for (const auto& [key, image] : images) session.unwritten_images.emplace_back(key, image);
      session.unwritten.push_back({session.unwritten_images.size(), label});
      session.unwritten_bytes += bytes;
      if (session.unwritten_bytes > kUnwrittenBytes) WriteUnwrittenOperations();
    }
  }
  session.operation.Clear();
  session.operation_is_overlay = true;
  session.in_operation = false;
}

void EditableWorkspace::AbortEditOperation() {
  // Aborting when no operation is open changes nothing.
  if (!session_ || !session_->in_operation) return;
  EditSessionState& session = *session_;
  session.overlay.Clear();
  // Back to the unwritten operations' images alone.
  if (!session.operation_is_overlay)
    for (const auto& [key, image] : session.unwritten_images) session.overlay.Put(key, image);
  session.operation.Clear();
  session.operation_is_overlay = true;
  session.in_operation = false;
}

void EditableWorkspace::WriteUnwrittenOperations() {
  EditSessionState& session = Session();
  if (session.unwritten.empty()) return;
  // The session changes only once the states are committed: a rolled-back
  // write leaves the operations in memory, nothing lost.
  std::vector<StateId> states;
  InWriteTransaction(db_->store(), [&] {
    states.clear();
    StateId top = session.lineage.Top();
    std::size_t begin = 0;
    for (const auto& operation : session.unwritten) {
      Overlay images;
      for (std::size_t i = begin; i < operation.end; ++i)
        images.Put(session.unwritten_images[i].first, session.unwritten_images[i].second);
      begin = operation.end;
      top = db_->WriteState(top, images, Engine::StateOwner::kSession);
      states.push_back(top);
    }
  });
  for (std::size_t i = 0; i < states.size(); ++i) {
    session.lineage.Push(states[i]);
    session.written.push_back(states[i]);
    session.done.push_back(states[i]);
    session.done_labels.push_back(std::move(session.unwritten[i].label));
  }
  session.unwritten.clear();
  session.unwritten_images.clear();
  session.unwritten_bytes = 0;
  // What is left above the lineage: the open operation's images, if any.
  session.overlay = std::move(session.operation);
  session.operation.Clear();
  session.operation_is_overlay = true;
}

void EditableWorkspace::InWriteWithUnwrittenAsOne(const std::function<void()>& fn) {
  EditSessionState& session = Session();
  // The unwritten operations become one more done state, holding per row
  // the image of the latest of them: no undo reaches past a save, reconcile
  // or post. The state stays the session's only when fn and the commit
  // succeed; otherwise the operations are left in memory as they were. It
  // is among the states the session wrote while fn runs, as a post that
  // publishes them must see it. (Its labels, one per operation, stand
  // beside it until the save, reconcile or post ends the undo history.)
  const std::size_t labels = session.done_labels.size();
  bool pushed = false;
  StateId state;
  const auto take_back = [&] {
    if (!pushed) return;
    session.lineage.Pop();
    session.done.pop_back();
    session.done_labels.resize(labels);
    std::erase(session.written, state);
    pushed = false;
  };
  try {
    InWriteTransaction(db_->store(), [&] {
      take_back();
      if (!session.unwritten.empty()) {
        state = db_->WriteState(session.lineage.Top(), session.overlay, Engine::StateOwner::kSession);
        session.lineage.Push(state);
        session.done.push_back(state);
        session.written.push_back(state);
        for (const auto& operation : session.unwritten) session.done_labels.push_back(operation.label);
        pushed = true;
      }
      fn();
    });
  } catch (...) {
    take_back();
    throw;
  }
  if (!pushed) return;
  session.unwritten.clear();
  session.unwritten_images.clear();
  session.unwritten_bytes = 0;
  session.overlay.Clear();
}

void EditableWorkspace::UndoEditOperation() {
  EditSessionState& session = Session();
  if (session.in_operation) throw PlatformError("Cannot undo while an edit operation is open");
  if (!HasUndos()) throw PlatformError("There is no edit operation to undo in " + Quoted(name_));
  WriteUnwrittenOperations();
  session.lineage.Pop();
  session.undone.push_back(session.done.back());
  session.done.pop_back();
  session.undone_labels.push_back(session.done_labels.back());
  session.done_labels.pop_back();
}

void EditableWorkspace::RedoEditOperation() {
  EditSessionState& session = Session();
  if (session.in_operation) throw PlatformError("Cannot redo while an edit operation is open");
  if (!HasRedos()) throw PlatformError("There is no edit operation to redo in " + Quoted(name_));
  WriteUnwrittenOperations();
  session.lineage.Push(session.undone.back());
  session.done.push_back(session.undone.back());
  session.undone.pop_back();
  session.done_labels.push_back(session.undone_labels.back());
  session.undone_labels.pop_back();
}

bool EditableWorkspace::HasUndos() {
  return session_ && session_->with_undo_redo && !(session_->done.empty() && session_->unwritten.empty());
}
bool EditableWorkspace::HasRedos() { return session_ && session_->with_undo_redo && !session_->undone.empty(); }

std::string EditableWorkspace::OperationLabels(const std::string& first) const {
  constexpr std::size_t kShown = 3;
  // The distinct labels in order, found through a set: a session of many
  // operations costs a look-up per label, not a scan of those before it.
  std::vector<std::string_view> distinct;
  std::unordered_set<std::string_view> seen;
  const EditSessionState& session = *session_;
  for (const auto* labels : {&session.folded_labels, &session.done_labels})
    for (const auto& label : *labels)
      if (!label.empty() && seen.insert(label).second) distinct.push_back(label);
  std::string text = first;
  for (std::size_t i = 0; i < distinct.size() && i < kShown; ++i)
    text += (text.empty() ? "" : "; ") + std::string(distinct[i]);
  if (distinct.size() > kShown) text += "; and " + std::to_string(distinct.size() - kShown) + " more";
  return text;
}

StateId EditableWorkspace::WriteFoldedSession() {
  EditSessionState& session = Session();
  if (session.done.empty()) return session.base;
  // A single operation already is a state on base holding exactly the
  // session's rows: it is taken as it stands instead of being copied (and
  // its copy's original reclaimed), so a save of one large operation, such
  // as an import, writes its entries once.
  if (session.done.size() == 1) return session.done.front();
  return db_->WriteFolded(session.base, session.done);
}

std::optional<std::int64_t> EditableWorkspace::KnownRows(StateId head, StateId since) const {
  const EditSessionState& session = *session_;
  if (session.merged_kind.empty() || head != session.base || since != session.merged_since || !session.done.empty())
    return std::nullopt;
  return session.merged_rows;
}

void EditableWorkspace::RebaseSession(StateId state) {
  EditSessionState& session = Session();
  session.lineage = db_->LoadLineage(state);
  session.base = state;
  session.done.clear();
  session.undone.clear();
  session.folded_labels.insert(session.folded_labels.end(), session.done_labels.begin(), session.done_labels.end());
  session.done_labels.clear();
  session.undone_labels.clear();
}

void EditableWorkspace::AddHeldStates(std::unordered_set<StateId>& held) const {
  if (!session_) return;
  for (StateId state : session_->lineage.States()) held.insert(state);
  held.insert(session_->undone.begin(), session_->undone.end());
  held.insert(session_->written.begin(), session_->written.end());
}

void EditableWorkspace::ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) {
  WorkspaceBase::ForgetRolledBack(stored, keep);
  // A session open now began inside the transaction: its states are gone.
  if (!session_) return;
  session_.reset();
  SessionEnded();
}

// ---- UnversionedWorkspace -------------------------------------------------------

UnversionedWorkspace::UnversionedWorkspace(DatabaseObjects* db) : EditableWorkspace(db, "unversioned") {
  root_ = db->LoadLineage(db->RootState());
}

void UnversionedWorkspace::AddHeldStates(std::unordered_set<StateId>& held) const {
  EditableWorkspace::AddHeldStates(held);
  for (StateId state : root_.States()) held.insert(state);
}

ReadView UnversionedWorkspace::View() {
  return session_ ? EditableWorkspace::View() : ReadView{&root_, nullptr};
}

// Edits without versions change the base rows every version reads, private
// and protected ones too: only the root version's manager makes them.
Lineage UnversionedWorkspace::SavedLineage(StateId& head) {
  db_->RequireUse(kRootVersion, VersionUse::kManage, "edit the database without versions");
  head = root_.Top();
  return root_;
}

std::optional<StateId> UnversionedWorkspace::Save(EditSessionState& /*session*/) {
  db_->RequireUse(kRootVersion, VersionUse::kManage, "save edits made without versions");
  const auto& done = Session().done;
  std::vector<RowKey> rows;
  for (StateId state : done)
    db_->ForEachImageOfState(state, [&](const StoredImage& image) { rows.push_back({image.class_id, image.oid}); });
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  db_->versions().WriteRootRows(rows, [&] { db_->FoldStates(done, root_.Top()); });
  return std::nullopt;  // the root took copies of the operations' entries
}

// ---- VersionWorkspace ------------------------------------------------------------

VersionWorkspace::VersionWorkspace(DatabaseObjects* db, VersionId version)
    : EditableWorkspace(db, version.name()), id_(std::move(version)) {
  lineage_ = db_->LoadLineage(db_->StoredHead(id_));
}

void VersionWorkspace::RequireLive() const {
  if (retired_) throw PlatformError("The version " + Quoted(name_) + " was deleted");
}

void VersionWorkspace::AddHeldStates(std::unordered_set<StateId>& held) const {
  EditableWorkspace::AddHeldStates(held);
  for (StateId state : lineage_.States()) held.insert(state);
}

ReadView VersionWorkspace::View() {
  return session_ ? EditableWorkspace::View() : ReadView{&lineage_, nullptr};
}

Ptr<platform::Version> VersionWorkspace::FindVersion(const std::string& name) {
  auto version = db_->ResolveVersion(name, /*short_names=*/true);
  if (!version) return nullptr;
  db_->RequireUse(version->name(), VersionUse::kRead, "open the version " + Quoted(version->name()));
  return db_->Handle<platform::Version>(&db_->workspaces().Of(*version));
}

bool VersionWorkspace::IsEditable() {
  RequireLive();
  if (db_->store().ReadOnly()) return false;  // nothing is edited on a standby
  auto record = db_->store().FindVersion(name_);
  return record && db_->Allows(*record, VersionUse::kEdit);
}

Ptr<platform::VersionInfo> VersionWorkspace::VersionInfo() { return db_->Handle<platform::VersionInfo>(this); }

Ptr<platform::VersionInfo> VersionWorkspace::Parent() {
  RequireLive();
  auto record = db_->store().FindVersion(name_);
  if (!record) throw PlatformError("The version " + Quoted(name_) + " no longer exists");
  // Every walk of versions goes through here: a damaged file whose parents
  // run in a loop ends it with a failure instead of walking forever.
  if (auto repeat = VersionParentCycle(db_->store().Versions(), name_))
    throw DatabaseError(FailureKind::kDamaged, "The version tree is damaged: the parents of " + Quoted(name_) +
                                                   " run in a cycle through " + Quoted(*repeat) + " (run check)");
  if (record->parent.empty()) return nullptr;
  VersionWorkspace* parent = db_->FindWorkspace(record->parent);
  return parent ? db_->Handle<platform::VersionInfo>(parent) : nullptr;
}

Ptr<platform::Version> VersionWorkspace::CreateVersion(const std::string& name) {
  RequireLive();
  if (!IsValidName(name))
    throw PlatformError("Invalid version name " + Quoted(name) +
                        ": use letters, digits and underscores, starting with a letter or underscore, "
                        "at most 64 characters");
  const std::string full_name = db_->User() + "." + name;
  InWriteTransaction(db_->store(), [&] {
    db_->RequireUse(name_, VersionUse::kRead, "create a version under " + Quoted(name_));
    if (db_->store().FindVersion(full_name))
      throw PlatformError("A version named " + Quoted(full_name) + " already exists");
    // The child starts at this version's saved head, whatever is being
    // edited; it is the user's and public.
    db_->versions().Create(full_name, name_, db_->StoredHead(id_));
  });
  return db_->Handle<platform::Version>(db_->FindWorkspace(full_name));
}

void VersionWorkspace::RefreshVersion() {
  RequireLive();
  db_->RefreshCatalog();
  lineage_ = db_->LoadLineage(db_->StoredHead(id_));
}

void VersionWorkspace::Delete() {
  RequireLive();
  if (IsBeingEdited() || db_->store().EditedElsewhere(name_))
    throw PlatformError("Cannot delete the version " + Quoted(name_) + ": it is being edited");
  StateId head;
  InWriteTransaction(db_->store(), [&] {
    auto record = db_->store().FindVersion(name_);
    if (!record) throw PlatformError("The version " + Quoted(name_) + " no longer exists");
    if (record->parent.empty()) throw PlatformError("Cannot delete the root version " + Quoted(name_));
    db_->RequireUse(*record, VersionUse::kManage, "delete the version " + Quoted(name_));
    head = record->head;
    std::vector<std::string> children;
    for (const auto& v : db_->store().Versions())
      if (v.parent == name_) children.push_back(v.name);
    if (!children.empty())
      throw PlatformError("Cannot delete the version " + Quoted(name_) + ": it has child versions (" +
                          Join(children) + ")");
    db_->versions().Delete(name_);
  });
  db_->workspaces().Retire(name_);
  db_->ReclaimLeftBy(head, db_->workspaces().HeldStates());
}

Lineage VersionWorkspace::SavedLineage(StateId& head) {
  RequireLive();
  db_->RequireUse(name_, VersionUse::kEdit, "edit the version " + Quoted(name_));
  head = db_->StoredHead(id_);
  lineage_ = db_->LoadLineage(head);
  return lineage_;
}

std::optional<StateId> VersionWorkspace::Save(EditSessionState& session) {
  RequireLive();
  // Checked again under the write lock: its owner may have protected it
  // since the session started.
  db_->RequireUse(name_, VersionUse::kEdit, "save the edits of version " + Quoted(name_));
  const StateId stored = db_->StoredHead(id_);
  const VersionChange saved{VersionChange::Kind::kSaved, name_,
                            session.reconciled_with ? session.reconciled_with->name() : ""};
  const std::string kind = session.merged_kind.empty() ? "edit" : session.merged_kind;
  if (stored == session.expected_head) {
    if (session.done.empty() && session.base == stored) {
      // Nothing to write when the session sits on the saved head unchanged.
      db_->versions().Tell(saved);
      return session.base;
    }
    const StateId head = WriteFoldedSession();
    const StateId since = session.merged_kind.empty() ? stored : session.merged_since;
    db_->versions().MoveHead(name_, head, {kind, OperationLabels(session.merged_label), since, KnownRows(head, since)},
                             saved);
    // The head is the one operation's state, or base, or a fold of the
    // operations on base.
    return session.lineage.Depth(head) >= 0 ? head : session.base;
  } else {
    // Another editor saved or posted into the version meanwhile: merge the
    // session onto the version's new head as a reconcile would (its
    // operations are all in its lineage by now).
    MergeResult merged = Merge(*db_, session.lineage, Overlay(), stored, session.merge_rule);
    if (!merged.conflicts.empty())
      throw DatabaseError(FailureKind::kConflict,
                          "Cannot save the edits of version " + Quoted(name_) +
                              ": it was changed by another editor meanwhile and these rows conflict (" +
                              DescribeConflicts(*db_, merged.conflicts) +
                              "); the edit session stays open with its edits");
    const StateId head = WriteMerged(*db_, stored, merged, Engine::StateOwner::kVersion);
    db_->versions().MoveHead(name_, head, {kind, OperationLabels(session.merged_label), stored, merged.Rows()}, saved);
    return std::nullopt;  // the merged state sits on the other editor's head
  }
}

void VersionWorkspace::ForgetRolledBack(const Catalog& stored, std::vector<std::shared_ptr<void>>& keep) {
  EditableWorkspace::ForgetRolledBack(stored, keep);
  if (!retired_) lineage_ = db_->LoadLineage(db_->StoredHead(id_));
}

void VersionWorkspace::SessionStarted() { db_->store().MarkSession(name_, true); }

void VersionWorkspace::SessionEnded() {
  db_->store().MarkSession(name_, false);
  if (!retired_) lineage_ = db_->LoadLineage(db_->StoredHead(id_));
}

// ---- SnapshotWorkspace -------------------------------------------------------------

SnapshotWorkspace::SnapshotWorkspace(DatabaseObjects* db, std::string version_name, Lineage lineage, std::string stance)
    : WorkspaceBase(db, std::move(version_name)), lineage_(std::move(lineage)), stance_(std::move(stance)) {}

std::shared_ptr<void> SnapshotWorkspace::Anchor() {
  if (auto anchor = anchor_.lock()) return anchor;
  auto anchor = std::make_shared<std::pair<std::shared_ptr<DatabaseObjects>, std::shared_ptr<SnapshotWorkspace>>>(
      db_->Self(), shared_from_this());
  anchor_ = anchor;
  return anchor;
}

void SnapshotWorkspace::AddHeldStates(std::unordered_set<StateId>& held) const {
  for (StateId state : lineage_.States()) held.insert(state);
}

void SnapshotWorkspace::RequireEditable(const std::string& what) {
  throw PlatformError("Cannot " + what + ": the version " + Quoted(name_) + " " + stance_ + " is read-only");
}

void SnapshotWorkspace::Edit(const std::string& what, const std::function<void(Overlay&)>& /*edit*/) {
  RequireEditable(what);
}

Ptr<platform::VersionInfo> SnapshotWorkspace::VersionInfo() {
  VersionWorkspace* live = db_->FindWorkspace(name_);
  return live ? live->VersionInfo() : nullptr;
}

Ptr<platform::Version> SnapshotWorkspace::CreateVersion(const std::string& /*name*/) {
  throw PlatformError("Cannot create a version from " + Quoted(name_) + " " + stance_);
}

void SnapshotWorkspace::Delete() {
  throw PlatformError("Cannot delete the version " + Quoted(name_) + " " + stance_);
}

// ---- datasets ----------------------------------------------------------------------

std::int32_t FeatureDatasetObject::Type() { return platform::kDatasetTypeFeatureDataset; }
std::int32_t NetworkObject::Type() { return platform::kDatasetTypeGeometricNetwork; }

Ptr<platform::FeatureClass> NetworkObject::OrphanJunctionClass() {
  return platform::facet<platform::FeatureClass>(workspace_->ClassHandle(def_->orphan_class));
}

Ptr<platform::Dataset> NetworkObject::ContainerDataset() {
  return def_->feature_dataset.empty() ? nullptr : workspace_->FeatureDataset(def_->feature_dataset);
}

}  // namespace geodb
