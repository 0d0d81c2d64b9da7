// Relationship classes: related rows both ways, found through the key index
// (never by scanning a class), and the plain object set.
#include <set>

#include "geodb/platform_objects/relationships.h"
#include "geodb/platform_objects/classes.h"
#include "geodb/model/row_codec.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/snapshot_enumeration.h"

namespace geodb {

using platform::PlatformError;
using platform::Value;
using EnumRelationships = platform::SnapshotEnumeration<platform::EnumRelationshipClass, platform::RelationshipClass>;

// Lists the relationship classes in which this class plays the given role. The two tests are
// joined into one, so a relationship of the class with itself appears once even for kRoleAny.
Ptr<platform::EnumRelationshipClass> ClassObject::RelationshipClasses(std::int32_t role) {
  std::vector<Ptr<platform::RelationshipClass>> items;
  for (const auto& rel : workspace_->db().catalog().relationships) {
    bool as_origin = rel->origin == def_->id && (role == platform::kRoleOrigin || role == platform::kRoleAny);
    bool as_destination =
        rel->destination == def_->id && (role == platform::kRoleDestination || role == platform::kRoleAny);
    if (as_origin || as_destination)
      items.push_back(workspace_->Hold<platform::RelationshipClass>(&workspace_->Relationship(*rel)));
  }
  return std::make_shared<EnumRelationships>(std::move(items));
}

std::vector<std::int32_t> RowsWithValue(WorkspaceBase& workspace, const ClassDef& def, int field_index,
                                        const Value& value) {
  // Null matches nothing, so a row without a key is related to no row and cascades to none.
  if (value.IsNull()) return {};
  DatabaseObjects& db = workspace.db();
  const ReadView view = workspace.View();
  // The object ID is the row's key, so one lookup answers this and the key index is not asked.
  if (field_index == def.oid_index) {
    if (!value.IsInteger()) return {};
    std::int64_t oid = value.AsInteger();
    // The range is checked before narrowing: 4294967297 would otherwise wrap to object ID 1.
    if (oid <= 0 || oid > INT32_MAX) return {};
    RowKey key{def.id, static_cast<std::int32_t>(oid)};
    return db.Resolve(view, key).content ? std::vector<std::int32_t>{key.oid} : std::vector<std::int32_t>{};
  }
  const std::string encoded = EncodeValue(value);
  std::set<std::int32_t> found;
  // Stored images that held the value; each counts when it is the image the
  // view sees of its row.
  for (const StoredImage& image : db.store().ImagesWithKey(def.id, def.fields[field_index].name, encoded)) {
    RowKey key{def.id, image.oid};
    // The open operation decides for the rows it holds, so their stored images do not count; the
    // overlay is searched for them below.
    if (view.overlay && view.overlay->Contains(key)) continue;
    // The index also lists superseded images. If row 7 once held the value and a later image in
    // this view holds another, the view resolves to the later revision, the two differ and row 7
    // is left out.
    if (db.Resolve(view, key).rev == image.rev) found.insert(image.oid);
  }
  if (view.overlay)
    for (std::int32_t oid : view.overlay->RowsWithValue(def, field_index, encoded)) found.insert(oid);
  // The set has removed duplicates and sorted the IDs, which gives the ascending order promised in
  // the header.
  return {found.begin(), found.end()};
}

RelationshipObject::RelationshipObject(WorkspaceBase* workspace, const RelationshipDef* def)
    : workspace_(workspace), def_(def) {}

Ptr<platform::ObjectClass> RelationshipObject::OriginClass() { return workspace_->ClassHandle(def_->origin); }
Ptr<platform::ObjectClass> RelationshipObject::DestinationClass() {
  return workspace_->ClassHandle(def_->destination);
}

Ptr<platform::ObjectSet> RelationshipObject::RelatedObjects(const Ptr<platform::Row>& object) {
  auto row = platform::Must(object);
  const std::int32_t class_id = row->Class()->ObjectClassID();
  DatabaseObjects& db = workspace_->db();
  const ClassDef& origin = db.ClassById(def_->origin);
  const ClassDef& destination = db.ClassById(def_->destination);
  const int pk = origin.FindField(def_->primary_key);
  const int fk = destination.FindField(def_->foreign_key);

  std::int32_t related_class = 0;
  std::vector<std::int32_t> oids;
  // Tested first, so in a relationship of a class with itself the row counts as the origin.
  if (class_id == origin.id) {
    related_class = destination.id;
    // The key comes from the row object as it stands: for a RowObject, a value that was set but
    // not yet stored already counts.
    oids = RowsWithValue(*workspace_, destination, fk, row->Value(pk));
  } else if (class_id == destination.id) {
    related_class = origin.id;
    oids = RowsWithValue(*workspace_, origin, pk, row->Value(fk));
  } else {
    throw PlatformError("The row belongs to neither class of the relationship class " + def_->name);
  }
  auto set = std::make_shared<ObjectSetObject>();
  // Related rows are read through this workspace, whichever workspace the given row was read in.
  for (std::int32_t oid : oids)
    if (auto related = workspace_->LoadRow(related_class, oid)) set->Add(related);
  return set;
}

void ObjectSetObject::Add(const Ptr<platform::Row>& row) { rows_.push_back(platform::Must(row)); }

// Answers null at the end, and again on further calls until Reset or another Add.
Ptr<platform::Row> ObjectSetObject::Next() { return position_ < rows_.size() ? rows_[position_++] : nullptr; }

}  // namespace geodb
