// The host application, its map document and its editor as the add-in sees
// them. The host in host/ implements these interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/object.h"
#include "quillmark/platform/value.h"

namespace quillmark::platform {

class Document;
class Map;
class Layer;
class CommandItem;

// An identifier of a component or extension, such as "korvelEditor.editor".
class Identifier {
 public:
  Identifier() = default;
  explicit Identifier(std::string value) : value_(std::move(value)) {}
  const std::string& Value() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }

 private:
  std::string value_;
};

class StatusBar : public virtual Object {
 public:
  QM_FACET(StatusBar);
  virtual void SetMessage(std::int32_t pane, const std::string& text) = 0;
  virtual std::string Message(std::int32_t pane) = 0;
};

class Application : public virtual Object {
 public:
  QM_FACET(Application);
  virtual Ptr<platform::Document> Document() = 0;
  virtual Ptr<platform::StatusBar> StatusBar() = 0;
  virtual Ptr<Object> FindExtension(const Identifier& id) = 0;  // nothing when absent
};

class CommandItem : public virtual Object {
 public:
  QM_FACET(CommandItem);
  virtual std::string Name() = 0;
  // Runs the command's ICommand_OnClick.
  virtual void Execute() = 0;
};

class CommandBars : public virtual Object {
 public:
  QM_FACET(CommandBars);
  virtual Ptr<CommandItem> Find(const Identifier& id, bool no_create, bool no_recurse) = 0;
};

class Document : public virtual Object {
 public:
  QM_FACET(Document);
  virtual Ptr<platform::CommandBars> CommandBars() = 0;
};

class ActiveView : public virtual Object {
 public:
  QM_FACET(ActiveView);
  virtual void Refresh() = 0;
  // data: a data object or nothing; envelope: nothing for the whole view.
  virtual void PartialRefresh(std::int32_t phase, const Ptr<Object>& data,
                              const Ptr<Envelope>& envelope) = 0;
};

class Maps : public virtual Object {
 public:
  QM_FACET(Maps);
  virtual std::int32_t Count() = 0;
  virtual Ptr<platform::Map> Item(std::int32_t index) = 0;  // from 0
};

// Offered by the document object.
class MapDocument : public virtual Object {
 public:
  QM_FACET(MapDocument);
  virtual Ptr<platform::ActiveView> ActiveView() = 0;
  virtual Ptr<platform::Maps> Maps() = 0;
  virtual void CompleteDocumentUpdate() = 0;
};

class EnumLayer : public virtual Object {
 public:
  QM_FACET(EnumLayer);
  virtual void Reset() = 0;
  virtual Ptr<Layer> Next() = 0;
};

// A map; the same object offers MapChangeNotifier, StandaloneTableCollection
// and ActiveView.
class Map : public virtual Object {
 public:
  QM_FACET(Map);
  virtual std::string Name() = 0;
  // filter: nothing for every kind; recursive: include layers in group layers.
  virtual Ptr<EnumLayer> Layers(const Ptr<Object>& filter, bool recursive) = 0;
  virtual void PrepareMap() = 0;
};

class MapChangeNotifier : public virtual Object {
 public:
  QM_FACET(MapChangeNotifier);
  virtual void NotifyVersionChanged(const Ptr<Version>& old_version,
                                    const Ptr<Version>& new_version) = 0;
  virtual void NotifyFeatureClassChanged(const Ptr<FeatureClass>& old_class,
                                         const Ptr<FeatureClass>& new_class) = 0;
  virtual void NotifyTableChanged(const Ptr<Table>& old_table, const Ptr<Table>& new_table) = 0;
};

class StandaloneTable;

class StandaloneTableCollection : public virtual Object {
 public:
  QM_FACET(StandaloneTableCollection);
  virtual std::int32_t StandaloneTableCount() = 0;
  virtual Ptr<platform::StandaloneTable> StandaloneTable(std::int32_t index) = 0;  // from 0
};

class Layer : public virtual Object {
 public:
  QM_FACET(Layer);
  virtual std::string Name() = 0;
};

class FeatureLayer : public virtual Object {
 public:
  QM_FACET(FeatureLayer);
  virtual Ptr<platform::FeatureClass> FeatureClass() = 0;
  virtual void SetFeatureClass(const Ptr<platform::FeatureClass>& feature_class) = 0;
};

class StandaloneTable : public virtual Object {
 public:
  QM_FACET(StandaloneTable);
  virtual std::string Name() = 0;
  virtual Ptr<platform::Table> Table() = 0;
  virtual void SetTable(const Ptr<platform::Table>& table) = 0;
};

// Layers and stand-alone tables that show their data through a table view.
class TableView : public virtual Object {
 public:
  QM_FACET(TableView);
  virtual Ptr<Table> ViewTable() = 0;
};

class LayerJoin : public virtual Object {
 public:
  QM_FACET(LayerJoin);
  virtual std::int32_t JoinKind() = 0;
  virtual void SetJoin(const Ptr<RelationshipClass>& relationship, std::int32_t kind) = 0;
};

// The joined table behind a layer's join.
class JoinedTable : public virtual Object {
 public:
  QM_FACET(JoinedTable);
  virtual Ptr<RelationshipClass> JoinRelationship() = 0;
};

class DatasetLayer : public virtual Object {
 public:
  QM_FACET(DatasetLayer);
  virtual Ptr<Dataset> LayerDataset() = 0;
  virtual void SetLayerDataset(const Ptr<Dataset>& dataset) = 0;
};

class EnumFeature : public virtual Object {
 public:
  QM_FACET(EnumFeature);
  virtual void Reset() = 0;
  virtual Ptr<Feature> Next() = 0;
};

// The editor's notifications, delivered to every subscribed extension.
class EditorEvents : public virtual Object {
 public:
  QM_FACET(EditorEvents);
  virtual void OnCreateFeature(const Ptr<Object>& object) = 0;
};

class Editor : public virtual Object {
 public:
  QM_FACET(Editor);
  virtual std::int32_t EditState() = 0;         // kEditState...
  virtual Ptr<Object> EditWorkspace() = 0;      // nothing when not editing
  virtual Ptr<platform::Map> Map() = 0;         // the map being edited
  virtual void StartEditing(const Ptr<Object>& workspace) = 0;
  virtual void StopEditing(bool save) = 0;
  virtual void StartOperation() = 0;
  virtual void StopOperation(const std::string& label) = 0;
  virtual void AbortOperation() = 0;
  virtual Ptr<EnumFeature> EditSelection() = 0;
  virtual std::int32_t SelectionCount() = 0;
  // The event connection: the editor delivers its notifications to each
  // subscriber until it unsubscribes or is gone (held weakly).
  virtual void Subscribe(const Ptr<EditorEvents>& subscriber) = 0;
  virtual void Unsubscribe(const Ptr<EditorEvents>& subscriber) = 0;
};

}  // namespace quillmark::platform
