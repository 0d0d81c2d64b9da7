#include "gdalio/import.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include <gdal_priv.h>
#include <nlohmann/json.hpp>
#include <ogrsf_frmts.h>

#include "gdalio/ogr_mapping.h"
#include "geodb/database.h"
#include "geodb/geometry.h"
#include "geodb/names.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace gdalio {

namespace {

namespace platform = quillmark::platform;
using platform::GeometryType;
using platform::PlatformError;
using platform::Ptr;
using platform::Value;

// Rows per edit operation: keeps the session's open operation small, so
// memory stays flat however many features a layer has.
constexpr std::int64_t kRowsPerOperation = 10000;
constexpr std::size_t kMaxNameLength = 64;
constexpr const char* kOperationLabel = "Import";

// A valid name made from a source's name: every character other than an
// ASCII letter, digit or underscore becomes one underscore, a leading
// underscore is added when the name does not start with a letter, and the
// result is cut to the longest name allowed.
std::string ValidName(const std::string& source_name) {
  if (geodb::IsValidName(source_name)) return source_name;
  std::string name;
  for (unsigned char ch : source_name) {
    // Only the lead byte of a multi-byte character reaches the next line, so "Größe", with two
    // such characters, becomes "Gr__e" and not "Gr____e".
    if ((ch & 0xC0) == 0x80) continue;  // inside a multi-byte UTF-8 character
    name.push_back(ch < 128 && (std::isalnum(ch) || ch == '_') ? static_cast<char>(ch) : '_');
  }
  // The underscore goes in before the cut, so the result still fits the limit: "2020 roads"
  // becomes "_2020_roads", and an empty name becomes "_".
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) name.insert(0, "_");
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

// name, or name_1, name_2, ... when it is taken (names compare ignoring case).
std::string UntakenName(const std::string& name, std::set<std::string>& taken) {
  std::string candidate = name;
  // The set holds upper-case forms, so after "Name" a second field "NAME" becomes "NAME_1". The
  // name chosen is added to the set at once, for the next field to see.
  for (int n = 1; taken.count(geodb::Upper(candidate)) > 0; ++n) {
    std::string suffix = "_";
    suffix += std::to_string(n);
    // Each try starts from the full name and makes room for its suffix: a 64-character name keeps
    // 62 characters before "_1" and 61 before "_10".
    candidate = name.substr(0, kMaxNameLength - suffix.size()) + suffix;
  }
  taken.insert(geodb::Upper(candidate));
  return candidate;
}

struct FieldPlan {
  int source_index = 0;
  std::string source_name;
  FieldKind kind = FieldKind::kText;
  std::string field_name;  // in the class
  bool boolean = false;    // an integer field of truth values
};

// What one layer becomes: read from the source, then checked feature by
// feature before anything is written.
struct LayerPlan {
  OGRLayer* layer = nullptr;
  std::string layer_name;
  std::string class_name;
  bool create = false;
  bool has_geometry = false;
  // The class geometry: an existing class's; for a new class, settled once
  // every feature is checked, from the types its geometries have.
  std::optional<GeometryType> geometry;
  // A new class: the type the layer declares (nothing for any geometry) and
  // the types its geometries have.
  std::optional<GeometryType> declared;
  std::set<GeometryType> seen;
  // Whether the class's shapes carry Z and M values: an existing class's;
  // for a new class, what the layer declares, or, for a layer of any
  // geometry, what its first geometry with vertices has.
  struct Ordinates {
    bool z = false;
    bool m = false;
  };
  std::optional<Ordinates> ordinates;
  std::string spatial_reference;
  std::vector<FieldPlan> fields;
  std::vector<RenamedField> renamed;
  std::int64_t features = 0;
  // Appending to a class: where the source holds the class's object IDs,
  // as a field of the object-ID field's name or as its feature IDs.
  int oid_source_field = -1;
  bool oid_from_fid = false;
  // The features' IDs, as checked; whether the rows keep them as object IDs
  // and, when not, why (for a layer whose IDs are keys of its own).
  std::vector<std::int64_t> feature_ids;
  bool keep_ids = false;
  std::int64_t highest_id = 0;
  std::string ids_not_kept;
  std::vector<std::pair<std::int64_t, std::int32_t>> object_ids;
};

struct ImportRow {
  std::vector<Value> values;  // in the order of LayerPlan::fields
  Ptr<platform::Geometry> shape;
};

std::string FeatureLabel(const OGRFeature& feature, std::int64_t ordinal) {
  if (feature.GetFID() != OGRNullFID) return "feature " + std::to_string(feature.GetFID());
  return "feature #" + std::to_string(ordinal);
}

// Failures of a feature or field ("feature 3, field 'NAME': ...").
[[noreturn]] void Fail(const LayerPlan& plan, const std::string& where_and_what) {
  throw TransferError("Layer " + InQuotes(plan.layer_name) + ", " + where_and_what);
}

// Failures of the layer as a whole ("has Z or M coordinates ...").
[[noreturn]] void FailLayer(const LayerPlan& plan, const std::string& predicate) {
  throw TransferError("Layer " + InQuotes(plan.layer_name) + " " + predicate);
}

// Calls fn(feature, ordinal) for every feature of the layer, in order; fails
// naming the feature when GDAL cannot read it.
template <class Fn>
void ForEachFeature(const LayerPlan& plan, Fn&& fn) {
  // The layer is read twice, by Check and by WriteLayer; without this the second reading would
  // begin where the first ended and find nothing.
  plan.layer->ResetReading();
  std::int64_t ordinal = 0;
  for (;;) {
    CPLErrorReset();
    OGRFeatureUniquePtr feature(plan.layer->GetNextFeature());
    // Tested before the null check below: GDAL returns null both at the end and on a failure, and
    // a failure taken for the end would silently import only part of the layer.
    if (CPLGetLastErrorType() == CE_Failure) {
      const std::string which = feature ? FeatureLabel(*feature, ordinal + 1)
                                        : "the feature after #" + std::to_string(ordinal);
      Fail(plan, which + ": GDAL cannot read it" + GdalErrorSuffix());
    }
    if (!feature) return;
    ++ordinal;
    fn(*feature, ordinal);
  }
}

Value ReadValue(const LayerPlan& plan, const FieldPlan& field, OGRFeature& feature, std::int64_t ordinal) {
  return OgrFieldValue(feature, field.source_index, field.kind, [&](const std::string& detail) {
    Fail(plan, FeatureLabel(feature, ordinal) + ", field " + InQuotes(field.source_name) + ": " + detail);
  });
}

// The type whose class takes both the single and the multi-part form of type.
GeometryType EitherForm(GeometryType type) {
  switch (type) {
    case GeometryType::MultiPoint: return GeometryType::Point;
    case GeometryType::MultiLine: return GeometryType::Line;
    case GeometryType::MultiPolygon: return GeometryType::Polygon;
    default: return type;
  }
}

// A new class's type, declared as what the layer holds: the one type its
// geometries have, mixed when they have several (points and multi-points
// too, since a layer of either holds only that), the layer's declared type
// when it has no geometries. Nothing for a layer that declares no type and
// has no geometries.
std::optional<GeometryType> NewClassGeometry(const LayerPlan& plan) {
  if (plan.seen.size() == 1) return *plan.seen.begin();
  if (plan.seen.empty()) return plan.declared;
  return GeometryType::Mixed;
}

Ptr<platform::Geometry> ReadShape(LayerPlan& plan, OGRFeature& feature, std::int64_t ordinal) {
  const OGRGeometry* geometry = feature.GetGeometryRef();
  if (geometry == nullptr) return nullptr;
  const std::string where = FeatureLabel(feature, ordinal) + ": ";
  const auto type = GeometryTypeOfOgr(geometry->getGeometryType());
  if (!type)
    Fail(plan, where + "a geometry of type " + geometry->getGeometryName() +
                   ", which the database does not hold (points, lines and polygons, multi-parts included)");
  if (!geometry->IsEmpty()) {
    const bool z = geometry->Is3D() != 0, m = geometry->IsMeasured() != 0;
    if (!plan.ordinates) plan.ordinates = LayerPlan::Ordinates{z, m};
    if (z != plan.ordinates->z || m != plan.ordinates->m)
      Fail(plan, where + OrdinatesMismatch(*geometry, plan.ordinates->z, plan.ordinates->m));
  }
  if (plan.geometry) {
    if (!platform::Takes(*plan.geometry, *type))
      Fail(plan, where + "a " + platform::GeometryTypeName(*type) + " geometry, and the class " + plan.class_name +
                     " holds " + ShapesOf(*plan.geometry));
  } else {
    // A layer declared as points may hold multi-points, and so on; a layer
    // of any geometry holds any.
    if (plan.declared && !platform::Takes(EitherForm(*plan.declared), *type))
      Fail(plan, where + "a " + platform::GeometryTypeName(*type) + " geometry in a layer of " +
                     ShapesOf(*plan.declared));
    plan.seen.insert(*type);
  }
  std::string wkb(geometry->WkbSize(), '\0');
  geometry->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(wkb.data()), wkbVariantIso);
  try {
    return geodb::GeometryFromWKB(wkb);
  } catch (const PlatformError& e) {
    Fail(plan, where + e.Description());
  }
}

// Check calls this for its failures and for the geometry type it may settle, and drops the row;
// WriteLayer calls it again for the row itself. Converted rows are thus held one at a time, not a
// layer at a time.
ImportRow ReadRow(LayerPlan& plan, OGRFeature& feature, std::int64_t ordinal) {
  ImportRow row;
  row.values.reserve(plan.fields.size());
  for (const auto& field : plan.fields) row.values.push_back(ReadValue(plan, field, feature, ordinal));
  if (plan.has_geometry) row.shape = ReadShape(plan, feature, ordinal);
  return row;
}

// Whether a layer's feature IDs are keys of its own that other tables may
// refer to (a GeoPackage's or a database table's), rather than positions.
bool HasOwnFeatureIds(OGRLayer& layer) { return layer.GetFIDColumn() != nullptr && *layer.GetFIDColumn() != '\0'; }

// Settles whether a new class keeps the features' IDs as object IDs: when
// each is unique, positive and leaves the class IDs for new rows.
void PlanObjectIds(LayerPlan& plan) {
  auto& ids = plan.feature_ids;
  std::string why;
  if (!plan.create)
    why = "the class " + plan.class_name + " exists, and rows appended to it get object IDs of their own";
  for (std::size_t i = 0; i < ids.size() && why.empty(); ++i)
    if (ids[i] == OGRNullFID) why = "feature #" + std::to_string(i + 1) + " has no feature ID";
    else if (ids[i] < 1 || ids[i] >= INT32_MAX)
      why = "the feature ID " + std::to_string(ids[i]) + " is no object ID (1 to " + std::to_string(INT32_MAX - 1) + ")";
  if (why.empty()) {
    std::sort(ids.begin(), ids.end());
    const auto twice = std::adjacent_find(ids.begin(), ids.end());
    if (twice != ids.end()) why = "the feature ID " + std::to_string(*twice) + " is used twice";
  }
  plan.keep_ids = why.empty() && !ids.empty();
  if (plan.keep_ids) plan.highest_id = ids.back();  // sorted
  if (!why.empty() && HasOwnFeatureIds(*plan.layer)) plan.ids_not_kept = why;
  ids.clear();
  ids.shrink_to_fit();
}

void Report(const ProgressFn& progress, const char* action, const LayerPlan& plan, std::int64_t done,
            std::int64_t total) {
  if (progress) progress(ProgressStep{action, plan.layer_name, done, total});
}

class Importer {
 public:
  Importer(geodb::Database& database, const std::string& source, const ImportOptions& options)
      : database_(database), source_(source), options_(options) {}

  std::vector<ImportedLayer> Run() {
    RegisterGdalDrivers();
    QuietGdal quiet;
    dataset_.reset(GDALDataset::Open(source_.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (!dataset_)
      throw TransferError("GDAL cannot open " + InQuotes(ShownLocation(source_)) + " as vector data" +
                          geodb::WithoutSecretsOf(source_, GdalErrorSuffix()));
    const std::string version = VersionName();
    workspace_ = database_.OpenVersionWorkspace(version);
    if (platform::facet<platform::WorkspaceEdit>(workspace_)->IsBeingEdited())
      throw TransferError("The version " + version + " is being edited; save or stop that session first");
    PlanLayers();
    for (auto& plan : plans_) Check(plan);
    // The classes and their rows are saved together or not at all.
    try {
      database_.InOneTransaction([&] {
        CreateClasses();
        Write();
      });
    } catch (const PlatformError& e) {
      throw TransferError("The import cannot be saved: " + e.Description(), geodb::KindOf(e));
    }
    std::vector<ImportedLayer> result;
    for (const auto& plan : plans_)
      result.push_back(ImportedLayer{plan.layer_name, plan.class_name, plan.create, plan.features, plan.renamed,
                                     plan.keep_ids, plan.ids_not_kept, plan.object_ids});
    return result;
  }

 private:
  std::string VersionName() {
    for (const auto& record : database_.Versions())
      if (options_.version.empty() ? record.parent.empty() : record.name == options_.version) return record.name;
    throw TransferError("There is no version " + InQuotes(options_.version) + " in the database");
  }

  // Keeps the order of the options. A layer named twice comes back twice and is refused as a
  // duplicate: by the count below when as_class is given, otherwise by PlanLayers.
  std::vector<OGRLayer*> SelectedLayers() {
    std::vector<OGRLayer*> layers;
    if (options_.layers.empty()) {
      for (auto* layer : dataset_->GetLayers()) layers.push_back(layer);
      if (layers.empty()) throw TransferError(InQuotes(ShownLocation(source_)) + " has no layers");
    }
    for (const auto& name : options_.layers) {
      OGRLayer* layer = dataset_->GetLayerByName(name.c_str());
      if (layer == nullptr) {
        std::string present;
        for (auto* l : dataset_->GetLayers()) present += (present.empty() ? "" : ", ") + InQuotes(l->GetName());
        throw TransferError(InQuotes(ShownLocation(source_)) + " has no layer " + InQuotes(name) +
                            " (its layers: " + (present.empty() ? "none" : present) + ")");
      }
      layers.push_back(layer);
    }
    if (!options_.as_class.empty() && layers.size() != 1)
      throw TransferError("A class name (--as) is given for one layer only, not for " +
                          std::to_string(layers.size()));
    return layers;
  }

  void PlanLayers() {
    const auto existing = database_.ClassNames();
    std::set<std::string> planned;
    for (OGRLayer* layer : SelectedLayers()) {
      LayerPlan plan;
      plan.layer = layer;
      plan.layer_name = layer->GetName();
      // A name made from the layer's is repaired, but one the user gave is taken as it stands, so
      // the check below rejects a bad one instead of quietly changing it.
      plan.class_name = options_.as_class.empty() ? ValidName(plan.layer_name) : options_.as_class;
      if (!geodb::IsValidName(plan.class_name))
        throw TransferError("The class name " + InQuotes(plan.class_name) +
                            " is not valid: use letters, digits and underscores, starting with a letter or "
                            "underscore, at most 64 characters");
      // Unlike fields, clashing classes get no number: layers "a-b" and "a b" both become "a_b",
      // and the second stops the import.
      if (!planned.insert(geodb::Upper(plan.class_name)).second)
        FailLayer(plan, "would become the class " + plan.class_name +
                       " that another layer already becomes; import it on its own with --as");
      plan.create = std::find(existing.begin(), existing.end(), plan.class_name) == existing.end();
      // Comes before the two planners: NameFields reserves SHAPE by has_geometry, and PlanAppend
      // compares the layer's geometry with the class's.
      PlanGeometry(plan);
      if (plan.create) PlanNewClass(plan);
      else PlanAppend(plan);
      plans_.push_back(std::move(plan));
    }
  }

  static void PlanGeometry(LayerPlan& plan) {
    OGRFeatureDefn* definition = plan.layer->GetLayerDefn();
    const int geometry_fields = definition->GetGeomFieldCount();
    if (geometry_fields > 1)
      FailLayer(plan, "has " + std::to_string(geometry_fields) + " geometry fields; a class holds one");
    plan.has_geometry = geometry_fields == 1;
    if (!plan.has_geometry) return;
    const OGRwkbGeometryType type = plan.layer->GetGeomType();
    if (wkbFlatten(type) != wkbUnknown || OGR_GT_HasZ(type) || OGR_GT_HasM(type))
      plan.ordinates = LayerPlan::Ordinates{OGR_GT_HasZ(type) != 0, OGR_GT_HasM(type) != 0};
    if (wkbFlatten(type) == wkbUnknown) return;  // any geometry
    plan.declared = GeometryTypeOfOgr(type);
    if (!plan.declared)
      FailLayer(plan, "has geometries of type " + std::string(OGRGeometryTypeToName(type)) +
                     ", which the database does not hold (points, lines and polygons, multi-parts included)");
  }

  static FieldKind SourceKind(const LayerPlan& plan, const OGRFieldDefn& field) {
    const auto kind = KindOfOgrField(field.GetType());
    if (!kind)
      Fail(plan, "field " + InQuotes(field.GetNameRef()) + ": the type " + OgrFieldTypeName(field.GetType()) +
                     " is not one the database holds (integer, double, text, date)");
    return *kind;
  }

  // The class field of each source field: a valid name that is neither the
  // object-ID field's nor the shape field's nor another field's.
  static void NameFields(LayerPlan& plan) {
    std::set<std::string> taken{"OBJECTID"};
    if (plan.has_geometry) taken.insert("SHAPE");
    OGRFeatureDefn* definition = plan.layer->GetLayerDefn();
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
      if (i == plan.oid_source_field) continue;
      const OGRFieldDefn& source = *definition->GetFieldDefn(i);
      FieldPlan field{i, source.GetNameRef(), SourceKind(plan, source), {},
                      source.GetType() == OFTInteger && source.GetSubType() == OFSTBoolean};
      field.field_name = UntakenName(ValidName(field.source_name), taken);
      if (field.field_name != field.source_name) plan.renamed.push_back({field.source_name, field.field_name});
      plan.fields.push_back(std::move(field));
    }
  }

  static void PlanNewClass(LayerPlan& plan) {
    NameFields(plan);
    plan.spatial_reference = SpatialReferenceText(plan.layer->GetSpatialRef());
  }

  void PlanAppend(LayerPlan& plan) {
    auto table = platform::facet<platform::FeatureWorkspace>(workspace_)->OpenTable(plan.class_name);
    auto feature_class = platform::facet_or_nothing<platform::FeatureClass>(table);
    const std::string into = "cannot be appended to the class " + plan.class_name + ": ";
    if (plan.has_geometry != static_cast<bool>(feature_class))
      FailLayer(plan, into + (plan.has_geometry ? "the layer has geometries and the class is a table"
                                           : "the layer has no geometries and the class is a feature class"));
    if (feature_class) {
      const GeometryType class_type = feature_class->ShapeType();
      // Each geometry is checked against the class; this refuses a layer
      // whose geometries are of another kind altogether.
      if (plan.declared && !platform::Takes(EitherForm(class_type), *plan.declared))
        FailLayer(plan, into + "the layer has " + ShapesOf(*plan.declared) + " and the class holds " +
                       ShapesOf(class_type));
      plan.geometry = class_type;
      plan.ordinates = LayerPlan::Ordinates{feature_class->HasZ(), feature_class->HasM()};
      CheckSameReference(plan);
    }
    const std::string oid_field = table->OIDFieldName();
    plan.oid_source_field = plan.layer->GetLayerDefn()->GetFieldIndex(oid_field.c_str());
    plan.oid_from_fid = plan.oid_source_field < 0 && EQUAL(plan.layer->GetFIDColumn(), oid_field.c_str());
    NameFields(plan);
    auto fields = table->Fields();
    for (const auto& field : plan.fields) {
      const std::int32_t index = fields->FindField(field.field_name);
      if (index < 0)
        Fail(plan, "field " + InQuotes(field.source_name) + ": the class " + plan.class_name + " has no field " +
                       field.field_name);
      const auto class_kind = KindOfPlatformField(fields->Field(index)->Type());
      const bool fits =
          class_kind == field.kind || (class_kind == FieldKind::kDouble && field.kind == FieldKind::kInteger);
      if (!fits)
        Fail(plan, "field " + InQuotes(field.source_name) + ": its " + std::string(SchemaTypeName(field.kind)) +
                       " values do not fit the " +
                       (class_kind ? std::string(SchemaTypeName(*class_kind)) : std::string("special")) + " field " +
                       field.field_name + " of the class " + plan.class_name);
    }
  }

  void CheckSameReference(const LayerPlan& plan) {
    const std::string class_text = database_.SpatialReference(plan.class_name);
    const std::string layer_text = SpatialReferenceText(plan.layer->GetSpatialRef());
    // A side without a reference proves no mismatch, so the layer is accepted. Past this line both
    // exist, which the comparison needs, since it dereferences the parsed class text and the
    // layer's reference.
    if (class_text.empty() || layer_text.empty()) return;
    if (!SameSpatialReference(*SpatialReferenceFromText(class_text), *plan.layer->GetSpatialRef()))
      FailLayer(plan, "has the spatial reference " + layer_text + " and the class " + plan.class_name + " has " +
                          class_text);
  }

  // Fails when the feature carries an object ID the class already holds:
  // appending it would make a second copy of that row.
  void CheckNotHeld(const LayerPlan& plan, platform::Table& table, OGRFeature& feature, std::int64_t ordinal) {
    std::int64_t oid = 0;
    // A feature without an ID answers OGRNullFID (-1), which the range test below sorts out
    // together with 0, the value here for no object ID.
    if (plan.oid_from_fid) oid = feature.GetFID();
    else if (plan.oid_source_field >= 0 && feature.IsFieldSetAndNotNull(plan.oid_source_field))
      oid = feature.GetFieldAsInteger64(plan.oid_source_field);
    // The cast below would wrap a larger number: 4294967301 would ask for row 5.
    if (oid <= 0 || oid > INT32_MAX) return;
    try {
      // The usual outcome is the exception for a missing row; a row that comes back means the ID
      // is taken. Other errors are passed on, since they do not show that the ID is free.
      table.GetRow(static_cast<std::int32_t>(oid));
    } catch (const PlatformError& e) {
      if (e.Number() == platform::kRowNotFoundErrorNumber) return;
      throw;
    }
    Fail(plan, FeatureLabel(feature, ordinal) + ": the class " + plan.class_name + " already holds the object ID " +
                   std::to_string(oid) + "; an import appends new rows and would copy it. To bring edits of a "
                   "file back into their rows, check it out (cartoval checkout) and use cartoval checkin");
  }

  void Check(LayerPlan& plan) {
    const std::int64_t total = plan.layer->GetFeatureCount(FALSE);
    Ptr<platform::Table> table;
    if (plan.oid_source_field >= 0 || plan.oid_from_fid)
      table = platform::facet<platform::FeatureWorkspace>(workspace_)->OpenTable(plan.class_name);
    ForEachFeature(plan, [&](OGRFeature& feature, std::int64_t ordinal) {
      ReadRow(plan, feature, ordinal);
      if (table) CheckNotHeld(plan, *table, feature, ordinal);
      plan.feature_ids.push_back(feature.GetFID());
      if (ordinal % kProgressEvery == 0) Report(options_.progress, "checking", plan, ordinal, total);
      plan.features = ordinal;
    });
    Report(options_.progress, "checking", plan, plan.features, plan.features);
    if (plan.create && plan.has_geometry) plan.geometry = NewClassGeometry(plan);
    PlanObjectIds(plan);
    // A layer that does not say its geometry type and has no geometries (a
    // GeoJSON table) becomes a table.
    if (plan.has_geometry && !plan.geometry) plan.has_geometry = false;
  }

  void CreateClasses() {
    nlohmann::json classes = nlohmann::json::array();
    for (const auto& plan : plans_) {
      if (!plan.create) continue;
      nlohmann::json fields = nlohmann::json::array();
      for (const auto& field : plan.fields) {
        fields.push_back({{"name", field.field_name}, {"type", SchemaTypeName(field.kind)}});
        if (field.boolean) fields.back()["subtype"] = "boolean";
      }
      nlohmann::json definition = {{"name", plan.class_name}, {"fields", fields}};
      if (plan.has_geometry) {
        definition["type"] = "feature";
        definition["geometry"] = platform::GeometryTypeName(*plan.geometry);
        if (plan.ordinates && plan.ordinates->z) definition["has_z"] = true;
        if (plan.ordinates && plan.ordinates->m) definition["has_m"] = true;
        definition["feature_type"] = "simple";
        definition["spatial_reference"] = plan.spatial_reference;
      } else {
        definition["type"] = "table";
      }
      classes.push_back(std::move(definition));
    }
    if (classes.empty()) return;
    try {
      database_.ApplySchema({{"classes", classes}});
    } catch (const PlatformError& e) {
      throw TransferError("The classes of the import cannot be created: " + e.Description(), geodb::KindOf(e));
    }
  }

  void Write() {
    auto edit = platform::facet<platform::WorkspaceEdit>(workspace_);
    // One session spans all layers, while WriteLayer closes and reopens the operations inside it.
    // The rows are saved by StopEditing(true), once the last layer is done.
    edit->StartEditing(false);
    try {
      edit->StartEditOperation();
      for (auto& plan : plans_) WriteLayer(*edit, plan);
      edit->StopEditOperation(kOperationLabel);
      edit->StopEditing(true);
    } catch (...) {
      DropSession(*edit);
      throw;
    }
  }

  // Leaves nothing of a failed import's session behind.
  static void DropSession(platform::WorkspaceEdit& edit) noexcept {
    try {
      // The open operation is aborted before its session is stopped. Each state is asked first,
      // because the failure may have come before an operation began, between two of them or while
      // saving.
      if (edit.IsInEditOperation()) edit.AbortEditOperation();
      if (edit.IsBeingEdited()) edit.StopEditing(false);
    } catch (...) {
      // The import's own failure is the one to report.
    }
  }

  void WriteLayer(platform::WorkspaceEdit& edit, LayerPlan& plan) {
    auto table = platform::facet<platform::FeatureWorkspace>(workspace_)->OpenTable(plan.class_name);
    auto feature_class = platform::facet_or_nothing<platform::FeatureClass>(table);
    std::vector<std::int32_t> indexes;
    for (const auto& field : plan.fields) indexes.push_back(table->FindField(field.field_name));
    if (plan.keep_ids)
      database_.ClaimObjectIDsThrough(plan.class_name, static_cast<std::int32_t>(plan.highest_id));
    const bool map_ids = !plan.ids_not_kept.empty();
    ForEachFeature(plan, [&](OGRFeature& feature, std::int64_t ordinal) {
      ImportRow values = ReadRow(plan, feature, ordinal);
      try {
        Ptr<platform::Row> row = plan.keep_ids ? table->CreateRowWithID(static_cast<std::int32_t>(feature.GetFID()))
                                 : feature_class ? platform::facet<platform::Row>(feature_class->CreateFeature())
                                                 : table->CreateRow();
        if (map_ids) plan.object_ids.emplace_back(feature.GetFID(), row->OID());
        for (std::size_t i = 0; i < indexes.size(); ++i)
          if (!values.values[i].IsNull()) row->SetValue(indexes[i], values.values[i]);
        if (values.shape) platform::facet<platform::Feature>(row)->SetShape(values.shape);
        row->Store();
      } catch (const PlatformError& e) {
        Fail(plan, FeatureLabel(feature, ordinal) + ": " + e.Description());
      }
      if (ordinal % kRowsPerOperation == 0) {
        edit.StopEditOperation(kOperationLabel);
        edit.StartEditOperation();
      }
      if (ordinal % kProgressEvery == 0) Report(options_.progress, "importing", plan, ordinal, plan.features);
    });
    Report(options_.progress, "importing", plan, plan.features, plan.features);
  }

  geodb::Database& database_;
  const std::string& source_;
  const ImportOptions& options_;
  GDALDatasetUniquePtr dataset_;
  Ptr<platform::Object> workspace_;
  std::vector<LayerPlan> plans_;
};

}  // namespace

std::vector<ImportedLayer> Import(geodb::Database& database, const std::string& source,
                                  const ImportOptions& options) {
  return Importer(database, source, options).Run();
}

}  // namespace gdalio
