// The per-class objects one open Database shares between its workspaces:
// the field list and an annotation class's AutoCreate setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "quillmark/platform/geodatabase.h"

namespace geodb {

class DatabaseObjects;
using platform::Ptr;

// The AutoCreate setting of an annotation class, one per open Database.
class AnnotationExtension final : public platform::AnnotationClassExtension {
 public:
  explicit AnnotationExtension(bool value) : value_(value) {}
  bool AutoCreate() override { return value_; }
  void SetAutoCreate(bool value) override { value_ = value; }

 private:
  bool value_;
};

class FieldObject final : public platform::Field {
 public:
  FieldObject(std::string name, std::int32_t type, bool editable)
      : name_(std::move(name)), type_(type), editable_(editable) {}
  std::string Name() override { return name_; }
  std::int32_t Type() override { return type_; }
  bool Editable() override { return editable_; }

 private:
  std::string name_;
  std::int32_t type_;
  bool editable_;
};

class FieldsObject final : public platform::Fields {
 public:
  FieldsObject(DatabaseObjects* db, const ClassDef* def);
  std::int32_t FieldCount() override { return static_cast<std::int32_t>(fields_.size()); }
  Ptr<platform::Field> Field(std::int32_t index) override;
  std::int32_t FindField(const std::string& name) override { return def_->FindField(name); }

 private:
  DatabaseObjects* db_;
  const ClassDef* def_;
  std::vector<std::unique_ptr<FieldObject>> fields_;
};

// Per class and open Database: the field objects and the annotation setting.
struct ClassShared {
  std::unique_ptr<FieldsObject> fields;
  std::unique_ptr<AnnotationExtension> extension;  // annotation classes only
};

}  // namespace geodb
