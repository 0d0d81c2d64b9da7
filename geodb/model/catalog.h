// The classes of a database as the schema defines them: feature datasets,
// tables and feature classes with their fields, relationship classes and
// geometric networks. Stored as one JSON document in the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "geodb/internals.h"
#include "geodb/names.h"
#include "quillmark/platform/value.h"

namespace geodb {

enum class FieldKind { Oid, Geometry, Text, Integer, Double, Date };

struct FieldDef {
  std::string name;
  FieldKind kind;
  bool boolean = false;  // an integer field of truth values, 0 and 1 (schema: "subtype": "boolean")
};

struct ClassDef {
  std::int32_t id = 0;
  std::string name;
  std::string alias;
  bool is_feature = false;
  quillmark::platform::GeometryType geometry = quillmark::platform::GeometryType::Point;
  bool has_z = false;  // shapes with heights (schema: "has_z": true)
  bool has_m = false;  // shapes with measures (schema: "has_m": true)
  std::int32_t feature_type = 0;  // kFeatureType...; 0 for tables
  std::string feature_dataset;    // empty when at top level
  bool auto_create = false;       // annotation classes: the initial AutoCreate
  std::string spatial_reference;
  std::vector<FieldDef> fields;
  int oid_index = 0;
  int shape_index = -1;
  // Fields used as keys of relationship classes, other than the object ID:
  // their values are indexed so related rows are found without a scan.
  std::vector<std::string> key_fields;

  int FindField(const std::string& name) const;  // case-insensitive; -1 when absent
  // Whether a shape's vertices carry the values the class's do (Z, M); an
  // empty shape, which has no vertices, fits every class.
  bool FitsOrdinates(const quillmark::platform::Geometry& shape) const;

  bool IsKeyField(const std::string& name) const;
};

// What vertices carry, as messages name it: "x and y", "x, y and z", ...
std::string OrdinatesText(bool has_z, bool has_m);

struct RelationshipDef {
  std::string name;
  std::int32_t origin = 0;       // class IDs
  std::int32_t destination = 0;
  std::string primary_key;       // field of the origin
  std::string foreign_key;       // field of the destination
  std::string forward_label;
  std::string backward_label;
  bool composite = false;
};

struct NetworkDef {
  std::string name;
  std::string feature_dataset;
  std::vector<std::int32_t> classes;
  std::int32_t orphan_class = 0;
};

struct Catalog {
  std::vector<std::string> feature_datasets;
  std::vector<std::unique_ptr<ClassDef>> classes;  // in class-ID order; stable addresses
  std::vector<std::unique_ptr<RelationshipDef>> relationships;
  std::vector<std::unique_ptr<NetworkDef>> networks;

  const ClassDef* FindClass(const std::string& name) const;  // exact name
  const ClassDef* ClassById(std::int32_t id) const;
  // Whether any dataset (class, feature dataset, network, relationship)
  // already has this name, compared case-insensitively.
  bool NameTaken(const std::string& name) const;

  nlohmann::json ToJson() const;
  // The schema document (the format ExtendCatalog takes) that builds it.
  nlohmann::json ToSchema() const;
  static Catalog FromJson(const nlohmann::json& doc);
};

// Validates a schema document against the catalog and appends its contents
// to a copy; fails naming the first bad thing, leaving catalog unchanged.
Catalog ExtendCatalog(const Catalog& catalog, const nlohmann::json& schema);

}  // namespace geodb
