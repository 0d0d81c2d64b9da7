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
// Building the databases is not measured.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmark/platform/ui.h"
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

// The design's edits: updates of base poles 1, 1 + step, ... and new poles.
struct DesignEdits {
  int updates = kDesignEdits / 2;
  int inserts = kDesignEdits - kDesignEdits / 2;
  int update_step;
  explicit DesignEdits(int base) : update_step(base / updates) {}
  std::int32_t UpdatedPole(int i) const { return 1 + i * update_step; }
};

// The seconds of one "Reconcile selected features" run.
double MainJob(int base) {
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
  return seconds;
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
  double run, floor_carried, floor_all;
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
  const Figures small = Measure(kSmallBase);
  const Figures large = Measure(kLargeBase);
  std::printf("%-10s %10s %14s %14s %10s %10s\n", "base", "run ms", "floor carried", "floor all",
              "x carried", "x all");
  for (const auto& [base, f] : {std::pair{kSmallBase, small}, std::pair{kLargeBase, large}})
    std::printf("%-10d %10.1f %14.2f %14.2f %10.2f %10.2f\n", base, f.run * 1e3, f.floor_carried * 1e3,
                f.floor_all * 1e3, f.run / f.floor_carried, f.run / f.floor_all);
  std::printf("run on %d vs %d base rows: x%.2f\n", kLargeBase, kSmallBase, large.run / small.run);
  return 0;
}
