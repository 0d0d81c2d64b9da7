// The fixture of the import and export tests: a temporary folder with a new
// database, GDAL sources written by the test, and readers of both sides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include "geodb/database.h"
#include "quillmark/platform/geodatabase.h"

namespace gdalio_test {

namespace platform = quillmark::platform;

// Texts that must pass through unchanged: quotes of both kinds, non-ASCII
// letters, and characters that mean something to SQL and JSON.
inline const std::string kQuotedText = "O'Brien said \"stop\"; -- \\ {x}";
inline const std::string kNonAsciiText = "Zürich – Ærøskøbing, Łódź, 東京";

// One attribute value as the tests write and compare it: null, an integer, a
// double, a text, or a date as seconds since 1970 (UTC).
struct Cell {
  enum class Kind { kNull, kInteger, kDouble, kText, kDate } kind = Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  static Cell Null() { return {}; }
  static Cell Int(std::int64_t v) { return {Kind::kInteger, v, 0, {}}; }
  static Cell Real(double v) { return {Kind::kDouble, 0, v, {}}; }
  static Cell Text(std::string v) { return {Kind::kText, 0, 0, std::move(v)}; }
  static Cell Date(std::int64_t seconds) { return {Kind::kDate, seconds, 0, {}}; }
  bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell);

// A feature or row as both sides are compared: attributes by field name and
// the shape as WKT (empty for none).
struct Record {
  std::map<std::string, Cell> values;
  std::string wkt;
  bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& record);

// A geometry's WKT in the one form the tests compare: GDAL's, every digit.
std::string CanonicalWkt(const std::string& wkt);

// A layer to write into a test source.
struct LayerSpec {
  std::string name;
  OGRwkbGeometryType geometry = wkbNone;
  std::string spatial_reference;  // "EPSG:4326", or empty
  std::vector<std::pair<std::string, OGRFieldType>> fields;
  std::vector<Record> features;
};

// The layers every import test starts from: points, lines, polygons (one a
// multi-polygon) and a table, with nulls, quotes and non-ASCII text.
std::vector<LayerSpec> SampleLayers();

// A layer's features as the database holds them after an import: the values
// under the class's field names (renamed: source name to field name).
std::vector<Record> Expected(const LayerSpec& spec, const std::map<std::string, std::string>& renamed = {});
// Records with fields renamed (source name to field name).
std::vector<Record> Renamed(std::vector<Record> records, const std::map<std::string, std::string>& renamed);

class TransferTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
  // Writes the layers into a new file with that GDAL driver.
  std::string WriteSource(const std::string& name, const std::string& driver, const std::vector<LayerSpec>& layers);

  // The rows of a class as a version reads them, in object-ID order, without
  // the object ID; and their object IDs.
  std::vector<Record> RowsOf(const std::string& version, const std::string& class_name);
  std::vector<std::int32_t> ObjectIDsOf(const std::string& version, const std::string& class_name);
  // The features of a layer of a GDAL dataset, in the order GDAL reads them.
  static std::vector<Record> FeaturesOf(const std::string& path, const std::string& layer);
  // What the database holds, for "nothing changed" comparisons.
  std::string Snapshot();

  std::filesystem::path folder_;
  std::shared_ptr<geodb::Database> database_;
};

}  // namespace gdalio_test
