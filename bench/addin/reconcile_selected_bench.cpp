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

  // What went wrong in the run, or empty: a message shown, or DEFAULT
  // without the carried inserts.
  std::string Failure() {
    if (!bench.Toolkit().Messages().empty()) return bench.Toolkit().Messages().front();
    auto target = bench.Database()->OpenVersionWorkspace("DEFAULT");
    platform::facet<platform::Version>(target)->RefreshVersion();
    try {
      TableOf(target, "Poles")->GetRow(updates + deletes + inserts);  // fails when absent
    } catch (...) {
      return "DEFAULT lacks the carried inserts";
    }
    return {};
  }
};

void BM_ReconcileSelected(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<DesignWithEdits> design;
  for (auto _ : state) {
    state.PauseTiming();
    design.reset();
    design = std::make_unique<DesignWithEdits>(n);
    state.ResumeTiming();
    const auto click = design->bench.Session().RunCommand("Quillmark.ReconcileSelected");
    state.PauseTiming();
    if (click != host::CommandClick::kClicked) {
      state.SkipWithError("the command did not run");
      break;
    }
    if (const std::string failure = design->Failure(); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["per_edit"] = benchmark::Counter(
      2.0 * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ReconcileSelected)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
