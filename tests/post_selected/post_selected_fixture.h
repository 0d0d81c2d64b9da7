// A database for the post-selected suites: DEFAULT holds a line (1) and
// three poles (1 to 3, "ASBUILT"), and the design version tester.Design is
// made from it. Edits go in through the engine; reads of what a version has
// saved go through a connection of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tests/support/workbench.h"

namespace post_selected_test {

namespace platform = quillmark::platform;
using platform::facet;
using platform::Ptr;
using qm_test::ConflictsOf;
using qm_test::DeleteRow;
using qm_test::UpdateRow;

inline nlohmann::json Schema() {
  // Lines come first in class order, and have no build status.
  // The feature dataset holds no class; a map may show it as a layer.
  return nlohmann::json::parse(R"({"feature_datasets": [{"name": "Electric"}], "classes": [
    {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}]},
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]}]})");
}

inline std::set<std::int32_t> IDsOf(const Ptr<platform::Object>& workspace,
                                    const std::string& class_name) {
  auto ids = facet<geodb::ClassContents>(
                 facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name))
                 ->ObjectIDs();
  return {ids.begin(), ids.end()};
}

class DesignAndTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.EditVersion("DEFAULT", [](const auto& ws) {
      qm_test::InsertRow(ws, "Lines",
                         {{"NAME", "l1"}, {"SHAPE", qm_test::Shape("LINESTRING (0 0, 3 0)")}});
      for (int i = 1; i <= 3; ++i)
        qm_test::InsertRow(ws, "Poles",
                           {{"NAME", "p" + std::to_string(i)},
                            {"BUILDSTATUS", "ASBUILT"},
                            {"SHAPE", qm_test::Point(i, 0)}});
    });
    design = bench.CreateVersion("DEFAULT", "Design");
  }

  // What the version has saved, read through a connection of its own.
  std::set<std::int32_t> SavedIDs(const std::string& version, const std::string& class_name) {
    auto connection =
        geodb::Database::Open(bench.Folder().Database("test.db"), {.user = qm_test::kUser});
    return IDsOf(connection->OpenVersionWorkspace(version), class_name);
  }
  platform::Value SavedField(const std::string& version, const std::string& class_name,
                             std::int32_t oid, const std::string& field) {
    auto connection =
        geodb::Database::Open(bench.Folder().Database("test.db"), {.user = qm_test::kUser});
    auto table = facet<platform::FeatureWorkspace>(connection->OpenVersionWorkspace(version))
                     ->OpenTable(class_name);
    auto row = table->GetRow(oid);
    return row->Value(row->Fields()->FindField(field));
  }
  bool VersionExists(const std::string& version) {
    for (const auto& v : bench.Database()->Versions())
      if (v.name == version) return true;
    return false;
  }

  qm_test::Workbench bench{Schema()};
  std::string design;
};

}  // namespace post_selected_test
