// What the platform objects of one open Database share: its engine core, the
// workspaces it hands out and the per-class field objects. The Database
// implementation (database_impl/database_impl.h) is built on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geodb/engine/engine.h"
#include "geodb/database.h"
#include "geodb/platform_objects/fields.h"
#include "geodb/internals.h"

namespace geodb {

class VersionWorkspace;
class WorkspaceRegistry;

class DatabaseObjects : public Database, public Engine {
 public:
  const std::string& User() const override { return actor().user; }

  std::shared_ptr<DatabaseObjects> Self() {
    return std::static_pointer_cast<DatabaseObjects>(shared_from_this());
  }
  // A pointer that keeps this Database alive and points at an object it owns.
  template <class T>
  Ptr<T> Handle(T* object) {
    return object ? Ptr<T>(shared_from_this(), object) : nullptr;
  }

  ClassShared& Shared(std::int32_t class_id);
  // The workspaces this Database hands out (see WorkspaceRegistry).
  WorkspaceRegistry& workspaces() { return *workspaces_; }
  // The workspace of a full name; nothing when there is no such version.
  VersionWorkspace* FindWorkspace(const std::string& full_name);

 protected:
  DatabaseObjects(std::unique_ptr<Storage> storage, std::string location, Actor actor);
  ~DatabaseObjects() override;

  // After a rolled-back transaction: forgets the objects of definitions it
  // made and the sessions' work in it (stored: the catalog as stored now).
  void ForgetRolledBackObjects(const Catalog& stored);

 private:
  void ClassesTakenOver() override;
  void VersionGone(const std::string& full_name) override;

  std::map<std::int32_t, ClassShared> shared_;     // one per class of the catalog
  std::unique_ptr<WorkspaceRegistry> workspaces_;  // see WorkspaceRegistry for the bounds
};

// Keeps db among the Databases open in this process, and answers it.
std::shared_ptr<DatabaseObjects> Register(std::shared_ptr<DatabaseObjects> db);
// Every Database open in this process (the creatable DataChanges finds its
// database by the version names it is given).
std::vector<std::shared_ptr<DatabaseObjects>> OpenDatabases();

}  // namespace geodb
