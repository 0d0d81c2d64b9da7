// The editor: one edit session at a time on one workspace, edit operations
// with undo and redo, the selection of the edited workspace's features, the
// feature-creation tool and its notification, and the editor extensions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/document.h"
#include "quillmark/platform/component.h"

namespace host {

// Field values by field name; a shape is a geometry value under the shape
// field's name.
using FieldValues = std::vector<std::pair<std::string, platform::Value>>;

// Writes values into row (not stored); fails naming a field the row lacks or
// a value that does not fit.
void SetRowValues(const Ptr<platform::Row>& row, const FieldValues& values);

class Editor : public virtual platform::Editor, public std::enable_shared_from_this<Editor> {
 public:
  inline static constexpr const char* kIdentifier = "korvelEditor.editor";
  // The label of the operation the creation tool opens when none is open.
  inline static constexpr const char* kCreateOperationLabel = "Create feature";

  explicit Editor(Ptr<host::MapDocument> document) : document_(std::move(document)) {}

  // ---- Editor --------------------------------------------------------------------
  std::int32_t EditState() override;
  Ptr<platform::Object> EditWorkspace() override { return workspace_; }
  // The edited map: the first map that shows the edited workspace.
  Ptr<platform::Map> Map() override { return map_; }
  // Starts a session through the workspace's WorkspaceEdit facet; fails when
  // a session is open already or no map shows the workspace.
  void StartEditing(const Ptr<platform::Object>& workspace) override;
  // Saves or drops the session. When saving fails the session stays open
  // with nothing lost.
  void StopEditing(bool save) override;
  void StartOperation() override;
  void StopOperation(const std::string& label) override;
  void AbortOperation() override;
  // The selected features of the edited map's layers that show the edited
  // workspace: layer by layer in map order, each in selection order, read
  // afresh from the layer's class. A feature deleted since it was selected
  // is no longer part of it.
  Ptr<platform::EnumFeature> EditSelection() override;
  std::int32_t SelectionCount() override;
  // Subscribers are held weakly: one that is gone is passed over.
  void Subscribe(const Ptr<platform::EditorEvents>& subscriber) override;
  void Unsubscribe(const Ptr<platform::EditorEvents>& subscriber) override;

  // ---- the host's own editing ---------------------------------------------------
  void UndoOperation();
  void RedoOperation();
  // The labels of the operations that can be undone, oldest first.
  const std::vector<std::string>& UndoLabels() const { return undo_labels_; }
  const std::vector<std::string>& RedoLabels() const { return redo_labels_; }

  // The editor's creation tool: makes a new feature of target (or a new row,
  // when target is a plain table) in the edited workspace, writes values,
  // tells every subscriber OnCreateFeature, then stores it, so what a
  // subscriber writes is stored with the creation. Runs in the open edit
  // operation, or in one of its own labelled kCreateOperationLabel (aborted
  // on failure).
  Ptr<platform::Row> CreateFeatureWithTool(const Ptr<platform::Table>& target,
                                           const FieldValues& values);

  // ---- extensions -----------------------------------------------------------------
  // Starts a created extension object with this editor (IExtension_Startup)
  // and keeps it until ShutdownExtensions.
  void StartExtension(const Ptr<platform::Object>& extension);
  // Calls IExtension_Shutdown on each extension, then releases them all and
  // ends every subscription; answers the failures' descriptions.
  std::vector<std::string> ShutdownExtensions();
  const std::vector<Ptr<platform::Extension>>& Extensions() const { return extensions_; }

 private:
  Ptr<platform::WorkspaceEdit> Session() const;
  std::vector<Ptr<platform::Feature>> SelectedFeatures() const;

  Ptr<host::MapDocument> document_;
  Ptr<platform::Object> workspace_;
  Ptr<host::Map> map_;
  std::vector<std::string> undo_labels_, redo_labels_;
  std::vector<std::weak_ptr<platform::EditorEvents>> subscribers_;
  std::vector<Ptr<platform::Extension>> extensions_;
};

}  // namespace host
