// Relationship classes, feature datasets, geometric networks and the plain
// object set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geodb/platform_objects/workspace.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"

namespace geodb {

// One relationship definition as seen through one workspace. It owns neither of the two and keeps
// neither alive, so both must outlive it. Related rows are looked up at each call and not cached,
// so the answer follows the workspace's current view.
class RelationshipObject final : public virtual platform::RelationshipClass, public virtual platform::Dataset {
 public:
  RelationshipObject(WorkspaceBase* workspace, const RelationshipDef* def);
  Ptr<platform::ObjectClass> OriginClass() override;
  Ptr<platform::ObjectClass> DestinationClass() override;
  std::string OriginPrimaryKey() override { return def_->primary_key; }
  // Despite the name, this is a field of the destination class; it holds the value of the origin's
  // primary key.
  std::string OriginForeignKey() override { return def_->foreign_key; }
  std::string ForwardLabel() override { return def_->forward_label; }
  std::string BackwardLabel() override { return def_->backward_label; }
  bool IsComposite() override { return def_->composite; }
  // Works in both directions, judged by the class of the given row, and throws for a row of a
  // third class.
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

// Holds its own copy of the name instead of a pointer to a definition, so only the workspace has
// to outlive it.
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
  // Both pointers are borrowed: the workspace and the definition must outlive the network object.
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
  // Rows are not compared on the way in, so a row added twice is counted and handed out twice;
  // DeleteSet copes with that by skipping keys it has already seen.
  void Add(const Ptr<platform::Row>& row) override;
  // Only rewinds; the rows stay in the set.
  void Reset() override { position_ = 0; }
  Ptr<platform::Row> Next() override;
  // Counts all the rows held, however far Next has got.
  std::int32_t Count() override { return static_cast<std::int32_t>(rows_.size()); }

 private:
  std::vector<Ptr<platform::Row>> rows_;
  // An index and not an iterator, so an Add in the middle of a walk, which may reallocate rows_,
  // does not upset it.
  std::size_t position_ = 0;
};

}  // namespace geodb
