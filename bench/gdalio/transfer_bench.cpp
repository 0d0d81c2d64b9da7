// Import and export of many points (1 million, or GDALIO_BENCH_POINTS),
// with features per second and peak memory, next to ogr2ogr copying the same
// points from one GeoPackage to another; and the checkout of those points to
// a working copy and the checkin of 10 thousand edits made in it (by
// cartoval, with the host and the add-in). Each measured run is a child process
// of its own, so its peak resident memory is its own: everything the
// engine, SQLite's page cache and GDAL hold, and the libraries.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "gdalio/export.h"
#include "gdalio/import.h"
#include "geodb/database.h"

extern "C" char** environ;

namespace {

std::int64_t PointCount() {
  const char* text = std::getenv("GDALIO_BENCH_POINTS");
  return text != nullptr ? std::atoll(text) : 1000000;
}

// The folder of the benchmark's files, removed at the end.
struct Workspace {
  std::filesystem::path folder;
  std::string source, database;
  ~Workspace() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

// The points: a GeoPackage layer "points" in EPSG:4326 with a text, an
// integer and a double field.
void WritePoints(const std::string& path, std::int64_t count) {
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(
      GetGDALDriverManager()->GetDriverByName("GPKG")->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  OGRLayer* layer = dataset->CreateLayer("points", &wgs84, wkbPoint, nullptr);
  OGRFieldDefn name("NAME", OFTString), count_field("COUNT", OFTInteger), value("VALUE", OFTReal);
  layer->CreateField(&name);
  layer->CreateField(&count_field);
  layer->CreateField(&value);
  dataset->StartTransaction();
  for (std::int64_t i = 0; i < count; ++i) {
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField(0, ("pole " + std::to_string(i)).c_str());
    feature.SetField(1, static_cast<int>(i % 1000));
    feature.SetField(2, i * 0.25);
    feature.SetGeometryDirectly(new OGRPoint(-180.0 + (i % 36000) * 0.01, -90.0 + (i / 36000) * 0.01));
    if (layer->CreateFeature(&feature) != OGRERR_NONE) throw std::runtime_error("cannot write the points");
  }
  dataset->CommitTransaction();
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
  std::string message;
};

constexpr const char* kStepFlag = "--step";

// Runs a program and answers its wall time and peak memory.
Measured Program(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Measured result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    result.message = "cannot start " + arguments[0];
    return result;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kib = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) result.message = arguments[0] + " " + arguments[1] + " failed";
  return result;
}

// Runs one step of the benchmark in a new process of this program (see
// main), measured like ogr2ogr.
Measured Step(const std::string& step, const std::string& first, const std::string& second) {
  return Program({"/proc/self/exe", kStepFlag, step, first, second});
}

void Prepare(Workspace& w) {
  std::string pattern = (std::filesystem::temp_directory_path() / "gdalio_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  w.folder = pattern;
  // cartoval registers the add-in in a registry of the benchmark's own.
  setenv("XDG_CONFIG_HOME", (w.folder / "config").c_str(), 1);
  w.source = (w.folder / "points.gpkg").string();
  w.database = (w.folder / "points.db").string();
  Measured written = Step("write", w.source, std::to_string(PointCount()));
  if (!written.ok) throw std::runtime_error(written.message);
}

const Workspace& Prepared() {
  static Workspace workspace;
  static const bool prepared = (Prepare(workspace), true);
  (void)prepared;
  return workspace;
}

void Report(benchmark::State& state, const Measured& measured) {
  if (!measured.ok) {
    state.SkipWithError(measured.message.c_str());
    return;
  }
  state.SetIterationTime(measured.seconds);
  state.counters["features_per_second"] = static_cast<double>(PointCount()) / measured.seconds;
  state.counters["peak_MiB"] = static_cast<double>(measured.peak_kib) / 1024.0;
}

std::string Ogr2ogrCopyPath(const Workspace& w) { return (w.folder / "copy.gpkg").string(); }

void BM_Ogr2ogrCopy(benchmark::State& state) {
  const Workspace& w = Prepared();
  for (auto _ : state) {
    const std::string copy = Ogr2ogrCopyPath(w);
    std::filesystem::remove(copy);
    Report(state, Program({"ogr2ogr", "-f", "GPKG", copy, w.source}));
  }
}

double MiB(const std::string& path) { return static_cast<double>(std::filesystem::file_size(path)) / (1 << 20); }

// Also the size of the database file the import wrote, beside the same
// points as a GeoPackage (ogr2ogr's copy, when it ran before).
void BM_Import(benchmark::State& state) {
  const Workspace& w = Prepared();
  for (auto _ : state) {
    std::filesystem::remove(w.database);
    Report(state, Step("import", w.source, w.database));
  }
  if (!std::filesystem::exists(w.database)) return;
  const std::string copy = Ogr2ogrCopyPath(w);
  const double geopackage = MiB(std::filesystem::exists(copy) ? copy : w.source);
  state.counters["database_MiB"] = MiB(w.database);
  state.counters["geopackage_MiB"] = geopackage;
  state.counters["database_vs_geopackage"] = MiB(w.database) / geopackage;
}

void BM_Export(benchmark::State& state) {
  const Workspace& w = Prepared();
  for (auto _ : state) {
    const std::string out = (w.folder / "export.gpkg").string();
    std::filesystem::remove(out);
    Report(state, Step("export", w.database, out));
  }
}

std::string WorkingCopyPath(const Workspace& w) { return (w.folder / "points_copy.gpkg").string(); }

void BM_Checkout(benchmark::State& state) {
  const Workspace& w = Prepared();
  for (auto _ : state) {
    std::filesystem::remove(WorkingCopyPath(w));
    Report(state, Program({CARTOVAL_PROGRAM, "checkout", w.database, "--version", "DEFAULT", WorkingCopyPath(w)}));
  }
}

// 10 thousand edits made with GDAL's tools: 4000 updates, 4000 deletes and
// 2000 new features.
constexpr std::int64_t kNewFeatures = 2000;
bool EditWorkingCopy(const Workspace& w, const std::string& copy) {
  const std::string added = (w.folder / "added.gpkg").string();
  std::filesystem::remove(added);
  return Step("write", added, std::to_string(kNewFeatures)).ok &&
         Program({"ogrinfo", "-q", copy, "-sql", "UPDATE points SET VALUE = -VALUE WHERE OBJECTID % 250 = 1"}).ok &&
         Program({"ogrinfo", "-q", copy, "-sql", "DELETE FROM points WHERE OBJECTID % 250 = 2"}).ok &&
         Program({"ogr2ogr", "-update", "-append", copy, added, "-nln", "points"}).ok;
}

void BM_Checkin(benchmark::State& state) {
  const Workspace& w = Prepared();
  for (auto _ : state) {
    const std::string copy = (w.folder / "edited_copy.gpkg").string();
    std::filesystem::copy_file(WorkingCopyPath(w), copy, std::filesystem::copy_options::overwrite_existing);
    if (!EditWorkingCopy(w, copy)) {
      state.SkipWithError("cannot edit the working copy");
      return;
    }
    Report(state, Program({CARTOVAL_PROGRAM, "checkin", w.database, copy}));
  }
}

// The export and the checkout read the database the import wrote, the
// checkin the working copy of the checkout: they run in this order.
BENCHMARK(BM_Ogr2ogrCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Checkout)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Checkin)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The steps that run in processes of their own.
int RunStep(const std::string& step, const std::string& first, const std::string& second) {
  try {
    if (step == "write") {
      WritePoints(first, std::atoll(second.c_str()));
    } else if (step == "import") {
      auto database = geodb::Database::Create(second, geodb::OpenOptions{"bench"});
      gdalio::Import(*database, first, {});
    } else if (step == "export") {
      auto database = geodb::Database::Open(first, geodb::OpenOptions{"bench"});
      gdalio::Export(*database, "DEFAULT", second, {});
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", step.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kStepFlag) == 0) return RunStep(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
