// Helpers of the suites and benchmarks that drive the engine through its public
// interface: temporary folders, a small schema, edit sessions, and readable
// views of rows, differences and conflicts.
#pragma once

#include "tests/support/backend.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "geodb/database.h"
#include "quillmark/platform/geodatabase.h"

namespace engine_test {

namespace qp = quillmark::platform;

// The user that creates the suites' versions: they are named "tester.NAME".
inline constexpr const char* kUser = "tester";
std::string VersionName(const std::string& short_name);

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction, and the databases of the test (files in it, or
// databases on the test's PostgreSQL cluster; see tests/support/backend.h).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The location of the test's database of that name.
  std::string Database(const std::string& name) const { return databases_->Location(name); }

 private:
  std::filesystem::path path_;
  std::unique_ptr<qm_test::TestDatabases> databases_;
};

// Classes in class-ID order: "Poles" (point features with NAME and
// BUILDSTATUS), "Inspections" (a table with NOTE and POLE_ID) and "Lines"
// (line features with NAME).
nlohmann::json TestSchema();

// A new database at path holding TestSchema, opened as kUser. Also registers
// the engine's creatable classes.
std::shared_ptr<geodb::Database> CreateTestDatabase(const std::string& path);
std::shared_ptr<geodb::Database> OpenTestDatabase(const std::string& path);

// Creates the child version short_name of parent (a full name) and answers its
// full name.
std::string CreateChildVersion(geodb::Database& db, const std::string& parent,
                               const std::string& short_name);

qp::Value Shape(const std::string& wkt);
qp::Value Point(double x, double y);

using FieldValues = std::vector<std::pair<std::string, qp::Value>>;
// A pole named name at (x, 0).
FieldValues NamedPole(const std::string& name, double x = 0);
// A row's content as display texts by field name, without the object ID.
using RowText = std::map<std::string, std::string>;

RowText TextOf(qp::Row& row);

// The content of the row as the workspace's version (or edit session) holds
// it now, or nothing when it has no row of that object ID.
std::optional<RowText> ReadRow(const qp::Ptr<qp::Object>& workspace, const std::string& class_name,
                               std::int32_t oid);

// An edit session on one version's workspace; each edit is one edit
// operation. An unsaved session is dropped on destruction.
class EditSession {
 public:
  explicit EditSession(qp::Ptr<qp::Object> workspace);
  ~EditSession();
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  std::int32_t Insert(const std::string& class_name, const FieldValues& values);
  void Update(const std::string& class_name, std::int32_t oid, const FieldValues& values);
  void Delete(const std::string& class_name, std::int32_t oid);
  // Re-creates a deleted row under its object ID with these values.
  void Restore(const std::string& class_name, std::int32_t oid, const FieldValues& values);
  // Inserts count rows in one edit operation; values_of(i) gives row i.
  std::vector<std::int32_t> InsertMany(const std::string& class_name, int count,
                                       const std::function<FieldValues(int)>& values_of);
  // Runs edit(table) inside one edit operation.
  void InOperation(const std::string& class_name,
                   const std::function<void(qp::Table&)>& edit);

  bool Reconcile(const std::string& target);  // true on conflicts
  bool CanPost();
  void Post(const std::string& target);
  void Save();
  void Discard();

  const qp::Ptr<qp::Object>& workspace() const { return workspace_; }
  qp::VersionEdit& version_edit();

 private:
  qp::Ptr<qp::Object> workspace_;
  qp::Ptr<qp::WorkspaceEdit> edit_;
  bool open_ = true;
};

// Applies values to a row's fields by name (not stored).
void SetValues(qp::Row& row, const FieldValues& values);

// Every difference of source against target as "CLASS KIND OID" (kind
// insert, update or delete), in the order DataChanges hands them out: classes
// as ModifiedClasses lists them, then inserts, updates and deletes.
std::vector<std::string> DifferenceList(const std::string& source, const std::string& target);

// The conflicting object IDs per class name after a reconcile.
std::map<std::string, std::vector<std::int32_t>> ConflictList(qp::VersionEdit& version_edit);

// The description of the platform failure that call throws, or "no failure".
std::string Failure(const std::function<void()>& call);

}  // namespace engine_test
