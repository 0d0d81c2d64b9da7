/*
 * Writes classes of one version of a geodatabase into a new GDAL dataset, a layer for each class,
 * and deletes that dataset again when a step fails. Exporter::Run settles the classes, the version
 * and the driver before it creates anything, then writes class after class: layout, layer, rows in
 * batches, spatial index. The open dataset and the flag for its transaction are shared by these
 * steps, so writes go between Begin and Commit, and Finish comes last. With an observer the object
 * ID becomes the layer's feature ID instead of a field, and the observer is told of classes, rows
 * and the closing.
 */
#include "gdalio/export.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <nlohmann/json.hpp>
#include <ogrsf_frmts.h>

#include "gdalio/class_layout.h"
#include "gdalio/export_observer.h"
#include "gdalio/gpkg_spatial_index.h"
#include "gdalio/ogr_mapping.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/geodatabase.h"

namespace gdalio {

namespace {

namespace platform = quillmark::platform;

// The class's integer fields of truth values (the schema's boolean subtype),
// which a layer declares as such.
std::set<std::string> BooleanFieldsOf(geodb::Database& database, const std::string& class_name) {
  // A field without a subtype reads as an empty one and is left out; a class the schema does not
  // name gives an empty set.
  std::set<std::string> names;
  const nlohmann::json schema = database.Schema();
  for (const auto& cls : schema.at("classes"))
    if (cls.at("name") == class_name)
      for (const auto& field : cls.at("fields"))
        if (field.value("subtype", std::string()) == "boolean") names.insert(field.at("name").get<std::string>());
  return names;
}
using platform::PlatformError;
using platform::Ptr;
using platform::Value;

// Features per destination transaction, for formats that have transactions.
constexpr std::int64_t kFeaturesPerTransaction = 100000;
// Taken when no format is named and the destination has no extension.
constexpr const char* kDefaultFormat = "GPKG";
// Counted per class, since each exported class has its own list.
constexpr std::size_t kMaxWarnings = 20;

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can have for bytes beyond ASCII;
  // hence the cast to unsigned char.
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// Both are needed: a driver for rasters alone lacks the first, one that cannot create an empty
// dataset lacks the second.
bool WritesNewVectorData(GDALDriver& driver) {
  return driver.GetMetadataItem(GDAL_DCAP_VECTOR) != nullptr && driver.GetMetadataItem(GDAL_DCAP_CREATE) != nullptr;
}

// The extension must come in lower case and without its dot; only the driver's words are lowered
// here. Whole words are compared, so a list "json geojson" holds "geojson" but not "son".
bool HasExtension(GDALDriver& driver, const std::string& extension) {
  for (const char* key : {GDAL_DMD_EXTENSIONS, GDAL_DMD_EXTENSION}) {
    const char* list = driver.GetMetadataItem(key);
    if (list == nullptr) continue;
    std::istringstream words(list);
    for (std::string word; words >> word;)
      if (Lower(word) == extension) return true;
  }
  return false;
}

// The driver of a format named or implied by the destination's extension.
GDALDriver& ChooseFormat(const std::string& destination, const std::string& format) {
  GDALDriverManager& drivers = *GetGDALDriverManager();
  // A named format decides alone; the destination's extension is not compared with it.
  if (!format.empty()) {
    GDALDriver* driver = drivers.GetDriverByName(format.c_str());
    if (driver == nullptr || !WritesNewVectorData(*driver))
      throw TransferError("GDAL has no vector format " + InQuotes(format) + " that writes new data");
    return *driver;
  }
  const std::string extension = Lower(CPLGetExtension(destination.c_str()));
  // The second call ends in the branch above, because the default format is not empty.
  if (extension.empty()) return ChooseFormat(destination, kDefaultFormat);
  for (int i = 0; i < drivers.GetDriverCount(); ++i) {
    GDALDriver& driver = *drivers.GetDriver(i);
    // When several drivers claim an extension, the first in GDAL's order of registration gets it.
    if (WritesNewVectorData(driver) && HasExtension(driver, extension)) return driver;
  }
  throw TransferError("No GDAL vector format writes files ending in ." + extension + " (" +
                      InQuotes(ShownLocation(destination)) + "); name the format (--format)");
}

// The connection-string prefix a driver takes instead of a file name ("PG:"),
// or nothing for drivers that write files.
std::string ConnectionPrefix(GDALDriver& driver) {
  const char* prefix = driver.GetMetadataItem(GDAL_DMD_CONNECTION_PREFIX);
  return prefix == nullptr ? std::string() : prefix;
}

bool StartsWithPrefix(const std::string& destination, const std::string& prefix) {
  // An empty prefix would match every destination, so it is ruled out first. Case is ignored:
  // "pg:dbname=x" matches "PG:". A destination shorter than the prefix simply does not match.
  return !prefix.empty() && Lower(destination.substr(0, prefix.size())) == Lower(prefix);
}

// The writing driver whose connection strings the destination is, if any.
GDALDriver* ConnectionDriver(const std::string& destination) {
  GDALDriverManager& drivers = *GetGDALDriverManager();
  for (int i = 0; i < drivers.GetDriverCount(); ++i) {
    GDALDriver& driver = *drivers.GetDriver(i);
    if (WritesNewVectorData(driver) && StartsWithPrefix(destination, ConnectionPrefix(driver))) return &driver;
  }
  return nullptr;
}

// The driver that writes the destination. A connection string (a driver's
// prefix, or anything holding a password) is never handed to a driver that
// writes files, which would create a local file named after it.
GDALDriver& ChooseDriver(const std::string& destination, const std::string& format) {
  // Looked up even when a format is named, so that a pair such as "PG:dbname=x" and GPKG is caught
  // below instead of becoming a file of that name.
  GDALDriver* by_prefix = ConnectionDriver(destination);
  GDALDriver& driver = format.empty() && by_prefix != nullptr ? *by_prefix : ChooseFormat(destination, format);
  if (ConnectionPrefix(driver).empty() && (by_prefix != nullptr || geodb::HoldsSecret(destination)))
    throw TransferError(InQuotes(ShownLocation(destination)) + " is a connection string, not a file name; " +
                        driver.GetDescription() + " writes files");
  return driver;
}

// One export from start to end. It keeps references to its arguments, so it must not outlive the
// call that made it, and it cannot be copied because it owns the open dataset.
class Exporter {
 public:
  Exporter(geodb::Database& database, const std::string& version, const std::string& destination,
           const ExportOptions& options, ExportObserver* observer)
      : database_(database), version_(version), destination_(destination), options_(options), observer_(observer) {}
  // Does nothing after Run has closed the dataset, since Close returns at once without one.
  ~Exporter() { Close(); }
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  std::vector<ExportedClass> Run() {
    // Comes before ChooseDriver, which searches only registered drivers.
    RegisterGdalDrivers();
    QuietGdal quiet;
    const auto classes = ClassesToExport();
    auto workspace = OpenVersion();
    GDALDriver& driver = ChooseDriver(destination_, options_.format);
    VSIStatBufL status;
    // Must stay before Create: the catch below deletes the destination on failure, so data that
    // was already there must not get that far.
    if (VSIStatL(destination_.c_str(), &status) == 0)
      throw TransferError(InQuotes(ShownLocation(destination_)) + " already exists; export to a new destination");
    // No width, height or bands and an unknown pixel type are how GDAL is asked for a dataset of
    // vectors.
    output_.reset(driver.Create(destination_.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!output_)
      throw TransferError("GDAL cannot create " + InQuotes(ShownLocation(destination_)) + " as " +
                          driver.GetDescription() + GdalErrorSuffix());
    std::vector<ExportedClass> result;
    try {
      auto feature_workspace = platform::facet<platform::FeatureWorkspace>(workspace);
      for (const auto& class_name : classes) result.push_back(WriteClass(*feature_workspace, class_name));
      if (observer_) {
        // What the observer writes at the end gets a transaction of its own, as the last class has
        // committed its rows; Finish commits it.
        Begin();
        observer_->Finishing(*output_);
      }
      Finish();
    } catch (...) {
      // The dataset is closed before its driver deletes it, so nothing still holds it open.
      Close();
      driver.Delete(destination_.c_str());
      throw;
    }
    return result;
  }

 private:
  std::vector<std::string> ClassesToExport() {
    // An empty choice means all classes. Otherwise each name must match exactly, and the order
    // given is the order of the layers.
    const auto names = database_.ClassNames();
    for (const auto& name : options_.classes)
      if (std::find(names.begin(), names.end(), name) == names.end())
        throw TransferError("There is no class " + InQuotes(name) + " in the database");
    return options_.classes.empty() ? names : options_.classes;
  }

  // Looks the name up in the list first, so an unknown version fails with a message of its own
  // before anything is created.
  Ptr<platform::Object> OpenVersion() {
    for (const auto& record : database_.Versions())
      if (record.name == version_) return database_.OpenVersionWorkspace(version_);
    throw TransferError("There is no version " + InQuotes(version_) + " in the database");
  }

  // Commits the open transaction of the destination, when it has one.
  void Commit(const std::string& where) {
    if (!in_transaction_) return;
    // Lowered before the commit, so that a failed one does not leave the flag claiming an open
    // transaction.
    in_transaction_ = false;
    if (output_->CommitTransaction() != OGRERR_NONE)
      throw TransferError(where + ": GDAL cannot write to " + InQuotes(ShownLocation(destination_)) +
                          GdalErrorSuffix());
  }

  // FALSE asks GDAL not to emulate transactions at a high cost. A format without them answers with
  // an error, the flag stays false and Commit has nothing to do.
  void Begin() { in_transaction_ = output_->StartTransaction(FALSE) == OGRERR_NONE; }

  void Finish() {
    Commit("At the end");
    // Resetting the dataset pointer returns no status, so a failure to close shows only as GDAL's
    // last error; an older one must be cleared first or it would be blamed on the closing.
    CPLErrorReset();
    Close();  // closing writes what the format keeps in memory
    if (CPLGetLastErrorType() == CE_Failure)
      throw TransferError("GDAL cannot finish " + InQuotes(ShownLocation(destination_)) + GdalErrorSuffix());
  }

  OGRLayer& CreateLayer(const std::string& class_name, const Ptr<platform::Table>& table,
                        const ClassLayout& layout) {
    std::unique_ptr<OGRSpatialReference> reference;
    // A table keeps this type and gets a layer without geometry.
    OGRwkbGeometryType type = wkbNone;
    if (auto feature_class = platform::facet_or_nothing<platform::FeatureClass>(table)) {
      type = OgrGeometryTypeOf(feature_class->ShapeType(), feature_class->HasZ(), feature_class->HasM());
      reference = SpatialReferenceFromText(database_.SpatialReference(class_name));
    }
    CPLStringList creation_options;
    // Names the feature ID column after the object ID field, which then gets no field of its own
    // below.
    if (observer_) creation_options.SetNameValue("FID", layout.oid_field.c_str());
    if (PacksSpatialIndex(type)) creation_options.SetNameValue("SPATIAL_INDEX", "NO");
    OGRLayer* layer = output_->CreateLayer(class_name.c_str(), reference.get(), type, creation_options.List());
    const std::string where = "Class " + class_name;
    if (layer == nullptr) throw TransferError(where + ": GDAL cannot create its layer" + GdalErrorSuffix());
    if (!observer_) {
      // Created before the attributes, so it is field 0 and they start at 1, as WriteClass assumes
      // when it numbers them.
      OGRFieldDefn oid(layout.oid_field.c_str(), OFTInteger64);
      if (layer->CreateField(&oid) != OGRERR_NONE)
        throw TransferError(where + ", field " + layout.oid_field + ": GDAL cannot create it" + GdalErrorSuffix());
    }
    const std::set<std::string> booleans = BooleanFieldsOf(database_, class_name);
    for (const auto& attribute : layout.attributes) {
      OGRFieldDefn field(attribute.name.c_str(), OgrFieldTypeOf(attribute.kind));
      if (booleans.count(attribute.name) > 0) {
        field.SetType(OFTInteger);  // GDAL's booleans are 32-bit integers
        // Set after the type, as GDAL refuses the boolean subtype on a 64-bit integer field.
        field.SetSubType(OFSTBoolean);
      }
      if (layer->CreateField(&field) != OGRERR_NONE)
        throw TransferError(where + ", field " + attribute.name + ": GDAL cannot create it" + GdalErrorSuffix());
    }
    return *layer;
  }

  // GeoPackage layers get their spatial index packed once they are written
  // rather than filled by GDAL one feature at a time.
  bool PacksSpatialIndex(OGRwkbGeometryType type) const {
    // CreateLayer and WriteClass both ask this, so GDAL's own index is turned off for the layers
    // that get a packed one.
    return type != wkbNone && EQUAL(output_->GetDriver()->GetDescription(), "GPKG");
  }

  // The layout comes first because the layer's fields, the field indexes and each row's values all
  // follow its order. Rows are then written one by one, with a commit after each full batch and
  // one more at the end.
  ExportedClass WriteClass(platform::FeatureWorkspace& workspace, const std::string& class_name) {
    auto table = workspace.OpenTable(class_name);
    const ClassLayout layout = LayoutOf(class_name, *table);
    OGRLayer& layer = CreateLayer(class_name, table, layout);
    std::optional<PackedSpatialIndex> spatial_index;
    if (PacksSpatialIndex(layer.GetGeomType())) spatial_index.emplace(*output_, layer, "Class " + class_name);
    // The layer exists by now but holds no rows, and the first batch's transaction is not yet
    // open.
    if (observer_) observer_->ClassStarted(*output_, class_name, layout, table);
    ExportedClass exported{class_name, 0, {}};
    auto contents = platform::facet<geodb::ClassContents>(table);
    // Rows stream in object-ID order; counting them first (one more pass
    // over the class's entries, no rows read) only serves a progress display.
    std::int64_t total = -1;
    if (options_.progress) {
      total = 0;
      contents->ForEachObjectID([&](std::int32_t) { ++total; });
    }
    // The object ID comes first, unless it is the feature ID.
    const std::vector<int> field_indexes = ConsecutiveFields(layout, observer_ ? 0 : 1);
    std::int64_t done = 0;
    Begin();
    const auto write_row = [&](const Ptr<platform::Row>& row) {
      const std::int32_t oid = row->OID();
      const std::string where = "Class " + class_name + ", object ID " + std::to_string(oid);
      OGRFeature feature(layer.GetLayerDefn());
      // The feature ID is the object ID in both modes, whether or not a field repeats it.
      feature.SetFID(oid);
      if (!observer_) feature.SetField(0, static_cast<GIntBig>(oid));
      try {
        const LayoutValues values = ValuesOfRow(layout, *row);
        SetFeatureValues(layout, values, field_indexes, feature, layer.GetSpatialRef(), where);
        // The observer gets the very values set on the feature, before the layer has taken it. If
        // CreateFeature then fails, the whole export fails and the destination is deleted, so the
        // two cannot stay out of step.
        if (observer_) observer_->RowWritten(*output_, oid, values);
      } catch (const PlatformError& e) {
        throw TransferError(where + ": " + e.Description(), geodb::KindOf(e));
      }
      // Leaves only what CreateFeature itself raises for KeepWarning to find; otherwise an older
      // warning would be put down to this row.
      CPLErrorReset();
      if (layer.CreateFeature(&feature) != OGRERR_NONE)
        throw TransferError(where + ": GDAL cannot write it" + GdalErrorSuffix());
      KeepWarning(exported.warnings, where);
      ++done;
      // With 250,000 rows this commits after 100,000 and 200,000; the last 50,000 are left to the
      // commit after the loop.
      if (done % kFeaturesPerTransaction == 0) {
        Commit(where);
        Begin();
      }
      if (done % kProgressEvery == 0 && options_.progress)
        options_.progress(ProgressStep{"exporting", class_name, done, total});
    };
    // The rows come with the listing, read in bulk: none is looked up again.
    ReadingRowsOf(class_name, [&] {
      contents->ForEachRow([&](const Ptr<platform::Row>& row) {
        write_row(row);
        return true;
      });
    });
    // Runs once all rows are in and before the commit, so the index goes into the same transaction
    // as the last batch.
    if (spatial_index) spatial_index->Build(options_.progress);
    Commit("Class " + class_name);
    // Gives the number written as the total too, so the display ends complete even for a class
    // without rows or one that stops between two steps.
    if (options_.progress) options_.progress(ProgressStep{"exporting", class_name, done, done});
    exported.features = done;
    return exported;
  }

  // Runs read, naming the class in a failure of the engine's reads (a
  // failure about one row names it already).
  static void ReadingRowsOf(const std::string& class_name, const std::function<void()>& read) {
    try {
      read();
    } catch (const PlatformError& e) {
      throw TransferError("Class " + class_name + ": " + e.Description(), geodb::KindOf(e));
    }
  }

  // Keeps GDAL's last warning, once per text, naming the first feature that
  // caused it.
  static void KeepWarning(std::vector<std::string>& warnings, const std::string& where) {
    // Only a warning counts here, as an error has already ended the export. Past the limit,
    // further texts are dropped without a sign.
    if (CPLGetLastErrorType() != CE_Warning || warnings.size() >= kMaxWarnings) return;
    const std::string message = CPLGetLastErrorMsg();
    // Kept texts start with their place, so only their ends are compared: "Class Poles, object ID
    // 7: X" stands for the same X from object ID 9.
    for (const auto& warning : warnings)
      if (warning.ends_with(message)) return;
    warnings.push_back(where + ": " + message);
  }

  // Runs from the destructor and while an error is being handled, hence noexcept: an exception
  // from the observer's Closing would end the program. The observer is told while the dataset is
  // still open, and a second call does nothing.
  void Close() noexcept {
    if (!output_) return;
    if (observer_) observer_->Closing();
    output_.reset();
  }

  geodb::Database& database_;
  const std::string& version_;
  const std::string& destination_;
  const ExportOptions& options_;
  // Null for a plain export; besides the calls, it decides where the object ID goes.
  ExportObserver* observer_;
  GDALDatasetUniquePtr output_;
  // True from a Begin that succeeded until the next Commit.
  bool in_transaction_ = false;
};

}  // namespace

std::vector<ExportedClass> Export(geodb::Database& database, const std::string& version,
                                  const std::string& destination, const ExportOptions& options) {
  // Without an observer, the object ID is written as the layer's first field.
  return Exporter(database, version, destination, options, nullptr).Run();
}

std::vector<ExportedClass> ExportObserved(geodb::Database& database, const std::string& version,
                                          const std::string& destination, const ExportOptions& options,
                                          ExportObserver& observer) {
  return Exporter(database, version, destination, options, &observer).Run();
}

}  // namespace gdalio
