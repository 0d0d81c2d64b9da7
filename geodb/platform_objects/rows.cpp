// Classes, fields and rows of a workspace: reading rows, type-checked values,
// storing, deleting with the composite cascade, re-creating a deleted row
// under its object ID, and automatic annotation for new features.
#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "geodb/platform_objects/classes.h"
#include "geodb/engine/rows_shown.h"
#include "geodb/engine/shape_index.h"
#include "geodb/platform_objects/relationships.h"
#include "geodb/failure.h"
#include "geodb/geometry.h"
#include "geodb/model/row_codec.h"
#include "quillmark/platform/codes.h"

namespace geodb {

using platform::PlatformError;
using platform::Value;

namespace {

// The rows read in bulk at once: one resolve and one read of images for
// each such slice, and a bound on what is held meanwhile.
constexpr std::size_t kRowsPerRead = 4096;
// The first read of a pass over a class's rows, kept small for a pass that
// stops after a few.
constexpr std::size_t kFirstRowsRead = 64;

std::int32_t FieldTypeCode(FieldKind kind) {
  switch (kind) {
    case FieldKind::Oid: return platform::kFieldTypeOID;
    case FieldKind::Geometry: return platform::kFieldTypeGeometry;
    case FieldKind::Text: return platform::kFieldTypeText;
    case FieldKind::Integer: return platform::kFieldTypeInteger;
    case FieldKind::Double: return platform::kFieldTypeDouble;
    case FieldKind::Date: return platform::kFieldTypeDate;
  }
  // Reached only by a value that is none of the kinds above.
  return 0;
}

// Words the value's type for the messages of Checked, which put it after "not".
const char* KindOf(const Value& value) {
  if (value.IsInteger()) return "an integer";
  if (value.IsDouble()) return "a double";
  if (value.IsText()) return "a text";
  if (value.IsDate()) return "a date";
  if (value.IsGeometry()) return "a geometry";
  return "null";
}

std::string RowName(const ClassDef& def, std::int32_t oid) {
  return "row " + std::to_string(oid) + " of class " + def.name;
}

// The value to store in a field, or a failure naming the field.
Value Checked(const ClassDef& def, const FieldDef& field, const Value& value) {
  const std::string where = "The field " + field.name + " of class " + def.name;
  // Null passes for a field of whatever kind and skips the checks below.
  if (value.IsNull()) return value;
  switch (field.kind) {
    // Leaves the switch for the failure at the end: an object ID cannot be set.
    case FieldKind::Oid: break;
    case FieldKind::Text:
      if (value.IsText()) return value;
      throw PlatformError(where + " takes text values, not " + KindOf(value));
    case FieldKind::Integer:
      // Truth values are stored as integers, so the type alone does not tell them apart: 0 and 1
      // pass, 2 fails here, and a text falls through to the type failure below.
      if (value.IsInteger() && field.boolean && value.AsInteger() != 0 && value.AsInteger() != 1)
        throw PlatformError(where + " takes truth values, 0 and 1, not " + std::to_string(value.AsInteger()));
      if (value.IsInteger()) return value;
      throw PlatformError(where + " takes integer values, not " + KindOf(value));
    case FieldKind::Double:
      // An integer is widened, 3 becoming 3.0, so the field holds doubles only.
      if (value.IsDouble() || value.IsInteger()) return Value(value.AsDouble());
      throw PlatformError(where + " takes double values, not " + KindOf(value));
    case FieldKind::Date:
      // The bounds are inclusive: 999 passes and 1000 fails. This comes before the plain type
      // test, which would accept the date.
      if (value.IsDate() && (value.AsDate().milliseconds < 0 || value.AsDate().milliseconds > 999))
        throw PlatformError(where + " takes dates with 0 to 999 milliseconds, not " +
                            std::to_string(value.AsDate().milliseconds));
      if (value.IsDate()) return value;
      throw PlatformError(where + " takes dates, not " + KindOf(value));
    case FieldKind::Geometry:
      // Has to come first, since the two checks after it dereference the geometry.
      if (!value.IsGeometry()) throw PlatformError(where + " takes geometries, not " + KindOf(value));
      if (!platform::Takes(def.geometry, value.AsGeometry()->Type()))
        throw PlatformError(where + " takes " + platform::GeometryTypeName(def.geometry) + " geometries, not a " +
                            platform::GeometryTypeName(value.AsGeometry()->Type()));
      if (!def.FitsOrdinates(*value.AsGeometry()))
        throw PlatformError(where + " takes shapes of " + OrdinatesText(def.has_z, def.has_m) + ", not one of " +
                            OrdinatesText(value.AsGeometry()->HasZ(), value.AsGeometry()->HasM()));
      return value;
  }
  throw PlatformError(where + " is not editable");
}

// The value of a field in stored content (the object ID from the key).
Value FieldValue(const ClassDef& def, std::int32_t oid, const std::string& content, int index) {
  // The ID comes from the row's key because the object ID slot among the values can be null:
  // CreateRow and CreateRowWithID leave it so.
  if (index == def.oid_index) return Value(static_cast<std::int64_t>(oid));
  return DecodeFieldValue(def, content, index);
}

// New annotation features for a feature stored for the first time: one per
// relationship class from its class to an annotation class whose AutoCreate
// is on, linked by the relationship's keys and, for point annotation, placed
// at the feature's centre (other shapes are left for the user to draw).
void AutoCreateAnnotation(WorkspaceBase& workspace, const RowObject& feature, Overlay& changes) {
  DatabaseObjects& db = workspace.db();
  const ClassDef& def = feature.def();
  for (const auto& rel : db.catalog().relationships) {
    if (rel->origin != def.id) continue;
    const ClassDef& annotation = db.ClassById(rel->destination);
    if (annotation.feature_type != platform::kFeatureTypeAnnotation) continue;
    // The extension can be dereferenced because ClassesTakenOver creates one for each class of
    // this same feature type.
    if (!db.Shared(annotation.id).extension->AutoCreate()) continue;
    int pk = def.FindField(rel->primary_key);
    // A new feature's object ID slot is null among its values, so a relationship keyed on the
    // object ID has to take it from the row itself.
    Value key = pk == def.oid_index ? Value(static_cast<std::int64_t>(feature.oid())) : feature.values()[pk];
    if (key.IsNull()) continue;  // nothing to link it by
    // The remaining fields stay null unless set below.
    std::vector<Value> values(annotation.fields.size());
    values[annotation.FindField(rel->foreign_key)] = key;
    if (def.shape_index >= 0 && annotation.geometry == platform::GeometryType::Point &&
        feature.values()[def.shape_index].IsGeometry())
      values[annotation.shape_index] = Value(CentroidOf(*feature.values()[def.shape_index].AsGeometry()));
    std::int32_t oid = db.NewObjectID(annotation.id);
    // The annotation goes into the same changes as its feature, so both belong to one operation.
    // The empty revision says that it replaces no earlier image. Put is called directly and not
    // through Store, so an annotation does not trigger further annotation.
    changes.Put({annotation.id, oid}, PendingImage{Revision(), EncodeRow(annotation, values)});
  }
}

}  // namespace

// ---- fields ------------------------------------------------------------------------

FieldsObject::FieldsObject(DatabaseObjects* db, const ClassDef* def) : db_(db), def_(def) {
  // Field objects are built in the order of the definition, so the position FindField answers is
  // also valid for Field and for a row's values.
  for (const auto& field : def->fields)
    fields_.push_back(std::make_unique<FieldObject>(field.name, FieldTypeCode(field.kind), field.kind != FieldKind::Oid));
}

Ptr<platform::Field> FieldsObject::Field(std::int32_t index) {
  if (index < 0 || index >= FieldCount())
    throw PlatformError("There is no field at position " + std::to_string(index) + " of class " + def_->name);
  // The field is owned by this list, and the list by the database; the handle therefore keeps the
  // whole database alive and not just the field.
  return db_->Handle<platform::Field>(fields_[index].get());
}

// ---- classes -------------------------------------------------------------------------

ClassObject::ClassObject(WorkspaceBase* workspace, const ClassDef* def) : workspace_(workspace), def_(def) {}

Ptr<ClassObject> ClassObject::Handle() { return workspace_->Hold(this); }

std::int32_t ClassObject::Type() {
  return def_->is_feature ? platform::kDatasetTypeFeatureClass : platform::kDatasetTypeTable;
}

Ptr<platform::Fields> ClassObject::Fields() {
  // The field list belongs to the database, so the same class opened in two workspaces answers the
  // same field objects.
  return workspace_->db().Handle<platform::Fields>(workspace_->db().Shared(def_->id).fields.get());
}

// Null for classes other than annotation classes: they have no extension, and Handle passes null
// through.
Ptr<platform::Object> ClassObject::Extension() {
  return workspace_->db().Handle<platform::Object>(workspace_->db().Shared(def_->id).extension.get());
}

// The kind decides what Store and Delete will accept later: kNew for a fresh ID, kRestored for a
// deleted row coming back, kStored for a row read from the workspace. Feature classes get a
// FeatureObject, which CreateFeature relies on when it asks for the Feature facet.
Ptr<RowObject> ClassObject::MakeRow(std::int32_t oid, std::vector<Value> values, int kind) {
  if (def_->is_feature) return std::make_shared<FeatureObject>(Handle(), oid, std::move(values), kind);
  return std::make_shared<RowObject>(Handle(), oid, std::move(values), kind);
}

// Unlike LoadRow, which answers null for a missing row, this throws with the platform's error
// number for it.
Ptr<platform::Row> ClassObject::GetRow(std::int32_t oid) {
  if (auto row = workspace_->LoadRow(def_->id, oid)) return row;
  throw DatabaseError(FailureKind::kNotFound,
                      "There is no row with object ID " + std::to_string(oid) + " in class " + def_->name,
                      platform::kRowNotFoundErrorNumber);
}

// The object ID is taken at once, but no row is written until Store is called; until then all
// values are null.
Ptr<platform::Row> ClassObject::CreateRow() {
  workspace_->RequireEditable("create a row in class " + def_->name);
  return MakeRow(workspace_->db().NewObjectID(def_->id), std::vector<Value>(def_->fields.size()), RowObject::kNew);
}

Ptr<platform::Row> ClassObject::CreateRowWithID(std::int32_t oid) {
  const std::string row = RowName(*def_, oid);
  workspace_->RequireEditable("re-create " + row);
  DatabaseObjects& db = workspace_->db();
  const RowKey key{def_->id, oid};
  // A pending result means that the open operation holds an image of the row. One without content
  // is a deletion made in it, so even a row created and deleted within the operation, with no
  // stored entry at all, may come back.
  Resolved resolved = db.Resolve(workspace_->View(), key);
  if (resolved.content) throw PlatformError("Cannot re-create " + row + ": the row is present");
  // Only a row that once existed can come back: an ID the counter has not
  // handed out yet would be handed out again later.
  if (!resolved.pending && oid > 0 && db.store().RowEntries(def_->id, oid).empty() &&
      !db.ClaimedObjectID(def_->id, oid))
    throw PlatformError("Cannot re-create " + row + ": there never was such a row");
  // The old values are not brought back: the row starts with nulls and the caller fills it before
  // Store.
  return MakeRow(oid, std::vector<Value>(def_->fields.size()), RowObject::kRestored);
}

Ptr<platform::Feature> FeatureClassObject::CreateFeature() { return platform::facet<platform::Feature>(CreateRow()); }

Ptr<platform::GeometricNetwork> NetworkFeatureClassObject::GeometricNetwork() {
  return platform::facet<platform::GeometricNetwork>(workspace().OpenDataset(network_));
}

// Covers stored shapes only, not those of the open operation, and is null when the class has none
// stored.
Ptr<platform::Envelope> FeatureClassObject::StoredExtent() {
  const auto extent = workspace().db().store().ShapeExtent(def().id);
  if (!extent) return nullptr;
  return std::make_shared<platform::Envelope>(extent->xmin, extent->ymin, extent->xmax, extent->ymax);
}

// Chooses between two ways to find the rows. With stored shapes spanning 0 to 10 on both axes, an
// area from 0 to 5 goes through the area search, while one from -5 to 20 covers them all and lists
// the class. The listing passes content even when with_content is false, so a caller that passes
// false must not rely on the content it gets.
void FeatureClassObject::ForEachContentMeeting(
    const platform::Envelope& area, bool with_content,
    const std::function<void(std::int32_t oid, const std::string& content)>& fn) {
  const ShapeArea wanted{area.XMin(), area.YMin(), area.XMax(), area.YMax()};
  const auto extent = workspace().db().store().ShapeExtent(def().id);
  // Without a stored extent there is nothing to compare with, so the area search decides.
  if (!extent || !AreaCovers(wanted, *extent)) {
    workspace().db().ForEachContentInArea(workspace().View(), def(), wanted, with_content, fn);
    return;
  }
  // Every stored shape lies in the area: the listing of the class reads it
  // in one pass, cheaper than finding each row of the index in the lineage.
  // Only the rows of the open operation may lie beyond the stored extent.
  const Overlay* pending = workspace().View().overlay;
  ForEachContent([&](std::int32_t oid, const std::string& content) {
    // A row without a shape meets no area, not even one that covers everything. Returning true
    // goes on to the next row.
    if (HasNullShape(def(), content)) return true;
    // Only rows held by the open operation need their box tested; for the others the extent has
    // already settled it.
    if (pending && pending->Contains({def().id, oid})) {
      const auto box = ShapeBoxOf(def(), content);
      if (!box || !AreasMeet(*box, wanted)) return true;
    }
    fn(oid, content);
    return true;
  });
}

void FeatureClassObject::ForEachRowMeeting(const platform::Envelope& area,
                                           const std::function<void(const Ptr<platform::Row>& row)>& fn) {
  // The content is asked for because each row is decoded from it.
  ForEachContentMeeting(area, /*with_content=*/true, [&](std::int32_t oid, const std::string& content) {
    fn(MakeRow(oid, DecodeRow(def(), content), RowObject::kStored));
  });
}

std::vector<std::int32_t> FeatureClassObject::ObjectIDsMeeting(const platform::Envelope& area) {
  std::vector<std::int32_t> out;
  // Only IDs are wanted, so the area search is told to do without the content.
  ForEachContentMeeting(area, /*with_content=*/false,
                        [&](std::int32_t oid, const std::string&) { out.push_back(oid); });
  return out;
}

std::vector<std::int32_t> ClassObject::ObjectIDs() {
  std::vector<std::int32_t> out;
  ForEachObjectID([&](std::int32_t oid) { out.push_back(oid); });
  return out;
}

void ClassObject::ForEachObjectID(const std::function<void(std::int32_t oid)>& fn) {
  ForEachPresent([&](std::int32_t oid, Revision, const PendingImage*) {
    fn(oid);
    return true;
  });
}

// Merges two ascending lists: the stored rows the view shows and the rows the open operation
// keeps. With stored rows 2, 5 and 9, and an operation that deletes 5 and adds 7 and 12, fn gets
// 2, 7, 9, 12. Pending rows come with their image and an empty revision, stored rows with their
// revision and no image. The walk ends as soon as fn answers false.
void ClassObject::ForEachPresent(
    const std::function<bool(std::int32_t oid, Revision rev, const PendingImage* pending)>& fn) {
  ReadView view = workspace_->View();
  // The open operation decides for the rows it holds; those it keeps are
  // merged into the stored ones in order.
  std::vector<std::int32_t> pending;
  // The IDs are copied, so the walk does not iterate over the overlay's own container while fn
  // runs.
  if (view.overlay) pending.assign(view.overlay->PresentRows(def_->id).begin(), view.overlay->PresentRows(def_->id).end());
  auto next_pending = pending.begin();
  bool more = true;
  // Hands out the open operation's rows up to oid (all of them for none).
  auto emit_pending_before = [&](std::optional<std::int32_t> oid) {
    for (; more && next_pending != pending.end() && (!oid || *next_pending < *oid); ++next_pending)
      more = fn(*next_pending, Revision(), view.overlay->Find({def_->id, *next_pending}));
  };

  ForEachRowShown(workspace_->db().store(), def_->id, *view.lineage, view.max_depth,
                  [&](std::int32_t oid, Revision rev) {
                    // If the operation changed the row, it comes from the pending list; if it
                    // deleted the row, it must not appear at all.
                    if (view.overlay && view.overlay->Contains({def_->id, oid})) return true;
                    emit_pending_before(oid);
                    // fn may have answered false for a pending row just before, and must then not
                    // be called again.
                    if (more) more = fn(oid, rev, nullptr);
                    return more;
                  });
  // Hands out the pending rows that lie after the last stored one, such as newly created rows.
  emit_pending_before(std::nullopt);
}

// Reads content in slices, so a long class is neither read row by row nor held in memory at once.
// For 5000 rows the slices are 64, 4096 and 840.
void ClassObject::ForEachContent(const std::function<bool(std::int32_t oid, const std::string& content)>& fn) {
  struct Listed {
    std::int32_t oid;
    Revision rev;
    // Points into the open operation, so the image has to stay in place until its slice is handed
    // out.
    const PendingImage* pending;
  };
  std::vector<Listed> listed;
  bool more = true;
  auto hand_out = [&] {
    std::vector<Revision> revs;
    // Pending rows carry their content already; only stored ones need to be read.
    for (const Listed& row : listed)
      if (!row.pending) revs.push_back(row.rev);
    const auto contents = workspace_->db().Contents(revs);
    // Tested for each row, so fn can stop in the middle of a slice.
    for (std::size_t i = 0; i < listed.size() && more; ++i) {
      const Listed& row = listed[i];
      const std::optional<std::string>& content = row.pending ? row.pending->content : contents.at(row.rev);
      if (content) more = fn(row.oid, *content);
    }
    // Emptied for the next slice, since the listing goes on adding to the same vector.
    listed.clear();
  };
  std::size_t batch = kFirstRowsRead;
  ForEachPresent([&](std::int32_t oid, Revision rev, const PendingImage* pending) {
    listed.push_back({oid, rev, pending});
    if (listed.size() == batch) {
      hand_out();
      batch = kRowsPerRead;
    }
    // False once hand_out was told to stop, which ends the listing too.
    return more;
  });
  // The last slice is usually not full and has not been handed out yet.
  if (more) hand_out();
}

void ClassObject::ForEachRow(const std::function<bool(const Ptr<platform::Row>& row)>& fn) {
  ForEachContent([&](std::int32_t oid, const std::string& content) {
    return fn(MakeRow(oid, DecodeRow(*def_, content), RowObject::kStored));
  });
}

void ClassObject::ForEachValue(std::int32_t field_index,
                               const std::function<void(std::int32_t oid, const platform::Value& value)>& fn) {
  // Checked before the walk, so a wrong position fails even when the class has no rows.
  if (field_index < 0 || field_index >= static_cast<std::int32_t>(def_->fields.size()))
    throw PlatformError("There is no field at position " + std::to_string(field_index) + " of class " + def_->name);
  ForEachContent([&](std::int32_t oid, const std::string& content) {
    // Decodes the one field asked for and not the whole row.
    fn(oid, FieldValue(*def_, oid, content, field_index));
    return true;
  });
}

// Keeps the order of oids and leaves out rows the workspace does not have, so the result can be
// shorter and its positions need not match those of oids. An ID given twice yields two separate
// row objects.
std::vector<Ptr<platform::Row>> ClassObject::RowsOf(const std::vector<std::int32_t>& oids) {
  std::vector<Ptr<platform::Row>> rows;
  // 10000 IDs are resolved in slices of 4096, 4096 and 1808.
  for (std::size_t at = 0; at < oids.size(); at += kRowsPerRead) {
    std::vector<RowKey> keys;
    for (std::size_t i = at; i < std::min(oids.size(), at + kRowsPerRead); ++i) keys.push_back({def_->id, oids[i]});
    const std::vector<Resolved> resolved = workspace_->db().ResolveMany(workspace_->View(), keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (resolved[i].content)
        rows.push_back(MakeRow(keys[i].oid, DecodeRow(*def_, *resolved[i].content), RowObject::kStored));
  }
  return rows;
}

// ---- rows ----------------------------------------------------------------------------

RowObject::RowObject(Ptr<ClassObject> cls, std::int32_t oid, std::vector<platform::Value> values, int kind)
    : cls_(std::move(cls)), oid_(oid), values_(std::move(values)), kind_(kind) {}

Ptr<platform::Table> RowObject::Table() { return cls_; }
Ptr<platform::ObjectClass> RowObject::Class() { return cls_; }
Ptr<platform::Fields> RowObject::Fields() { return cls_->Fields(); }

void RowObject::RequireIndex(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(values_.size()))
    throw PlatformError("There is no field at position " + std::to_string(index) + " of class " + def().name);
}

platform::Value RowObject::Value(std::int32_t index) {
  RequireIndex(index);
  // Answered from oid_, because the slot among the values is null in a row that was just created.
  if (index == def().oid_index) return platform::Value(static_cast<std::int64_t>(oid_));
  return values_[index];
}

// Changes only this object; the workspace sees the value after Store. A value that Checked refuses
// leaves the old one in place.
void RowObject::SetValue(std::int32_t index, const platform::Value& value) {
  RequireIndex(index);
  values_[index] = Checked(def(), def().fields[index], value);
}

void RowObject::Store() {
  WorkspaceBase& workspace = cls_->workspace();
  const RowKey key{def().id, oid_};
  workspace.Edit("store " + RowName(def(), oid_), [&](Overlay& changes) {
    // A new row has no image yet: its ID was never handed out before.
    Resolved resolved = kind_ == kNew ? Resolved{} : workspace.db().Resolve(workspace.View(), key);
    // The row may have been deleted since it was read; storing it must not bring it back. That is
    // left to CreateRowWithID.
    if (kind_ == kStored && !resolved.content)
      throw PlatformError("Cannot store " + RowName(def(), oid_) + ": the row was deleted");
    // Checked again although CreateRowWithID did so, because the row may have come back between
    // that call and this one.
    if (kind_ == kRestored && resolved.content)
      throw PlatformError("Cannot re-create " + RowName(def(), oid_) + ": the row is present");
    // The image holds the values of all fields, not just those that were set. Replaces tells which
    // revision it supersedes, and for a new row it comes from an empty result.
    changes.Put(key, PendingImage{resolved.Replaces(), EncodeRow(def(), values_)});
    // A restored row comes back as it was: no automatic annotation.
    if (kind_ == kNew) AutoCreateAnnotation(workspace, *this, changes);
  });
  // Reached only when Edit did not throw, so a new row whose store failed stays new and can be
  // tried again. After a success, a second Store is an update and creates no further annotation.
  kind_ = kStored;
}

// The object stays kStored after the deletion, so a later Store fails with the message that the
// row was deleted.
void RowObject::Delete() {
  if (kind_ != kStored)
    throw PlatformError("Cannot delete " + RowName(def(), oid_) + ": the row was never stored");
  WorkspaceBase& workspace = cls_->workspace();
  workspace.Edit("delete " + RowName(def(), oid_), [&](Overlay& changes) {
    DeleteWithCascade(workspace, changes, {{def().id, oid_}});
  });
}

void RowObject::DeleteSet(const Ptr<platform::ObjectSet>& set) {
  WorkspaceBase& workspace = cls_->workspace();
  std::vector<RowKey> rows;
  // Starts from the beginning, so rows the caller has already walked past are deleted too. All
  // members are checked before the edit opens, so a foreign row fails the call with nothing
  // deleted.
  platform::Must(set)->Reset();
  for (auto row = set->Next(); row; row = set->Next()) {
    // A row read elsewhere names a row of another version: never delete
    // this workspace's row of the same ID in its place.
    auto* member = dynamic_cast<RowObject*>(row.get());
    if (!member || &member->cls_->workspace() != &workspace)
      throw PlatformError("Cannot delete the set: it holds row " + std::to_string(row->OID()) +
                          ", which was not read in the workspace " + Quoted(workspace.FullName()));
    // The key takes the class of the member, not of this row, so a set may mix classes; this row's
    // class only appears in the name of the operation.
    rows.push_back({member->def().id, member->oid()});
  }
  // Rewinds the set so that the caller can walk it again.
  set->Reset();
  workspace.Edit("delete a set of rows of class " + def().name,
                 [&](Overlay& changes) { DeleteWithCascade(workspace, changes, rows); });
}

// Deletes the rows and, through composite relationships, what belongs to them, at any depth. If
// row 1 is the origin of rows 4 and 6, row 1 is taken first and marked deleted, 4 and 6 are
// queued, and each is then searched for rows of its own. The visited set admits a key once, which
// also ends the cascade when relationships form a circle.
void DeleteWithCascade(WorkspaceBase& workspace, Overlay& changes, const std::vector<RowKey>& rows) {
  DatabaseObjects& db = workspace.db();
  const ReadView view = workspace.View();
  std::set<RowKey> visited;
  std::vector<RowKey> pending;
  for (const RowKey& key : rows) {
    // A row named twice is deleted once and is no failure.
    if (!visited.insert(key).second) continue;
    // All requested rows are checked before the first change is made, so a missing one fails the
    // call with changes untouched.
    if (!db.Resolve(view, key).content)
      throw PlatformError("Cannot delete " + RowName(db.ClassById(key.class_id), key.oid) +
                          ": there is no such row");
    pending.push_back(key);
  }
  while (!pending.empty()) {
    RowKey key = pending.back();
    pending.pop_back();
    Resolved resolved = db.Resolve(view, key);
    if (!resolved.content) continue;
    // A pending image without content stands for a deletion; the revision it replaces is kept with
    // it.
    changes.Put(key, PendingImage{resolved.Replaces(), std::nullopt});
    const ClassDef& def = db.ClassById(key.class_id);
    for (const auto& rel : db.catalog().relationships) {
      // The cascade runs only from origin to destination: deleting a destination row leaves its
      // origin alone.
      if (!rel->composite || rel->origin != key.class_id) continue;
      // The key is taken from the content resolved above, which this function still holds after
      // the deletion was put into changes.
      Value value = FieldValue(def, key.oid, *resolved.content, def.FindField(rel->primary_key));
      const ClassDef& destination = db.ClassById(rel->destination);
      // A row reached through two relationships, or one the caller also named, is already in
      // visited and is not queued again.
      for (std::int32_t oid : RowsWithValue(workspace, destination, destination.FindField(rel->foreign_key), value))
        if (visited.insert({destination.id, oid}).second) pending.push_back({destination.id, oid});
    }
  }
}

// ---- features ----------------------------------------------------------------------------

Ptr<platform::Geometry> FeatureObject::Shape() {
  // The shape is read from the row object, so one set but not yet stored is already answered; null
  // when there is none.
  const platform::Value& shape = values_[def().shape_index];
  return shape.IsGeometry() ? shape.AsGeometry() : nullptr;
}

// A clone, so the caller can alter it without changing this row's shape.
Ptr<platform::Geometry> FeatureObject::ShapeCopy() {
  auto shape = Shape();
  return shape ? shape->Clone() : nullptr;
}

// Goes through SetValue, so the geometry type and the Z and M ordinates are checked against the
// class.
void FeatureObject::SetShape(const Ptr<platform::Geometry>& shape) { SetValue(def().shape_index, platform::Value(shape)); }

// The extent of the shape this row object holds now, or null without a shape.
Ptr<platform::Envelope> FeatureObject::Extent() {
  auto shape = Shape();
  return shape ? shape->Envelope() : nullptr;
}

}  // namespace geodb
