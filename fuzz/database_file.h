// A database file made once through the engine's public interface (a class
// with a field of every kind, one row, a child version), and copies of it
// with one stored record replaced by the fuzzer's bytes, which the engine
// then opens and reads as it would any file.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "geodb/database.h"
#include "quillmark/platform/geodatabase.h"

namespace fuzz {

namespace platform = quillmark::platform;

class DatabaseFile {
 public:
  DatabaseFile() : folder_(std::filesystem::temp_directory_path() / ("quillmark-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    geodb::RegisterCreatableClasses();
    auto db = geodb::Database::Create(Template(), {.user = "fuzz"});
    db->ApplySchema(nlohmann::json::parse(R"({"classes": [
        {"name": "Poles", "type": "feature", "geometry": "point",
         "fields": [{"name": "NAME", "type": "text"}, {"name": "HEIGHT", "type": "double"},
                    {"name": "COUNT", "type": "integer"}, {"name": "BUILT", "type": "date"}]},
        {"name": "Inspections", "type": "table", "fields": [{"name": "POLE_ID", "type": "integer"}]}],
      "relationships": [{"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
                         "origin_foreign_key": "POLE_ID", "composite": true}]})"));
    auto workspace = db->OpenVersionWorkspace("DEFAULT");
    auto edit = platform::facet<platform::WorkspaceEdit>(workspace);
    edit->StartEditing(false);
    edit->StartEditOperation();
    auto poles = platform::facet<platform::FeatureWorkspace>(workspace)->OpenTable("Poles");
    auto row = poles->CreateRow();
    row->SetValue(poles->FindField("SHAPE"), geodb::GeometryFromWKT("POINT (1 2)"));
    row->SetValue(poles->FindField("NAME"), std::string("P-1"));
    row->SetValue(poles->FindField("HEIGHT"), 9.5);
    row->Store();
    edit->StopEditOperation("fuzz");
    edit->StopEditing(true);
    platform::facet<platform::Version>(workspace)->CreateVersion("child");
  }
  ~DatabaseFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A copy of the file with sql run on it, binding bytes as its one
  // parameter; its path.
  std::string CopyWith(const std::string& sql, const std::string& bytes) const {
    const auto copy = folder_ / "fuzzed.qdb";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + suffix);
    std::filesystem::copy_file(Template(), copy);
    sqlite3* db = nullptr;
    sqlite3_open(copy.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    sqlite3_bind_blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return copy.string();
  }

  // Opens the file and reads everything in it the way the commands do:
  // every row of every class in every version, and the check.
  static void ReadAll(const std::string& path) {
    auto db = geodb::Database::Open(path, {.user = "fuzz"});
    for (const auto& version : db->Versions()) {
      auto workspace = platform::facet<platform::FeatureWorkspace>(db->OpenVersionWorkspace(version.name));
      for (const auto& name : db->ClassNames()) {
        auto table = workspace->OpenTable(name);
        platform::facet<geodb::ClassContents>(table)->ForEachObjectID([&](std::int32_t oid) {
          auto row = table->GetRow(oid);
          for (std::int32_t i = 0; i < row->Fields()->FieldCount(); ++i) row->Value(i).ToDisplayText();
        });
      }
    }
    db->Check();
  }

 private:
  std::filesystem::path Template() const { return folder_ / "template.qdb"; }

  std::filesystem::path folder_;
};

}  // namespace fuzz
