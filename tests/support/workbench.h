// A workbench for tests that run the add-in in the real host on a real
// database: a temporary folder, a database created there from a schema (the
// JSON of `cartoval schema`), versions, direct edits through the engine, and
// a host::Session on a version with a ScriptedToolkit and the built
// libquillmark.so loaded through its entry points.
//
//   qm_test::Workbench bench(schema);
//   bench.EditVersion("DEFAULT", [](const auto& ws) {
//     qm_test::InsertRow(ws, "Poles", {{"NAME", "P1"}, {"SHAPE", qm_test::Point(1, 2)}});
//   });
//   std::string design = bench.CreateVersion("DEFAULT", "Design");  // "tester.Design"
//   host::Session& session = bench.Open(design);
//   session.StartEditing();
//   session.Select("Poles", 1);
//   session.RunCommand("Quillmark.MarkAsDeleted");
//   bench.Toolkit().Messages();  // every message box shown
//
// Everything lives in the temporary folder, the component registry file
// included, and is removed when the workbench goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "geodb/database.h"
#include "host/session.h"
#include "tests/support/engine.h"
#include "toolkit/scripted/scripted_toolkit.h"

namespace qm_test {

namespace platform = quillmark::platform;
using platform::Ptr;

// The user of the workbench's connection (its versions are "tester.NAME"),
// the temporary folder and the geometry values of the engine level.
using engine_test::kUser;
using engine_test::Point;
using engine_test::Shape;
using engine_test::TempDir;

// The path of the built libquillmark.so.
std::string QuillmarkLibrary();

// Inserts a row of the class with these values (field name to value; the
// shape under the shape field's name) in the open edit session of
// workspace, storing it through the engine: no editor is told. Answers its
// object ID.
std::int32_t InsertRow(const Ptr<platform::Object>& workspace, const std::string& class_name,
                       const host::FieldValues& values);
// Row oid of the class as workspace reads it.
Ptr<platform::Row> RowOf(const Ptr<platform::Object>& workspace, const std::string& class_name,
                         std::int32_t oid);
// A field of row oid of the table as display text ("NULL" for null);
// "absent" when the table holds no such row.
std::string FieldText(const Ptr<platform::Table>& table, std::int32_t oid, const std::string& field);

// A saved row: each field's name -> its display text (shapes as WKT).
using SavedValues = std::map<std::string, std::string>;
// Every row of every class as version has saved it, read through
// connection: (class, object ID) -> the row's values.
std::map<std::pair<std::string, std::int32_t>, SavedValues> SavedRowsOf(geodb::Database& connection,
                                                                        const std::string& version);

// Sets these values on row oid of the class, or deletes it, in the open edit
// session of workspace, through the engine alone.
void UpdateRow(const Ptr<platform::Object>& workspace, const std::string& class_name,
               std::int32_t oid, const host::FieldValues& values);
void DeleteRow(const Ptr<platform::Object>& workspace, const std::string& class_name,
               std::int32_t oid);

// The conflicting object IDs per class name, after a reconcile in the
// workspace's edit session.
std::map<std::string, std::set<std::int32_t>> ConflictsOf(const Ptr<platform::Object>& workspace);

// Every difference of source from target, as "Class kind oid" (kind insert,
// update or delete), in the order changes hands them out.
std::vector<std::string> DifferenceList(platform::DataChanges& changes, const std::string& source,
                                        const std::string& target);

class Workbench {
 public:
  // Creates the database "test.db" in a new temporary folder, as kUser, and
  // applies the schema.
  explicit Workbench(const nlohmann::json& schema);
  ~Workbench();

  const TempDir& Folder() const { return folder_; }
  const std::shared_ptr<geodb::Database>& Database() const { return database_; }
  toolkit::ScriptedToolkit& Toolkit() { return *toolkit_; }
  // The component registry the sessions use, inside the folder.
  std::filesystem::path RegistryFile() const { return folder_.Path() / "components.json"; }

  // Creates the child short_name of parent (a full name); answers its full
  // name, "tester." + short_name.
  std::string CreateVersion(const std::string& parent, const std::string& short_name);
  // Runs edit on the version's workspace in one edit operation of a new
  // edit session, through the engine alone, and saves it. The version must
  // not be edited by the open session meanwhile.
  void EditVersion(const std::string& version,
                   const std::function<void(const Ptr<platform::Object>& workspace)>& edit);

  // Opens a host session on the version (or on the database without
  // versions) with the scripted toolkit, and loads libquillmark.so unless
  // told not to; with_editor false makes a host without the editor
  // extension. The session open before, if any, is closed first (its edits
  // dropped).
  host::Session& Open(const std::string& version, bool load_quillmark = true,
                      bool with_editor = true);
  host::Session& Open(host::Unversioned, bool load_quillmark = true, bool with_editor = true);
  // Overwrites the oldest stored image of row oid of the class in the
  // database file with bytes the engine cannot read (as a damaged disk
  // would), then closes the open session and opens the database afresh, so
  // nothing read before is remembered. Reading that image then fails with
  // the engine's "damaged" description, not as an absent row.
  void DamageStoredRow(const std::string& class_name, std::int32_t oid);
  // The open session; fails when none is open.
  host::Session& Session();
  // Closes the open session (its unsaved edits dropped, the add-in shut
  // down and released).
  void Close();

 private:
  host::SessionOptions Options(bool with_editor) const;
  host::Session& Started(std::unique_ptr<host::Session> session, bool load_quillmark);

  TempDir folder_;
  std::shared_ptr<geodb::Database> database_;
  std::shared_ptr<toolkit::ScriptedToolkit> toolkit_;
  std::unique_ptr<host::Session> session_;
};

}  // namespace qm_test
