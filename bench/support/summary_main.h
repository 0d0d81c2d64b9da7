// The main of a benchmark program whose reporter prints a summary after the
// table of runs.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// Runs the benchmarks named on the command line through a Reporter, then
// prints its summary; Reporter is a benchmark::ConsoleReporter with a
// PrintSummary() const.
template <class Reporter>
int RunWithSummary(int argc, char** argv, Reporter reporter = Reporter()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
