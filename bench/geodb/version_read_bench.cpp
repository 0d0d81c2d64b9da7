// Reading a row of a version, and reading a version's edits (its differences
// from its parent), on tables of 10 thousand and of 1 million base rows. The
// child version holds the same 200 edits in both; the program prints each
// figure for both sizes and their ratio, which should stay near 1, on every
// backend QM_BENCH_BACKENDS names (see tests/support/bench_backends.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "tests/support/bench_backends.h"
#include "tests/support/bench_poles.h"
#include "tests/support/bench_summary.h"
#include "tests/support/engine.h"

namespace {

using namespace engine_test;
using bench::Backend;
using bench::LoadPoles;
using bench::PoleValues;

constexpr int kSmall = 10'000;
constexpr int kLarge = 1'000'000;
constexpr int kUpdates = 100, kInserts = 50, kDeletes = 50;
constexpr int kReadSet = 1000;   // distinct rows the read benchmark cycles through

struct Sample {
  std::shared_ptr<geodb::Database> db;
  std::string child;
  std::vector<std::int32_t> read_oids;
};

// A database with base_rows poles in DEFAULT and a child version with the
// same number of updates, inserts and deletes whatever the size.
Sample Build(Backend& backend, int base_rows) {
  Sample s;
  s.db = CreateTestDatabase(backend.NewLocation("read_" + std::to_string(base_rows)));
  LoadPoles(*s.db, "DEFAULT", base_rows);
  s.child = CreateChildVersion(*s.db, "DEFAULT", "edits");
  std::mt19937 random(42);
  std::uniform_int_distribution<std::int32_t> any_row(1, base_rows);
  {
    EditSession edits(s.db->OpenVersionWorkspace(s.child));
    std::map<std::int32_t, bool> touched;
    while (static_cast<int>(touched.size()) < kUpdates + kDeletes) touched[any_row(random)] = true;
    int n = 0;
    for (const auto& [oid, unused] : touched)
      if (n++ < kUpdates) edits.Update("Poles", oid, {{"BUILDSTATUS", "changed"}});
      else edits.Delete("Poles", oid);
    edits.InsertMany("Poles", kInserts, [](int i) { return PoleValues(i); });
    edits.Save();
  }
  for (int i = 0; i < kReadSet; ++i) s.read_oids.push_back(any_row(random));
  return s;
}

Sample& SampleOf(Backend& backend, int base_rows) {
  static std::map<std::pair<Backend*, int>, Sample> samples;
  auto it = samples.find({&backend, base_rows});
  if (it == samples.end()) it = samples.emplace(std::pair(&backend, base_rows), Build(backend, base_rows)).first;
  return it->second;
}

void BM_ReadRow(benchmark::State& state, Backend* backend) {
  Sample& s = SampleOf(*backend, static_cast<int>(state.range(0)));
  auto poles = qp::facet<qp::FeatureWorkspace>(s.db->OpenVersionWorkspace(s.child))->OpenTable("Poles");
  const std::int32_t name = poles->FindField("NAME");
  std::size_t next = 0;
  for (auto _ : state) {
    std::int32_t oid = s.read_oids[next++ % s.read_oids.size()];
    try {
      benchmark::DoNotOptimize(poles->GetRow(oid)->Value(name));
    } catch (const qp::PlatformError&) {
      // A row the child deleted: reading that it is absent costs the same.
    }
  }
}

void BM_ReadVersionEdits(benchmark::State& state, Backend* backend) {
  Sample& s = SampleOf(*backend, static_cast<int>(state.range(0)));
  std::int64_t differences = 0;
  for (auto _ : state) {
    auto changes = s.db->NewDataChanges();
    changes->Init(s.child, "DEFAULT");
    auto classes = changes->ModifiedClasses();
    classes->Reset();
    while (auto info = classes->Next()) {
      for (std::int32_t kind : {qp::kDifferenceInsert, qp::kDifferenceUpdate, qp::kDifferenceDelete}) {
        auto cursor = changes->Extract(info->ChildClassName(), kind);
        std::int32_t oid = 0;
        qp::Ptr<qp::Row> row;
        for (cursor->Next(oid, row); oid != -1; cursor->Next(oid, row)) ++differences;
      }
    }
  }
  state.counters["edits"] = benchmark::Counter(static_cast<double>(differences) / state.iterations());
}

// Each benchmark's time at both sizes, and how it grew, per backend.
void PrintSummary(const std::vector<std::string>& backends, const bench::SummaryReporter& runs) {
  for (const std::string& backend : backends) {
    for (const char* name : {"BM_ReadRow", "BM_ReadVersionEdits"}) {
      const std::string prefix = std::string(name) + "/" + backend + "/";
      const double small = runs.Time(prefix + std::to_string(kSmall));
      const double large = runs.Time(prefix + std::to_string(kLarge));
      if (small == 0 || large == 0) continue;
      std::printf("%s on %s: %d base rows %.2f us, %d base rows %.2f us, ratio %.2f\n", name, backend.c_str(),
                  kSmall, small, kLarge, large, large / small);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto backends = bench::BackendsOfTheRun();
  std::vector<std::string> names;
  for (const auto& backend : backends) {
    names.push_back(backend->Name());
    using Run = void (*)(benchmark::State&, Backend*);
    for (auto [name, run] : {std::pair<std::string, Run>("BM_ReadRow/", BM_ReadRow),
                             std::pair<std::string, Run>("BM_ReadVersionEdits/", BM_ReadVersionEdits)})
      benchmark::RegisterBenchmark((name + backend->Name()).c_str(), run, backend.get())
          ->Arg(kSmall)
          ->Arg(kLarge)
          ->Unit(benchmark::kMicrosecond);
  }
  return bench::RunWithSummary(argc, argv, [&](const bench::SummaryReporter& runs) { PrintSummary(names, runs); });
}
