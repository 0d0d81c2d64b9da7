// Editors posting small edits into DEFAULT at the same time. Each client
// has a version of its own under DEFAULT and, round after round, saves one
// insert into it with `cartoval edit` and posts it with `cartoval post`,
// each a process of its own, as editors on many machines would. Printed per
// backend and number of clients: the posts tried, landed and refused (by
// why: the target moved since the reconcile, a conflict, the database
// busy, anything else), each per second of the whole run, and whether
// DEFAULT holds every edit that was posted.
// Runs on every backend QM_BENCH_BACKENDS names (tests/support/bench_backends.h).
// QM_BENCH_POST_CLIENTS sets the numbers of clients ("8,16", the default),
// QM_BENCH_POST_ROUNDS the posts per client (10), QM_BENCH_CARTOVAL another
// cartoval to measure (another build of it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bench_backends.h"
#include "tests/support/engine.h"

extern char** environ;

namespace {

using namespace engine_test;

struct Tally {
  std::atomic<int> tried{0}, landed{0}, moved{0}, conflict{0}, busy{0}, other{0};
};

std::string Cartoval() {
  const char* other = std::getenv("QM_BENCH_CARTOVAL");
  return other && *other ? other : CARTOVAL;
}

std::vector<int> Numbers(const char* variable, const std::string& fallback) {
  const char* listed = std::getenv(variable);
  std::istringstream items(listed && *listed ? listed : fallback);
  std::vector<int> out;
  for (std::string item; std::getline(items, item, ',');) out.push_back(std::stoi(item));
  return out;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs cartoval with args, standard input from input, standard error into
// err; answers its exit status.
int RunCartoval(const std::vector<std::string>& args, const std::string& input, const std::string& err) {
  std::vector<std::string> all{Cartoval(), "--user", kUser};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) throw std::runtime_error("cannot start " + all[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One client's rounds; the names of the rows it posted go to posted (a
// refused post's row goes with the client's next post that lands).
void Client(const std::string& location, const std::string& version, int client, int rounds, const TempDir& dir,
            Tally& tally, std::vector<std::string>& posted) {
  const std::string line = dir.File("line" + std::to_string(client)), err = dir.File("err" + std::to_string(client));
  std::vector<std::string> saved;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "c" + std::to_string(client) + "-" + std::to_string(round);
    saved.push_back(name);
    std::ofstream(line) << "{\"op\":\"insert\",\"class\":\"Poles\",\"values\":{\"NAME\":\"" << name
                        << "\"},\"shape\":\"POINT (" << client << " " << round << ")\"}\n";
    if (RunCartoval({"edit", location, "--version", version}, line, err) != 0)
      throw std::runtime_error(version + ": the edit failed: " + Contents(err));
    ++tally.tried;
    const int status = RunCartoval({"post", location, version, "DEFAULT"}, "/dev/null", err);
    const std::string text = Contents(err);
    if (status == 0) {
      ++tally.landed;
      posted = saved;
    } else if (text.find("has changed since the reconcile; reconcile again") != std::string::npos) {
      ++tally.moved;
    } else if (status == 6) {
      ++tally.conflict;
    } else if (text.find("busy") != std::string::npos) {
      ++tally.busy;
    } else {
      ++tally.other;
      std::fprintf(stderr, "%s: post refused (status %d): %s", version.c_str(), status, text.c_str());
    }
  }
}

void Measure(bench::Backend& backend, int clients, int rounds) {
  TempDir dir;
  const std::string location = backend.NewLocation("posts" + std::to_string(clients));
  std::vector<std::string> versions;
  {
    auto db = CreateTestDatabase(location);
    for (int client = 0; client < clients; ++client)
      versions.push_back(CreateChildVersion(*db, "DEFAULT", "c" + std::to_string(client)));
  }
  Tally tally;
  std::vector<std::vector<std::string>> posted(clients);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int client = 0; client < clients; ++client)
    threads.emplace_back(
        [&, client] { Client(location, versions[client], client, rounds, dir, tally, posted[client]); });
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::multiset<std::string> expected, held;
  for (const auto& names : posted) expected.insert(names.begin(), names.end());
  auto db = OpenTestDatabase(location);
  auto workspace = db->OpenVersionWorkspace("DEFAULT");
  auto table = qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable("Poles");
  for (std::int32_t oid : qp::facet<geodb::ClassContents>(table)->ObjectIDs()) {
    const std::string name = ReadRow(workspace, "Poles", oid)->at("NAME");
    if (name.starts_with("c")) held.insert(name);
  }
  const int refused = tally.moved + tally.conflict + tally.busy + tally.other;
  std::printf("%-8s %2d clients x %d: %3d posts tried, %3d landed, %3d refused (%d target moved, %d conflict, "
              "%d busy, %d other) in %.1f s: %.1f tries/s, %.1f landed/s, %.1f refused/s; DEFAULT %s\n",
              backend.Name().c_str(), clients, rounds, tally.tried.load(), tally.landed.load(), refused,
              tally.moved.load(), tally.conflict.load(), tally.busy.load(), tally.other.load(), seconds,
              tally.tried / seconds, tally.landed / seconds, refused / seconds,
              held == expected ? "holds every posted edit" : "LOST OR GAINED EDITS");
  std::fflush(stdout);
}

}  // namespace

int main() {
  try {
    const int rounds = Numbers("QM_BENCH_POST_ROUNDS", "10").front();
    for (auto& backend : bench::BackendsOfTheRun())
      for (int clients : Numbers("QM_BENCH_POST_CLIENTS", "8,16")) Measure(*backend, clients, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_post_contention: %s\n", e.what());
    return 1;
  }
  return 0;
}
