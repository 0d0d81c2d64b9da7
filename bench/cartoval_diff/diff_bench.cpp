// cartoval's diff (plain, --json, --values), status, classes and log of a design version
// with 4 thousand edits (2 thousand updates, 1 thousand new rows, 1 thousand
// deletes) against DEFAULT, on base tables of 10 thousand and of 1 million
// rows, next to `cartoval version list` (the process's start-up and little
// else). Each command runs as a process of its own, as a user runs it; the
// figure is the median wall time of its runs. The growth column is the
// 1 million row figure against the 10 thousand row one: the commands should
// cost what the differences cost (classes and log: what they print), not
// what the table holds.
// Runs on every backend QM_BENCH_BACKENDS names (see tests/support/bench_backends.h).
// With BENCH_DIFF_FOLDER set, the SQLite databases are built in that folder
// and kept (for other tools, such as hyperfine), or reused when there.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bench_backends.h"
#include "tests/support/bench_poles.h"
#include "tests/support/engine.h"

extern char** environ;

namespace {

using namespace engine_test;

constexpr int kBases[] = {10'000, 1'000'000};
constexpr int kUpdates = 2'000, kInserts = 1'000, kDeletes = 1'000;
constexpr int kRuns = 11;

// The design version: updates and deletes of base rows spread over the
// table, and new rows, each kind in one edit operation.
void BuildDesign(geodb::Database& db, int base) {
  bench::LoadPoles(db, "DEFAULT", base);
  const std::string design = CreateChildVersion(db, "DEFAULT", "Design");
  std::mt19937 random(19);
  std::uniform_int_distribution<std::int32_t> any_row(1, base);
  std::set<std::int32_t> picked;
  while (static_cast<int>(picked.size()) < kUpdates + kDeletes) picked.insert(any_row(random));
  std::vector<std::int32_t> rows(picked.begin(), picked.end());
  std::shuffle(rows.begin(), rows.end(), random);
  EditSession edit(db.OpenVersionWorkspace(design));
  edit.InOperation("Poles", [&](qp::Table& table) {
    for (int i = 0; i < kUpdates; ++i) {
      auto row = table.GetRow(rows[i]);
      SetValues(*row, {{"BUILDSTATUS", "DESIGN"}, {"NAME", "moved " + std::to_string(i)}});
      row->Store();
    }
    for (int i = kUpdates; i < kUpdates + kDeletes; ++i) table.GetRow(rows[i])->Delete();
  });
  edit.InsertMany("Poles", kInserts, [](int i) { return NamedPole("new " + std::to_string(i), -i); });
  edit.Save();
}

// The wall seconds of one run of cartoval with these arguments, its output
// thrown away; fails when it does not succeed.
double Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{CARTOVAL_PROGRAM, "--user", kUser};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + all[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& argument : all) line += argument + " ";
    throw std::runtime_error(line + "failed");
  }
  return seconds;
}

double Median(const std::vector<std::string>& arguments) {
  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) seconds.push_back(Run(arguments));
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

struct Command {
  const char* label;
  std::vector<std::string> arguments;  // after the database's location
};

std::vector<Command> Commands() {
  const std::string design = VersionName("Design");
  return {{"version list", {"version", "list"}},
          {"diff", {"diff", "@", design, "DEFAULT"}},
          {"diff --json", {"diff", "@", design, "DEFAULT", "--json"}},
          {"diff --values", {"diff", "@", design, "DEFAULT", "--values"}},
          {"diff --values --json", {"diff", "@", design, "DEFAULT", "--values", "--json"}},
          {"status", {"status", "@", "--version", design}},
          {"status --json", {"status", "@", "--version", design, "--json"}},
          {"classes", {"classes", "@", "--version", design}},
          {"log", {"log", "@", "--version", design}}};
}

// The command's arguments with the database's location in place of "@"
// (version list takes it last).
std::vector<std::string> At(const Command& command, const std::string& location) {
  std::vector<std::string> arguments = command.arguments;
  auto at = std::find(arguments.begin(), arguments.end(), "@");
  if (at != arguments.end()) *at = location;
  else arguments.push_back(location);
  return arguments;
}

void RunOn(bench::Backend& backend, const char* keep_folder) {
  std::vector<std::string> locations;
  for (int base : kBases) {
    const std::string name = "diff_" + std::to_string(base);
    std::string location = backend.NewLocation(name);
    if (keep_folder && backend.Name() == "sqlite") location = (std::filesystem::path(keep_folder) / (name + ".qdb")).string();
    if (!std::filesystem::exists(location)) {
      auto db = CreateTestDatabase(location);
      BuildDesign(*db, base);
    }
    locations.push_back(location);
  }
  std::printf("%s: %d edits (%d updates, %d inserts, %d deletes), median of %d runs\n", backend.Name().c_str(),
              kUpdates + kInserts + kDeletes, kUpdates, kInserts, kDeletes, kRuns);
  std::printf("  %-22s %12s %12s %8s\n", "command", "10k base ms", "1M base ms", "growth");
  for (const Command& command : Commands()) {
    const double small = Median(At(command, locations[0]));
    const double large = Median(At(command, locations[1]));
    std::printf("  %-22s %12.1f %12.1f %8.2f\n", command.label, small * 1e3, large * 1e3, large / small);
  }
}

}  // namespace

int main() {
  const char* keep_folder = std::getenv("BENCH_DIFF_FOLDER");
  if (keep_folder && *keep_folder == 0) keep_folder = nullptr;
  if (keep_folder) std::filesystem::create_directories(keep_folder);
  for (const auto& backend : bench::BackendsOfTheRun()) RunOn(*backend, keep_folder);
  return 0;
}
