// The main job at the size of a real design: a base of B poles, a design
// version with 10 thousand edits (half updates of base poles, half new
// poles), of which 1 thousand are selected (half of each) and carried into
// DEFAULT by "Reconcile selected features". Next to it, the floor: SQLite
// writing the same rows into a plain table in one transaction, once for the
// rows carried and once for every design edit. Printed for B = 10 thousand
// and 1 million, with the ratios:
//   carried  the run against the floor of writing the rows it carries
//   all      the run against the floor of writing every design edit
//   growth   the run on the large base against the run on the small one
// and the rows the run wrote (images and entries inserted, updated or
// deleted, those it wrote and removed again included) against the rows of
// its result (the images and entries the database holds after the run and
// did not before), counted on SQLite by a hook on every connection of the
// process and on PostgreSQL by statement triggers of the benchmark's own
// (which add their own small cost to the run).
// Building the databases is not measured.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmark/platform/ui.h"
#include "tests/support/backend.h"
#include "tests/support/bench_poles.h"
#include "tests/support/workbench.h"

namespace {

namespace platform = quillmark::platform;
namespace ui = quillmark::platform::ui;
using platform::Ptr;

constexpr int kDesignEdits = 10'000;
constexpr int kSelected = 1'000;
constexpr int kSmallBase = 10'000;
constexpr int kLargeBase = 1'000'000;

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

nlohmann::json Schema() {
  auto text = [](const char* name) { return nlohmann::json{{"name", name}, {"type", "text"}}; };
  return {{"classes",
           {{{"name", "Poles"},
             {"type", "feature"},
             {"geometry", "point"},
             {"feature_type", "simple"},
             {"fields", {text("NAME"), text("BUILDSTATUS")}}}}}};
}

// The rows of images and entries written so far by every SQLite connection
// of this process: each connection gets a hook as it opens that counts the
// rows each statement inserts, updates or deletes in those tables.
std::atomic<std::int64_t> sqlite_rows_written{0};

void CountWrite(void*, sqlite3*, int, const char*, const char* table, sqlite3_int64, sqlite3_int64) {
  const std::string name = table;
  if (name == "qm_images" || name == "qm_entries" || name == "qm_bulk_entries") ++sqlite_rows_written;
}

int HookConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_preupdate_hook(db, CountWrite, nullptr);
  return SQLITE_OK;
}

// The images and entries of the database at location, and the rows of
// them written so far (on PostgreSQL: since the first count).
struct RowCounts {
  std::int64_t held = 0, written = 0;
};

constexpr const char* kCountTriggers = R"sql(
DO $$
DECLARE
  tbl text;
  op text;
BEGIN
  IF to_regclass('quillmark_bench.written') IS NOT NULL THEN RETURN; END IF;
  CREATE SCHEMA quillmark_bench;
  CREATE TABLE quillmark_bench.written (rows bigint NOT NULL);
  INSERT INTO quillmark_bench.written VALUES (0);
  CREATE FUNCTION quillmark_bench.count_new() RETURNS trigger LANGUAGE plpgsql AS
    'BEGIN UPDATE quillmark_bench.written SET rows = rows + (SELECT count(*) FROM changed); RETURN NULL; END';
  FOREACH tbl IN ARRAY ARRAY['images', 'entries'] LOOP
    FOREACH op IN ARRAY ARRAY['INSERT', 'UPDATE', 'DELETE'] LOOP
      EXECUTE format('CREATE TRIGGER bench_count_%s AFTER %s ON quillmark.%I REFERENCING %s TABLE AS changed '
                     'FOR EACH STATEMENT EXECUTE FUNCTION quillmark_bench.count_new()',
                     lower(op), op, tbl, CASE op WHEN 'DELETE' THEN 'OLD' ELSE 'NEW' END);
    END LOOP;
  END LOOP;
END $$)sql";

RowCounts CountRows(const std::string& location) {
  RowCounts counts;
  if (qm_test::OnPostgres()) {
    // Triggers of the benchmark's own add up, per statement, the rows each
    // statement inserted, updated or deleted in those tables.
    qm_test::RunSql(location, kCountTriggers);
    counts.written = std::stoll(qm_test::RunSql(location, "SELECT rows FROM quillmark_bench.written"));
    counts.held = std::stoll(qm_test::RunSql(
        location, "SELECT (SELECT count(*) FROM quillmark.images) + (SELECT count(*) FROM quillmark.entries)"));
    return counts;
  }
  counts.written = sqlite_rows_written;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + location);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT (SELECT count(*) FROM qm_images) + (SELECT count(*) FROM qm_entries) + "
                     "(SELECT count(*) FROM qm_bulk_entries)",
                     -1, &count, nullptr);
  if (!count || sqlite3_step(count) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  counts.held = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return counts;
}

// The design's edits: updates of base poles 1, 1 + step, ... and new poles.
struct DesignEdits {
  int updates = kDesignEdits / 2;
  int inserts = kDesignEdits - kDesignEdits / 2;
  int update_step;
  explicit DesignEdits(int base) : update_step(base / updates) {}
  std::int32_t UpdatedPole(int i) const { return 1 + i * update_step; }
};

struct Run {
  double seconds;
  std::int64_t written, result;
};

// One "Reconcile selected features" run: its seconds, the rows it wrote
// and the rows of its result.
Run MainJob(int base) {
  qm_test::Workbench bench(Schema());
  bench::LoadPoles(*bench.Database(), "DEFAULT", base);
  const DesignEdits edits(base);
  const std::string design = bench.CreateVersion("DEFAULT", "Design");
  std::vector<std::int32_t> new_poles;
  bench.EditVersion(design, [&](const Ptr<platform::Object>& ws) {
    for (int i = 0; i < edits.updates; ++i)
      qm_test::UpdateRow(ws, "Poles", edits.UpdatedPole(i), {{"BUILDSTATUS", "DESIGN"}});
    for (int i = 0; i < edits.inserts; ++i)
      new_poles.push_back(qm_test::InsertRow(
          ws, "Poles", {{"NAME", "new " + std::to_string(i)}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Point(-i, i)}}));
  });
  host::Session& session = bench.Open(design);
  session.StartEditing();
  for (int i = 0; i < kSelected / 2; ++i) session.Select("Poles", edits.UpdatedPole(i));
  for (int i = 0; i < kSelected / 2; ++i) session.Select("Poles", new_poles[i]);
  bench.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
    auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
    for (int i = 0; i < list->ListCount(); ++i)
      if (list->List(i) == "DEFAULT") list->SetListIndex(i);
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
  });
  const std::string location = bench.Folder().Database("test.db");
  const RowCounts before = CountRows(location);
  host::CommandClick click{};
  const double seconds = SecondsOf([&] { click = session.RunCommand("Quillmark.ReconcileSelected"); });
  if (click != host::CommandClick::kClicked || !bench.Toolkit().Messages().empty())
    throw std::runtime_error("the run did not carry the edits: " +
                             (bench.Toolkit().Messages().empty() ? std::string("not clicked")
                                                                 : bench.Toolkit().Messages().front()));
  // A fast run that lost or faked an edit measures nothing: afterwards the
  // design differs from DEFAULT by exactly its unselected edits.
  const auto left = qm_test::DifferenceList(*bench.Database()->NewDataChanges(), design, "DEFAULT");
  if (left.size() != static_cast<std::size_t>(kDesignEdits - kSelected))
    throw std::runtime_error("the run left " + std::to_string(left.size()) + " of the design's edits pending, not " +
                             std::to_string(kDesignEdits - kSelected));
  const RowCounts after = CountRows(location);
  return {seconds, after.written - before.written, after.held - before.held};
}

// SQLite on a plain table of the base poles: the seconds of writing the
// updates and inserts of the first `edits` design edits in one transaction.
class Floor {
 public:
  Floor(const std::filesystem::path& file, int base) : base_(base) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE poles(oid INTEGER PRIMARY KEY, name TEXT, buildstatus TEXT, shape BLOB)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO poles(oid, name, buildstatus, shape) VALUES(?, ?, 'built', ?)");
    for (int i = 1; i <= base; ++i) Insert(insert, i, "pole " + std::to_string(i));
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~Floor() { sqlite3_close(db_); }

  double Write(int updates, int inserts) {
    const DesignEdits edits(base_);
    return SecondsOf([&] {
      Exec("BEGIN");
      sqlite3_stmt* update = Prepare("UPDATE poles SET buildstatus = 'DESIGN' WHERE oid = ?");
      for (int i = 0; i < updates; ++i) {
        sqlite3_bind_int(update, 1, edits.UpdatedPole(i));
        Step(update);
      }
      sqlite3_finalize(update);
      sqlite3_stmt* insert = Prepare("INSERT INTO poles(oid, name, buildstatus, shape) VALUES(?, ?, 'DESIGN', ?)");
      for (int i = 0; i < inserts; ++i) Insert(insert, base_ + 1 + i, "new " + std::to_string(i));
      sqlite3_finalize(insert);
      Exec("COMMIT");
    });
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    return statement;
  }
  void Step(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(statement);
  }
  // A point as a small blob of two doubles, about the size of a stored shape.
  void Insert(sqlite3_stmt* insert, int oid, const std::string& name) {
    const double point[2] = {static_cast<double>(oid % 1000), static_cast<double>(oid / 1000)};
    sqlite3_bind_int(insert, 1, oid);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, point, sizeof point, SQLITE_TRANSIENT);
    Step(insert);
  }

  sqlite3* db_ = nullptr;
  int base_;
};

struct Figures {
  Run run;
  double floor_carried, floor_all;
};

Figures Measure(int base) {
  Figures figures{};
  figures.run = MainJob(base);
  qm_test::TempDir folder;
  {
    Floor floor(folder.Path() / "carried.db", base);
    figures.floor_carried = floor.Write(kSelected / 2, kSelected / 2);
  }
  Floor floor(folder.Path() / "all.db", base);
  figures.floor_all = floor.Write(DesignEdits(base).updates, DesignEdits(base).inserts);
  return figures;
}

}  // namespace

int main() {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(HookConnection));
  const Figures small = Measure(kSmallBase);
  const Figures large = Measure(kLargeBase);
  std::printf("%-10s %10s %14s %14s %10s %10s %12s %12s %10s\n", "base", "run ms", "floor carried", "floor all",
              "x carried", "x all", "rows written", "result rows", "x result");
  for (const auto& [base, f] : {std::pair{kSmallBase, small}, std::pair{kLargeBase, large}})
    std::printf("%-10d %10.1f %14.2f %14.2f %10.2f %10.2f %12lld %12lld %10.2f\n", base, f.run.seconds * 1e3,
                f.floor_carried * 1e3, f.floor_all * 1e3, f.run.seconds / f.floor_carried,
                f.run.seconds / f.floor_all, static_cast<long long>(f.run.written),
                static_cast<long long>(f.run.result),
                static_cast<double>(f.run.written) / static_cast<double>(std::max<std::int64_t>(f.run.result, 1)));
  std::printf("run on %d vs %d base rows: x%.2f\n", kLargeBase, kSmallBase, large.run.seconds / small.run.seconds);
  return 0;
}
