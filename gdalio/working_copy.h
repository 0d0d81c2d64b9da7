// A working copy: a GeoPackage of a version's classes that QGIS (or any GDAL
// tool) edits as it is, and that records where it came from so its edits can
// be brought back as edits of that version.
//
// Each class is one layer whose feature IDs are the object IDs (the feature-ID
// column carries the object-ID field's name). Beside the layers, tables of the
// file's own (named gpkg_cartoval_..., which GeoPackage readers do not list as
// layers) record the database's identifier, the version, when it was checked
// out, and a digest of every row as it was checked out or last checked in.
// A checkin compares each layer with those digests and with the version's
// rows as they stand now, so the version may have moved since the checkout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdalio/export.h"
#include "gdalio/progress.h"
#include "gdalio/transfer_error.h"
#include "quillmark/platform/geodatabase.h"

namespace geodb {
class Database;
}

namespace gdalio {

// The most bytes a value (a text, a blob or a shape) of a working copy may
// hold, and a row of its layers: a checkout or checkin refuses a larger one
// naming it, and never reads it, so its memory stays bounded.
inline constexpr int kMaxWorkingCopyValueBytes = 16 << 20;

struct WorkingCopyOrigin {
  std::string database;  // the database's identifier
  std::string version;   // the version's full name
  // The version's number in the database (geodb::VersionRecord::number), so
  // a version created again under the name is not taken for it; 0 in files
  // that do not record it.
  std::int64_t version_number = 0;
  std::string checked_out_at;  // UTC, ISO 8601
};

struct CheckoutOptions {
  // The classes to check out, in this order; empty: every class.
  std::vector<std::string> classes;
  ProgressFn progress;
};

// Writes the classes of version as a new GeoPackage working copy at
// destination (which must not exist), recording database_identifier as its
// origin. On any failure nothing is left at destination.
std::vector<ExportedClass> Checkout(geodb::Database& database, const std::string& database_identifier,
                                    const std::string& version, const std::string& destination,
                                    const CheckoutOptions& options);

// Field values by field name; the shape under the shape field's name.
using NamedValues = std::vector<std::pair<std::string, quillmark::platform::Value>>;

// What one class's layer changed since it was checked out, set against the
// version's rows as they stand now.
struct LayerChanges {
  std::string class_name;
  struct Insert {
    std::int64_t feature_id;  // in the file; the version gives the row its own object ID
    NamedValues values;
  };
  struct Update {
    std::int32_t oid;
    NamedValues values;  // every field of the row as the file holds it
  };
  std::vector<Insert> inserts;
  std::vector<Update> updates;
  std::vector<std::int32_t> deletes;
  // A row the file and the version both changed since the checkout, in
  // different ways (update-update, update-delete, delete-update).
  struct Conflict {
    std::int32_t oid;
    std::optional<NamedValues> values;  // as the file holds the row; nothing when the file deleted it
  };
  std::vector<Conflict> conflicts;
  bool Empty() const { return inserts.empty() && updates.empty() && deletes.empty() && conflicts.empty(); }
};

// The object IDs a checkin gave the new features of a working copy: by
// class, (feature ID in the file, object ID) pairs.
using NewFeatureIds = std::map<std::string, std::vector<std::pair<std::int64_t, std::int32_t>>>;

// Rows of one class that a working copy showed otherwise than its version
// holds them, as the file sees them: changed, missing from it, or still in
// it although the version removed them.
struct RefreshedRows {
  std::string class_name;
  std::vector<std::int32_t> updated, inserted, deleted;
  bool Empty() const { return updated.empty() && inserted.empty() && deleted.empty(); }
};

class WorkingCopy {
 public:
  virtual ~WorkingCopy() = default;

  virtual const WorkingCopyOrigin& Origin() const = 0;

  // Compares every layer with the rows recorded in the file and with the
  // rows of workspace (the origin version's workspace). Fails naming the
  // layer and field when a layer is no class that was checked out, a class
  // has no layer, or a layer's fields or geometry no longer match its class.
  virtual std::vector<LayerChanges> Compare(const quillmark::platform::Ptr<quillmark::platform::Object>& workspace,
                                            const ProgressFn& progress) = 0;

  // Makes the file hold the rows of its classes as workspace (the origin
  // version, after a checkin saved into it) holds them, each with its
  // digest, as a working copy follows its version: every new feature moves
  // to the object ID the version gave it (new_features), and rows that the
  // version changed, added or removed since they were recorded (by the
  // checkin, a composite relationship's cascade, or other editors) are
  // written, added or removed. One transaction of the file, dropped on any
  // failure; with write false nothing is written. Answers, by class, the
  // rows other than the new features that the file then holds otherwise
  // than it did.
  virtual std::vector<RefreshedRows> Follow(const quillmark::platform::Ptr<quillmark::platform::Object>& workspace,
                                            const NewFeatureIds& new_features, bool write,
                                            const ProgressFn& progress) = 0;
};

// Opens a working copy for a checkin (read only: for a comparison alone);
// fails naming the file when it cannot be opened as a GeoPackage or holds no
// record of a checkout. Code stored in the file never runs: every trigger of
// it is off while it is open (the checkin keeps the layers' spatial indexes,
// which GeoPackage keeps through triggers, itself).
std::unique_ptr<WorkingCopy> OpenWorkingCopy(const std::string& path, bool read_only);

}  // namespace gdalio
