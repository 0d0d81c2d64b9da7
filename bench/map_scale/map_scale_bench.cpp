// The desktop map at scale, beside QGIS on the same points: a grid of poles
// a thousand wide (1 million by default), each step run in a process of its
// own so that its peak memory is its own:
//   - the window opened on the database and the whole map drawn (what
//     `cartoval-desktop DB` shows first), and QGIS opening the same points
//     from a GeoPackage and drawing them into a picture of the map's size;
//   - a rectangle over 200 thousand of them selected on the map (dragged
//     with the Select tool), and QGIS's selectByRect of the same rectangle;
//   - the map opened zoomed in on the same 2,500 poles, on 100 thousand and
//     on 1 million poles: the memory must not grow with the poles outside.
// Usage: bench_map_scale [--poles N]. With QM_BENCH_MAP_FOLDER set, the
// databases and the GeoPackage are made there once and kept (for a
// profiler, say).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/desktop_host.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/map_features.h"
#include "apps/desktop/map_view.h"
#include "host/session.h"
#include "tests/support/bench_poles.h"
#include "tests/support/engine.h"
#include "tests/support/workbench.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The rows of the grid below y = 200: 200 thousand poles.
constexpr double kSelected[4] = {-0.5, -0.5, 999.5, 199.5};
// 50 x 50 poles.
const desktop::Bounds kZoomed{400, 40, 449, 89};

struct Measured {
  double seconds = 0;  // what the step printed, else the process's whole time
  double peak_mb = 0;
  std::string said;    // what it printed
};

// Runs the command in a process of its own; its peak memory from the kernel.
Measured RunMeasured(const std::vector<std::string>& command) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  Measured measured;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) measured.said.append(buffer, n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  measured.seconds = SecondsSince(start);
  measured.peak_mb = usage.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n%s\n", command[1].c_str(), measured.said.c_str());
    std::exit(1);
  }
  if (auto at = measured.said.find("seconds "); at != std::string::npos)
    measured.seconds = std::atof(measured.said.c_str() + at + 8);
  return measured;
}

std::string Said(const Measured& measured, const char* key) {
  auto at = measured.said.find(std::string(key) + " ");
  if (at == std::string::npos) return "?";
  at += std::strlen(key) + 1;
  return measured.said.substr(at, measured.said.find('\n', at) - at);
}

// ---- the steps, each in its own process ------------------------------------------

// The window on the database as cartoval-desktop opens it, shown and its
// whole map drawn once.
std::unique_ptr<desktop::MainWindow> OpenWindow(std::unique_ptr<desktop::DesktopHost>& host, const std::string& db,
                                                const std::string& folder) {
  host = std::make_unique<desktop::DesktopHost>(
      geodb::Database::Open(db, {.user = engine_test::kUser}), "DEFAULT",
      desktop::HostOptions{.library = qm_test::QuillmarkLibrary(), .location = db,
                           .registry_file = folder + "/components.json"});
  auto window = std::make_unique<desktop::MainWindow>(*host);
  window->resize(1600, 1000);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) std::abort();
  window->Canvas().repaint();
  return window;
}

int OpenAndDraw(const std::string& db, const std::string& folder) {
  const auto start = Clock::now();
  std::unique_ptr<desktop::DesktopHost> host;
  auto window = OpenWindow(host, db, folder);
  std::printf("seconds %.3f\n", SecondsSince(start));
  std::printf("size %d %d\n", window->Canvas().width(), window->Canvas().height());
  std::printf("read %zu\n", window->Features().FeatureCount());
  return 0;
}

int SelectRectangle(const std::string& db, const std::string& folder) {
  std::unique_ptr<desktop::DesktopHost> host;
  auto window = OpenWindow(host, db, folder);
  QWidget& canvas = window->Canvas();
  const auto& view = window->Canvas().View();
  // The pixels nearest to the rectangle's corners whose map points lie
  // between the same rows and columns of poles as the corners (the map has
  // more pixels than the grid has poles across).
  const auto pixel_near = [&](double x, double y) {
    QPoint at = view.ToScreen(x, y).toPoint();
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        const QPointF map = view.ToMap(at + QPoint(dx, dy));
        if (std::floor(map.x()) == std::floor(x) && std::floor(map.y()) == std::floor(y)) return at + QPoint(dx, dy);
      }
    return at;
  };
  const QPoint from = pixel_near(kSelected[0], kSelected[3]);
  const QPoint to = pixel_near(kSelected[2], kSelected[1]);
  const auto start = Clock::now();
  QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
  QTest::mouseMove(&canvas, (from + to) / 2);
  QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
  std::printf("seconds %.3f\n", SecondsSince(start));
  std::size_t selected = 0;
  for (const auto& layer : window->Features().Layers()) selected += layer.layer->SelectedIDs().size();
  std::printf("selected %zu\n", selected);
  return 0;
}

int OpenZoomed(const std::string& db) {
  const auto start = Clock::now();
  host::SessionOptions options;
  options.with_editor = false;
  host::Session session(geodb::Database::Open(db, {.user = engine_test::kUser}), "DEFAULT", options);
  desktop::MapFeatures features(session.MainMap());
  const auto view = desktop::Viewport::Showing(kZoomed, QSize(800, 500));
  features.Show(view.Visible());
  QImage picture(view.Size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&picture);
  const auto counts = desktop::DrawMap(painter, features, view, [](const desktop::LayerFeatures&) { return true; });
  std::printf("seconds %.3f\n", SecondsSince(start));
  std::printf("drawn %zu\n", counts.drawn);
  return 0;
}

int MakeDatabase(const std::string& db, int poles) {
  auto database = engine_test::CreateTestDatabase(db);
  bench::LoadPoles(*database, "DEFAULT", poles);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc >= 3 && std::string(argv[1]) == "--step") {
    QApplication app(argc, argv);
    const std::string step = argv[2];
    if (step == "open") return OpenAndDraw(argv[3], argv[4]);
    if (step == "select") return SelectRectangle(argv[3], argv[4]);
    if (step == "zoomed") return OpenZoomed(argv[3]);
    if (step == "make") return MakeDatabase(argv[3], std::atoi(argv[4]));
    return 2;
  }
  int poles = 1'000'000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--poles") poles = std::atoi(argv[i + 1]);

  engine_test::TempDir dir;
  const char* kept = std::getenv("QM_BENCH_MAP_FOLDER");
  const std::string folder = kept ? kept : dir.Path().string();
  std::filesystem::create_directories(folder);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  // Made in processes of their own too: a process forked from one that held
  // them would start its peak memory from the parent's.
  const auto database_of = [&](int rows) {
    const std::string db = folder + "/poles_" + std::to_string(rows) + ".qdb";
    if (!std::filesystem::exists(db)) {
      const Measured made = RunMeasured({self, "--step", "make", db, std::to_string(rows)});
      std::printf("loading %d poles into a database: %.1f s\n", rows, made.seconds);
    }
    return db;
  };
  const std::string db = database_of(poles);
  const std::string small_db = database_of(poles / 10);
  const std::string gpkg = folder + "/poles_" + std::to_string(poles) + ".gpkg";
  const bool qgis = std::system((std::string(QM_BENCH_PYTHON3) + " -c 'import qgis.core' 2>/dev/null").c_str()) == 0;
  if (qgis && !std::filesystem::exists(gpkg))
    RunMeasured({QM_BENCH_PYTHON3, QM_BENCH_QGIS_SCRIPT, "write", gpkg, std::to_string(poles)});

  const Measured open = RunMeasured({self, "--step", "open", db, folder});
  const Measured select = RunMeasured({self, "--step", "select", db, folder});
  const Measured zoomed_small = RunMeasured({self, "--step", "zoomed", small_db});
  const Measured zoomed = RunMeasured({self, "--step", "zoomed", db});
  std::printf("%d poles; the map is %s pixels\n", poles, Said(open, "size").c_str());
  std::printf("%-58s %9s %12s\n", "step", "time", "peak memory");
  const auto row = [](const std::string& what, const Measured& m) {
    std::printf("%-58s %7.2f s %9.0f MB\n", what.c_str(), m.seconds, m.peak_mb);
  };
  row("cartoval-desktop: open, draw the whole map (" + Said(open, "read") + " read)", open);
  row("cartoval-desktop: select by rectangle (" + Said(select, "selected") + " selected)", select);
  if (qgis) {
    std::string width = Said(open, "size"), height = width.substr(width.find(' ') + 1);
    width = width.substr(0, width.find(' '));
    const Measured qgis_draw =
        RunMeasured({QM_BENCH_PYTHON3, QM_BENCH_QGIS_SCRIPT, "draw", gpkg, width, height, folder + "/qgis.png"});
    const Measured qgis_select = RunMeasured({QM_BENCH_PYTHON3, QM_BENCH_QGIS_SCRIPT, "select", gpkg,
                                              std::to_string(kSelected[0]), std::to_string(kSelected[1]),
                                              std::to_string(kSelected[2]), std::to_string(kSelected[3])});
    row("QGIS (Python API): open the GeoPackage, draw the whole map", qgis_draw);
    row("QGIS (Python API): selectByRect (" + Said(qgis_select, "selected") + " selected)", qgis_select);
  } else {
    std::printf("QGIS: not measured (no qgis.core for %s)\n", QM_BENCH_PYTHON3);
  }
  row("cartoval-desktop map: open zoomed in, " + std::to_string(poles / 10) + " poles (" + Said(zoomed_small, "drawn") +
          " drawn)",
      zoomed_small);
  row("cartoval-desktop map: open zoomed in, " + std::to_string(poles) + " poles (" + Said(zoomed, "drawn") +
          " drawn)",
      zoomed);
  return 0;
}
