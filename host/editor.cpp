/*
 * Runs one edit session on a workspace and builds undo, redo, selection and feature creation on
 * it. workspace_ marks whether a session is open, and Session turns it into the WorkspaceEdit
 * facet or throws, so the operation calls fail outside a session. The workspace does the real
 * undoing; the two label lists only mirror its operations and change after it has succeeded.
 * Feature creation passes the new row to the subscribers before storing it.
 */
#include "host/editor.h"

#include <algorithm>

#include "quillmark/platform/codes.h"
#include "quillmark/platform/snapshot_enumeration.h"

namespace host {

using platform::facet;
using platform::facet_or_nothing;
using platform::PlatformError;
using FeatureEnumeration = platform::SnapshotEnumeration<platform::EnumFeature, platform::Feature>;

namespace {

std::string FullNameOf(const Ptr<platform::Object>& dataset) {
  auto d = facet_or_nothing<platform::Dataset>(dataset);
  return d ? d->FullName() : std::string("the workspace");
}

}  // namespace

// Values are written in the order given, so when a later name is unknown the earlier ones are
// already in the row. The caller must then discard the row or abort the operation.
void SetRowValues(const Ptr<platform::Row>& row, const FieldValues& values) {
  auto fields = platform::Must(row)->Fields();
  for (const auto& [name, value] : values) {
    std::int32_t index = fields->FindField(name);
    if (index < 0) throw PlatformError(FullNameOf(row->Table()) + " has no field " + name);
    // A shape is set through the Feature facet and not by index; a null value clears it.
    if (fields->Field(index)->Type() == platform::kFieldTypeGeometry)
      facet<platform::Feature>(row)->SetShape(value.IsNull() ? nullptr : value.AsGeometry());
    else
      row->SetValue(index, value);
  }
}

// ---- the session ------------------------------------------------------------------

Ptr<platform::WorkspaceEdit> Editor::Session() const {
  if (!workspace_) throw PlatformError("The editor is not editing");
  return facet<platform::WorkspaceEdit>(workspace_);
}

std::int32_t Editor::EditState() {
  return workspace_ ? platform::kEditStateEditing : platform::kEditStateNotEditing;
}

// The checks and the workspace's own start come before any member is set, so a failure leaves the
// editor not editing.
void Editor::StartEditing(const Ptr<platform::Object>& workspace) {
  if (!workspace) throw PlatformError("The editor was given nothing to edit");
  if (workspace_) throw PlatformError("The editor is already editing " + FullNameOf(workspace_));
  Ptr<host::Map> map;
  for (const auto& m : document_->AllMaps()) {
    if (m->Shows(workspace)) {
      map = m;
      break;
    }
  }
  if (!map) throw PlatformError("No map shows " + FullNameOf(workspace) + ", so it cannot be edited");
  facet<platform::WorkspaceEdit>(workspace)->StartEditing(true);
  workspace_ = workspace;
  map_ = map;
  undo_labels_.clear();
  redo_labels_.clear();
}

void Editor::StopEditing(bool save) {
  // Must come first: if saving throws, the workspace, map and labels are untouched and the session
  // can go on.
  Session()->StopEditing(save);
  workspace_.reset();
  map_.reset();
  undo_labels_.clear();
  redo_labels_.clear();
}

void Editor::StartOperation() { Session()->StartEditOperation(); }

void Editor::StopOperation(const std::string& label) {
  Session()->StopEditOperation(label);
  undo_labels_.push_back(label);
  // A new operation ends the chance to redo. After A and B with B undone, the lists are A and B;
  // stopping C makes them A, C and empty.
  redo_labels_.clear();
}

// The label lists need no change, since a label is added only when an operation is stopped.
void Editor::AbortOperation() { Session()->AbortEditOperation(); }

void Editor::UndoOperation() {
  if (undo_labels_.empty()) throw PlatformError("There is no edit operation to undo");
  // The label moves only after the workspace has undone the operation, so a failure leaves both
  // lists matching it.
  Session()->UndoEditOperation();
  redo_labels_.push_back(undo_labels_.back());
  undo_labels_.pop_back();
}

void Editor::RedoOperation() {
  if (redo_labels_.empty()) throw PlatformError("There is no edit operation to redo");
  Session()->RedoEditOperation();
  undo_labels_.push_back(redo_labels_.back());
  redo_labels_.pop_back();
}

// ---- the selection ---------------------------------------------------------------

std::vector<Ptr<platform::Feature>> Editor::SelectedFeatures() const {
  std::vector<Ptr<platform::Feature>> features;
  if (!workspace_) return features;
  // Nothing removes duplicates between layers: a feature selected in two layers of the same class
  // appears twice.
  for (const auto& layer : map_->AllLayers()) {
    auto feature_layer = facet_or_nothing<host::FeatureLayer>(layer);
    if (!feature_layer || feature_layer->SelectedIDs().empty()) continue;
    auto feature_class = feature_layer->FeatureClass();
    // The map may also show data of other workspaces; features selected there are not part of the
    // edit selection.
    if (!feature_class || !platform::SameObject(WorkspaceOf(feature_class), workspace_)) continue;
    auto table = facet<platform::Table>(feature_class);
    for (std::int32_t oid : feature_layer->SelectedIDs()) {
      // A feature deleted since it was selected is no longer selected; a
      // read that fails otherwise fails the question.
      if (Ptr<platform::Row> row = platform::RowIfHeld(table, oid))
        features.push_back(facet<platform::Feature>(row));
    }
  }
  return features;
}

Ptr<platform::EnumFeature> Editor::EditSelection() {
  return std::make_shared<FeatureEnumeration>(SelectedFeatures());
}

// Reads the selected rows just as EditSelection does, so deleted features are not counted, at the
// cost of one read for each selected id.
std::int32_t Editor::SelectionCount() {
  return static_cast<std::int32_t>(SelectedFeatures().size());
}

// ---- notifications and the creation tool -------------------------------------------

void Editor::Subscribe(const Ptr<platform::EditorEvents>& subscriber) {
  platform::Must(subscriber);
  // Subscribing again changes nothing, so a subscriber is told once for each new feature.
  for (const auto& s : subscribers_)
    if (platform::SameObject(s.lock(), subscriber)) return;
  subscribers_.push_back(subscriber);
}

void Editor::Unsubscribe(const Ptr<platform::EditorEvents>& subscriber) {
  // Also sweeps out subscribers that no longer exist.
  std::erase_if(subscribers_, [&](const auto& s) {
    auto held = s.lock();
    return !held || platform::SameObject(held, subscriber);
  });
}

Ptr<platform::Row> Editor::CreateFeatureWithTool(const Ptr<platform::Table>& target,
                                                 const FieldValues& values) {
  auto session = Session();
  platform::Must(target);
  if (!platform::SameObject(WorkspaceOf(target), workspace_))
    throw PlatformError(FullNameOf(target) + " is not in " + FullNameOf(workspace_) +
                        ", the workspace being edited");
  // An operation that was already open belongs to the caller, so it is neither stopped nor aborted
  // here, even on failure.
  bool own_operation = !session->IsInEditOperation();
  if (own_operation) StartOperation();
  try {
    auto feature_class = facet_or_nothing<platform::FeatureClass>(target);
    Ptr<platform::Row> row = feature_class ? feature_class->CreateFeature() : target->CreateRow();
    SetRowValues(row, values);
    // Taken up front: a subscriber may unsubscribe while it is told.
    std::vector<Ptr<platform::EditorEvents>> told;
    // The strong references also keep each subscriber alive until all have been told.
    for (const auto& s : subscribers_)
      if (auto subscriber = s.lock()) told.push_back(subscriber);
    for (const auto& subscriber : told) subscriber->OnCreateFeature(row);
    // Stored after the notifications, so a subscriber that throws prevents the store.
    row->Store();
    if (own_operation) StopOperation(kCreateOperationLabel);
    return row;
  } catch (...) {
    if (own_operation) session->AbortEditOperation();
    throw;
  }
}

// ---- extensions --------------------------------------------------------------------

void Editor::StartExtension(const Ptr<platform::Object>& extension) {
  auto started = facet<platform::Extension>(extension);
  // An extension whose startup throws is not kept and so gets no shutdown call. shared_from_this
  // requires that a shared_ptr owns the editor.
  started->IExtension_Startup(shared_from_this());
  extensions_.push_back(started);
}

std::vector<std::string> Editor::ShutdownExtensions() {
  std::vector<std::string> failures;
  // Each failure is caught separately, so one extension cannot keep the later ones from shutting
  // down.
  for (const auto& extension : extensions_) {
    try {
      extension->IExtension_Shutdown();
    } catch (...) {
      failures.push_back(platform::DescribeException(std::current_exception()));
    }
  }
  extensions_.clear();
  // A weak reference keeps its object's control block, whose code lies in
  // the library that made the object; none may outlive the shutdown.
  subscribers_.clear();
  return failures;
}

}  // namespace host
