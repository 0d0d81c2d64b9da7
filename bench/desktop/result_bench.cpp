// What the desktop host reads after every command and save to tell the
// version's pending edits and a run's result: the saved edits of a design
// version against its parent, by object ID alone. A design version of 45
// thousand inserts over a parent of 100 thousand poles (the size of run
// that froze the window before the work left the window's thread).
#include <benchmark/benchmark.h>

#include <memory>

#include "apps/desktop/version_edits.h"
#include "tests/support/bench_poles.h"
#include "quillmark/platform/geodatabase.h"

namespace {

struct Design {
  std::unique_ptr<engine_test::TempDir> dir;
  std::shared_ptr<geodb::Database> db;
  std::string version;
};

Design& DesignOf(int edits) {
  static Design design;
  if (design.db) return design;
  design.dir = std::make_unique<engine_test::TempDir>();
  design.db = engine_test::CreateTestDatabase(design.dir->File("bench.qdb"));
  bench::LoadPoles(*design.db, "DEFAULT", 100'000);
  quillmark::platform::facet<quillmark::platform::Version>(design.db->OpenVersionWorkspace("DEFAULT"))
      ->CreateVersion("design");
  design.version = design.db->User() + ".design";
  engine_test::EditSession edit(design.db->OpenVersionWorkspace(design.version));
  edit.InsertMany("Poles", edits, [](int i) { return bench::PoleValues(200'000 + i); });
  edit.Save();
  return design;
}

void BM_PendingEditsOfADesignVersion(benchmark::State& state) {
  Design& design = DesignOf(static_cast<int>(state.range(0)));
  std::size_t count = 0;
  for (auto _ : state) count = desktop::SavedEdits(*design.db, design.version, "DEFAULT").size();
  if (count != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong count of pending edits");
}
BENCHMARK(BM_PendingEditsOfADesignVersion)->Arg(45'000)->Unit(benchmark::kMillisecond);

}  // namespace
