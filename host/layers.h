// The contents of a map: layers (group, feature, dataset), stand-alone tables
// and the joined table that a join shows.
//
// Build a map's contents by making these objects and handing them to
// host::Map::AddLayer / AddStandaloneTable (or GroupLayer::AddLayer).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/host.h"

namespace host {

namespace platform = quillmark::platform;
template <class T>
using Ptr = platform::Ptr<T>;

// What a layer of any kind has: its name.
class Layer : public virtual platform::Layer {
 public:
  explicit Layer(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }

 private:
  std::string name_;
};

// A layer that holds other layers (group layers nest).
class GroupLayer : public Layer {
 public:
  using Layer::Layer;
  // Appends a layer; fails when that would put this group inside itself.
  void AddLayer(const Ptr<platform::Layer>& layer);
  const std::vector<Ptr<platform::Layer>>& Layers() const { return layers_; }

 private:
  // Whether layer is this group or lies in it, at any depth.
  bool Holds(const platform::Object& layer) const;

  std::vector<Ptr<platform::Layer>> layers_;
};

// The table behind a join: the rows of the relationship's origin class,
// joined to its destination class. It re-points itself when the map switches
// versions (VersionAwareDataset). As a Table and Dataset it stands for the
// origin class.
class JoinedTable : public virtual platform::JoinedTable,
                    public virtual platform::Table,
                    public virtual platform::Dataset,
                    public virtual platform::VersionAwareDataset {
 public:
  explicit JoinedTable(Ptr<platform::RelationshipClass> relationship);

  Ptr<platform::RelationshipClass> JoinRelationship() override { return relationship_; }

  Ptr<platform::Row> GetRow(std::int32_t oid) override;
  Ptr<platform::Row> CreateRow() override;
  Ptr<platform::Row> CreateRowWithID(std::int32_t oid) override;
  Ptr<platform::Fields> Fields() override;
  std::int32_t FindField(const std::string& name) override;
  std::string OIDFieldName() override;

  std::string Name() override;
  std::string FullName() override;
  std::int32_t Type() override;
  Ptr<platform::Object> Workspace() override;

  // When the origin class reads old_version, takes the relationship of the
  // same origin, destination and keys from new_version; fails naming the
  // join when new_version has none.
  void SwitchVersion(const Ptr<platform::Version>& old_version,
                     const Ptr<platform::Version>& new_version,
                     const Ptr<platform::TablePairEnumeration>& pairs) override;

 private:
  Ptr<platform::Table> Origin();
  Ptr<platform::Dataset> OriginDataset();

  Ptr<platform::RelationshipClass> relationship_;
};

// A table view with an optional join: it shows its base table, or the joined
// table once a join is set. Feature layers and viewed stand-alone tables
// offer it.
class JoinableView : public virtual platform::TableView, public virtual platform::LayerJoin {
 public:
  // The joined table when there is a join, otherwise the base table.
  Ptr<platform::Table> ViewTable() override;
  std::int32_t JoinKind() override { return join_kind_; }
  // Joins the base table through relationship (whose origin must be the base
  // table's class, by name) with a new joined table; nothing removes the join.
  void SetJoin(const Ptr<platform::RelationshipClass>& relationship, std::int32_t kind) override;

 protected:
  virtual Ptr<platform::Table> BaseTable() = 0;

 private:
  Ptr<JoinedTable> joined_;
  std::int32_t join_kind_ = 0;
};

// A layer that draws a feature class. It keeps a selection: object IDs in
// the order they were selected, each once.
class FeatureLayer : public Layer, public virtual platform::FeatureLayer, public JoinableView {
 public:
  FeatureLayer(std::string name, Ptr<platform::FeatureClass> feature_class);

  Ptr<platform::FeatureClass> FeatureClass() override { return feature_class_; }
  void SetFeatureClass(const Ptr<platform::FeatureClass>& feature_class) override;

  void Select(std::int32_t oid);
  // Removes the IDs from the selection in one pass over it, keeping the
  // order of the others (one pass per ID would cost the selection's size
  // for each: a toggle of 200,000 would take minutes).
  void Unselect(const std::vector<std::int32_t>& oids);
  void ClearSelection();
  const std::vector<std::int32_t>& SelectedIDs() const { return selection_; }

 protected:
  Ptr<platform::Table> BaseTable() override;

 private:
  Ptr<platform::FeatureClass> feature_class_;
  std::vector<std::int32_t> selection_;
  std::unordered_set<std::int32_t> selected_;  // the same IDs, for lookups
};

// A layer that shows one dataset of another kind (a geometric network, say)
// that lies inside a containing dataset.
class DatasetLayer : public Layer, public virtual platform::DatasetLayer {
 public:
  DatasetLayer(std::string name, Ptr<platform::Dataset> dataset)
      : Layer(std::move(name)), dataset_(std::move(dataset)) {}
  Ptr<platform::Dataset> LayerDataset() override { return dataset_; }
  void SetLayerDataset(const Ptr<platform::Dataset>& dataset) override { dataset_ = dataset; }

 private:
  Ptr<platform::Dataset> dataset_;
};

// A stand-alone table of a map, shown without a table view.
class StandaloneTable : public virtual platform::StandaloneTable {
 public:
  StandaloneTable(std::string name, Ptr<platform::Table> table)
      : name_(std::move(name)), table_(std::move(table)) {}
  std::string Name() override { return name_; }
  Ptr<platform::Table> Table() override { return table_; }
  void SetTable(const Ptr<platform::Table>& table) override { table_ = table; }

 private:
  std::string name_;
  Ptr<platform::Table> table_;
};

// A stand-alone table shown through a table view, which may have a join.
class ViewedStandaloneTable : public StandaloneTable, public JoinableView {
 public:
  using StandaloneTable::StandaloneTable;

 protected:
  Ptr<platform::Table> BaseTable() override { return Table(); }
};

// The workspace a dataset reads, or nothing for nothing.
Ptr<platform::Object> WorkspaceOf(const Ptr<platform::Object>& dataset);

}  // namespace host
