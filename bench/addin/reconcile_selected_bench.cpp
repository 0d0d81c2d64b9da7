// Whole "Reconcile selected features" runs through the host and the database,
// as a user starts them: the command clicked in the command bars, the chooser
// answered with DEFAULT and the deleted-features picker with OK (so every
// delete is restored). The design version holds N selected edits (half
// inserts, half updates) and N deleted poles, each with a deleted inspection
// that hangs beneath it in the picker's tree. The inspections belong to the
// poles in the opposite order, so no lookup finds its node first by luck.
//
// per_edit is the run's time over its 2N edits (the selected inserts and
// updates and the deletes); it must stay flat as N grows. Building the
// database is not measured.
//
// The carry from a large design: 40 thousand new poles, each with a new
// inspection (80 thousand differences), of which N poles are selected. The
// unselected inserts are dropped in the run's edit operations, so each
// related-row look-up meets tens of thousands of pending rows: per_selected
// stays flat only if a look-up costs what it finds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quillmark/platform/geodatabase.h"
#include "quillmark/platform/ui.h"
#include "tests/support/workbench.h"

namespace {

namespace platform = quillmark::platform;
namespace ui = quillmark::platform::ui;
using platform::Ptr;

nlohmann::json Schema() {
  auto text = [](const char* name) { return nlohmann::json{{"name", name}, {"type", "text"}}; };
  return {{"classes",
           {{{"name", "Poles"},
             {"type", "feature"},
             {"geometry", "point"},
             {"feature_type", "simple"},
             {"fields", {text("NAME"), text("BUILDSTATUS")}}},
            {{"name", "Inspections"},
             {"type", "table"},
             {"fields",
              {{{"name", "POLE_ID"}, {"type", "integer"}}, text("NOTE"), text("BUILDSTATUS")}}}}},
          {"relationships",
           {{{"name", "PoleInspections"},
             {"origin", "Poles"},
             {"destination", "Inspections"},
             {"origin_primary_key", "OBJECTID"},
             {"origin_foreign_key", "POLE_ID"},
             {"forward_label", "Inspections"},
             {"backward_label", "Pole"},
             {"composite", false}}}}};
}

Ptr<platform::Table> TableOf(const Ptr<platform::Object>& ws, const std::string& name) {
  return platform::facet<platform::FeatureWorkspace>(ws)->OpenTable(name);
}

// The chooser answered with DEFAULT and the deleted-features picker with OK.
void AnswerDefaultAndOk(qm_test::Workbench& bench) {
  bench.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
    auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
    for (int i = 0; i < list->ListCount(); ++i)
      if (list->List(i) == "DEFAULT") list->SetListIndex(i);
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
  });
  bench.Toolkit().AddAnswer("frmDeleted", [](ui::Form& form) {
    dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
  });
}

// What went wrong in the run, or empty: a message shown, or DEFAULT without
// the pole with the highest carried object ID.
std::string RunFailure(qm_test::Workbench& bench, std::int32_t last_carried_pole) {
  if (!bench.Toolkit().Messages().empty()) return bench.Toolkit().Messages().front();
  auto target = bench.Database()->OpenVersionWorkspace("DEFAULT");
  platform::facet<platform::Version>(target)->RefreshVersion();
  try {
    TableOf(target, "Poles")->GetRow(last_carried_pole);  // fails when absent
  } catch (...) {
    return "DEFAULT lacks the carried inserts";
  }
  return {};
}

// Times one run of the command per iteration, each on a Design(n) built anew
// (not timed), and counts the time per unit, units_per_n * n units a run.
template <class Design>
void TimeRuns(benchmark::State& state, const char* unit, double units_per_n) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<Design> design;
  for (auto _ : state) {
    state.PauseTiming();
    design.reset();
    design = std::make_unique<Design>(n);
    state.ResumeTiming();
    const auto click = design->bench.Session().RunCommand("Quillmark.ReconcileSelected");
    state.PauseTiming();
    if (click != host::CommandClick::kClicked) {
      state.SkipWithError("the command did not run");
      break;
    }
    if (const std::string failure = RunFailure(design->bench, design->LastCarriedPole()); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters[unit] = benchmark::Counter(
      units_per_n * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A workbench with the design version ready and a host session editing it,
// its selected edits selected.
struct DesignWithEdits {
  qm_test::Workbench bench{Schema()};
  int updates, inserts, deletes;

  explicit DesignWithEdits(int n) : updates(n / 2), inserts(n - n / 2), deletes(n) {
    // Poles 1..updates are updated, the next `deletes` poles deleted; the
    // inspection i belongs to the i-th deleted pole from the end.
    bench.EditVersion("DEFAULT", [&](const Ptr<platform::Object>& ws) {
      for (int i = 1; i <= updates + deletes; ++i)
        qm_test::InsertRow(ws, "Poles",
                           {{"NAME", "P" + std::to_string(i)},
                            {"BUILDSTATUS", "DESIGN"},
                            {"SHAPE", qm_test::Point(i, i)}});
      for (int i = 1; i <= deletes; ++i)
        qm_test::InsertRow(ws, "Inspections", {{"POLE_ID", updates + deletes + 1 - i},
                                               {"NOTE", "I" + std::to_string(i)}});
    });
    const std::string design = bench.CreateVersion("DEFAULT", "Design");
    bench.EditVersion(design, [&](const Ptr<platform::Object>& ws) {
      auto poles = TableOf(ws, "Poles");
      const auto name = poles->FindField("NAME");
      for (int oid = 1; oid <= updates; ++oid) {
        auto row = poles->GetRow(oid);
        row->SetValue(name, platform::Value("P" + std::to_string(oid) + " moved"));
        row->Store();
      }
      for (int oid = updates + 1; oid <= updates + deletes; ++oid) poles->GetRow(oid)->Delete();
      auto inspections = TableOf(ws, "Inspections");
      for (int oid = 1; oid <= deletes; ++oid) inspections->GetRow(oid)->Delete();
      for (int i = 1; i <= inserts; ++i)
        qm_test::InsertRow(ws, "Poles", {{"NAME", "new " + std::to_string(i)},
                                         {"BUILDSTATUS", "DESIGN"},
                                         {"SHAPE", qm_test::Point(-i, i)}});
    });
    host::Session& session = bench.Open(design);
    session.StartEditing();
    for (int oid = 1; oid <= updates; ++oid) session.Select("Poles", oid);
    for (int i = 1; i <= inserts; ++i) session.Select("Poles", updates + deletes + i);
    AnswerDefaultAndOk(bench);
  }

  std::int32_t LastCarriedPole() const { return updates + deletes + inserts; }
};

void BM_ReconcileSelected(benchmark::State& state) { TimeRuns<DesignWithEdits>(state, "per_edit", 2.0); }

BENCHMARK(BM_ReconcileSelected)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 40 thousand new poles with an inspection each in the design; the first n
// poles selected.
struct ManyNewPoles {
  static constexpr int kNewPoles = 40000;
  qm_test::Workbench bench{Schema()};
  int selected;

  explicit ManyNewPoles(int n) : selected(n) {
    const std::string design = bench.CreateVersion("DEFAULT", "Design");
    bench.EditVersion(design, [&](const Ptr<platform::Object>& ws) {
      for (int i = 1; i <= kNewPoles; ++i) {
        const std::int32_t pole = qm_test::InsertRow(
            ws, "Poles", {{"NAME", "new " + std::to_string(i)}, {"BUILDSTATUS", "DESIGN"}, {"SHAPE", qm_test::Point(i, i)}});
        qm_test::InsertRow(ws, "Inspections", {{"POLE_ID", pole}, {"NOTE", "I" + std::to_string(i)}});
      }
    });
    host::Session& session = bench.Open(design);
    session.StartEditing();
    for (int oid = 1; oid <= selected; ++oid) session.Select("Poles", oid);
    AnswerDefaultAndOk(bench);
  }

  std::int32_t LastCarriedPole() const { return selected; }
};

void BM_CarryFromManyNewPoles(benchmark::State& state) { TimeRuns<ManyNewPoles>(state, "per_selected", 1.0); }

BENCHMARK(BM_CarryFromManyNewPoles)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
