// Drawing the map of the desktop host into an offscreen picture of
// 1600 x 1000 pixels, on poles laid out a thousand to a row: 100 thousand
// (a band 1000 x 100) and 1 million (a square 1000 x 1000). The whole-map
// view thins what is smaller than a pixel; the zoomed-in view shows the same
// 50 x 50 block of 2500 poles at both sizes, so its time must not grow with
// the poles outside it. Reading the features around the whole map into the
// map's drawable copy (through the engine's spatial index) is timed once per
// size and printed first; each view reads its own before it is timed.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "apps/desktop/map_features.h"
#include "apps/desktop/map_view.h"
#include "host/session.h"
#include "tests/support/bench_poles.h"
#include "tests/support/engine.h"

namespace {

constexpr QSize kPicture(1600, 1000);

struct Sample {
  std::unique_ptr<engine_test::TempDir> dir;
  std::unique_ptr<host::Session> session;
  std::unique_ptr<desktop::MapFeatures> features;
};

Sample& SampleOf(int poles) {
  static std::map<int, Sample> samples;
  auto found = samples.find(poles);
  if (found != samples.end()) return found->second;
  Sample& s = samples[poles];
  s.dir = std::make_unique<engine_test::TempDir>();
  auto db = engine_test::CreateTestDatabase(s.dir->File("bench.qdb"));
  bench::LoadPoles(*db, "DEFAULT", poles);
  host::SessionOptions options;
  options.with_editor = false;
  s.session = std::make_unique<host::Session>(db, "DEFAULT", options);
  const auto start = std::chrono::steady_clock::now();
  s.features = std::make_unique<desktop::MapFeatures>(s.session->MainMap());
  s.features->Show(*s.features->Extent());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("reading %d poles into the map: %.2f s (%.1f us a feature)\n", poles, took.count(),
              took.count() * 1e6 / poles);
  return s;
}

void Draw(benchmark::State& state, bool zoomed_in) {
  const int poles = static_cast<int>(state.range(0));
  Sample& s = SampleOf(poles);
  desktop::Viewport view =
      zoomed_in ? desktop::Viewport::Showing({400, 40, 449, 89}, kPicture)
                : desktop::Viewport::Showing(*s.features->Extent(), kPicture);
  s.features->Show(view.Visible());
  QImage picture(kPicture, QImage::Format_ARGB32_Premultiplied);
  desktop::DrawCounts counts;
  for (auto _ : state) {
    picture.fill(Qt::white);
    QPainter painter(&picture);
    counts = desktop::DrawMap(painter, *s.features, view, [](const desktop::LayerFeatures&) { return true; });
  }
  state.counters["drawn"] = static_cast<double>(counts.drawn);
  state.counters["thinned"] = static_cast<double>(counts.thinned);
}

void BM_DrawWholeMap(benchmark::State& state) { Draw(state, false); }
void BM_DrawZoomedIn(benchmark::State& state) { Draw(state, true); }

BENCHMARK(BM_DrawWholeMap)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawZoomedIn)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
