// Import of GDAL sources made by the test, export of versions to GeoPackage
// and GeoJSON read back with GDAL, and the failures of bad input.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdalio/export.h"
#include "gdalio/import.h"
#include "gdalio/ogr_mapping.h"
#include "gdalio/terminal_progress.h"
#include "gdalio/working_copy.h"
#include "tests/gdalio/transfer_fixture.h"

namespace gdalio_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::facet;
using platform::GeometryType;

const std::map<std::string, std::string> kPoleRenames = {{"Straße", "Stra_e"}};

const LayerSpec& Layer(const std::vector<LayerSpec>& layers, const std::string& name) {
  for (const auto& layer : layers)
    if (layer.name == name) return layer;
  throw std::runtime_error("no sample layer " + name);
}

// The expected features of an export: the imported values plus the object ID.
std::vector<Record> WithObjectIDs(std::vector<Record> records, const std::vector<std::int32_t>& oids) {
  for (std::size_t i = 0; i < records.size() && i < oids.size(); ++i)
    records[i].values["OBJECTID"] = Cell::Int(oids[i]);
  return records;
}

platform::Ptr<platform::Object> EditSession(geodb::Database& database, const std::string& version) {
  auto workspace = database.OpenVersionWorkspace(version);
  facet<platform::WorkspaceEdit>(workspace)->StartEditing(false);
  facet<platform::WorkspaceEdit>(workspace)->StartEditOperation();
  return workspace;
}

void Save(const platform::Ptr<platform::Object>& workspace) {
  facet<platform::WorkspaceEdit>(workspace)->StopEditOperation("test edit");
  facet<platform::WorkspaceEdit>(workspace)->StopEditing(true);
}

std::string CreateChild(geodb::Database& database, const std::string& name) {
  return facet<platform::Version>(database.OpenVersionWorkspace("DEFAULT"))->CreateVersion(name)->VersionName();
}

TEST_F(TransferTest, ImportsEveryLayerOfAGeoPackageAsAClassOfTheRootVersion) {
  const auto layers = SampleLayers();
  const auto source = WriteSource("sample.gpkg", "GPKG", layers);
  std::vector<gdalio::ProgressStep> steps;
  gdalio::ImportOptions options;
  options.progress = [&](const gdalio::ProgressStep& step) { steps.push_back(step); };

  const auto imported = gdalio::Import(*database_, source, options);

  ASSERT_EQ(imported.size(), 4u);
  std::vector<std::string> names = database_->ClassNames();
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("areas", "lines", "notes", "poles"));
  for (const auto& layer : imported) {
    EXPECT_TRUE(layer.created);
    EXPECT_EQ(layer.class_name, layer.layer);
    EXPECT_EQ(layer.features, static_cast<std::int64_t>(Layer(layers, layer.layer).features.size()));
    if (layer.layer == "poles") {
      ASSERT_EQ(layer.renamed.size(), 1u);
      EXPECT_EQ(layer.renamed[0].source_name, "Straße");
      EXPECT_EQ(layer.renamed[0].field_name, "Stra_e");
    } else {
      EXPECT_TRUE(layer.renamed.empty());
    }
  }
  auto workspace = facet<platform::FeatureWorkspace>(database_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_EQ(workspace->OpenFeatureClass("poles")->ShapeType(), GeometryType::Point);
  EXPECT_EQ(workspace->OpenFeatureClass("lines")->ShapeType(), GeometryType::Line);
  EXPECT_EQ(workspace->OpenFeatureClass("areas")->ShapeType(), GeometryType::MultiPolygon);
  EXPECT_FALSE(platform::offers<platform::FeatureClass>(workspace->OpenTable("notes")));
  EXPECT_EQ(database_->SpatialReference("poles"), "EPSG:4326");
  EXPECT_EQ(database_->SpatialReference("lines"), "EPSG:3857");
  EXPECT_EQ(database_->SpatialReference("areas"), "");

  EXPECT_EQ(RowsOf("DEFAULT", "poles"), Expected(Layer(layers, "poles"), kPoleRenames));
  for (const char* name : {"lines", "areas", "notes"})
    EXPECT_EQ(RowsOf("DEFAULT", name), Expected(Layer(layers, name))) << name;
  EXPECT_TRUE(database_->Check().empty());

  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().action, "importing");
  EXPECT_EQ(steps.back().done, steps.back().total);
}

TEST_F(TransferTest, ImportsGeoJsonPointsLinesAndATableWithoutGeometry) {
  const auto layers = SampleLayers();
  const std::vector<std::string> files = {
      WriteSource("poles.geojson", "GeoJSON", {Layer(layers, "poles")}),
      WriteSource("lines.geojson", "GeoJSON", {Layer(layers, "lines")}),
      WriteSource("notes.geojson", "GeoJSON", {Layer(layers, "notes")}),
  };
  for (const auto& file : files) gdalio::Import(*database_, file, {});

  // The values as written, the geometries as GDAL reads them from the text.
  const auto poles = RowsOf("DEFAULT", "poles");
  EXPECT_EQ(poles, Renamed(FeaturesOf(files[0], "poles"), kPoleRenames));
  const auto written = Expected(Layer(layers, "poles"), kPoleRenames);
  ASSERT_EQ(poles.size(), written.size());
  for (std::size_t i = 0; i < poles.size(); ++i) EXPECT_EQ(poles[i].values, written[i].values);
  EXPECT_EQ(RowsOf("DEFAULT", "lines"), Expected(Layer(layers, "lines")));
  EXPECT_EQ(RowsOf("DEFAULT", "notes"), Expected(Layer(layers, "notes")));
  auto workspace = facet<platform::FeatureWorkspace>(database_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_EQ(workspace->OpenFeatureClass("poles")->ShapeType(), GeometryType::Point);
  EXPECT_FALSE(platform::offers<platform::FeatureClass>(workspace->OpenTable("notes")));
  EXPECT_FALSE(database_->SpatialReference("poles").empty());
}

TEST_F(TransferTest, ImportsOneLayerUnderAnotherNameAndAppendsInAnEditSessionOfAVersion) {
  const auto layers = SampleLayers();
  const auto source = WriteSource("sample.gpkg", "GPKG", layers);
  const std::string child = CreateChild(*database_, "design");

  gdalio::ImportOptions options;
  options.layers = {"lines"};
  options.as_class = "Conductors";
  options.version = child;
  auto first = gdalio::Import(*database_, source, options);
  auto second = gdalio::Import(*database_, source, options);

  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].created);
  EXPECT_FALSE(second[0].created);
  EXPECT_EQ(database_->ClassNames(), std::vector<std::string>{"Conductors"});
  const auto once = Expected(Layer(layers, "lines"));
  auto twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(RowsOf(child, "Conductors"), twice);
  EXPECT_TRUE(RowsOf("DEFAULT", "Conductors").empty());
}

TEST_F(TransferTest, ExportsAVersionToGeoPackageWithTheSameFeaturesValuesAndGeometries) {
  const auto layers = SampleLayers();
  gdalio::Import(*database_, WriteSource("sample.gpkg", "GPKG", layers), {});
  const std::string out = PathOf("out.gpkg");

  const auto exported = gdalio::Export(*database_, "DEFAULT", out, {});

  ASSERT_EQ(exported.size(), 4u);
  EXPECT_EQ(FeaturesOf(out, "poles"),
            WithObjectIDs(Expected(Layer(layers, "poles"), kPoleRenames), ObjectIDsOf("DEFAULT", "poles")));
  for (const char* name : {"lines", "areas", "notes"})
    EXPECT_EQ(FeaturesOf(out, name), WithObjectIDs(Expected(Layer(layers, name)), ObjectIDsOf("DEFAULT", name)))
        << name;
  GDALDatasetUniquePtr dataset(GDALDataset::Open(out.c_str(), GDAL_OF_VECTOR));
  ASSERT_TRUE(dataset);
  EXPECT_STREQ(dataset->GetDriver()->GetDescription(), "GPKG");
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  ASSERT_NE(dataset->GetLayerByName("poles")->GetSpatialRef(), nullptr);
  EXPECT_TRUE(gdalio::SameSpatialReference(*dataset->GetLayerByName("poles")->GetSpatialRef(), wgs84));
  EXPECT_EQ(dataset->GetLayerByName("notes")->GetGeomType(), wkbNone);
  EXPECT_EQ(wkbFlatten(dataset->GetLayerByName("lines")->GetGeomType()), wkbLineString);
}

OGREnvelope Window(double min_x, double max_x, double min_y, double max_y) {
  OGREnvelope window;
  window.MinX = min_x;
  window.MaxX = max_x;
  window.MinY = min_y;
  window.MaxY = max_y;
  return window;
}

// The features of a layer within a window, by a spatial filter (through the
// layer's spatial index when it has one) or by looking at every feature.
std::set<GIntBig> FeaturesWithin(OGRLayer& layer, const OGREnvelope& window, bool filtered) {
  std::set<GIntBig> found;
  if (filtered) layer.SetSpatialFilterRect(window.MinX, window.MinY, window.MaxX, window.MaxY);
  for (auto& feature : layer) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (geometry == nullptr) continue;
    OGREnvelope box;
    geometry->getEnvelope(&box);
    if (filtered || box.Intersects(window)) found.insert(feature->GetFID());
  }
  layer.SetSpatialFilter(nullptr);
  return found;
}

std::string SqlAnswer(GDALDataset& dataset, const std::string& sql) {
  OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
  if (result == nullptr) return "no result";
  OGRFeatureUniquePtr row(result->GetNextFeature());
  const std::string answer = row ? row->GetFieldAsString(0) : "no row";
  dataset.ReleaseResultSet(result);
  return answer;
}

// A GeoPackage export's spatial index is packed after the features are
// written: for a layer of no feature, of one node, of a full node, and of
// two and three levels of nodes it must be a sound R*-tree that finds every
// feature a scan finds in windows whose edges lie on features' coordinates
// (which rounding to the index's single precision must not lose), and it
// must follow edits made afterwards.
TEST_F(TransferTest, TheSpatialIndexOfAGeoPackageExportFindsWhatAScanFinds) {
  std::uint64_t seed = 7;
  const auto random = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  for (const int count : {0, 1, 51, 52, 3000}) {
    SCOPED_TRACE(count);
    const std::string name = "points_" + std::to_string(count);
    LayerSpec points{name, wkbPoint, "EPSG:2056", {{"N", OFTInteger}}, {}};
    for (int i = 0; i < count; ++i) {
      std::ostringstream wkt;
      wkt.precision(17);
      wkt << "POINT (" << 2600000.1 + random() * 1000 << " " << 1200000.3 + random() * 1000 << ")";
      points.features.push_back({{{"N", Cell::Int(i)}}, i % 97 == 5 ? "" : wkt.str()});
    }
    gdalio::Import(*database_, WriteSource(name + "_source.gpkg", "GPKG", {points}), {});
    const std::string out = PathOf(name + ".gpkg");
    std::vector<std::pair<std::int64_t, std::int64_t>> indexing;  // done, total
    gdalio::Export(*database_, "DEFAULT", out, {{name}, "", [&](const gdalio::ProgressStep& step) {
                     if (step.action == "indexing") indexing.emplace_back(step.done, step.total);
                   }});

    GDALDatasetUniquePtr dataset(GDALDataset::Open(out.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    OGRLayer& layer = *dataset->GetLayerByName(name.c_str());
    EXPECT_TRUE(layer.TestCapability(OLCFastSpatialFilter));
    const std::string index = "rtree_" + name + "_geom";
    EXPECT_EQ(SqlAnswer(*dataset, "SELECT rtreecheck('" + index + "')"), "ok");
    const auto everything = FeaturesWithin(layer, Window(-1e9, 1e9, -1e9, 1e9), false);
    EXPECT_EQ(SqlAnswer(*dataset, "SELECT count(*) FROM " + index), std::to_string(everything.size()));
    const auto shapes = static_cast<std::int64_t>(everything.size());
    EXPECT_TRUE(std::is_sorted(indexing.begin(), indexing.end()));
    using Step = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(indexing.empty() ? Step(0, 0) : indexing.back(), Step(shapes, shapes));
    for (std::size_t i = 0; i < everything.size(); i += std::max<std::size_t>(1, everything.size() / 10)) {
      OGRFeatureUniquePtr corner(layer.GetFeature(*std::next(everything.begin(), static_cast<std::ptrdiff_t>(i))));
      const auto* point = corner->GetGeometryRef()->toPoint();
      for (const OGREnvelope& window : {Window(point->getX(), point->getX() + 150, point->getY(), point->getY() + 90),
                                        Window(point->getX() - 70, point->getX(), point->getY() - 200, point->getY())}) {
        const auto scanned = FeaturesWithin(layer, window, false);
        EXPECT_TRUE(scanned.contains(corner->GetFID()));
        EXPECT_EQ(FeaturesWithin(layer, window, true), scanned);
      }
    }
    // Edits made later, as QGIS would make them, keep the index current.
    OGRFeature added(layer.GetLayerDefn());
    added.SetGeometryDirectly(new OGRPoint(2700000.5, 1300000.5));
    ASSERT_EQ(layer.CreateFeature(&added), OGRERR_NONE);
    if (!everything.empty()) {
      OGRFeatureUniquePtr moved(layer.GetFeature(*everything.begin()));
      moved->SetGeometryDirectly(new OGRPoint(2700010.25, 1300010.25));
      ASSERT_EQ(layer.SetFeature(moved.get()), OGRERR_NONE);
    }
    std::set<GIntBig> expected{added.GetFID()};
    if (!everything.empty()) expected.insert(*everything.begin());
    EXPECT_EQ(FeaturesWithin(layer, Window(2699999, 2700011, 1299999, 1300011), true), expected);
    EXPECT_EQ(SqlAnswer(*dataset, "SELECT rtreecheck('" + index + "')"), "ok");
  }
}

TEST_F(TransferTest, ExportsTheChosenClassesInTheFormatOfTheExtension) {
  const auto layers = SampleLayers();
  gdalio::Import(*database_, WriteSource("sample.gpkg", "GPKG", layers), {});
  const std::string out = PathOf("lines.geojson");

  gdalio::ExportOptions options;
  options.classes = {"lines"};
  gdalio::Export(*database_, "DEFAULT", out, options);

  GDALDatasetUniquePtr dataset(GDALDataset::Open(out.c_str(), GDAL_OF_VECTOR));
  ASSERT_TRUE(dataset);
  EXPECT_STREQ(dataset->GetDriver()->GetDescription(), "GeoJSON");
  EXPECT_EQ(dataset->GetLayerCount(), 1);
  EXPECT_EQ(FeaturesOf(out, "lines"), WithObjectIDs(Expected(Layer(layers, "lines")), ObjectIDsOf("DEFAULT", "lines")));
}

TEST_F(TransferTest, ExportReportsWhatTheFormatHadToShorten) {
  LayerSpec lines{"lines", wkbLineString, "", {{"LABEL", OFTString}}, {}};
  lines.features = {{{{"LABEL", Cell::Text("short")}}, "LINESTRING (0 0, 1 1)"},
                    {{{"LABEL", Cell::Text(std::string(300, 'x'))}}, "LINESTRING (1 1, 2 2)"}};
  gdalio::Import(*database_, WriteSource("long.gpkg", "GPKG", {lines}), {});

  const auto exported = gdalio::Export(*database_, "DEFAULT", PathOf("lines.shp"), {});

  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].features, 2);
  ASSERT_EQ(exported[0].warnings.size(), 1u);
  const std::string second = std::to_string(ObjectIDsOf("DEFAULT", "lines")[1]);
  EXPECT_THAT(exported[0].warnings[0], HasSubstr("Class lines, object ID " + second));
  EXPECT_THAT(exported[0].warnings[0], HasSubstr("truncated"));
}

TEST_F(TransferTest, AnEditInAChildVersionAppearsInItsExportAndNotInTheRoots) {
  const auto layers = SampleLayers();
  gdalio::Import(*database_, WriteSource("sample.gpkg", "GPKG", layers), {});
  const std::string child = CreateChild(*database_, "design");
  const std::int32_t first_line = ObjectIDsOf(child, "lines").front();
  {
    auto workspace = EditSession(*database_, child);
    auto lines = facet<platform::FeatureWorkspace>(workspace)->OpenFeatureClass("lines");
    auto table = facet<platform::Table>(lines);
    auto row = table->GetRow(first_line);
    row->SetValue(table->FindField("LABEL"), platform::Value("moved"));
    row->Store();
    auto added = lines->CreateFeature();
    added->SetValue(table->FindField("LABEL"), platform::Value("new"));
    added->SetShape(geodb::GeometryFromWKT("LINESTRING (5 5, 6 6)"));
    added->Store();
    Save(workspace);
  }

  gdalio::Export(*database_, child, PathOf("child.gpkg"), {});
  gdalio::Export(*database_, "DEFAULT", PathOf("root.gpkg"), {});

  auto expected_child = Expected(Layer(layers, "lines"));
  expected_child[0].values["LABEL"] = Cell::Text("moved");
  expected_child.push_back(Record{{{"LABEL", Cell::Text("new")}}, CanonicalWkt("LINESTRING (5 5,6 6)")});
  EXPECT_EQ(FeaturesOf(PathOf("child.gpkg"), "lines"), WithObjectIDs(expected_child, ObjectIDsOf(child, "lines")));
  EXPECT_EQ(FeaturesOf(PathOf("root.gpkg"), "lines"),
            WithObjectIDs(Expected(Layer(layers, "lines")), ObjectIDsOf("DEFAULT", "lines")));
}

LayerSpec Untyped(const std::string& name, OGRwkbGeometryType type, std::vector<std::string> wkts) {
  LayerSpec spec{name, type, "", {}, {}};
  for (auto& wkt : wkts) spec.features.push_back(Record{{}, std::move(wkt)});
  return spec;
}

std::vector<std::string> Shapes(const std::vector<Record>& records) {
  std::vector<std::string> shapes;
  for (const auto& record : records) shapes.push_back(record.wkt);
  return shapes;
}

// The warnings GDAL gives while each feature of each layer of a GeoPackage is
// written again as it stands; among them, one for every geometry its layer's
// declared type does not allow.
std::vector<std::string> WarningsRewriting(const std::string& path) {
  std::vector<std::string> warnings;
  CPLErrorHandlerPusher collect(
      [](CPLErr, CPLErrorNum, const char* message) {
        static_cast<std::vector<std::string>*>(CPLGetErrorHandlerUserData())->push_back(message);
      },
      &warnings);
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
  for (OGRLayer* layer : dataset->GetLayers())
    for (auto& feature : *layer) EXPECT_EQ(layer->SetFeature(feature.get()), OGRERR_NONE);
  return warnings;
}

OGRwkbGeometryType DeclaredType(const std::string& path, const std::string& layer) {
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  return dataset->GetLayerByName(layer.c_str())->GetGeomType();
}

TEST_F(TransferTest, ClassesAreOfTheGeometryTypesTheirLayersHoldAndLayersAreDeclaredSo) {
  const struct {
    LayerSpec layer;
    GeometryType class_type;
    OGRwkbGeometryType declared;
  } cases[] = {
      {Untyped("valves", wkbMultiPoint, {"MULTIPOINT ((1 1), (2 2))", "MULTIPOINT ((3 3))"}), GeometryType::MultiPoint,
       wkbMultiPoint},
      {Untyped("pipes", wkbMultiLineString, {"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))"}), GeometryType::MultiLine,
       wkbMultiLineString},
      {Untyped("zones", wkbMultiPolygon, {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))"}), GeometryType::MultiPolygon,
       wkbMultiPolygon},
      {Untyped("poles", wkbPoint, {"POINT (1 1)", ""}), GeometryType::Point, wkbPoint},
      // Both forms in one layer, and a layer of any geometry.
      {Untyped("posts", wkbPoint, {"POINT (1 1)", "MULTIPOINT ((2 2), (3 3))"}), GeometryType::Mixed, wkbUnknown},
      {Untyped("things", wkbUnknown, {"POINT (1 1)", "LINESTRING (0 0, 1 1)", "POLYGON ((0 0, 1 0, 1 1, 0 0))"}),
       GeometryType::Mixed, wkbUnknown},
      // Heights and measures, declared by the layer or, for a layer of any
      // geometry, held by its first geometry.
      {Untyped("hydrants", wkbPoint25D, {"POINT Z (1 1 5.000000000000001)"}), GeometryType::Point, wkbPoint25D},
      {Untyped("mains", wkbMultiLineStringM, {"MULTILINESTRING M ((0 0 1, 1 1 2))"}), GeometryType::MultiLine,
       wkbMultiLineStringM},
      {Untyped("levels", wkbUnknown, {"POINT ZM (1 1 2 3)", "LINESTRING ZM (0 0 1 1, 1 1 2 2)"}), GeometryType::Mixed,
       OGR_GT_SetModifier(wkbUnknown, true, true)},
  };
  std::vector<LayerSpec> layers;
  for (const auto& c : cases) layers.push_back(c.layer);
  std::string source;
  {
    CPLErrorHandlerPusher gdal_warns_of_posts(CPLQuietErrorHandler);
    source = WriteSource("network.gpkg", "GPKG", layers);
  }
  gdalio::Import(*database_, source, {});
  gdalio::Export(*database_, "DEFAULT", PathOf("export.gpkg"), {});
  gdalio::Checkout(*database_, database_->Identifier(), "DEFAULT", PathOf("copy.gpkg"), {});

  auto workspace = facet<platform::FeatureWorkspace>(database_->OpenVersionWorkspace("DEFAULT"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer.name);
    EXPECT_EQ(workspace->OpenFeatureClass(c.layer.name)->ShapeType(), c.class_type);
    EXPECT_EQ(RowsOf("DEFAULT", c.layer.name), Expected(c.layer));
    for (const char* file : {"export.gpkg", "copy.gpkg"}) {
      EXPECT_EQ(DeclaredType(PathOf(file), c.layer.name), c.declared) << file;
      EXPECT_EQ(Shapes(FeaturesOf(PathOf(file), c.layer.name)), Shapes(Expected(c.layer))) << file;
    }
  }
  EXPECT_THAT(WarningsRewriting(PathOf("export.gpkg")), ElementsAre());
  EXPECT_THAT(WarningsRewriting(PathOf("copy.gpkg")), ElementsAre());
  // What GDAL warns of: the source's layer of points that holds a multi-point.
  EXPECT_THAT(WarningsRewriting(source), ElementsAre(HasSubstr("MULTIPOINT")));

  // A class of multi-points takes multi-points only; a class of points
  // takes both, as classes always have.
  auto edit = EditSession(*database_, "DEFAULT");
  auto classes = facet<platform::FeatureWorkspace>(edit);
  auto valve = classes->OpenFeatureClass("valves")->CreateFeature();
  try {
    valve->SetShape(geodb::GeometryFromWKT("POINT (5 5)"));
    FAIL() << "a point went into a class of multi-points";
  } catch (const platform::PlatformError& e) {
    EXPECT_THAT(e.Description(), HasSubstr("takes multipoint geometries, not a point"));
  }
  auto pole = classes->OpenFeatureClass("poles")->CreateFeature();
  pole->SetShape(geodb::GeometryFromWKT("MULTIPOINT ((5 5), (6 6))"));
  pole->Store();
  auto thing = classes->OpenFeatureClass("things")->CreateFeature();
  thing->SetShape(geodb::GeometryFromWKT("MULTILINESTRING ((5 5, 6 6))"));
  thing->Store();
  Save(edit);
  EXPECT_TRUE(database_->Check().empty());
}

TEST_F(TransferTest, TheSchemaNamesMultiPartAndMixedGeometryTypes) {
  database_->ApplySchema(nlohmann::json::parse(R"({"classes": [
      {"name": "Hydrants", "type": "feature", "geometry": "multipoint"},
      {"name": "Mains", "type": "feature", "geometry": "multiline"},
      {"name": "Parcels", "type": "feature", "geometry": "multipolygon"},
      {"name": "Marks", "type": "feature", "geometry": "geometry"}]})"));
  auto workspace = facet<platform::FeatureWorkspace>(database_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_EQ(workspace->OpenFeatureClass("Hydrants")->ShapeType(), GeometryType::MultiPoint);
  EXPECT_EQ(workspace->OpenFeatureClass("Mains")->ShapeType(), GeometryType::MultiLine);
  EXPECT_EQ(workspace->OpenFeatureClass("Parcels")->ShapeType(), GeometryType::MultiPolygon);
  EXPECT_EQ(workspace->OpenFeatureClass("Marks")->ShapeType(), GeometryType::Mixed);
  // Kept as the file stores them, for the next opening.
  workspace.reset();
  database_.reset();
  database_ = geodb::Database::Open(PathOf("db.sqlite"), geodb::OpenOptions{"tester"});
  workspace = facet<platform::FeatureWorkspace>(database_->OpenVersionWorkspace("DEFAULT"));
  EXPECT_EQ(workspace->OpenFeatureClass("Mains")->ShapeType(), GeometryType::MultiLine);
  EXPECT_EQ(workspace->OpenFeatureClass("Marks")->ShapeType(), GeometryType::Mixed);
  try {
    database_->ApplySchema(nlohmann::json::parse(
        R"({"classes": [{"name": "Odd", "type": "feature", "geometry": "multi"}]})"));
    FAIL() << "an unknown geometry type was taken";
  } catch (const platform::PlatformError& e) {
    EXPECT_THAT(e.Description(), HasSubstr("\"multi\""));
    EXPECT_THAT(e.Description(), HasSubstr("multipoint, multiline, multipolygon or geometry"));
  }
}

TEST_F(TransferTest, ABooleanFieldTakesTruthValuesAndIsExportedAsOne) {
  database_->ApplySchema(nlohmann::json::parse(R"({"classes": [{"name": "Valves", "type": "table",
      "fields": [{"name": "OPEN", "type": "integer", "subtype": "boolean"}]}]})"));
  {
    auto edit = EditSession(*database_, "DEFAULT");
    auto table = facet<platform::FeatureWorkspace>(edit)->OpenTable("Valves");
    const std::int32_t open = table->FindField("OPEN");
    auto row = table->CreateRow();
    try {
      row->SetValue(open, platform::Value(std::int64_t{2}));
      FAIL() << "a boolean field took 2";
    } catch (const platform::PlatformError& e) {
      EXPECT_THAT(e.Description(), HasSubstr("The field OPEN of class Valves takes truth values, 0 and 1, not 2"));
    }
    row->SetValue(open, platform::Value(std::int64_t{1}));
    row->Store();
    Save(edit);
  }
  gdalio::Export(*database_, "DEFAULT", PathOf("valves.gpkg"), {});
  GDALDatasetUniquePtr dataset(GDALDataset::Open(PathOf("valves.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  OGRFieldDefn* field = dataset->GetLayerByName("Valves")->GetLayerDefn()->GetFieldDefn(1);
  EXPECT_STREQ(field->GetNameRef(), "OPEN");
  EXPECT_EQ(field->GetType(), OFTInteger);
  EXPECT_EQ(field->GetSubType(), OFSTBoolean);
  EXPECT_EQ(FeaturesOf(PathOf("valves.gpkg"), "Valves")[0].values.at("OPEN"), Cell::Int(1));

  try {
    database_->ApplySchema(nlohmann::json::parse(R"({"classes": [{"name": "Odd", "type": "table",
        "fields": [{"name": "NAME", "type": "text", "subtype": "boolean"}]}]})"));
    FAIL() << "a text field took the boolean subtype";
  } catch (const platform::PlatformError& e) {
    EXPECT_THAT(e.Description(), HasSubstr("an integer field may have the subtype boolean"));
  }
}

// ---- bad input ----------------------------------------------------------------

struct BadImport {
  std::string label;
  // Writes the source into the test's folder and answers its path.
  std::function<std::string(TransferTest&, gdalio::ImportOptions&)> prepare;
  std::vector<std::string> named;  // what the error must name
};

void PrintTo(const BadImport& bad, std::ostream* out) { *out << bad.label; }

class BadImportTest : public TransferTest, public ::testing::WithParamInterface<BadImport> {};

TEST_P(BadImportTest, FailsNamingWhatIsWrongAndKeepsNothing) {
  gdalio::ImportOptions options;
  const std::string source = GetParam().prepare(*this, options);
  const std::string before = Snapshot();
  try {
    gdalio::Import(*database_, source, options);
    FAIL() << "the import succeeded";
  } catch (const gdalio::TransferError& e) {
    for (const auto& part : GetParam().named) EXPECT_THAT(e.what(), HasSubstr(part));
  }
  EXPECT_EQ(Snapshot(), before);
  // The file holds what this Database shows: no class was left behind.
  EXPECT_EQ(geodb::Database::Open(PathOf("db.sqlite"), geodb::OpenOptions{"tester"})->ClassNames(),
            database_->ClassNames());
  EXPECT_TRUE(database_->Check().empty());
}

// The sample with the last layer's second geometry made unreadable: nothing
// of the layers before it may be kept either.
std::string SampleWithBadGeometry(TransferTest& test, gdalio::ImportOptions&) {
  const std::string path = test.WriteSource("sample.gpkg", "GPKG", SampleLayers());
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The spatial index's triggers call functions only GDAL provides.
  std::vector<std::string> triggers;
  sqlite3_exec(
      db, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'areas'",
      [](void* names, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(names)->push_back(values[0]);
        return 0;
      },
      &triggers, nullptr);
  std::string sql;
  for (const auto& trigger : triggers) sql += "DROP TRIGGER \"" + trigger + "\";";
  sql += "UPDATE areas SET geom = X'4750000100000000DEADBEEF' WHERE fid = 2";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return path;
}

std::string TimeFinerThanAMillisecond(TransferTest& test, gdalio::ImportOptions&) {
  LayerSpec visits{"visits", wkbNone, "", {{"WHEN", OFTDateTime}}, {{{{"WHEN", Cell::Date(0)}}, ""}}};
  const std::string path = test.WriteSource("times.gpkg", "GPKG", {visits});
  // GDAL writes milliseconds at most; another writer may keep more.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE visits SET \"WHEN\" = '2024-01-02T03:04:05.0004Z'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return path;
}

std::string AppendWithAnotherFieldType(TransferTest& test, gdalio::ImportOptions&) {
  gdalio::Import(*test.database_, test.WriteSource("sample.gpkg", "GPKG", SampleLayers()), {});
  LayerSpec poles{"poles", wkbPoint, "EPSG:4326", {{"HEIGHT", OFTString}}, {{{{"HEIGHT", Cell::Text("tall")}}, ""}}};
  return test.WriteSource("more.gpkg", "GPKG", {poles});
}

// A second "poles" layer that differs from the class the first one made.
std::string AppendDiffering(TransferTest& test, OGRwkbGeometryType type, const std::string& reference,
                            const std::string& wkt) {
  gdalio::Import(*test.database_, test.WriteSource("sample.gpkg", "GPKG", SampleLayers()), {});
  LayerSpec poles{"poles", type, reference, {{"NAME", OFTString}}, {{{{"NAME", Cell::Text("more")}}, wkt}}};
  return test.WriteSource("more.gpkg", "GPKG", {poles});
}

std::string Sample(TransferTest& test) { return test.WriteSource("sample.gpkg", "GPKG", SampleLayers()); }

// A new layer, then more poles for the class "poles", whose object IDs have
// run out: the engine refuses the first pole only once the new class and
// its rows are written, which no check of the source can foresee.
std::string ObjectIDsRunOutWhileWriting(TransferTest& test, gdalio::ImportOptions& options) {
  gdalio::Import(*test.database_, Sample(test), {});
  auto workspace = platform::facet<platform::FeatureWorkspace>(test.database_->OpenVersionWorkspace("DEFAULT"));
  const std::int32_t poles = platform::facet<platform::ObjectClass>(workspace->OpenTable("poles"))->ObjectClassID();
  workspace.reset();
  test.database_.reset();  // gives back the object IDs it reserved
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(test.PathOf("db.sqlite").c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE qm_counters SET next_oid = 2147483647 WHERE class_id = " + std::to_string(poles);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  test.database_ = geodb::Database::Open(test.PathOf("db.sqlite"), geodb::OpenOptions{"tester"});
  const auto one_point = [](const std::string& layer, const std::string& name, const std::string& wkt) {
    return LayerSpec{layer, wkbPoint, "EPSG:4326", {{"NAME", OFTString}}, {{{{"NAME", Cell::Text(name)}}, wkt}}};
  };
  const LayerSpec towers = one_point("towers", "t", "POINT (1 1)"), more = one_point("poles", "p", "POINT (2 2)");
  options.layers = {"towers", "poles"};
  return test.WriteSource("more.gpkg", "GPKG", {towers, more});
}

const BadImport kBadImports[] = {
    {"SourceGdalCannotOpen",
     [](TransferTest& t, gdalio::ImportOptions&) {
       std::ofstream(t.PathOf("junk.gpkg")) << "not a geopackage";
       return t.PathOf("junk.gpkg");
     },
     {"junk.gpkg"}},
    {"MissingLayer",
     [](TransferTest& t, gdalio::ImportOptions& o) {
       o.layers = {"poles", "towers"};
       return Sample(t);
     },
     {"'towers'", "'poles'"}},
    {"FieldTypeNotHeld",
     [](TransferTest& t, gdalio::ImportOptions&) {
       LayerSpec blobs{"blobs", wkbPoint, "", {{"PAYLOAD", OFTBinary}}, {{{}, "POINT (1 1)"}}};
       return t.WriteSource("blob.gpkg", "GPKG", {blobs});
     },
     {"'blobs'", "'PAYLOAD'", "Binary"}},
    {"GeometryGdalCannotRead", SampleWithBadGeometry, {"'areas'", "feature 2"}},
    {"GeometryOfAnotherKindThanTheLayerDeclares",
     [](TransferTest& t, gdalio::ImportOptions&) {
       CPLErrorHandlerPusher gdal_warns_of_it(CPLQuietErrorHandler);
       return t.WriteSource("odd.gpkg", "GPKG", {Untyped("odd", wkbPoint, {"POINT (1 1)", "LINESTRING (0 0, 1 1)"})});
     },
     {"'odd'", "feature 2", "line geometry in a layer of points"}},
    {"AppendMultiPartsToAClassOfMultiPoints",
     [](TransferTest& t, gdalio::ImportOptions&) {
       gdalio::Import(*t.database_,
                      t.WriteSource("valves.gpkg", "GPKG", {Untyped("valves", wkbMultiPoint, {"MULTIPOINT ((1 1))"})}),
                      {});
       return t.WriteSource("more.gpkg", "GPKG", {Untyped("valves", wkbPoint, {"POINT (2 2)"})});
     },
     {"'valves'", "feature 1", "point geometry", "the class valves holds multi-points"}},
    {"GeometryWithoutTheHeightsTheLayerDeclares",
     [](TransferTest& t, gdalio::ImportOptions&) {
       CPLErrorHandlerPusher gdal_warns_of_it(CPLQuietErrorHandler);
       return t.WriteSource("z.gpkg", "GPKG",
                            {Untyped("heights", wkbPoint25D, {"POINT Z (1 1 5)", "POINT M (1 1 5)"})});
     },
     {"'heights'", "feature 2", "the geometry has x, y and m, and the class's shapes have x, y and z"}},
    {"GeometriesWithAndWithoutHeightsInALayerOfAnyGeometry",
     [](TransferTest& t, gdalio::ImportOptions&) {
       return t.WriteSource("levels.gpkg", "GPKG", {Untyped("levels", wkbUnknown, {"POINT Z (1 1 5)", "POINT (2 2)"})});
     },
     {"'levels'", "feature 2", "the geometry has x and y, and the class's shapes have x, y and z"}},
    {"TimeFinerThanAMillisecond", TimeFinerThanAMillisecond,
     {"'visits'", "feature 1", "'WHEN'", "2024-01-02T03:04:05.000400 is finer than a millisecond"}},
    {"AppendWithAnotherFieldType", AppendWithAnotherFieldType, {"'poles'", "'HEIGHT'", "text values", "double field"}},
    {"AppendWithAnotherSpatialReference",
     [](TransferTest& t, gdalio::ImportOptions&) { return AppendDiffering(t, wkbPoint, "EPSG:3857", "POINT (1 1)"); },
     {"'poles'", "EPSG:3857", "EPSG:4326"}},
    {"AppendWithAnotherGeometryType",
     [](TransferTest& t, gdalio::ImportOptions&) {
       return AppendDiffering(t, wkbLineString, "EPSG:4326", "LINESTRING (0 0, 1 1)");
     },
     {"'poles'", "lines", "points"}},
    {"ClassNameForSeveralLayers",
     [](TransferTest& t, gdalio::ImportOptions& o) {
       o.as_class = "Everything";
       return Sample(t);
     },
     {"--as"}},
    {"InvalidClassName",
     [](TransferTest& t, gdalio::ImportOptions& o) {
       o.layers = {"lines"};
       o.as_class = "power lines";
       return Sample(t);
     },
     {"'power lines'"}},
    {"ObjectIDsRunOutWhileWriting", ObjectIDsRunOutWhileWriting, {"'poles'", "feature 1", "object IDs"}},
    {"UnknownVersion",
     [](TransferTest& t, gdalio::ImportOptions& o) {
       o.version = "tester.nowhere";
       return Sample(t);
     },
     {"'tester.nowhere'"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadImportTest, ::testing::ValuesIn(kBadImports),
                         [](const auto& info) { return info.param.label; });

struct BadExport {
  std::string label;
  std::string version = "DEFAULT";
  std::string destination;
  std::vector<std::string> classes;
  std::vector<std::string> named;
};

void PrintTo(const BadExport& bad, std::ostream* out) { *out << bad.label; }

class BadExportTest : public TransferTest, public ::testing::WithParamInterface<BadExport> {};

TEST_P(BadExportTest, FailsNamingWhatIsWrongAndWritesNothing) {
  gdalio::Import(*database_, Sample(*this), {});
  const std::string destination = PathOf(GetParam().destination);
  std::ofstream(PathOf("taken.gpkg")) << "keep me";
  gdalio::ExportOptions options;
  options.classes = GetParam().classes;
  try {
    gdalio::Export(*database_, GetParam().version, destination, options);
    FAIL() << "the export succeeded";
  } catch (const gdalio::TransferError& e) {
    for (const auto& part : GetParam().named) EXPECT_THAT(e.what(), HasSubstr(part));
  }
  std::ifstream taken(PathOf("taken.gpkg"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "keep me");
  if (GetParam().destination != "taken.gpkg") {
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
}

const BadExport kBadExports[] = {
    {"DestinationExists", "DEFAULT", "taken.gpkg", {}, {"taken.gpkg", "already exists"}},
    {"UnknownVersion", "tester.nowhere", "out.gpkg", {}, {"'tester.nowhere'"}},
    {"UnknownClass", "DEFAULT", "out.gpkg", {"lines", "towers"}, {"'towers'"}},
    {"UnknownExtension", "DEFAULT", "out.xyz", {}, {".xyz"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadExportTest, ::testing::ValuesIn(kBadExports),
                         [](const auto& info) { return info.param.label; });

// A connection string as destination is never written as a local file (named
// after it, password and all), and its password is never shown.
TEST_F(TransferTest, ExportToAConnectionStringWritesNoFileAndShowsNoPassword) {
  gdalio::Import(*database_, Sample(*this), {});
  const struct {
    std::string destination;
    std::string format;
    std::string named;
  } cases[] = {
      {"PG:host=/nonexistent dbname=gis password=s3cret", "", "PG:host=/nonexistent dbname=gis password=***"},
      {"PG:dbname=gis sslpassword='s3cret'", "GPKG", "is a connection string"},
      {"postgresql://ann:s3cret@127.0.0.1:1/gis", "", "is a connection string"},
      {"dbname=gis password=s3cret", "GeoJSON", "is a connection string"},
  };
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(PathOf(""));
  for (const auto& c : cases) {
    gdalio::ExportOptions options;
    options.format = c.format;
    try {
      gdalio::Export(*database_, "DEFAULT", c.destination, options);
      ADD_FAILURE() << c.destination << ": the export succeeded";
    } catch (const gdalio::TransferError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named)) << c.destination;
      EXPECT_THAT(e.what(), Not(HasSubstr("s3cret"))) << c.destination;
    }
  }
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf("")))
    if (entry.path().filename().string().find("s3cret") != std::string::npos) written.push_back(entry.path());
  std::filesystem::current_path(before);
  EXPECT_THAT(written, ::testing::IsEmpty());
}

// ---- texts ----------------------------------------------------------------------


TEST(TerminalProgress, DrawsABarAndEndsTheLineWhenALayerIsDone) {
  std::ostringstream out;
  gdalio::TerminalProgress progress(out, true);
  progress({"importing", "poles", 50, 100});
  progress({"importing", "poles", 100, 100});
  EXPECT_THAT(out.str(), HasSubstr("importing poles [###############---------------] 50%  50/100"));
  EXPECT_THAT(out.str(), HasSubstr("100%  100/100"));
  EXPECT_EQ(out.str().back(), '\n');

  std::ostringstream quiet;
  gdalio::TerminalProgress disabled(quiet, false);
  disabled({"importing", "poles", 100, 100});
  EXPECT_TRUE(quiet.str().empty());
}

}  // namespace
}  // namespace gdalio_test
