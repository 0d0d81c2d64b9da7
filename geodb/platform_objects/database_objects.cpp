/*
 * Keeps a process-wide list of open databases and, for each database, the per-class objects its
 * workspaces share. The list holds weak pointers, so being listed does not keep a database open.
 * ClassesTakenOver fills the per-class map from the catalog, and Shared reads it. After a
 * rollback, ForgetRolledBackObjects moves entries out of the map into forgotten() instead of
 * destroying them, then hands that same list to the workspace registry.
 */
#include "geodb/platform_objects/database_objects.h"

#include <mutex>

#include "geodb/platform_objects/workspace.h"
#include "geodb/platform_objects/workspace_registry.h"
#include "quillmark/platform/codes.h"

namespace geodb {

using platform::PlatformError;

namespace {

std::mutex registry_mutex;
std::vector<std::weak_ptr<DatabaseObjects>>& Registry() {
  static std::vector<std::weak_ptr<DatabaseObjects>> registry;
  return registry;
}

}  // namespace

std::shared_ptr<DatabaseObjects> Register(std::shared_ptr<DatabaseObjects> db) {
  std::lock_guard lock(registry_mutex);
  auto& registry = Registry();
  // Expired entries are swept only here; OpenDatabases just skips them.
  std::erase_if(registry, [](const auto& weak) { return weak.expired(); });
  registry.push_back(db);
  return db;
}

std::vector<std::shared_ptr<DatabaseObjects>> OpenDatabases() {
  std::lock_guard lock(registry_mutex);
  std::vector<std::shared_ptr<DatabaseObjects>> out;
  for (const auto& weak : Registry())
    if (auto db = weak.lock()) out.push_back(std::move(db));
  return out;
}

DatabaseObjects::DatabaseObjects(std::unique_ptr<Storage> storage, std::string location, Actor actor)
    : Engine(std::move(storage), std::move(location), std::move(actor)),
      workspaces_(std::make_unique<WorkspaceRegistry>(this)) {}

DatabaseObjects::~DatabaseObjects() = default;

ClassShared& DatabaseObjects::Shared(std::int32_t class_id) {
  auto it = shared_.find(class_id);
  if (it == shared_.end()) throw PlatformError("There is no class with ID " + std::to_string(class_id));
  return it->second;
}

VersionWorkspace* DatabaseObjects::FindWorkspace(const std::string& full_name) {
  auto version = ResolveVersion(full_name);
  return version ? &workspaces_->Of(*version) : nullptr;
}

void DatabaseObjects::ClassesTakenOver() {
  for (const auto& def : catalog().classes) {
    // A class that already has an entry keeps it, so field objects handed out earlier stay valid
    // and a changed AutoCreate setting is not reset.
    if (shared_.count(def->id)) continue;
    ClassShared& shared = shared_[def->id];
    shared.fields = std::make_unique<FieldsObject>(this, def.get());
    if (def->feature_type == platform::kFeatureTypeAnnotation)
      shared.extension = std::make_unique<AnnotationExtension>(def->auto_create);
  }
}

void DatabaseObjects::VersionGone(const std::string& full_name) { workspaces_->Retire(full_name); }

void DatabaseObjects::ForgetRolledBackObjects(const Catalog& stored) {
  for (auto it = shared_.begin(); it != shared_.end();) {
    if (catalog().ClassById(it->first)) {
      ++it;
      continue;
    }
    // The move transfers the unique_ptrs, not the objects they own, so pointers handed out by
    // Handle still point at live objects while forgotten() holds the entry.
    forgotten().push_back(std::make_shared<ClassShared>(std::move(it->second)));
    it = shared_.erase(it);
  }
  workspaces_->ForgetRolledBack(stored, forgotten());
}

}  // namespace geodb
