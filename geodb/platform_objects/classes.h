// Classes and rows as one workspace sees them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "geodb/platform_objects/workspace.h"
#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "geodb/model/lineage.h"

namespace geodb {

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
  void ForEachRow(const std::function<bool(const Ptr<platform::Row>& row)>& fn) override;
  void ForEachValue(std::int32_t field_index,
                    const std::function<void(std::int32_t oid, const platform::Value& value)>& fn) override;
  std::vector<Ptr<platform::Row>> RowsOf(const std::vector<std::int32_t>& oids) override;

  const ClassDef& def() const { return *def_; }
  WorkspaceBase& workspace() { return *workspace_; }
  Ptr<ClassObject> Handle();

 protected:
  // A new row object of this class (RowObject or FeatureObject).
  Ptr<RowObject> MakeRow(std::int32_t oid, std::vector<platform::Value> values, int kind);
  // The contents of the rows the workspace reads, in ascending object-ID
  // order, read in bulk; fn answers whether to go on.
  void ForEachContent(const std::function<bool(std::int32_t oid, const std::string& content)>& fn);

 private:
  // The rows the workspace reads, in ascending object-ID order, each with
  // the stored image it shows (rev) or the open operation's (pending); fn
  // answers whether to go on.
  void ForEachPresent(const std::function<bool(std::int32_t oid, Revision rev, const PendingImage* pending)>& fn);

  friend class WorkspaceBase;
  WorkspaceBase* workspace_;
  const ClassDef* def_;
};

class FeatureClassObject : public ClassObject, public virtual platform::FeatureClass, public virtual SpatialContents {
 public:
  using ClassObject::ClassObject;
  std::int32_t FeatureType() override { return def().feature_type; }
  platform::GeometryType ShapeType() override { return def().geometry; }
  bool HasZ() override { return def().has_z; }
  bool HasM() override { return def().has_m; }
  Ptr<platform::Feature> CreateFeature() override;
  // ---- SpatialContents
  Ptr<platform::Envelope> StoredExtent() override;
  void ForEachRowMeeting(const platform::Envelope& area,
                         const std::function<void(const Ptr<platform::Row>& row)>& fn) override;
  std::vector<std::int32_t> ObjectIDsMeeting(const platform::Envelope& area) override;

 private:
  // Without with_content, the index's answers are handed on with an empty
  // content (the listing of the whole class reads them anyway).
  void ForEachContentMeeting(const platform::Envelope& area, bool with_content,
                             const std::function<void(std::int32_t oid, const std::string& content)>& fn);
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

}  // namespace geodb
