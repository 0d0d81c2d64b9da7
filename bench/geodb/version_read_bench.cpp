// Reading a row of a version, and reading a version's edits (its differences
// from its parent), on tables of 10 thousand and of 1 million base rows. The
// child version holds the same 200 edits in both; the program prints each
// figure for both sizes and their ratio, which should stay near 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "bench/support/poles.h"
#include "bench/support/summary_main.h"
#include "tests/geodb_accept/support.h"

namespace {

using namespace geodb_accept;
using bench::LoadPoles;
using bench::PoleValues;

constexpr int kSmall = 10'000;
constexpr int kLarge = 1'000'000;
constexpr int kUpdates = 100, kInserts = 50, kDeletes = 50;
constexpr int kReadSet = 1000;   // distinct rows the read benchmark cycles through

struct Sample {
  std::unique_ptr<TempDir> dir;
  std::shared_ptr<geodb::Database> db;
  std::string child;
  std::vector<std::int32_t> read_oids;
};

// A database with base_rows poles in DEFAULT and a child version with the
// same number of updates, inserts and deletes whatever the size.
Sample Build(int base_rows) {
  Sample s;
  s.dir = std::make_unique<TempDir>();
  s.db = CreateTestDatabase(s.dir->File("bench.qdb"));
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

Sample& SampleOf(int base_rows) {
  static std::map<int, Sample> samples;
  auto it = samples.find(base_rows);
  if (it == samples.end()) it = samples.emplace(base_rows, Build(base_rows)).first;
  return it->second;
}

void BM_ReadRow(benchmark::State& state) {
  Sample& s = SampleOf(static_cast<int>(state.range(0)));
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

void BM_ReadVersionEdits(benchmark::State& state) {
  Sample& s = SampleOf(static_cast<int>(state.range(0)));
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

BENCHMARK(BM_ReadRow)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadVersionEdits)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the summary: the mean when
// the runs are repeated, else the single run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
        times_[name] = run.GetAdjustedRealTime();
        from_mean_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !from_mean_[name]) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintSummary() const {
    for (const char* name : {"BM_ReadRow", "BM_ReadVersionEdits"}) {
      auto small = times_.find(std::string(name) + "/" + std::to_string(kSmall));
      auto large = times_.find(std::string(name) + "/" + std::to_string(kLarge));
      if (small == times_.end() || large == times_.end()) continue;
      std::printf("%s: %d base rows %.2f us, %d base rows %.2f us, ratio %.2f\n", name, kSmall, small->second,
                  kLarge, large->second, large->second / small->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> from_mean_;
};

}  // namespace

int main(int argc, char** argv) { return bench::RunWithSummary<SummaryReporter>(argc, argv); }
