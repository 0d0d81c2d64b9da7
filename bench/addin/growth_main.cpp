// Runs the add-in's benchmarks and, after their table, prints for each one
// its time per edit (or per item) at the smallest and the largest size and
// the factor between them. A cost per edit that grows with the size (a
// quadratic run) shows as a factor near 10 from 1000 to 10000; the memory
// caches alone make it at most about 3, levelling off beyond.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/summary_main.h"

namespace {

class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  GrowthReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.counters.empty())
        continue;
      const auto& [unit, counter] = *run.counters.begin();  // per_edit or per_item
      Family& family = families_[run.run_name.function_name];
      family.unit = unit;
      Mean& mean = family.by_size[std::stol(run.run_name.args)];
      mean.sum += counter.value;
      ++mean.count;
    }
  }

  void PrintSummary() const {
    for (const auto& [name, family] : families_) {
      if (family.by_size.size() < 2) continue;
      const auto& [smallest, first] = *family.by_size.begin();
      const auto& [largest, last] = *family.by_size.rbegin();
      std::printf("%s %s: %.3g us at %ld, %.3g us at %ld, grown x%.2f\n", name.c_str(),
                  family.unit.c_str(), first.Value() * 1e6, smallest, last.Value() * 1e6, largest,
                  last.Value() / first.Value());
    }
  }

 private:
  struct Mean {
    double sum = 0;
    int count = 0;
    double Value() const { return sum / count; }  // seconds
  };
  struct Family {
    std::string unit;
    std::map<long, Mean> by_size;
  };
  std::map<std::string, Family> families_;
};

}  // namespace

int main(int argc, char** argv) { return bench::RunWithSummary<GrowthReporter>(argc, argv); }
