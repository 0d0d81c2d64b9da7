// Runs the add-in's benchmarks and, after their table, prints for each one
// its time per edit (or per item) at the smallest and the largest size and
// the factor between them. A cost per edit that grows with the size (a
// quadratic run) shows as a factor near 10 from 1000 to 10000; the memory
// caches alone make it at most about 3, levelling off beyond.
#include <cstdio>
#include <map>
#include <string>

#include "tests/support/bench_summary.h"

namespace {

// Per benchmark function, its cost per edit (or per item) by size: the first
// counter of each kept run, in seconds.
void PrintGrowth(const bench::SummaryReporter& runs) {
  struct Family {
    std::string unit;
    std::map<long, double> by_size;
  };
  std::map<std::string, Family> families;
  for (const auto& [name, run] : runs.Kept()) {
    if (run.counters.empty()) continue;
    const auto& [unit, counter] = *run.counters.begin();  // per_edit or per_item
    Family& family = families[run.run_name.function_name];
    family.unit = unit;
    family.by_size[std::stol(run.run_name.args)] = counter.value;
  }
  for (const auto& [name, family] : families) {
    if (family.by_size.size() < 2) continue;
    const auto& [smallest, first] = *family.by_size.begin();
    const auto& [largest, last] = *family.by_size.rbegin();
    std::printf("%s %s: %.3g us at %ld, %.3g us at %ld, grown x%.2f\n", name.c_str(), family.unit.c_str(),
                first * 1e6, smallest, last * 1e6, largest, last / first);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunWithSummary(argc, argv, PrintGrowth); }
