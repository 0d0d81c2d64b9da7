// Several processes reconcile and post sibling versions into one parent at
// the same time, many rounds: every post lands, none is lost, and the
// database stays sound.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/engine.h"

extern char** environ;

namespace engine_test {
namespace {

constexpr int kRounds = 100;

struct Process {
  pid_t pid = 0;
  std::string output, errors;  // files
};

Process Spawn(const std::vector<std::string>& args, const TempDir& dir, const std::string& tag) {
  Process process{0, dir.File(tag + ".out"), dir.File(tag + ".err")};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, process.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, process.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&process.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return process;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exit status of a finished process (-1 when it did not exit normally).
int Wait(const Process& process) {
  int status = 0;
  if (waitpid(process.pid, &status, 0) != process.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConcurrentPostTest, ProcessesPostSiblingsIntoOneParentWithoutLosingAPost) {
  TempDir dir;
  const std::string path = dir.Database("shared.qdb");
  std::string parent;
  std::vector<std::string> siblings;
  {
    auto db = CreateTestDatabase(path);
    parent = CreateChildVersion(*db, "DEFAULT", "parent");
    for (const char* sibling : {"north", "south", "east", "west"})
      siblings.push_back(CreateChildVersion(*db, parent, sibling));
  }

  std::vector<Process> workers;
  for (const auto& sibling : siblings)
    workers.push_back(Spawn({ENGINE_POST_WORKER, path, sibling, parent, std::to_string(kRounds)}, dir,
                            sibling));
  for (std::size_t i = 0; i < workers.size(); ++i) {
    // Each post lands on its first try: a parent another worker moved since
    // the reconcile is merged onto, as nothing conflicts.
    EXPECT_EQ(Wait(workers[i]), 0) << siblings[i] << ": " << Contents(workers[i].errors);
  }

  auto db = OpenTestDatabase(path);
  auto workspace = db->OpenVersionWorkspace(parent);
  auto table = qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable("Poles");
  std::multiset<std::string> names;
  for (std::int32_t oid : qp::facet<geodb::ClassContents>(table)->ObjectIDs())
    names.insert(ReadRow(workspace, "Poles", oid)->at("NAME"));
  std::multiset<std::string> expected;
  for (const auto& sibling : siblings)
    for (int round = 0; round < kRounds; ++round)
      expected.insert(sibling + " round " + std::to_string(round) + (round + 1 < kRounds ? " renamed" : ""));
  EXPECT_EQ(names, expected);
  for (const auto& sibling : siblings) EXPECT_EQ(DifferenceList(sibling, parent), std::vector<std::string>{});
  EXPECT_EQ(db->Check(), std::vector<std::string>{});

  Process check = Spawn({CARTOVAL_PROGRAM, "check", path}, dir, "check");
  EXPECT_EQ(Wait(check), 0) << Contents(check.output) << Contents(check.errors);
}

}  // namespace
}  // namespace engine_test
