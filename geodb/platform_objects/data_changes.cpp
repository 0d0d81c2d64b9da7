// The DataChanges object: the differences are taken once, at Init; the
// cursors then hand out the rows as the source (or, for deletes, the target)
// holds them, and DifferenceObjectIDs the object IDs alone, as taken.
#include "geodb/platform_objects/data_changes.h"

#include "geodb/platform_objects/classes.h"
#include "geodb/platform_objects/workspace.h"
#include "geodb/platform_objects/workspace_registry.h"
#include "geodb/failure.h"
#include "geodb/operations/differences.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/snapshot_enumeration.h"

namespace geodb {

using platform::PlatformError;
using EnumModifiedClassInfoObject =
    platform::SnapshotEnumeration<platform::EnumModifiedClassInfo, platform::ModifiedClassInfo>;

namespace {

class ModifiedClassInfoObject final : public platform::ModifiedClassInfo {
 public:
  explicit ModifiedClassInfoObject(const ClassDef& def)
      : name_(def.name), type_(def.is_feature ? platform::kDatasetTypeFeatureClass : platform::kDatasetTypeTable) {}
  std::string ChildClassName() override { return name_; }
  std::int32_t DatasetType() override { return type_; }

 private:
  std::string name_;
  std::int32_t type_;
};

// Hands out the rows of a list of object IDs as a workspace reads them when
// Next is called, passing over those it no longer has (no workspace: an
// empty list).
class DifferenceCursorObject final : public platform::DifferenceCursor {
 public:
  DifferenceCursorObject(WorkspaceBase* rows_from, std::int32_t class_id, std::vector<std::int32_t> oids)
      : holder_(rows_from ? rows_from->Handle() : nullptr), rows_from_(rows_from), class_id_(class_id), oids_(std::move(oids)) {}

  void Next(std::int32_t& oid, Ptr<platform::Row>& row) override {
    while (position_ < oids_.size()) {
      const std::int32_t next = oids_[position_++];
      if (Ptr<RowObject> found = rows_from_->LoadRow(class_id_, next)) {
        oid = next;
        row = found;
        return;
      }
    }
    oid = -1;
    row.reset();
  }

 private:
  Ptr<platform::Object> holder_;  // keeps rows_from_ alive
  WorkspaceBase* rows_from_;
  std::int32_t class_id_;
  std::vector<std::int32_t> oids_;
  std::size_t position_ = 0;
};

// The database to take differences from when none was given: one that has
// both versions, preferring one in which the source is being edited (whose
// session then counts).
std::shared_ptr<DatabaseObjects> FindDatabaseFor(const std::string& source, const std::string& target) {
  std::shared_ptr<DatabaseObjects> found;
  bool any_source = false;
  for (auto& db : OpenDatabases()) {
    if (!db->store().FindVersion(source)) continue;
    any_source = true;
    if (!db->store().FindVersion(target)) continue;
    if (db->FindWorkspace(source)->IsBeingEdited()) return db;
    if (!found) found = db;
  }
  if (found) return found;
  throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(any_source ? target : source) +
                      " in any open database");
}

class DataChangesObject final : public platform::DataChanges, public DifferenceObjectIDs {
 public:
  explicit DataChangesObject(std::shared_ptr<DatabaseObjects> db) : bound_(std::move(db)) {}

  void Init(const std::string& source_name, const std::string& target_name) override {
    std::shared_ptr<DatabaseObjects> db = bound_ ? bound_ : FindDatabaseFor(source_name, target_name);
    VersionWorkspace* source = db->FindWorkspace(source_name);
    if (!source) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(source_name));
    const auto target_version = db->ResolveVersion(target_name);
    if (!target_version)
      throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(target_name));
    for (const std::string* name : {&source_name, &target_name})
      db->RequireUse(*name, VersionUse::kRead, "compare " + Quoted(source_name) + " with " + Quoted(target_name));
    // The target as saved now, as a reconcile with it would see it.
    Lineage target_lineage = db->LoadLineage(db->StoredHead(*target_version));
    auto differences = ComputeDifferences(*db, source->View(), ReadView{&target_lineage, nullptr});

    std::shared_ptr<SnapshotWorkspace> target;
    const bool any_deletes = std::any_of(differences.begin(), differences.end(),
                                         [](const auto& entry) { return !entry.second.deletes.empty(); });
    if (any_deletes) target = db->workspaces().NewSnapshot(target_name, std::move(target_lineage));

    db_ = std::move(db);
    source_ = source;
    target_ = target;
    differences_ = std::move(differences);
  }

  Ptr<platform::EnumModifiedClassInfo> ModifiedClasses() override {
    RequireInit();
    std::vector<Ptr<platform::ModifiedClassInfo>> items;
    for (const auto& [class_id, unused] : differences_)
      items.push_back(std::make_shared<ModifiedClassInfoObject>(db_->ClassById(class_id)));
    return std::make_shared<EnumModifiedClassInfoObject>(std::move(items));
  }

  Ptr<platform::DifferenceCursor> Extract(const std::string& class_name, std::int32_t kind) override {
    const ClassDef& def = ClassOf(class_name, kind);
    WorkspaceBase* rows_from = kind == platform::kDifferenceDelete ? target_.get() : source_;
    return std::make_shared<DifferenceCursorObject>(rows_from, def.id, IdsOf(def, kind));
  }

  std::vector<std::int32_t> ObjectIDs(const std::string& class_name, std::int32_t kind) override {
    return IdsOf(ClassOf(class_name, kind), kind);
  }

 private:
  void RequireInit() const {
    if (!db_) throw PlatformError("The differences are not taken yet: call Init with the source and target versions");
  }

  // The class of that name, once the differences are taken and the kind is
  // one of the three.
  const ClassDef& ClassOf(const std::string& class_name, std::int32_t kind) const {
    RequireInit();
    const ClassDef& def = db_->ClassByName(class_name);
    if (kind < platform::kDifferenceInsert || kind > platform::kDifferenceDelete)
      throw PlatformError("Unknown kind of difference " + std::to_string(kind) +
                          " (0 inserts, 1 updates, 2 deletes)");
    return def;
  }

  const std::vector<std::int32_t>& IdsOf(const ClassDef& def, std::int32_t kind) const {
    static const std::vector<std::int32_t> kNone;
    auto it = differences_.find(def.id);
    if (it == differences_.end()) return kNone;
    const ClassDifferences& of_class = it->second;
    return kind == platform::kDifferenceInsert   ? of_class.inserts
           : kind == platform::kDifferenceUpdate ? of_class.updates
                                                 : of_class.deletes;
  }

  std::shared_ptr<DatabaseObjects> bound_;  // nothing: found at Init by the version names
  std::shared_ptr<DatabaseObjects> db_;
  WorkspaceBase* source_ = nullptr;
  std::shared_ptr<SnapshotWorkspace> target_;  // the target as of Init; only when there are deletes
  std::map<std::int32_t, ClassDifferences> differences_;
};

}  // namespace

Ptr<platform::DataChanges> NewDataChangesObject(std::shared_ptr<DatabaseObjects> db) {
  return std::make_shared<DataChangesObject>(std::move(db));
}

}  // namespace geodb
