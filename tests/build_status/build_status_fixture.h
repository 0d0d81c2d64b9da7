// The classes the build-status suites edit: each shows one way a class can
// hold (or lack) the build-status field.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "quillmark/platform/geodatabase.h"

namespace build_status_test {

inline nlohmann::json Schema() {
  return nlohmann::json::parse(R"({"classes": [
    {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
    {"name": "Ducts", "type": "feature", "geometry": "line", "feature_type": "simple",
     "fields": [{"name": "NAME", "type": "text"}]},
    {"name": "Vaults", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "BUILDSTATUS", "type": "text"}, {"name": "OBJECTID", "type": "oid"},
                {"name": "SHAPE", "type": "geometry"}, {"name": "NAME", "type": "text"}]},
    {"name": "Meters", "type": "feature", "geometry": "point", "feature_type": "simple",
     "fields": [{"name": "BUILDSTATUS", "type": "integer"}]},
    {"name": "Inspections", "type": "table",
     "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]}]})");
}

// The value of a field of a row as the workspace reads it now.
inline quillmark::platform::Value FieldOf(
    const quillmark::platform::Ptr<quillmark::platform::Object>& workspace,
    const std::string& class_name, std::int32_t oid, const std::string& field) {
  auto table =
      quillmark::platform::facet<quillmark::platform::FeatureWorkspace>(workspace)->OpenTable(
          class_name);
  auto row = table->GetRow(oid);
  return row->Value(row->Fields()->FindField(field));
}

}  // namespace build_status_test
