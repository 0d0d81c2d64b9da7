/*
 * Supplies the transfer tests with sample layers, source files written through GDAL, and readers
 * for both files and database classes. All sides are reduced to the same Record form, typed cells
 * by field name plus canonical WKT, so that rows can be compared directly whatever they came from.
 * SetUp makes a private folder with a fresh database in it, and the other fixture methods work
 * inside that folder or on that database. Expected turns a LayerSpec into the records a reader
 * should return, with fields renamed where the import had to change a name.
 */
#include "tests/gdalio/transfer_fixture.h"

#include <unistd.h>

#include <ctime>
#include <ostream>
#include <sstream>

#include "quillmark/platform/codes.h"

namespace gdalio_test {

namespace {

// Geometries in one form for comparison: GDAL's WKT with every digit.
std::string WktOfGeometry(const OGRGeometry& geometry) {
  // Seventeen significant digits tell any two doubles apart, so 0.30000000000000004 does not
  // collapse into 0.3. The G format counts significant digits, not decimals.
  OGRWktOptions options;
  options.precision = 17;
  options.round = false;
  options.format = OGRWktFormat::G;
  return geometry.exportToWkt(options);
}

// Goes through an OGR geometry, so that WKB from the database ends in the same text as WKT from a
// LayerSpec or a geometry read from a file.
std::string CanonicalWkb(const std::string& wkb) {
  OGRGeometry* geometry = nullptr;
  if (OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &geometry, wkb.size()) != OGRERR_NONE)
    throw std::runtime_error("unreadable WKB from the database");
  std::string text = WktOfGeometry(*geometry);
  // The factory hands the geometry to its caller, who must release it.
  OGRGeometryFactory::destroyGeometry(geometry);
  return text;
}

// Converts a calendar time to seconds since 1970 in UTC, whatever the machine's time zone is.
std::int64_t SecondsOf(int year, int month, int day, int hour, int minute, int second, int tz_flag) {
  std::tm when{};
  // struct tm counts years from 1900 and months from 0.
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  std::int64_t seconds = timegm(&when);
  // GDAL's flag 100 means UTC and each step is a quarter of an hour: 104 is one hour ahead, so 4 *
  // 15 * 60 = 3600 seconds are subtracted. Flags 0 (unknown) and 1 (local) leave the time as if it
  // were UTC.
  if (tz_flag > 1) seconds -= static_cast<std::int64_t>(tz_flag - 100) * 15 * 60;
  return seconds;
}

// Writes one cell into the field of that name, which the layer must already have.
void SetCell(OGRFeature& feature, const std::string& field, const Cell& cell) {
  const int i = feature.GetFieldIndex(field.c_str());
  switch (cell.kind) {
    case Cell::Kind::kNull: feature.SetFieldNull(i); break;
    // The cast selects the 64-bit overload; a value such as 9007199254740993 would not survive a
    // trip through double.
    case Cell::Kind::kInteger: feature.SetField(i, static_cast<GIntBig>(cell.integer)); break;
    case Cell::Kind::kDouble: feature.SetField(i, cell.real); break;
    case Cell::Kind::kText: feature.SetField(i, cell.text.c_str()); break;
    case Cell::Kind::kDate: {
      std::time_t t = cell.integer;
      std::tm when{};
      gmtime_r(&t, &when);
      // The time is broken down in UTC and marked with flag 100, so CellOf gets the same seconds
      // back.
      feature.SetField(i, when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min,
                       static_cast<float>(when.tm_sec), 100);
      break;
    }
  }
}

// Reads a field by its type in the layer. An unset field and an explicit null both become a null
// cell, so it makes no difference whether a format leaves nulls out.
Cell CellOf(OGRFeature& feature, int i) {
  if (!feature.IsFieldSetAndNotNull(i)) return Cell::Null();
  switch (feature.GetFieldDefnRef(i)->GetType()) {
    case OFTInteger:
    // Both integer widths give the same kind of cell, so a format that widens the type still
    // compares equal.
    case OFTInteger64: return Cell::Int(feature.GetFieldAsInteger64(i));
    case OFTReal: return Cell::Real(feature.GetFieldAsDouble(i));
    case OFTDate:
    case OFTDateTime: {
      int y, mo, d, h, mi, tz;
      float s;
      feature.GetFieldAsDateTime(i, &y, &mo, &d, &h, &mi, &s, &tz);
      // Fractions of a second are cut off; cells hold whole seconds.
      return Cell::Date(SecondsOf(y, mo, d, h, mi, static_cast<int>(s), tz));
    }
    default: return Cell::Text(feature.GetFieldAsString(i));
  }
}

// The database counterpart of the reader above. A value of another type throws instead of being
// compared in some converted form.
Cell CellOf(const platform::Value& value) {
  if (value.IsNull()) return Cell::Null();
  if (value.IsInteger()) return Cell::Int(value.AsInteger());
  if (value.IsDouble()) return Cell::Real(value.AsDouble());
  if (value.IsText()) return Cell::Text(value.AsText());
  if (value.IsDate()) return Cell::Date(value.AsDate().seconds);
  throw std::runtime_error("unexpected value " + value.ToDisplayText());
}

}  // namespace

std::string CanonicalWkt(const std::string& wkt) {
  OGRGeometry* geometry = nullptr;
  // Sample geometries must parse; a misspelt one stops the test here with its text.
  if (OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry) != OGRERR_NONE)
    throw std::runtime_error("bad test WKT " + wkt);
  std::string text = WktOfGeometry(*geometry);
  OGRGeometryFactory::destroyGeometry(geometry);
  return text;
}

// Marks each kind so that equal-looking values stay apart: an integer prints as 3, a double as 3d,
// and empty text as a pair of quotes, unlike null.
std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kNull: return out << "null";
    case Cell::Kind::kInteger: return out << cell.integer;
    case Cell::Kind::kDouble: return out << cell.real << "d";
    case Cell::Kind::kText: return out << '"' << cell.text << '"';
    case Cell::Kind::kDate: return out << "date(" << cell.integer << ")";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Record& record) {
  out << "{";
  for (const auto& [name, cell] : record.values) out << name << "=" << cell << " ";
  return out << record.wkt << "}";
}

// Between them the layers cover points, lines, multipolygons and a table without geometry, with
// and without a spatial reference. An empty reference or WKT string means that there is none.
std::vector<LayerSpec> SampleLayers() {
  const std::int64_t may_6 = SecondsOf(2024, 5, 6, 7, 8, 9, 100);
  LayerSpec points{"poles", wkbPoint, "EPSG:4326",
                   {{"NAME", OFTString}, {"HEIGHT", OFTReal}, {"PHASES", OFTInteger}, {"SERIAL", OFTInteger64},
                    {"BUILT", OFTDateTime}, {"Straße", OFTString}},
                   {}};
  // The first pole has ordinary values and a serial of 2^53 + 1, which double cannot hold. The
  // second is null throughout, and the third has limits: empty text, a tiny negative number, the
  // lowest 32-bit integer, time 0 and no geometry.
  points.features = {
      {{{"NAME", Cell::Text(kQuotedText)}, {"HEIGHT", Cell::Real(12.25)}, {"PHASES", Cell::Int(3)},
        {"SERIAL", Cell::Int(9007199254740993)}, {"BUILT", Cell::Date(may_6)}, {"Straße", Cell::Text(kNonAsciiText)}},
       "POINT (8.5416940000000007 47.376887)"},
      {{{"NAME", Cell::Null()}, {"HEIGHT", Cell::Null()}, {"PHASES", Cell::Null()}, {"SERIAL", Cell::Null()},
        {"BUILT", Cell::Null()}, {"Straße", Cell::Null()}},
       "POINT (-0.1 0.30000000000000004)"},
      {{{"NAME", Cell::Text("")}, {"HEIGHT", Cell::Real(-1e-300)}, {"PHASES", Cell::Int(-2147483648)},
        {"SERIAL", Cell::Int(-1)}, {"BUILT", Cell::Date(0)}, {"Straße", Cell::Text("x")}},
       ""},
  };
  LayerSpec lines{"lines", wkbLineString, "EPSG:3857", {{"LABEL", OFTString}}, {}};
  lines.features = {
      {{{"LABEL", Cell::Text("main")}}, "LINESTRING (0 0, 100.5 200.25, 300 -50)"},
      {{{"LABEL", Cell::Text(kNonAsciiText)}}, "LINESTRING (1 1, 2 2)"},
  };
  LayerSpec areas{"areas", wkbMultiPolygon, "", {{"KIND", OFTString}, {"AREA", OFTReal}}, {}};
  // One area has a hole and the other has two separate parts, so that both ring and part structure
  // must survive.
  areas.features = {
      {{{"KIND", Cell::Text("park")}, {"AREA", Cell::Real(100)}},
       "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2)))"},
      {{{"KIND", Cell::Text("islands")}, {"AREA", Cell::Null()}},
       "MULTIPOLYGON (((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30)))"},
  };
  LayerSpec notes{"notes", wkbNone, "", {{"TEXT", OFTString}, {"WHEN", OFTDateTime}}, {}};
  notes.features = {
      {{{"TEXT", Cell::Text(kQuotedText)}, {"WHEN", Cell::Date(may_6 + 86400)}}, ""},
      {{{"TEXT", Cell::Null()}, {"WHEN", Cell::Null()}}, ""},
  };
  return {points, lines, areas, notes};
}

void TransferTest::SetUp() {
  GDALAllRegister();
  std::string pattern = (std::filesystem::temp_directory_path() / "gdalio_test_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern must be writable and afterwards holds
  // the real path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  database_ = geodb::Database::Create(PathOf("db.sqlite"), geodb::OpenOptions{"tester"});
}

void TransferTest::TearDown() {
  // The database is closed before its file is deleted with the folder.
  database_.reset();
  std::filesystem::remove_all(folder_);
}

// Writes the layers to a new file in the test's folder and returns its path. The driver must be a
// registered one that can create vector data.
std::string TransferTest::WriteSource(const std::string& name, const std::string& driver_name,
                                      const std::vector<LayerSpec>& layers) {
  const std::string path = PathOf(name);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_name.c_str());
  // Zero size, zero bands and GDT_Unknown are how GDAL is asked for a dataset without raster
  // content.
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!dataset) throw std::runtime_error("cannot create " + path);
  // GeoJSON writes 15 significant digits unless told otherwise.
  const char* const exact[] = {"SIGNIFICANT_FIGURES=17", nullptr};
  for (const auto& spec : layers) {
    OGRSpatialReference reference;
    if (!spec.spatial_reference.empty()) {
      reference.SetFromUserInput(spec.spatial_reference.c_str());
      // The sample points give longitude first, whereas EPSG:4326 itself defines latitude first.
      // This setting keeps x as longitude.
      reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    char** options = driver_name == "GeoJSON" ? const_cast<char**>(exact) : nullptr;
    OGRLayer* layer = dataset->CreateLayer(spec.name.c_str(), spec.spatial_reference.empty() ? nullptr : &reference,
                                           spec.geometry, options);
    for (const auto& [field_name, type] : spec.fields) {
      OGRFieldDefn field(field_name.c_str(), type);
      layer->CreateField(&field);
    }
    for (const auto& record : spec.features) {
      OGRFeature feature(layer->GetLayerDefn());
      for (const auto& [field_name, cell] : record.values) SetCell(feature, field_name, cell);
      // Without WKT the feature is left with no geometry at all, which is not the same as an empty
      // one.
      if (!record.wkt.empty()) {
        OGRGeometry* geometry = nullptr;
        OGRGeometryFactory::createFromWkt(record.wkt.c_str(), nullptr, &geometry);
        // The feature takes ownership, so the geometry is not destroyed here.
        feature.SetGeometryDirectly(geometry);
      }
      if (layer->CreateFeature(&feature) != OGRERR_NONE) throw std::runtime_error("cannot write to " + path);
    }
  }
  // The dataset is closed as the function returns, so the file is complete when the caller opens
  // it.
  return path;
}

// Reads a class as one version sees it, with a record per object in the order of ObjectIDs.
std::vector<Record> TransferTest::RowsOf(const std::string& version, const std::string& class_name) {
  auto workspace = database_->OpenVersionWorkspace(version);
  auto table = platform::facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name);
  auto fields = table->Fields();
  std::vector<Record> rows;
  for (std::int32_t oid : platform::facet<geodb::ClassContents>(table)->ObjectIDs()) {
    auto row = table->GetRow(oid);
    Record record;
    for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
      auto field = fields->Field(i);
      // The database assigns object ids itself and no source has them, so they stay out of the
      // comparison.
      if (field->Type() == platform::kFieldTypeOID) continue;
      if (field->Type() == platform::kFieldTypeGeometry) {
        const auto shape = row->Value(i);
        // A row without a shape keeps an empty WKT, as a LayerSpec without geometry has.
        if (shape.IsGeometry()) record.wkt = CanonicalWkb(shape.AsGeometry()->WKB());
      } else {
        record.values[field->Name()] = CellOf(row->Value(i));
      }
    }
    rows.push_back(std::move(record));
  }
  return rows;
}

// Uses the same listing as RowsOf, so the ids match its records index by index while the class is
// unchanged.
std::vector<std::int32_t> TransferTest::ObjectIDsOf(const std::string& version, const std::string& class_name) {
  auto workspace = database_->OpenVersionWorkspace(version);
  auto table = platform::facet<platform::FeatureWorkspace>(workspace)->OpenTable(class_name);
  return platform::facet<geodb::ClassContents>(table)->ObjectIDs();
}

// Reads a layer back from a file, in the order in which the driver returns its features.
std::vector<Record> TransferTest::FeaturesOf(const std::string& path, const std::string& layer_name) {
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
  if (!dataset) throw std::runtime_error("cannot open " + path);
  OGRLayer* layer = dataset->GetLayerByName(layer_name.c_str());
  if (!layer) throw std::runtime_error(path + " has no layer " + layer_name);
  std::vector<Record> features;
  for (auto& feature : *layer) {
    Record record;
    for (int i = 0; i < feature->GetFieldCount(); ++i)
      record.values[feature->GetFieldDefnRef(i)->GetNameRef()] = CellOf(*feature, i);
    // The geometry still belongs to the feature, so nothing is released here.
    if (const OGRGeometry* geometry = feature->GetGeometryRef()) record.wkt = WktOfGeometry(*geometry);
    features.push_back(std::move(record));
  }
  return features;
}

// Describes the whole database as text: class names, then each version with its parent and its
// rows of each class. Comparing two snapshots shows whether an operation changed any of this.
// Object ids do not appear, because RowsOf leaves them out.
std::string TransferTest::Snapshot() {
  std::ostringstream out;
  for (const auto& class_name : database_->ClassNames()) out << "class " << class_name << "\n";
  for (const auto& version : database_->Versions()) {
    out << "version " << version.name << " < " << version.parent << "\n";
    for (const auto& class_name : database_->ClassNames())
      for (const auto& row : RowsOf(version.name, class_name)) out << class_name << " " << row << "\n";
  }
  return out.str();
}

std::vector<Record> Expected(const LayerSpec& spec, const std::map<std::string, std::string>& renamed) {
  std::vector<Record> expected;
  for (const auto& feature : spec.features)
    expected.push_back(Record{feature.values, feature.wkt.empty() ? "" : CanonicalWkt(feature.wkt)});
  return Renamed(std::move(expected), renamed);
}

// Works on its own copy of the records. With Straße mapped to Stra_e, the cell moves to the new
// name and keeps its value; records that lack the source name are left as they are.
std::vector<Record> Renamed(std::vector<Record> records, const std::map<std::string, std::string>& renamed) {
  for (auto& record : records)
    for (const auto& [source_name, field_name] : renamed) {
      // Extracting the node allows its key to be changed, which a map does not permit in place,
      // and avoids copying the cell.
      auto node = record.values.extract(source_name);
      if (!node.empty()) {
        node.key() = field_name;
        record.values.insert(std::move(node));
      }
    }
  return records;
}

}  // namespace gdalio_test
