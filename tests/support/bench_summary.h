// The main of a benchmark program that prints a summary after the table of
// runs, and the reporter that keeps what the summary reads.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Prints the table of runs (in colour on a terminal) and keeps, for each
// benchmark that did not fail, the run that stands for it: the mean of its
// repetitions when they are repeated, else its single run. Benchmarks are
// named by function and arguments ("BM_ReadRow/sqlite/10000"), without the
// options of the run (iterations, real time).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
        kept_.insert_or_assign(name, run);
        from_mean_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !from_mean_[name]) {
        kept_.insert_or_assign(name, run);
      }
    }
  }

  // The kept runs by benchmark name.
  const std::map<std::string, Run>& Kept() const { return kept_; }
  // The real time per iteration of that benchmark, in its time unit; 0 when
  // it did not run or failed.
  double Time(const std::string& name) const {
    auto it = kept_.find(name);
    return it == kept_.end() ? 0 : it->second.GetAdjustedRealTime();
  }

 private:
  std::map<std::string, Run> kept_;
  std::map<std::string, bool> from_mean_;
};

// Runs the benchmarks named on the command line, then print_summary with
// what they left.
inline int RunWithSummary(int argc, char** argv,
                          const std::function<void(const SummaryReporter&)>& print_summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
