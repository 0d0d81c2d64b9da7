/*
 * Makes a GeoPackage that remembers how its rows stood at checkout, and later works out from that
 * what changed on either side. During the export, CheckoutRecorder stores a digest per row and the
 * copy's origin in tables beside the layers. An opened copy reads the origin and class list first.
 * Compare then walks each layer in step with its recorded digests to find inserts, updates,
 * deletes and conflicts. Follow walks the version's rows against the same digests and, when
 * writing, renews features, spatial index and digests in one transaction. Both walks need
 * ascending object IDs, which double as feature IDs.
 */
#include "gdalio/working_copy.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "gdalio/class_layout.h"
#include "gdalio/export_observer.h"
#include "gdalio/gpkg_spatial_index.h"
#include "gdalio/gpkg_sql.h"
#include "gdalio/ogr_mapping.h"
#include "geodb/database.h"
#include "quillmark/platform/codes.h"

namespace gdalio {

namespace {

namespace platform = quillmark::platform;
using platform::PlatformError;
using platform::Ptr;

// The tables of the working copy's own. GeoPackage readers (GDAL, so QGIS)
// list no table whose name starts with gpkg_ as a layer.
constexpr const char* kRecordTable = "gpkg_cartoval_checkout";
// Gives each checked-out class a number; the digest table stores that number in place of the name.
constexpr const char* kClassTable = "gpkg_cartoval_classes";
constexpr const char* kBaseTable = "gpkg_cartoval_base";
// ReadOrigin refuses a copy that records any other value, so this has to change whenever the
// tables above change their meaning.
constexpr const char* kFormat = "1";
// The GeoPackage related tables extension: relationships between layers,
// each through a mapping table of (base_id, related_id) pairs.
constexpr const char* kRelationsTable = "gpkgext_relations";
constexpr const char* kRelatedTablesExtension = "related_tables";
constexpr const char* kRelatedTablesDefinition = "http://www.geopackage.org/18-000.html";
constexpr std::int64_t kProgressEvery = 10000;


// Writes bytes as an SQLite blob literal, two hex digits to a byte: 0x4F gives 4F from its high
// and low halves, so the whole literal is X'4F'. The loop variable is unsigned because a negative
// char would index outside kHex. Empty input gives X'', a blob of no bytes.
std::string SqlBlob(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string literal = "X'";
  for (unsigned char byte : bytes) {
    literal.push_back(kHex[byte >> 4]);
    literal.push_back(kHex[byte & 15]);
  }
  literal.push_back('\'');
  return literal;
}

// Runs a statement whose result does not matter. ExecuteSQL returns null both for a failure and
// for a statement without a result, so the outcome is read from GDAL's last error; that is why the
// error is cleared first. Warnings do not count as failures.
void Execute(GDALDataset& dataset, const std::string& sql, const std::string& where) {
  CPLErrorReset();
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result != nullptr) dataset.ReleaseResultSet(result);
  if (CPLGetLastErrorType() == CE_Failure) throw TransferError(where + GdalErrorSuffix());
}

// Runs a query and hands each result feature to fn.
template <class Fn>
void Query(GDALDataset& dataset, const std::string& sql, const std::string& where, Fn&& fn) {
  CPLErrorReset();
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  // Here a null result is a failure, since the callers pass SELECT statements and expect a result
  // set.
  if (result == nullptr) throw TransferError(where + GdalErrorSuffix());
  try {
    for (OGRFeatureUniquePtr feature(result->GetNextFeature()); feature; feature.reset(result->GetNextFeature()))
      fn(*feature);
  } catch (...) {
    // The result set belongs to the dataset and has to be handed back even when fn throws.
    dataset.ReleaseResultSet(result);
    throw;
  }
  dataset.ReleaseResultSet(result);
  // GetNextFeature returns null at the end of the rows and also on a read error. Without this
  // check a query that broke off half-way would pass for a complete one.
  if (CPLGetLastErrorType() == CE_Failure) throw TransferError(where + GdalErrorSuffix());
}

// The present time in UTC, to the second. Time zero would give 1970-01-01T00:00:00Z, 20
// characters, so the buffer of 32 has room to spare. gmtime_r fills the caller's own struct
// instead of a shared one.
std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Records, while the export writes the layers, the classes and every row's
// digest, and at the end where the copy came from.
class CheckoutRecorder : public ExportObserver {
 public:
  explicit CheckoutRecorder(WorkingCopyOrigin origin) : origin_(std::move(origin)) {}

  // Prepares for one class's rows and must run before its first RowWritten, which uses the layout,
  // name and number set here. The layout is kept by address, so it has to stay alive until the
  // class's last row is written.
  void ClassStarted(GDALDataset& output, const std::string& class_name, const ClassLayout& layout,
                    const Ptr<platform::Table>& table) override {
    CreateTables(output);
    // The checkin reads no larger value.
    sqlite3_limit(SqliteHandle(output, "Cannot write the working copy"), SQLITE_LIMIT_LENGTH,
                  kMaxWorkingCopyValueBytes);
    // Prepared once and used again for all classes, with the class number as a parameter. It has
    // to come after CreateTables, because SQLite cannot prepare an insert into a table that does
    // not exist.
    if (!record_row_)
      record_row_.emplace(SqliteHandle(output, "Cannot record the rows in the working copy"),
                          "INSERT INTO " + std::string(kBaseTable) + " VALUES (?1, ?2, ?3)",
                          "Cannot record the rows in the working copy");
    layout_ = &layout;
    class_name_ = class_name;
    // Tells WriteRelationships later which classes are in the copy and which column holds their
    // object IDs.
    oid_fields_[class_name] = layout.oid_field;
    NoteRelationships(table);
    // Raised before use, so the first class has number 1. RowWritten stores the same number with
    // its digests.
    ++class_number_;
    Execute(output,
            "INSERT INTO " + std::string(kClassTable) + " VALUES (" + std::to_string(class_number_) + ", " +
                SqlText(class_name) + ")",
            "Class " + class_name + ": cannot record it in the working copy");
  }

  // Stores the digest of a row just exported. A text over the limit stops the checkout here,
  // naming class, row and field, because the opened copy would be unable to read it back. The
  // shift by 20 turns bytes into MiB for the message: 1048576 bytes is 1.
  void RowWritten(GDALDataset&, std::int32_t oid, const LayoutValues& values) override {
    for (std::size_t i = 0; i < layout_->attributes.size(); ++i)
      if (values[i].IsText() && values[i].AsText().size() > static_cast<std::size_t>(kMaxWorkingCopyValueBytes))
        throw TransferError("Class " + class_name_ + ", object ID " + std::to_string(oid) + ", field " +
                            layout_->attributes[i].name + ": the value is larger than " +
                            std::to_string(kMaxWorkingCopyValueBytes >> 20) +
                            " MiB, the most a value of a working copy may hold");
    const std::string digest = DigestOf(*layout_, values);
    sqlite3_bind_int(**record_row_, 1, class_number_);
    sqlite3_bind_int(**record_row_, 2, oid);
    // SQLITE_STATIC makes SQLite use the bytes in place without copying them, so digest has to
    // live until Run has finished.
    sqlite3_bind_blob(**record_row_, 3, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
    record_row_->Run();
  }

  // Drops the prepared insert, which is tied to the output's SQLite connection and must not
  // outlive it. Should another class start afterwards, ClassStarted would prepare it anew.
  void Closing() noexcept override { record_row_.reset(); }

  // Writes the origin last. Until these records are in, ReadOrigin finds no format and refuses the
  // file, so an export that broke off earlier is not taken for a working copy. CreateTables is
  // called again because an export without classes has not run ClassStarted.
  void Finishing(GDALDataset& output) override {
    CreateTables(output);
    const std::pair<const char*, std::string> records[] = {{"format", kFormat},
                                                           {"database", origin_.database},
                                                           {"version", origin_.version},
                                                           {"version_number", std::to_string(origin_.version_number)},
                                                           {"checked_out_at", origin_.checked_out_at}};
    for (const auto& [key, value] : records)
      Execute(output,
              "INSERT INTO " + std::string(kRecordTable) + " VALUES (" + SqlText(key) + ", " + SqlText(value) + ")",
              "Cannot record the checkout in the working copy");
    WriteRelationships(output);
  }

 private:
  // A relationship class: destination rows whose foreign key holds the
  // origin row's primary key.
  struct Relationship {
    // The first three are class names as the database gives them; the keys are field names,
    // primary_key in the origin class and foreign_key in the destination.
    std::string name, origin, destination, primary_key, foreign_key;
    bool destination_has_shape = false;
  };

  // Collects the relationship classes in which this table takes part, in either role. Whether both
  // ends are in the copy is not known yet, since later classes may still come; WriteRelationships
  // decides that at the end.
  void NoteRelationships(const Ptr<platform::Table>& table) {
    auto relationships = platform::facet<platform::ObjectClass>(table)->RelationshipClasses(platform::kRoleAny);
    for (auto relationship = relationships->Next(); relationship; relationship = relationships->Next()) {
      const std::string name = platform::facet<platform::Dataset>(relationship)->Name();
      // A relationship can be met twice, once from each of its ends; the first record is kept.
      if (relationships_.contains(name)) continue;
      auto destination = relationship->DestinationClass();
      relationships_[name] = {name,
                              platform::facet<platform::Dataset>(relationship->OriginClass())->Name(),
                              platform::facet<platform::Dataset>(destination)->Name(),
                              relationship->OriginPrimaryKey(),
                              relationship->OriginForeignKey(),
                              platform::facet_or_nothing<platform::FeatureClass>(destination) != nullptr};
    }
  }

  // Each relationship between two checked-out classes as a related table:
  // a row of gpkgext_relations and, as its mapping table, a view pairing
  // each origin's key with the object IDs of the destination rows that hold
  // it, so the pairs follow the foreign keys as the layers are edited. The
  // checkin reads none of it: the foreign keys are fields of the layers.
  void WriteRelationships(GDALDataset& output) {
    // The extension's tables are created on the first relationship that is really written. A copy
    // without one has no relations table, a case MappingTables allows for.
    bool first = true;
    for (const auto& [name, relationship] : relationships_) {
      const auto origin_oid = oid_fields_.find(relationship.origin);
      const auto destination_oid = oid_fields_.find(relationship.destination);
      // With one end left out of the checkout, the view would join a table that the file does not
      // have.
      if (origin_oid == oid_fields_.end() || destination_oid == oid_fields_.end()) continue;
      const std::string where = "Relationship " + name + ": cannot record it in the working copy";
      if (first) {
        first = false;
        Execute(output,
                "CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT "
                "NOT NULL, definition TEXT NOT NULL, scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, "
                "column_name, extension_name))",
                where);
        Execute(output,
                "CREATE TABLE " + std::string(kRelationsTable) +
                    " (id INTEGER PRIMARY KEY AUTOINCREMENT, base_table_name TEXT NOT NULL, base_primary_column "
                    "TEXT NOT NULL DEFAULT 'id', related_table_name TEXT NOT NULL, related_primary_column TEXT NOT "
                    "NULL DEFAULT 'id', relation_name TEXT NOT NULL, mapping_table_name TEXT NOT NULL UNIQUE)",
                where);
        RegisterExtension(output, kRelationsTable, where);
      }
      // Pairs keys by joining on the foreign key. If an origin row has key 7 and the destination
      // rows with object IDs 12 and 15 hold 7, the view gives (7, 12) and (7, 15). A null foreign
      // key equals nothing, so such a row appears in no pair.
      Execute(output,
              "CREATE VIEW " + SqlName(name) + " AS SELECT o." + SqlName(relationship.primary_key) +
                  " AS base_id, d." + SqlName(destination_oid->second) + " AS related_id FROM " +
                  SqlName(relationship.origin) + " o JOIN " + SqlName(relationship.destination) + " d ON d." +
                  SqlName(relationship.foreign_key) + " = o." + SqlName(relationship.primary_key),
              where);
      // Describes the view to GeoPackage readers. The related column is the destination's object
      // ID, whereas the base column is the origin's primary key, which need not be its object ID.
      // The relation is named by whether the destination rows have shapes.
      Execute(output,
              "INSERT INTO " + std::string(kRelationsTable) +
                  " (base_table_name, base_primary_column, related_table_name, related_primary_column, "
                  "relation_name, mapping_table_name) VALUES (" +
                  SqlText(relationship.origin) + ", " + SqlText(relationship.primary_key) + ", " +
                  SqlText(relationship.destination) + ", " + SqlText(destination_oid->second) + ", " +
                  SqlText(relationship.destination_has_shape ? "features" : "attributes") + ", " + SqlText(name) +
                  ")",
              where);
      RegisterExtension(output, name, where);
    }
  }

  // Lists a table or view as belonging to the related tables extension. The column name is NULL
  // because the entry is about the table as a whole. WriteRelationships calls it for the relations
  // table and for each view.
  static void RegisterExtension(GDALDataset& output, const std::string& table, const std::string& where) {
    Execute(output,
            "INSERT INTO gpkg_extensions VALUES (" + SqlText(table) + ", NULL, " + SqlText(kRelatedTablesExtension) +
                ", " + SqlText(kRelatedTablesDefinition) + ", 'read-write')",
            where);
  }

  // Called from both ClassStarted and Finishing; the flag lets the first call create the tables
  // and makes later ones do nothing.
  void CreateTables(GDALDataset& output) {
    if (tables_created_) return;
    tables_created_ = true;
    // The digests' primary key is (class, oid), and WITHOUT ROWID stores the rows in that key's
    // order. BaseCursor's query for one class by ascending oid can therefore read them straight
    // off without a sort.
    const std::string tables[] = {
        "CREATE TABLE " + std::string(kRecordTable) + " (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE " + std::string(kClassTable) + " (number INTEGER PRIMARY KEY, class TEXT NOT NULL UNIQUE)",
        "CREATE TABLE " + std::string(kBaseTable) +
            " (class INTEGER NOT NULL, oid INTEGER NOT NULL, digest BLOB NOT NULL, PRIMARY KEY (class, oid))"
            " WITHOUT ROWID"};
    for (const auto& sql : tables) Execute(output, sql, "Cannot create the working copy's own tables");
  }

  WorkingCopyOrigin origin_;
  std::map<std::string, std::string> oid_fields_;  // of the classes written so far
  std::map<std::string, Relationship> relationships_;
  // Not owned: it points at the layout last given to ClassStarted, and is null before the first
  // class.
  const ClassLayout* layout_ = nullptr;
  std::string class_name_;
  int class_number_ = 0;
  bool tables_created_ = false;
  std::optional<SqliteStatement> record_row_;  // a row's digest
};

}  // namespace

std::vector<ExportedClass> Checkout(geodb::Database& database, const std::string& database_identifier,
                                    const std::string& version, const std::string& destination,
                                    const CheckoutOptions& options) {
  // Stays 0 when no version has the given name. ReadOrigin accepts a recorded number only when it
  // is above 0.
  std::int64_t number = 0;
  for (const auto& record : database.Versions())
    if (record.name == version) number = record.number;
  CheckoutRecorder recorder(WorkingCopyOrigin{database_identifier, version, number, UtcNow()});
  // The format is fixed, because the recorder's tables and SQL need an SQLite file.
  ExportOptions export_options{options.classes, "GPKG", options.progress};
  return ExportObserved(database, version, destination, export_options, recorder);
}

// ---- the checkin side -------------------------------------------------------

namespace {

// The recorded digests of one class in object-ID order.
class BaseCursor {
 public:
  // Stands on the first recorded row once constructed, or at the end when the class had no rows at
  // the checkout. The dataset is held by reference and has to outlive the cursor.
  BaseCursor(GDALDataset& dataset, int class_number, std::string where) : dataset_(dataset), where_(std::move(where)) {
    CPLErrorReset();
    result_ = dataset_.ExecuteSQL(("SELECT oid, digest FROM " + std::string(kBaseTable) +
                                   " WHERE class = " + std::to_string(class_number) + " ORDER BY oid")
                                      .c_str(),
                                  nullptr, nullptr);
    if (result_ == nullptr) throw TransferError(where_ + ": cannot read the rows recorded at the checkout" +
                                                GdalErrorSuffix());
    Advance();
  }
  ~BaseCursor() { dataset_.ReleaseResultSet(result_); }
  BaseCursor(const BaseCursor&) = delete;
  BaseCursor& operator=(const BaseCursor&) = delete;

  // Ask this before Oid or Digest: at the end those two still return the last row's values.
  bool AtEnd() const { return !current_; }
  std::int32_t Oid() const { return oid_; }
  const std::string& Digest() const { return digest_; }

  // Moves to the next recorded row and copies its values out. A null feature means the end only if
  // GDAL reports no failure; otherwise the remaining rows would look as if they had never been
  // recorded.
  void Advance() {
    current_.reset(result_->GetNextFeature());
    if (!current_) {
      if (CPLGetLastErrorType() == CE_Failure)
        throw TransferError(where_ + ": cannot read the rows recorded at the checkout" + GdalErrorSuffix());
      return;
    }
    int size = 0;
    const GByte* bytes = current_->GetFieldAsBinary(1, &size);
    const std::int64_t oid = current_->GetFieldAsInteger64(0);
    // Requires strictly ascending IDs from 1 to 2147483647 and a digest that is not empty.
    // previous_ starts at 0, so a first ID of 0 is refused, and after 5 so is another 5 or a 3.
    // The merges in CompareLayer and FollowClass depend on this order, and the cast below on the
    // upper bound.
    if (oid <= previous_ || oid > INT32_MAX || size <= 0)
      throw TransferError(where_ + ": the rows recorded at the checkout are damaged");
    previous_ = oid;
    oid_ = static_cast<std::int32_t>(oid);
    digest_.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  }

 private:
  GDALDataset& dataset_;
  std::string where_;
  OGRLayer* result_ = nullptr;
  OGRFeatureUniquePtr current_;
  std::int64_t previous_ = 0;
  std::int32_t oid_ = 0;
  std::string digest_;
};

// A class's row as the version holds it now; nothing when it has none.
Ptr<platform::Row> CurrentRow(platform::Table& table, std::int32_t oid) {
  try {
    return table.GetRow(oid);
  } catch (const PlatformError& e) {
    // A missing row is an ordinary answer here, as the version may have deleted it. Other errors,
    // such as a lost connection, go on to the caller; taken for a missing row, they would show up
    // as false conflicts or lost deletes.
    if (e.Number() == platform::kRowNotFoundErrorNumber) return nullptr;
    throw;
  }
}

// One opened GeoPackage with its origin, its recorded classes and the layouts checked so far.
// Compare reads the file and the version without writing to either; Follow writes to the file when
// asked to.
class GeoPackageWorkingCopy final : public WorkingCopy {
 public:
  // Opens the file in a fixed order: triggers off and the size limit set before the first query,
  // then the origin. Any failure throws, so an object that exists has passed all these steps.
  GeoPackageWorkingCopy(const std::string& path, bool read_only) : path_(path) {
    RegisterGdalDrivers();
    QuietGdal quiet;
    // Restricts GDAL to its GeoPackage driver, so a file of another format fails here and not at a
    // later query.
    const char* const drivers[] = {"GPKG", nullptr};
    const unsigned flags = GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR | (read_only ? GDAL_OF_READONLY : GDAL_OF_UPDATE);
    dataset_.reset(GDALDataset::Open(path.c_str(), flags, drivers, nullptr, nullptr));
    if (!dataset_)
      throw TransferError("GDAL cannot open " + InQuotes(path) + " as a GeoPackage" + GdalErrorSuffix());
    // Before any statement that could fire one (statements prepared from
    // now on carry no trigger).
    sqlite3* db = SqliteHandle(*dataset_, "Cannot open " + InQuotes(path));
    // Starts at 1 and is overwritten with the setting that SQLite reports after the call. Only a
    // reported 0 passes, so a call that left the variable untouched would be refused as well.
    int triggers = 1;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &triggers) != SQLITE_OK || triggers != 0)
      throw TransferError("Cannot open " + InQuotes(path) + " with its triggers off: " + sqlite3_errmsg(db));
    // Caps the size of a string, blob or row on this connection. Reading something larger fails
    // with SQLITE_TOOBIG, the result OversizedValue looks for when a layer cannot be read.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxWorkingCopyValueBytes);
    origin_ = ReadOrigin();
  }
  // Undoes a refresh that was begun and not committed; otherwise this does nothing.
  ~GeoPackageWorkingCopy() override { DropTransaction(); }

  const WorkingCopyOrigin& Origin() const override { return origin_; }

  // Reads the origin and, as a side effect, appends the recorded classes to classes_. The
  // constructor calls it once; a second call would list the classes twice.
  WorkingCopyOrigin ReadOrigin() {
    QuietGdal quiet;
    std::map<std::string, std::string> records;
    const std::string not_a_copy = InQuotes(path_) + " is no working copy made by cartoval checkout";
    CPLErrorReset();
    OGRLayer* result = dataset_->ExecuteSQL(("SELECT key, value FROM " + std::string(kRecordTable)).c_str(),
                                            nullptr, nullptr);
    // No result means that the record table does not exist, so the file is an ordinary GeoPackage.
    if (result == nullptr) throw TransferError(not_a_copy + " (it has no record of a checkout)");
    for (OGRFeatureUniquePtr f(result->GetNextFeature()); f; f.reset(result->GetNextFeature()))
      records[f->GetFieldAsString(0)] = f->GetFieldAsString(1);
    dataset_->ReleaseResultSet(result);
    // A key that was not recorded reads as an empty string from the map, so missing and empty
    // records are refused alike.
    if (records["format"] != kFormat || records["database"].empty() || records["version"].empty())
      throw TransferError(not_a_copy + " (its record of the checkout is damaged or of another format)");
    // Number order is the order in which the classes were checked out, and Compare and Follow go
    // through them in it.
    Query(*dataset_, "SELECT number, class FROM " + std::string(kClassTable) + " ORDER BY number",
          not_a_copy + " (its list of classes cannot be read)", [&](OGRFeature& f) {
            classes_.push_back({static_cast<int>(f.GetFieldAsInteger64(0)), f.GetFieldAsString(1)});
          });
    std::int64_t number = 0;
    // Without a recorded number the result is 0. When there is one, the whole text has to be a
    // positive number: 12 is taken, while 12x stops at the x and is refused, as is 0.
    if (const std::string& text = records["version_number"]; !text.empty()) {
      char* end = nullptr;
      number = std::strtoll(text.c_str(), &end, 10);
      if (*end != '\0' || number <= 0)
        throw TransferError(not_a_copy + " (its record of the checkout is damaged or of another format)");
    }
    return {records["database"], records["version"], number, records["checked_out_at"]};
  }

  // Checks the file's list of layers before comparing anything, so a layer that was not checked
  // out is reported at once and not ignored. Then each recorded class is compared in turn, and the
  // first failure ends the whole comparison.
  std::vector<LayerChanges> Compare(const Ptr<platform::Object>& workspace, const ProgressFn& progress) override {
    QuietGdal quiet;
    auto feature_workspace = platform::facet<platform::FeatureWorkspace>(workspace);
    const auto mapping_tables = MappingTables();
    for (OGRLayer* layer : dataset_->GetLayers())
      if (!NumberOf(layer->GetName()) && !mapping_tables.contains(layer->GetName()))
        throw TransferError("The layer " + InQuotes(layer->GetName()) + " of " + InQuotes(path_) +
                            " is no class that was checked out; remove it from the file (cartoval import makes a "
                            "class of a layer)");
    std::vector<LayerChanges> changes;
    for (const auto& [number, class_name] : classes_) {
      OGRLayer* layer = dataset_->GetLayerByName(class_name.c_str());
      if (layer == nullptr)
        throw TransferError("The class " + class_name + " has no layer in " + InQuotes(path_) +
                            " any more; a checkin cannot tell its deletes from a lost layer");
      Ptr<platform::Table> table;
      try {
        table = feature_workspace->OpenTable(class_name);
      } catch (const PlatformError& e) {
        // Passes on the kind of the database's failure, so the caller can still tell a lost
        // connection from a class that cannot be opened.
        throw TransferError("Layer " + InQuotes(class_name) + ": " + e.Description(), geodb::KindOf(e));
      }
      changes.push_back(CompareLayer(number, class_name, *layer, table, progress));
    }
    return changes;
  }

  // Brings the file to the version's present state, or with write false only reports what would
  // change. new_features gives, by class, pairs of a new feature's ID in the file and the object
  // ID its row has in the version. One transaction spans all classes, so a failure in the last one
  // undoes the earlier ones too.
  std::vector<RefreshedRows> Follow(const Ptr<platform::Object>& workspace, const NewFeatureIds& new_features,
                                    bool write, const ProgressFn& progress) override {
    QuietGdal quiet;
    auto feature_workspace = platform::facet<platform::FeatureWorkspace>(workspace);
    if (write) {
      // FALSE asks GDAL not to emulate a transaction where a real one is not available.
      if (dataset_->StartTransaction(FALSE) != OGRERR_NONE)
        throw TransferError("Cannot write to " + InQuotes(path_) + GdalErrorSuffix());
      // Set after the start has succeeded, so that DropTransaction does not roll back a
      // transaction that never began.
      in_transaction_ = true;
    }
    std::vector<RefreshedRows> refreshed;
    try {
      for (const auto& [number, class_name] : classes_) {
        OGRLayer* layer = dataset_->GetLayerByName(class_name.c_str());
        if (layer == nullptr) throw TransferError("The class " + class_name + " has no layer in " + InQuotes(path_));
        const auto moved = new_features.find(class_name);
        refreshed.push_back(FollowClass(number, class_name, *layer, feature_workspace->OpenTable(class_name),
                                        moved == new_features.end() ? kNoNewFeatures : moved->second, write,
                                        progress));
      }
    } catch (const PlatformError& e) {
      DropTransaction();
      throw TransferError(InQuotes(path_) + ": " + e.Description(), geodb::KindOf(e));
    } catch (...) {
      DropTransaction();
      throw;
    }
    if (in_transaction_) {
      // Cleared before the commit, so the destructor attempts no rollback afterwards, whatever the
      // commit returned.
      in_transaction_ = false;
      if (dataset_->CommitTransaction() != OGRERR_NONE)
        throw TransferError("Cannot write to " + InQuotes(path_) + GdalErrorSuffix());
    }
    return refreshed;
  }

 private:
  struct RecordedClass {
    int number;
    std::string name;
  };
  // How a class's fields lie in its layer. field_indexes runs parallel to layout.attributes,
  // because the layer may hold its columns in another order. An empty shape_field marks a class
  // without shapes.
  struct Layout {
    ClassLayout layout;
    std::vector<int> field_indexes;  // of the attributes, in the layer
    std::string shape_field;
    platform::GeometryType shape_type{};
  };
  // An empty list with a lasting address, so that Follow can pass it by reference for a class
  // without new features.
  inline static const std::vector<std::pair<std::int64_t, std::int32_t>> kNoNewFeatures;

  // Can be called at any time and more than once, since the flag is cleared after the rollback.
  void DropTransaction() noexcept {
    if (in_transaction_) dataset_->RollbackTransaction();
    in_transaction_ = false;
  }

  // A row the version holds otherwise than the recorded digest says: its
  // values and digest, or nothing when the version has no such row.
  struct RowWrite {
    std::int32_t oid;
    std::optional<LayoutValues> values;
    std::string digest;
  };

  // Merges the version's rows with the recorded digests, both by ascending object ID, and gathers
  // the differences in writes. The file is changed only after both have been read to the end. The
  // values of all changed rows are held in memory until then.
  RefreshedRows FollowClass(int number, const std::string& class_name, OGRLayer& layer,
                            const Ptr<platform::Table>& table,
                            const std::vector<std::pair<std::int64_t, std::int32_t>>& moved, bool write,
                            const ProgressFn& progress) {
    const Layout& layout = LayoutFor(class_name, layer, table);
    const std::string where = "Layer " + InQuotes(class_name) + " of " + InQuotes(path_);
    // Two separate sets, because a new feature's ID in the file is not the object ID its row
    // received. If new feature 101 became row 250, then feature 101 is not the version's row 101,
    // and row 250 is no news to this file.
    std::set<std::int64_t> new_fids;
    std::set<std::int32_t> new_oids;
    for (const auto& [fid, oid] : moved) {
      new_fids.insert(fid);
      new_oids.insert(oid);
    }
    // The digest of a feature as the file holds it before the refresh; its
    // new features hold no row of the version yet.
    const auto shown = [&](std::int32_t oid) -> std::optional<std::string> {
      if (new_fids.contains(oid)) return std::nullopt;
      OGRFeatureUniquePtr feature(layer.GetFeature(oid));
      if (!feature) return std::nullopt;
      try {
        return DigestOf(layout.layout, ValuesOfFeature(layout.layout, layout.field_indexes, *feature,
                                                       layout.shape_type, where));
      } catch (const TransferError&) {
        // The empty string equals no recorded digest, as BaseCursor refuses empty ones. The
        // feature thus counts as present but different, and the refresh replaces it.
        return std::string();  // a value the class cannot hold: shown otherwise in any case
      }
    };
    RefreshedRows refreshed{class_name, {}, {}, {}};
    std::vector<RowWrite> writes;
    BaseCursor base(*dataset_, number, where);
    // Handles a recorded row that the version no longer has. It is reported as deleted only if the
    // file still shows it, but the write is queued either way, since its digest has to go. It also
    // advances the cursor, which is what ends the loops that call it.
    const auto gone = [&] {
      if (shown(base.Oid())) refreshed.deleted.push_back(base.Oid());
      writes.push_back({base.Oid(), std::nullopt, {}});
      base.Advance();
    };
    std::int64_t done = 0;
    // The recorded digests are read to the end before any is written.
    platform::facet<geodb::ClassContents>(table)->ForEachRow([&](const Ptr<platform::Row>& row) {
      // With 3, 5 and 8 recorded and 3, 8 and 9 in the version, row 3 is compared, reaching 8
      // first finds 5 gone, 8 is compared, and 9 has no record and counts as new. The loop after
      // the last row clears what is still recorded beyond it.
      const std::int32_t oid = row->OID();
      while (!base.AtEnd() && base.Oid() < oid) gone();
      LayoutValues values = ValuesOfRow(layout.layout, *row);
      std::string digest = DigestOf(layout.layout, values);
      const bool recorded = !base.AtEnd() && base.Oid() == oid;
      // A row with its recorded digest has not changed in the version, so it is left alone without
      // looking at the file's feature.
      const bool same = recorded && base.Digest() == digest;
      if (recorded) base.Advance();
      if (++done % kProgressEvery == 0 && progress) progress(ProgressStep{"refreshing", class_name, done, -1});
      if (same) return true;
      // Rows that stem from the file's own new features are still written, under their object IDs,
      // but not reported as inserted.
      if (!new_oids.contains(oid)) {
        // The report compares with what the file shows, not with the record. If a feature already
        // has the version's values, as after its own edit was checked in, it is not listed, yet
        // the row is queued so that its digest is renewed.
        const auto before = shown(oid);
        if (!before) refreshed.inserted.push_back(oid);
        else if (*before != digest) refreshed.updated.push_back(oid);
      }
      writes.push_back({oid, std::move(values), std::move(digest)});
      return true;
    });
    while (!base.AtEnd()) gone();
    if (progress) progress(ProgressStep{"refreshing", class_name, done, done});
    // Up to here the file has only been read, so a call without write ends with the report alone.
    if (!write) return refreshed;

    const std::string base_row = std::string(kBaseTable) + " WHERE class = " + std::to_string(number) + " AND oid = ";
    // A feature that is already gone counts as removed, since the user may have deleted it from
    // the file.
    const auto remove = [&](std::int64_t fid, const std::string& at) {
      const OGRErr deleted = layer.DeleteFeature(fid);
      if (deleted != OGRERR_NONE && deleted != OGRERR_NON_EXISTING_FEATURE)
        throw TransferError(at + ": cannot remove its feature from the working copy" + GdalErrorSuffix());
    };
    // The constructor turned triggers off, and a GeoPackage's spatial index is normally kept
    // current by triggers. Each feature removed or written below therefore needs its matching call
    // on index.
    SpatialIndexEntries index(*dataset_, layer, where);
    // New features are removed before any row is written, because their IDs may coincide with
    // object IDs still to come. If features 101 and 102 became rows 102 and 103, writing row 102
    // first and removing feature 102 afterwards would lose the row.
    for (const auto& [fid, oid] : moved) {
      remove(fid, where + ", new feature " + std::to_string(fid));
      index.Remove(fid);
    }
    for (const auto& [oid, values, digest] : writes) {
      const std::string at = "Class " + class_name + ", object ID " + std::to_string(oid);
      // No values means that the version has no such row: the feature, its index entry and its
      // digest all go.
      if (!values) {
        remove(oid, at);
        index.Remove(oid);
        Execute(*dataset_, "DELETE FROM " + base_row + std::to_string(oid), at + ": cannot record it");
        continue;
      }
      // Built from an empty feature with all the class's values set, so nothing of the file's
      // older feature is carried over. Its feature ID is the object ID, which is how later
      // comparisons find the recorded digest.
      OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer.GetLayerDefn()));
      feature->SetFID(oid);
      SetFeatureValues(layout.layout, *values, layout.field_indexes, *feature, layer.GetSpatialRef(), at);
      OGRErr written = layer.SetFeature(feature.get());
      // SetFeature only rewrites a feature that exists. One the file lacks, be it new in the
      // version or deleted locally, is created with the ID set above.
      if (written == OGRERR_NON_EXISTING_FEATURE) written = layer.CreateFeature(feature.get());
      if (written != OGRERR_NONE)
        throw TransferError(at + ": cannot write its feature to the working copy" + GdalErrorSuffix());
      index.Put(oid, feature->GetGeometryRef());
      // The key (class, oid) makes this replace an older digest or add a first one. It shares the
      // transaction with the feature, so the two cannot part ways if the refresh fails.
      Execute(*dataset_,
              "INSERT OR REPLACE INTO " + std::string(kBaseTable) + " VALUES (" + std::to_string(number) + ", " +
                  std::to_string(oid) + ", " + SqlBlob(digest) + ")",
              at + ": cannot record it");
    }
    return refreshed;
  }

  // The mapping tables of the file's related tables, which GDAL may list as
  // layers: they follow the layers' foreign keys and are no classes.
  std::set<std::string> MappingTables() {
    std::set<std::string> names;
    // Looks the table up in sqlite_master first, because selecting from a table that does not
    // exist would fail, and a copy without relationships has none.
    bool listed = false;
    Query(*dataset_,
          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = " + SqlText(kRelationsTable),
          "Cannot read the related tables of " + InQuotes(path_),
          [&](OGRFeature& f) { listed = f.GetFieldAsInteger64(0) > 0; });
    if (!listed) return names;
    Query(*dataset_, "SELECT mapping_table_name FROM " + std::string(kRelationsTable),
          "Cannot read the related tables of " + InQuotes(path_),
          [&](OGRFeature& f) { names.insert(f.GetFieldAsString(0)); });
    return names;
  }

  std::optional<int> NumberOf(const std::string& class_name) const {
    for (const auto& recorded : classes_)
      if (recorded.name == class_name) return recorded.number;
    return std::nullopt;
  }

  // The class's layout, checked against the layer: the same fields of the
  // same kinds (none missing, none added), the object ID as the feature ID,
  // a geometry exactly for a feature class.
  const Layout& LayoutFor(const std::string& class_name, OGRLayer& layer, const Ptr<platform::Table>& table) {
    // Later calls for a class reuse the first result without checking the layer again. The
    // reference handed out stays valid as more classes are added, since a std::map does not move
    // its elements.
    if (auto found = layouts_.find(class_name); found != layouts_.end()) return found->second;
    Layout result;
    result.layout = LayoutOf(class_name, *table);
    const std::string where = "Layer " + InQuotes(class_name) + " of " + InQuotes(path_);
    const std::string outside = " (changed outside the layer's schema); a checkin needs the class's own fields";
    if (!EQUAL(layer.GetFIDColumn(), result.layout.oid_field.c_str()))
      throw TransferError(where + ": its feature IDs are in the column " + InQuotes(layer.GetFIDColumn()) +
                          ", not in " + result.layout.oid_field + " as checked out" + outside);
    OGRFeatureDefn& definition = *layer.GetLayerDefn();
    // Marks the layer's fields that belong to the class; one left unmarked was added to the file
    // and is refused below.
    std::vector<bool> matched(static_cast<std::size_t>(definition.GetFieldCount()), false);
    for (const auto& attribute : result.layout.attributes) {
      const int index = definition.GetFieldIndex(attribute.name.c_str());
      if (index < 0)
        throw TransferError(where + " has no field " + attribute.name + ", which the class has" + outside);
      const OGRFieldType type = definition.GetFieldDefn(index)->GetType();
      // A type that the database does not hold maps to nothing, which equals no kind, so it is
      // refused here too.
      if (KindOfOgrField(type) != attribute.kind)
        throw TransferError(where + ", field " + attribute.name + ": it is of the type " + OgrFieldTypeName(type) +
                            " and the class's field holds " + std::string(SchemaTypeName(attribute.kind)) +
                            " values" + outside);
      matched[static_cast<std::size_t>(index)] = true;
      result.field_indexes.push_back(index);
    }
    for (int i = 0; i < definition.GetFieldCount(); ++i)
      if (!matched[static_cast<std::size_t>(i)])
        throw TransferError(where + " has a field " + definition.GetFieldDefn(i)->GetNameRef() +
                            " that the class " + class_name + " does not have" + outside);
    const bool has_shape = result.layout.shape_index >= 0;
    // The first test wants one geometry column for a feature class. For a table it would let two
    // columns pass, as neither side is then true; the second test catches that case.
    if (has_shape != (definition.GetGeomFieldCount() == 1) || definition.GetGeomFieldCount() > 1)
      throw TransferError(where + (has_shape ? " has no geometry, and the class is a feature class"
                                             : " has a geometry, and the class is a table") + outside);
    if (has_shape) {
      // shape_index counts among the table's own fields, not among the layout's attributes, so the
      // name is looked up there.
      result.shape_field = table->Fields()->Field(result.layout.shape_index)->Name();
      result.shape_type = platform::facet<platform::FeatureClass>(table)->ShapeType();
    }
    return layouts_.emplace(class_name, std::move(result)).first->second;
  }

  // Pairs values with field names, taking them over by move. They have to be in the layout's
  // attribute order, with the shape as the last element when the class has one.
  NamedValues Named(const Layout& layout, LayoutValues values) const {
    NamedValues named;
    for (std::size_t i = 0; i < layout.layout.attributes.size(); ++i)
      named.emplace_back(layout.layout.attributes[i].name, std::move(values[i]));
    if (!layout.shape_field.empty()) named.emplace_back(layout.shape_field, std::move(values.back()));
    return named;
  }

  // Compares three states of a row: the file's, the recorded one and the version's. File and
  // record are walked together by ascending ID; the version is asked about a row only when those
  // two differ, so untouched rows cost no query to the database.
  LayerChanges CompareLayer(int number, const std::string& class_name, OGRLayer& layer,
                            const Ptr<platform::Table>& table, const ProgressFn& progress) {
    const Layout& layout = LayoutFor(class_name, layer, table);
    const std::string where = "Layer " + InQuotes(class_name);
    LayerChanges changes{class_name, {}, {}, {}, {}};
    const auto digest_of_current = [&](std::int32_t oid) -> std::optional<std::string> {
      auto row = CurrentRow(*table, oid);
      if (!row) return std::nullopt;
      return DigestOf(layout.layout, ValuesOfRow(layout.layout, *row));
    };
    BaseCursor base(*dataset_, number, where);
    layer.ResetReading();
    // Starting at 0 makes next_feature refuse IDs below 1 as well as repeated or falling ones.
    std::int64_t previous_fid = 0, done = 0;
    // Counts the layer's features only when somebody is shown the progress.
    const std::int64_t total = progress ? layer.GetFeatureCount(TRUE) : -1;
    OGRFeatureUniquePtr feature;
    // Fetches the next feature, or leaves feature null at the layer's end. The error is cleared
    // beforehand so that a null from a failed read is told apart from the end; taken for the end,
    // it would turn all later rows into deletes.
    const auto next_feature = [&] {
      CPLErrorReset();
      feature.reset(layer.GetNextFeature());
      if (CPLGetLastErrorType() == CE_Failure) {
        // GDAL's failure does not say which value was too large, so the feature after the last one
        // read is searched for it.
        if (const auto oversized = OversizedValue(layer, previous_fid))
          throw TransferError(where + ", " + *oversized + ": the value is larger than " +
                              std::to_string(kMaxWorkingCopyValueBytes >> 20) +
                              " MiB, the most a value of a working copy may hold");
        throw TransferError(where + ": GDAL cannot read the feature after " + std::to_string(previous_fid) +
                            GdalErrorSuffix());
      }
      if (!feature) return;
      if (feature->GetFID() <= previous_fid)
        throw TransferError(where + ": its features are not in feature-ID order");
      previous_fid = feature->GetFID();
      if (++done % kProgressEvery == 0 && progress) progress(ProgressStep{"comparing", class_name, done, total});
    };
    next_feature();
    // With features 2, 3 and 7 in the file and 1, 2 and 3 recorded, 1 is missing from the file, 2
    // and 3 are compared, and 7 is an insert. The side with the lower ID moves on alone; on equal
    // IDs both move.
    while (feature || !base.AtEnd()) {
      if (feature && (base.AtEnd() || feature->GetFID() < base.Oid())) {
        const std::string at = where + ", new feature " + std::to_string(feature->GetFID());
        changes.inserts.push_back(
            {feature->GetFID(),
             Named(layout, ValuesOfFeature(layout.layout, layout.field_indexes, *feature, layout.shape_type, at))});
        next_feature();
      } else if (!feature || base.Oid() < feature->GetFID()) {
        // Gone from the file: a delete, unless the version changed the row
        // since (a conflict) or has no such row either.
        if (const auto current = digest_of_current(base.Oid())) {
          // Deleting is right only while the version still holds the row as it was checked out. A
          // conflict without values stands for a row deleted here and changed there.
          if (*current == base.Digest()) changes.deletes.push_back(base.Oid());
          else changes.conflicts.push_back({base.Oid(), std::nullopt});
        }
        base.Advance();
      } else {
        const std::int32_t oid = base.Oid();
        const std::string at = where + ", feature " + std::to_string(oid);
        LayoutValues values = ValuesOfFeature(layout.layout, layout.field_indexes, *feature, layout.shape_type, at);
        const std::string ours = DigestOf(layout.layout, values);
        if (ours != base.Digest()) {
          const auto current = digest_of_current(oid);
          // An edit in the file is an update if the version's row is still as recorded. If the
          // version already holds the same values, there is nothing to do. Otherwise it is a
          // conflict, also when the version has deleted the row, since an absent digest equals
          // neither of the others.
          if (current == base.Digest()) changes.updates.push_back({oid, Named(layout, std::move(values))});
          else if (current != ours) changes.conflicts.push_back({oid, Named(layout, std::move(values))});
        }
        base.Advance();
        next_feature();
      }
    }
    if (progress) progress(ProgressStep{"comparing", class_name, done, done});
    return changes;
  }

  // In the first feature after the feature ID after, the field whose value
  // SQLite refuses to read as larger than its limit, as "feature FID, field
  // NAME"; nothing when there is none. No value is read, only measured.
  std::optional<std::string> OversizedValue(OGRLayer& layer, std::int64_t after) {
    const std::string where = "Cannot read the layer " + InQuotes(layer.GetName());
    sqlite3* db = SqliteHandle(*dataset_, where);
    const std::string table = SqlName(layer.GetName()), fid = SqlName(layer.GetFIDColumn());
    // Selects the feature ID alone, which stays readable when another column of the row is too
    // large. The search starts after the last feature that was read, so it finds the one that
    // failed.
    SqliteStatement next(db, "SELECT " + fid + " FROM " + table + " WHERE " + fid + " > ?1 ORDER BY " + fid + " LIMIT 1",
                         where);
    sqlite3_bind_int64(*next, 1, after);
    if (!next.Step()) return std::nullopt;
    const std::int64_t feature = sqlite3_column_int64(*next, 0);
    std::vector<std::string> columns;
    OGRFeatureDefn& definition = *layer.GetLayerDefn();
    for (int i = 0; i < definition.GetFieldCount(); ++i) columns.emplace_back(definition.GetFieldDefn(i)->GetNameRef());
    if (definition.GetGeomFieldCount() > 0) columns.emplace_back(layer.GetGeometryColumn());
    // Reads one column at a time, so that a refusal points to a single field. A column whose
    // statement cannot be prepared is passed over, as this only serves to improve an error
    // message.
    for (const auto& column : columns) {
      sqlite3_stmt* read = nullptr;
      if (sqlite3_prepare_v2(db, ("SELECT " + SqlName(column) + " FROM " + table + " WHERE " + fid + " = ?1").c_str(),
                             -1, &read, nullptr) != SQLITE_OK)
        continue;
      sqlite3_bind_int64(read, 1, feature);
      // The result is kept before the statement is finalized, so the statement is released whether
      // or not the column turns out too large.
      const int result = sqlite3_step(read);
      sqlite3_finalize(read);
      if (result == SQLITE_TOOBIG) return "feature " + std::to_string(feature) + ", field " + column;
    }
    return std::nullopt;
  }

  std::string path_;
  GDALDatasetUniquePtr dataset_;
  WorkingCopyOrigin origin_;
  // Filled by ReadOrigin in the order of their numbers, and not changed afterwards.
  std::vector<RecordedClass> classes_;
  // By class name, filled by LayoutFor once a layer has passed its checks.
  std::map<std::string, Layout> layouts_;
  // True from a successful start until the commit is attempted or the transaction is rolled back.
  bool in_transaction_ = false;
};

}  // namespace

std::unique_ptr<WorkingCopy> OpenWorkingCopy(const std::string& path, bool read_only) {
  return std::make_unique<GeoPackageWorkingCopy>(path, read_only);
}

}  // namespace gdalio
