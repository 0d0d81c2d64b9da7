// The versioned spatial database as the add-in sees it. The engine in geodb/
// implements these interfaces; one engine object offers several of them.
//
// Conventions: failures throw PlatformError; "nothing" is an empty pointer;
// enumerations give nothing at their end; IDs are 32-bit signed; field
// positions count from 0.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/platform/object.h"
#include "quillmark/platform/value.h"

namespace quillmark::platform {

class Version;
class VersionInfo;
class Table;
class ObjectClass;
class FeatureClass;
class Row;
class Feature;
class Fields;
class Field;
class RelationshipClass;
class ObjectSet;
class Dataset;
class TablePairEnumeration;

// ---- workspaces -----------------------------------------------------------

class Workspace : public virtual Object {
 public:
  QM_FACET(Workspace);
};

class VersionedWorkspace : public virtual Object {
 public:
  QM_FACET(VersionedWorkspace);
  // The version of that full name ("OWNER.Name", or "DEFAULT"), or nothing.
  virtual Ptr<Version> FindVersion(const std::string& name) = 0;
};

class FeatureWorkspace : public virtual Object {
 public:
  QM_FACET(FeatureWorkspace);
  // Opens a class by name (or by its alias, when the alias is unique); fails
  // with a description naming the class when there is none.
  virtual Ptr<Table> OpenTable(const std::string& name) = 0;
  // As OpenTable; fails also when the class is a plain table.
  virtual Ptr<FeatureClass> OpenFeatureClass(const std::string& name) = 0;
};

class DatasetWorkspace : public virtual Object {
 public:
  QM_FACET(DatasetWorkspace);
  // Any dataset by name: classes, feature datasets, geometric networks.
  virtual Ptr<Dataset> OpenDataset(const std::string& name) = 0;
};

// Edit sessions and edit operations of one version's workspace.
class WorkspaceEdit : public virtual Object {
 public:
  QM_FACET(WorkspaceEdit);
  virtual bool IsBeingEdited() = 0;
  virtual void StartEditing(bool with_undo_redo) = 0;
  virtual void StopEditing(bool save_edits) = 0;
  virtual void StartEditOperation() = 0;
  virtual void StopEditOperation(const std::string& label) = 0;
  virtual void AbortEditOperation() = 0;
  virtual bool IsInEditOperation() = 0;
  virtual void UndoEditOperation() = 0;
  virtual void RedoEditOperation() = 0;
  virtual bool HasUndos() = 0;
  virtual bool HasRedos() = 0;
};

class Dataset : public virtual Object {
 public:
  QM_FACET(Dataset);
  virtual std::string Name() = 0;
  // Classes: their name; a version's workspace: the version's full name.
  virtual std::string FullName() = 0;
  virtual std::int32_t Type() = 0;  // kDatasetType...
  virtual Ptr<Object> Workspace() = 0;
};

// ---- versions ---------------------------------------------------------------

class VersionInfo : public virtual Object {
 public:
  QM_FACET(VersionInfo);
  virtual std::string VersionName() = 0;
  virtual Ptr<VersionInfo> Parent() = 0;  // nothing for the root version
  // Whether this connection's user may edit the version, save into it and
  // post into it: its owner, anyone when it is public.
  virtual bool IsEditable() = 0;
};

// The Version facet of a version's workspace.
class Version : public virtual Object {
 public:
  QM_FACET(Version);
  virtual std::string VersionName() = 0;  // full name, owner included
  virtual Ptr<platform::VersionInfo> VersionInfo() = 0;
  // A child starting at this version's saved head; fails when the name is
  // taken or invalid.
  virtual Ptr<Version> CreateVersion(const std::string& name) = 0;
  virtual void RefreshVersion() = 0;
  // Fails while the version has children or an open edit session.
  virtual void Delete() = 0;
};

class SelectionSet;

class EnumIDs : public virtual Object {
 public:
  QM_FACET(EnumIDs);
  virtual void Reset() = 0;
  virtual std::int32_t Next() = 0;  // an ID of 0 or less at the end
};

class SelectionSet : public virtual Object {
 public:
  QM_FACET(SelectionSet);
  virtual std::int32_t Count() = 0;
  virtual Ptr<EnumIDs> IDs() = 0;
  virtual void RemoveList(std::int32_t count, const std::int32_t* ids) = 0;
};

// Also offers Dataset (its Name names the class).
class ConflictClass : public virtual Object {
 public:
  QM_FACET(ConflictClass);
  virtual bool HasConflicts() = 0;
  virtual Ptr<SelectionSet> ConflictingRows() = 0;
};

class EnumConflictClass : public virtual Object {
 public:
  QM_FACET(EnumConflictClass);
  virtual void Reset() = 0;
  virtual Ptr<ConflictClass> Next() = 0;
};

// The VersionEdit facet of a version's workspace (used while it is edited).
class VersionEdit : public virtual Object {
 public:
  QM_FACET(VersionEdit);
  virtual bool Reconcile(const std::string& target_name) = 0;  // true on conflicts
  virtual bool CanPost() = 0;
  virtual void Post(const std::string& target_name) = 0;
  virtual Ptr<Version> LastReconciledVersion() = 0;
  // The session as it stood just before the last reconcile (a workspace that
  // offers FeatureWorkspace).
  virtual Ptr<Version> VersionBeforeReconcile() = 0;
  virtual Ptr<EnumConflictClass> ConflictClasses() = 0;
};

// ---- differences ------------------------------------------------------------

class ModifiedClassInfo : public virtual Object {
 public:
  QM_FACET(ModifiedClassInfo);
  virtual std::string ChildClassName() = 0;
  virtual std::int32_t DatasetType() = 0;
};

class EnumModifiedClassInfo : public virtual Object {
 public:
  QM_FACET(EnumModifiedClassInfo);
  virtual void Reset() = 0;
  virtual Ptr<ModifiedClassInfo> Next() = 0;
};

class DifferenceCursor : public virtual Object {
 public:
  QM_FACET(DifferenceCursor);
  // The next object ID and its row; -1 and nothing at the end.
  virtual void Next(std::int32_t& oid, Ptr<Row>& row) = 0;
};

// Created new through the component runtime ("DataChanges").
class DataChanges : public virtual Object {
 public:
  QM_FACET(DataChanges);
  virtual void Init(const std::string& source_name, const std::string& target_name) = 0;
  virtual Ptr<EnumModifiedClassInfo> ModifiedClasses() = 0;
  virtual Ptr<DifferenceCursor> Extract(const std::string& class_name, std::int32_t kind) = 0;
};

// ---- classes, rows, fields ----------------------------------------------------

class Field : public virtual Object {
 public:
  QM_FACET(Field);
  virtual std::string Name() = 0;
  virtual std::int32_t Type() = 0;  // kFieldType...
  virtual bool Editable() = 0;
};

class Fields : public virtual Object {
 public:
  QM_FACET(Fields);
  virtual std::int32_t FieldCount() = 0;
  virtual Ptr<platform::Field> Field(std::int32_t index) = 0;  // fails out of range
  virtual std::int32_t FindField(const std::string& name) = 0;  // -1 when absent
};

class EnumRelationshipClass : public virtual Object {
 public:
  QM_FACET(EnumRelationshipClass);
  virtual void Reset() = 0;
  virtual Ptr<RelationshipClass> Next() = 0;
};

// A class as an object class; the same object offers Table and Dataset, and
// a feature class offers FeatureClass.
class ObjectClass : public virtual Object {
 public:
  QM_FACET(ObjectClass);
  virtual std::int32_t ObjectClassID() = 0;
  virtual std::string AliasName() = 0;
  virtual Ptr<EnumRelationshipClass> RelationshipClasses(std::int32_t role) = 0;
  virtual std::int32_t FindField(const std::string& name) = 0;
  virtual std::string OIDFieldName() = 0;
  virtual Ptr<platform::Fields> Fields() = 0;
  virtual Ptr<Object> Extension() = 0;  // nothing when the class has none
};

class Table : public virtual Object {
 public:
  QM_FACET(Table);
  virtual Ptr<Row> GetRow(std::int32_t oid) = 0;  // fails when absent
  virtual Ptr<Row> CreateRow() = 0;               // a new row, stored by Store
  // Re-creates the deleted row of that object ID in the edit session, with
  // null values, to be filled and stored; fails when the row is present.
  virtual Ptr<Row> CreateRowWithID(std::int32_t oid) = 0;
  virtual Ptr<platform::Fields> Fields() = 0;
  virtual std::int32_t FindField(const std::string& name) = 0;
  virtual std::string OIDFieldName() = 0;
};

// Whether the table holds the row: the row of that object ID, or nothing
// when the engine answers that it has no such row (its row-not-found
// error). Every other failure of the read goes on to the caller, so a
// failing read is never taken for an absent row.
Ptr<Row> RowIfHeld(const Ptr<Table>& table, std::int32_t oid);
Ptr<Row> RowIfHeld(Table& table, std::int32_t oid);

class GeometricNetwork : public virtual Object {
 public:
  QM_FACET(GeometricNetwork);
  virtual Ptr<FeatureClass> OrphanJunctionClass() = 0;
};

// Offered by feature classes that belong to a geometric network.
class NetworkClass : public virtual Object {
 public:
  QM_FACET(NetworkClass);
  virtual Ptr<platform::GeometricNetwork> GeometricNetwork() = 0;
};

class FeatureClass : public virtual ObjectClass {
 public:
  QM_FACET(FeatureClass);
  virtual std::int32_t FeatureType() = 0;  // kFeatureType...
  virtual GeometryType ShapeType() = 0;
  // Whether its shapes carry Z (heights) and M (measures) besides x and y:
  // a class's shapes all do, or none does.
  virtual bool HasZ() = 0;
  virtual bool HasM() = 0;
  virtual Ptr<Feature> CreateFeature() = 0;
};

class Row : public virtual Object {
 public:
  QM_FACET(Row);
  virtual bool HasOID() = 0;
  virtual std::int32_t OID() = 0;
  virtual Ptr<platform::Table> Table() = 0;
  virtual Ptr<ObjectClass> Class() = 0;
  virtual Ptr<platform::Fields> Fields() = 0;
  virtual platform::Value Value(std::int32_t index) = 0;
  // Fails with a description naming the field when the value's kind does not
  // fit the field, or the field is not editable.
  virtual void SetValue(std::int32_t index, const platform::Value& value) = 0;
  virtual void Store() = 0;
  virtual void Delete() = 0;
};

// Offered by rows: deletes a whole set of rows of the row's class at once.
class RowEdit : public virtual Object {
 public:
  QM_FACET(RowEdit);
  virtual void DeleteSet(const Ptr<ObjectSet>& set) = 0;
};

class Feature : public virtual Row {
 public:
  QM_FACET(Feature);
  virtual Ptr<Geometry> Shape() = 0;      // nothing when the shape is null
  virtual Ptr<Geometry> ShapeCopy() = 0;  // a copy the caller may keep
  virtual void SetShape(const Ptr<Geometry>& shape) = 0;
  virtual Ptr<platform::Envelope> Extent() = 0;  // nothing when the shape is null
};

class ObjectSet : public virtual Object {
 public:
  QM_FACET(ObjectSet);
  virtual void Add(const Ptr<Row>& row) = 0;
  virtual void Reset() = 0;
  virtual Ptr<Row> Next() = 0;
  virtual std::int32_t Count() = 0;
};

class RelationshipClass : public virtual Object {
 public:
  QM_FACET(RelationshipClass);
  virtual Ptr<ObjectClass> OriginClass() = 0;
  virtual Ptr<ObjectClass> DestinationClass() = 0;
  virtual std::string OriginPrimaryKey() = 0;
  virtual std::string OriginForeignKey() = 0;
  virtual std::string ForwardLabel() = 0;
  virtual std::string BackwardLabel() = 0;
  virtual bool IsComposite() = 0;
  // Destination rows of an origin row, or origin rows of a destination row.
  virtual Ptr<ObjectSet> RelatedObjects(const Ptr<Row>& object) = 0;
};

// The Extension of an annotation class.
class AnnotationClassExtension : public virtual Object {
 public:
  QM_FACET(AnnotationClassExtension);
  virtual bool AutoCreate() = 0;
  virtual void SetAutoCreate(bool value) = 0;
};

// A dataset that re-points itself to another version (a joined table).
class VersionAwareDataset : public virtual Object {
 public:
  QM_FACET(VersionAwareDataset);
  virtual void SwitchVersion(const Ptr<Version>& old_version, const Ptr<Version>& new_version,
                             const Ptr<TablePairEnumeration>& pairs) = 0;
};

// A dataset inside a container (a network inside a feature dataset).
class ContainedDataset : public virtual Object {
 public:
  QM_FACET(ContainedDataset);
  virtual Ptr<Dataset> ContainerDataset() = 0;
};

// ---- table pairs of a version switch (host objects, created new) -------------

class TablePairEnumeration : public virtual Object {
 public:
  QM_FACET(TablePairEnumeration);
  virtual void Reset() = 0;
  // The next old and new table; both nothing at the end.
  virtual void Next(Ptr<Table>& old_table, Ptr<Table>& new_table) = 0;
};

class TablePairSet : public virtual Object {
 public:
  QM_FACET(TablePairSet);
  virtual void Add(const Ptr<Table>& old_table, const Ptr<Table>& new_table) = 0;
  virtual void RemoveAll() = 0;
};

}  // namespace quillmark::platform
