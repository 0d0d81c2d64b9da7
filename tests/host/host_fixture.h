// A database with poles, lines, an orphan-junction class in a network and a
// table of inspections related to poles; base rows in DEFAULT and a design
// version "tester.Design" with a host session on it (the add-in not loaded
// unless a test loads it).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmark/platform/codes.h"
#include "tests/support/workbench.h"

namespace host_test {

namespace platform = quillmark::platform;
using platform::facet;
using platform::Ptr;

inline nlohmann::json Schema() {
  return nlohmann::json::parse(R"({
    "feature_datasets": [{"name": "Electric"}],
    "classes": [
      {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
       "feature_dataset": "Electric",
       "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "Orphans", "type": "feature", "geometry": "point",
       "feature_type": "simple_junction", "feature_dataset": "Electric", "fields": []},
      {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple_edge",
       "feature_dataset": "Electric", "fields": [{"name": "NAME", "type": "text"}]},
      {"name": "Inspections", "type": "table",
       "fields": [{"name": "NOTE", "type": "text"}, {"name": "POLE_ID", "type": "integer"}]}],
    "relationships": [
      {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
       "origin_primary_key": "OBJECTID", "origin_foreign_key": "POLE_ID",
       "forward_label": "Inspections", "backward_label": "Pole", "composite": false}],
    "networks": [{"name": "ElectricNet", "feature_dataset": "Electric",
                  "classes": ["Lines", "Orphans"], "orphan_junction_class": "Orphans"}]})");
}

class HostTest : public ::testing::Test {
 protected:
  HostTest() : bench_(Schema()) {
    bench_.EditVersion("DEFAULT", [](const Ptr<platform::Object>& ws) {
      for (int i = 1; i <= 3; ++i)
        qm_test::InsertRow(ws, "Poles", {{"NAME", "P" + std::to_string(i)},
                                         {"SHAPE", qm_test::Point(i, i)}});
      qm_test::InsertRow(ws, "Lines", {{"NAME", "L1"}, {"SHAPE", qm_test::Shape("LINESTRING (0 0, 5 5)")}});
    });
    design_ = bench_.CreateVersion("DEFAULT", "Design");
  }

  host::Session& Open(bool load_quillmark = false, bool with_editor = true) {
    return bench_.Open(design_, load_quillmark, with_editor);
  }
  host::Session& session() { return bench_.Session(); }
  // The class of that name as the workspace reads it.
  static Ptr<platform::Table> TableOf(const Ptr<platform::Object>& workspace,
                                      const std::string& name) {
    return facet<platform::FeatureWorkspace>(workspace)->OpenTable(name);
  }
  static std::string NameOf(const Ptr<platform::Object>& dataset) {
    return facet<platform::Dataset>(dataset)->Name();
  }
  // The failure's description of running call, or "" when it does not fail.
  template <class Call>
  static std::string FailureOf(Call call) {
    try {
      call();
    } catch (...) {
      return platform::DescribeException(std::current_exception());
    }
    return "";
  }

  qm_test::Workbench bench_;
  std::string design_;
};

}  // namespace host_test
