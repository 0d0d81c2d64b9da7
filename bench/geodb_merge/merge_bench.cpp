// Differences and reconcile/post at scale:
// - extracting the differences of a version with 1 thousand edits, on base
//   tables of 10 thousand and of 1 million rows: the cost must not grow with
//   the table (the summary prints the ratio, which should stay near 1);
// - reconcile and post of 100 thousand edits, with the time per edit printed
//   beside the time SQLite itself needs per row to write as many rows in one
//   transaction (the floor).
// - 8 clients, each its own process (the engine suite's post worker),
//   posting sibling versions into one target at once: posts per second, and
//   none lost (each worker checks after every round that the target holds
//   all its posts, and the run counts the target's rows at the end).
// All run on every backend QM_BENCH_BACKENDS names (see tests/support/bench_backends.h).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "tests/support/bench_backends.h"
#include "tests/support/bench_poles.h"
#include "tests/support/bench_summary.h"
#include "tests/support/engine.h"

extern char** environ;

namespace {

using namespace engine_test;
using bench::Backend;
using bench::LoadPoles;
using bench::PoleValues;

constexpr int kSmall = 10'000;
constexpr int kLarge = 1'000'000;
constexpr int kDiffUpdates = 500, kDiffInserts = 300, kDiffDeletes = 200;  // 1 thousand edits
constexpr int kPostUpdates = 40'000, kPostInserts = 40'000, kPostDeletes = 20'000;  // 100 thousand
constexpr int kPostEdits = kPostUpdates + kPostInserts + kPostDeletes;
constexpr int kPostBase = 100'000;
constexpr int kTargetEdits = 1'000;  // DEFAULT moves on meanwhile, so the merge has two sides

// Distinct object IDs out of 1..base_rows that are not in taken, ascending.
std::vector<std::int32_t> PickRows(int count, int base_rows, std::mt19937& random,
                                   const std::set<std::int32_t>& taken = {}) {
  std::uniform_int_distribution<std::int32_t> any_row(1, base_rows);
  std::set<std::int32_t> picked;
  while (static_cast<int>(picked.size()) < count)
    if (std::int32_t oid = any_row(random); !taken.count(oid)) picked.insert(oid);
  return {picked.begin(), picked.end()};
}

// Edits a version in three edit operations: updates of some rows, deletes
// of others, and inserts.
void EditVersion(geodb::Database& db, const std::string& version, const std::vector<std::int32_t>& updates,
                 const std::vector<std::int32_t>& deletes, int inserts) {
  EditSession edits(db.OpenVersionWorkspace(version));
  edits.InOperation("Poles", [&](qp::Table& table) {
    for (std::int32_t oid : updates) {
      auto row = table.GetRow(oid);
      SetValues(*row, {{"BUILDSTATUS", "changed"}});
      row->Store();
    }
  });
  edits.InOperation("Poles", [&](qp::Table& table) {
    for (std::int32_t oid : deletes) table.GetRow(oid)->Delete();
  });
  if (inserts > 0) edits.InsertMany("Poles", inserts, [](int i) { return PoleValues(i); });
  edits.Save();
}

// Edits a version with that many updates, deletes and inserts; answers the
// rows it updated or deleted.
std::set<std::int32_t> EditRandomRows(geodb::Database& db, const std::string& version, int base_rows,
                                      int updates, int deletes, int inserts, std::mt19937& random,
                                      const std::set<std::int32_t>& untouchable = {}) {
  const auto rows = PickRows(updates + deletes, base_rows, random, untouchable);
  EditVersion(db, version, {rows.begin(), rows.begin() + updates}, {rows.begin() + updates, rows.end()}, inserts);
  return {rows.begin(), rows.end()};
}

// ---- extracting differences -----------------------------------------------------

struct DiffSample {
  std::shared_ptr<geodb::Database> db;
  std::string child;
};

DiffSample& DiffSampleOf(Backend& backend, int base_rows) {
  static std::map<std::pair<Backend*, int>, DiffSample> samples;
  auto it = samples.find({&backend, base_rows});
  if (it != samples.end()) return it->second;
  DiffSample s;
  s.db = CreateTestDatabase(backend.NewLocation("diff_" + std::to_string(base_rows)));
  LoadPoles(*s.db, "DEFAULT", base_rows);
  s.child = CreateChildVersion(*s.db, "DEFAULT", "edits");
  std::mt19937 random(42);
  EditRandomRows(*s.db, s.child, base_rows, kDiffUpdates, kDiffDeletes, kDiffInserts, random);
  return samples.emplace(std::pair(&backend, base_rows), std::move(s)).first->second;
}

void BM_ExtractDifferences(benchmark::State& state, Backend* backend) {
  DiffSample& s = DiffSampleOf(*backend, static_cast<int>(state.range(0)));
  std::int64_t differences = 0;
  for (auto _ : state) {
    auto changes = s.db->NewDataChanges();
    changes->Init(s.child, "DEFAULT");
    auto classes = changes->ModifiedClasses();
    while (auto info = classes->Next()) {
      for (std::int32_t kind : {qp::kDifferenceInsert, qp::kDifferenceUpdate, qp::kDifferenceDelete}) {
        auto cursor = changes->Extract(info->ChildClassName(), kind);
        std::int32_t oid = 0;
        qp::Ptr<qp::Row> row;
        for (cursor->Next(oid, row); oid != -1; cursor->Next(oid, row)) ++differences;
      }
    }
  }
  if (differences != static_cast<std::int64_t>(state.iterations()) * (kDiffUpdates + kDiffInserts + kDiffDeletes))
    state.SkipWithError("the cursors did not hand out every edit");
  state.counters["edits"] = kDiffUpdates + kDiffInserts + kDiffDeletes;
}

// ---- reconcile and post -------------------------------------------------------------

// A database, closed, with kPostBase rows in DEFAULT, a child holding
// kPostEdits edits and DEFAULT moved on since; each run works on a copy.
std::string PostTemplate(Backend& backend) {
  static std::map<Backend*, std::string> templates;
  if (auto it = templates.find(&backend); it != templates.end()) return it->second;
  const std::string location = [&] {
    const std::string file = backend.NewLocation("template");
    auto db = CreateTestDatabase(file);
    LoadPoles(*db, "DEFAULT", kPostBase);
    const std::string child = CreateChildVersion(*db, "DEFAULT", "edits");
    std::mt19937 random(7);
    const auto touched = EditRandomRows(*db, child, kPostBase, kPostUpdates, kPostDeletes, kPostInserts, random);
    EditRandomRows(*db, "DEFAULT", kPostBase, kTargetEdits, 0, 0, random, touched);
    return file;
  }();
  return templates.emplace(&backend, location).first->second;
}

void BM_ReconcileAndPost(benchmark::State& state, Backend* backend) {
  const std::string source = PostTemplate(*backend);
  const std::string file = backend->NewLocation("run");
  for (auto _ : state) {
    state.PauseTiming();
    backend->Copy(source, file);
    auto db = OpenTestDatabase(file);
    auto session = std::make_unique<EditSession>(db->OpenVersionWorkspace(VersionName("edits")));
    state.ResumeTiming();
    const bool conflicts = session->Reconcile("DEFAULT");
    session->Post("DEFAULT");
    state.PauseTiming();
    if (conflicts) state.SkipWithError("the reconcile found conflicts");
    session->Save();
    session.reset();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["per_edit"] =
      benchmark::Counter(kPostEdits, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: SQLite writing as many rows of similar size into a plain table
// in one transaction, with the settings the engine gives its connections
// (journal, sync, page cache, checkpoint interval, no memory map): what
// writing the rows costs SQLite itself, so the ratio shows only what the
// engine adds.
void BM_SqliteFloor(benchmark::State& state) {
  TempDir work;
  const std::string file = work.File("floor.sqlite");
  const std::string content(60, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384;"
                     "PRAGMA wal_autocheckpoint=10000; PRAGMA mmap_size=0;"
                     "CREATE TABLE rows (id INTEGER PRIMARY KEY, class_id INTEGER, oid INTEGER, content BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows (class_id, oid, content) VALUES (1, ?1, ?2)", -1, &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 1; i <= kPostEdits; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_blob(insert, 2, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["per_edit"] =
      benchmark::Counter(kPostEdits, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SqliteFloor)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- many clients posting at once ------------------------------------------------

constexpr int kClients = 8;
constexpr int kClientRounds = 10;

void BM_ClientsPostAtOnce(benchmark::State& state, Backend* backend) {
  const std::string worker = ENGINE_POST_WORKER, target = "DEFAULT", rounds = std::to_string(kClientRounds);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string location = backend->NewLocation("clients");
    std::vector<std::string> siblings;
    {
      auto db = CreateTestDatabase(location);
      for (int i = 0; i < kClients; ++i)
        siblings.push_back(CreateChildVersion(*db, target, "client" + std::to_string(i)));
    }
    state.ResumeTiming();
    std::vector<pid_t> workers;
    for (const auto& sibling : siblings) {
      std::vector<char*> argv;
      for (const std::string* arg : {&worker, &location, &sibling, &target, &rounds})
        argv.push_back(const_cast<char*>(arg->c_str()));
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) workers.push_back(pid);
    }
    int failed = kClients - static_cast<int>(workers.size());
    for (pid_t pid : workers) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    state.PauseTiming();
    auto db = OpenTestDatabase(location);
    auto table = qp::facet<qp::FeatureWorkspace>(db->OpenVersionWorkspace(target))->OpenTable("Poles");
    const auto posted = qp::facet<geodb::ClassContents>(table)->ObjectIDs().size();
    if (failed || posted != static_cast<std::size_t>(kClients * kClientRounds))
      state.SkipWithError("a post was lost or a client failed");
    db.reset();
    state.ResumeTiming();
  }
}

// The costs at both sizes, per edit and against SQLite's floor, per backend.
void PrintSummary(const std::vector<std::string>& backends, const bench::SummaryReporter& runs) {
  const double floor = runs.Time("BM_SqliteFloor");
  const double sqlite_post = runs.Time("BM_ReconcileAndPost/sqlite");
  for (const std::string& backend : backends) {
    const double small = runs.Time("BM_ExtractDifferences/" + backend + "/" + std::to_string(kSmall));
    const double large = runs.Time("BM_ExtractDifferences/" + backend + "/" + std::to_string(kLarge));
    if (small > 0 && large > 0)
      std::printf("%s: differences of %d edits: %d base rows %.2f ms, %d base rows %.2f ms, ratio %.2f\n",
                  backend.c_str(), kDiffUpdates + kDiffInserts + kDiffDeletes, kSmall, small, kLarge, large,
                  large / small);
    const double post = runs.Time("BM_ReconcileAndPost/" + backend);
    if (post > 0 && floor > 0)
      std::printf("%s: reconcile and post of %d edits: %.2f us per edit; SQLite writing %d rows in one "
                  "transaction: %.2f us per row; ratio %.1f\n",
                  backend.c_str(), kPostEdits, post * 1000 / kPostEdits, kPostEdits, floor * 1000 / kPostEdits,
                  post / floor);
    if (post > 0 && sqlite_post > 0 && backend != "sqlite")
      std::printf("%s: reconcile and post take %.1f times as long as on sqlite\n", backend.c_str(),
                  post / sqlite_post);
    const double clients = runs.Time("BM_ClientsPostAtOnce/" + backend);
    if (clients > 0)
      std::printf("%s: %d clients posting %d times each into one target at once: %.1f posts per second, "
                  "none lost\n",
                  backend.c_str(), kClients, kClientRounds, kClients * kClientRounds * 1000 / clients);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto backends = bench::BackendsOfTheRun();
  std::vector<std::string> names;
  for (const auto& backend : backends) {
    names.push_back(backend->Name());
    benchmark::RegisterBenchmark(("BM_ExtractDifferences/" + backend->Name()).c_str(), BM_ExtractDifferences,
                                 backend.get())
        ->Arg(kSmall)
        ->Arg(kLarge)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ReconcileAndPost/" + backend->Name()).c_str(), BM_ReconcileAndPost,
                                 backend.get())
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ClientsPostAtOnce/" + backend->Name()).c_str(), BM_ClientsPostAtOnce,
                                 backend.get())
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return bench::RunWithSummary(argc, argv, [&](const bench::SummaryReporter& runs) { PrintSummary(names, runs); });
}
