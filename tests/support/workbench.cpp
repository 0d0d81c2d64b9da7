/*
 * Runs the add-in in a host session against a database in a temporary folder, with rows written
 * straight through the engine. The free functions read and change rows, conflicts and differences
 * through a workspace they are given, while Workbench owns the database, the toolkit and at most
 * one session. Both Open overloads close the old session, build a new one from Options and hand it
 * to Started, which stores it and loads the library. DamageStoredRow must let go of session and
 * database before it changes the stored bytes, and opens the database again afterwards.
 */
#include "tests/support/workbench.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace qm_test {

using platform::facet;

// The path is fixed at compile time by a macro that the build has to define.
std::string QuillmarkLibrary() { return QM_QUILLMARK_LIBRARY; }

// Starts no edit operation of its own: the caller has one open, as EditVersion does around its
// callback.
std::int32_t InsertRow(const Ptr<platform::Object>& workspace, const std::string& class_name,
                       const host::FieldValues& values) {
  auto table = facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name);
  auto feature_class = platform::facet_or_nothing<platform::FeatureClass>(table);
  // A class with the FeatureClass facet, such as one with a shape, makes its rows through
  // CreateFeature; for a plain table the facet is null and CreateRow is used.
  Ptr<platform::Row> row = feature_class ? feature_class->CreateFeature() : table->CreateRow();
  host::SetRowValues(row, values);
  row->Store();
  return row->OID();
}

Ptr<platform::Row> RowOf(const Ptr<platform::Object>& workspace, const std::string& class_name,
                         std::int32_t oid) {
  return facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name)->GetRow(oid);
}

std::string FieldText(const Ptr<platform::Table>& table, std::int32_t oid, const std::string& field) {
  // Looks the ID up first so that only a row that is not there reads as "absent"; a failure to
  // read a row that is listed, such as a damaged one, still reaches the caller.
  auto ids = facet<geodb::ClassContents>(table)->ObjectIDs();
  if (std::find(ids.begin(), ids.end(), oid) == ids.end()) return "absent";
  return table->GetRow(oid)->Value(table->FindField(field)).ToDisplayText();
}

// Opens its own workspace on the version through connection. The object ID field is among the
// values here, unlike in engine_test::TextOf, and a class without rows leaves no entry in the map.
std::map<std::pair<std::string, std::int32_t>, SavedValues> SavedRowsOf(geodb::Database& connection,
                                                                        const std::string& version) {
  auto classes = facet<platform::FeatureWorkspace>(connection.OpenVersionWorkspace(version));
  std::map<std::pair<std::string, std::int32_t>, SavedValues> rows;
  for (const auto& class_name : connection.ClassNames()) {
    auto table = classes->OpenTable(class_name);
    auto fields = table->Fields();
    for (std::int32_t oid : facet<geodb::ClassContents>(table)->ObjectIDs()) {
      auto row = table->GetRow(oid);
      SavedValues& values = rows[{class_name, oid}];
      for (std::int32_t i = 0; i < fields->FieldCount(); ++i)
        values[fields->Field(i)->Name()] = row->Value(i).ToDisplayText();
    }
  }
  return rows;
}

void UpdateRow(const Ptr<platform::Object>& workspace, const std::string& class_name,
               std::int32_t oid, const host::FieldValues& values) {
  auto row = RowOf(workspace, class_name, oid);
  host::SetRowValues(row, values);
  row->Store();
}

void DeleteRow(const Ptr<platform::Object>& workspace, const std::string& class_name,
               std::int32_t oid) {
  RowOf(workspace, class_name, oid)->Delete();
}

std::map<std::string, std::set<std::int32_t>> ConflictsOf(const Ptr<platform::Object>& workspace) {
  std::map<std::string, std::set<std::int32_t>> conflicts;
  auto classes = facet<platform::VersionEdit>(workspace)->ConflictClasses();
  classes->Reset();
  while (auto c = classes->Next()) {
    // Indexing creates the entry at once, so a class that is handed out without conflicting rows
    // appears with an empty set; engine_test::ConflictList leaves such a class out.
    auto& ids = conflicts[facet<platform::Dataset>(c)->Name()];
    auto rows = c->ConflictingRows()->IDs();
    rows->Reset();
    for (std::int32_t id = rows->Next(); id > 0; id = rows->Next()) ids.insert(id);
  }
  return conflicts;
}

std::vector<std::string> DifferenceList(platform::DataChanges& changes, const std::string& source,
                                        const std::string& target) {
  // Indexed by the kind number passed to Extract, so the order must stay 0 insert, 1 update, 2
  // delete.
  static const char* kinds[] = {"insert", "update", "delete"};
  changes.Init(source, target);
  std::vector<std::string> found;
  auto classes = changes.ModifiedClasses();
  classes->Reset();
  for (auto info = classes->Next(); info; info = classes->Next()) {
    for (std::int32_t kind = 0; kind <= 2; ++kind) {
      auto cursor = changes.Extract(info->ChildClassName(), kind);
      std::int32_t oid = -1;
      Ptr<platform::Row> row;
      // Any negative oid ends the cursor, and an oid of 0 would still count as a row.
      for (cursor->Next(oid, row); oid > -1; cursor->Next(oid, row))
        found.push_back(info->ChildClassName() + " " + kinds[kind] + " " + std::to_string(oid));
    }
  }
  return found;
}

// folder_ is the first member, so it exists before the database is placed in it and is removed
// only after the other members are gone.
Workbench::Workbench(const nlohmann::json& schema)
    : toolkit_(std::make_shared<toolkit::ScriptedToolkit>()) {
  geodb::RegisterCreatableClasses();
  database_ = geodb::Database::Create(folder_.Database("test.db"), {.user = kUser});
  database_->ApplySchema(schema);
}

Workbench::~Workbench() { Close(); }

std::string Workbench::CreateVersion(const std::string& parent, const std::string& short_name) {
  auto created = facet<platform::Version>(database_->OpenVersionWorkspace(parent))
                     ->CreateVersion(short_name);
  return created->VersionName();
}

void Workbench::EditVersion(
    const std::string& version,
    const std::function<void(const Ptr<platform::Object>& workspace)>& edit) {
  auto workspace = database_->OpenVersionWorkspace(version);
  auto session = facet<platform::WorkspaceEdit>(workspace);
  // Stands outside the try block: if editing cannot start, there is no session to stop.
  session->StartEditing(false);
  try {
    session->StartEditOperation();
    edit(workspace);
    session->StopEditOperation("Workbench edit");
    session->StopEditing(true);
  } catch (...) {
    // The exception may come from edit, with the operation still open, or from the final save,
    // when the operation has already ended; only an open one is aborted before the session is
    // dropped.
    if (session->IsInEditOperation()) session->AbortEditOperation();
    session->StopEditing(false);
    throw;
  }
}

// Stores the session before loading the library, so when the load throws the session stays open
// and Session() still answers it until Close.
host::Session& Workbench::Started(std::unique_ptr<host::Session> session, bool load_quillmark) {
  session_ = std::move(session);
  if (load_quillmark) session_->LoadComponentLibrary(QuillmarkLibrary());
  return *session_;
}

// Each session gets the same toolkit and registry file. The workbench shares ownership of the
// toolkit, so its recorded messages can still be read after a session closes.
host::SessionOptions Workbench::Options(bool with_editor) const {
  return {.registry_file = RegistryFile(), .toolkit = toolkit_, .with_editor = with_editor};
}

host::Session& Workbench::Open(const std::string& version, bool load_quillmark,
                               bool with_editor) {
  // Assigning the new session in Started would destroy the old one only after the new one had been
  // built; closing first keeps the two from overlapping. If the new session then fails to open,
  // none is open.
  Close();
  return Started(std::make_unique<host::Session>(database_, version, Options(with_editor)),
                 load_quillmark);
}

host::Session& Workbench::Open(host::Unversioned unversioned, bool load_quillmark,
                               bool with_editor) {
  Close();
  return Started(std::make_unique<host::Session>(database_, unversioned, Options(with_editor)),
                 load_quillmark);
}

host::Session& Workbench::Session() {
  if (!session_) throw std::logic_error("The workbench has no open host session");
  return *session_;
}

void Workbench::DamageStoredRow(const std::string& class_name, std::int32_t oid) {
  // The class ID is read while the database is still open, because the statements below find
  // images by class ID and not by name.
  const std::int32_t class_id = facet<platform::ObjectClass>(
                                    facet<platform::FeatureWorkspace>(
                                        database_->OpenVersionWorkspace("DEFAULT"))
                                        ->OpenTable(class_name))
                                    ->ObjectClassID();
  Close();
  // Releases only the workbench's own pointer. A test that keeps a copy of the pointer from
  // Database() keeps the old connection open, so it should drop that copy before this call.
  database_.reset();
  const std::string location = folder_.Database("test.db");
  if (OnPostgres()) {
    // RETURNING makes the update answer the revision it changed, so an empty answer means no image
    // matched.
    const std::string rev = RunSql(
        location, "UPDATE quillmark.images SET content = '\\x21'::bytea WHERE rev = (SELECT MIN(rev) FROM "
                  "quillmark.images WHERE class_id = " + std::to_string(class_id) + " AND oid = " +
                  std::to_string(oid) + ") RETURNING rev");
    if (rev.empty()) throw std::runtime_error("Could not damage row " + std::to_string(oid) + " of " + class_name);
    database_ = geodb::Database::Open(location, {.user = kUser});
    return;
  }
  sqlite3* file = nullptr;
  const std::string path = location;
  if (sqlite3_open(path.c_str(), &file) != SQLITE_OK)
    throw std::runtime_error("Cannot open " + path + " to damage a row");
  // The inner query picks the lowest revision: for a row with images at 3 and 9, only 3 is
  // overwritten. Without any image MIN gives NULL, which equals no revision, so nothing changes.
  const std::string sql =
      "UPDATE qm_images SET content = X'21' WHERE rev = (SELECT MIN(rev) FROM qm_images "
      "WHERE class_id = " + std::to_string(class_id) + " AND oid = " + std::to_string(oid) + ")";
  char* error = nullptr;
  const int status = sqlite3_exec(file, sql.c_str(), nullptr, nullptr, &error);
  // The change count and the error text are taken before the message is freed and the file closed,
  // as neither can be read afterwards.
  const int changed = sqlite3_changes(file);
  const std::string description = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(file);
  // A statement can succeed and still match no image, so the count is checked too; the description
  // is then empty.
  if (status != SQLITE_OK || changed != 1)
    throw std::runtime_error("Could not damage row " + std::to_string(oid) + " of " + class_name +
                             ": " + description);
  database_ = geodb::Database::Open(path, {.user = kUser});
}

// Does nothing when no session is open, which lets Open, DamageStoredRow and the destructor call
// it without checking.
void Workbench::Close() { session_.reset(); }

}  // namespace qm_test
