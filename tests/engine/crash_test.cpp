// A save killed part-way (the saving process gets SIGKILL) leaves the file as
// before or after the save, never in between, and the file passes the check
// and takes further edits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

constexpr int kRows = 20000;

std::vector<std::int32_t> Poles(geodb::Database& db) {
  auto table = qp::facet<qp::FeatureWorkspace>(db.OpenVersionWorkspace("DEFAULT"))->OpenTable("Poles");
  return qp::facet<geodb::ClassContents>(table)->ObjectIDs();
}

// In a child process: inserts kRows poles, tells the parent through ready
// that the save starts, and saves. Never returns.
[[noreturn]] void SaveInChild(const std::string& path, int ready) {
  try {
    auto db = OpenTestDatabase(path);
    EditSession session(db->OpenVersionWorkspace("DEFAULT"));
    session.InsertMany("Poles", kRows, [](int i) { return FieldValues{{"NAME", "pole " + std::to_string(i)}}; });
    session.Update("Poles", 1, {{"NAME", "changed"}});
    char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(2);
    session.Save();
  } catch (...) {
    _exit(3);
  }
  _exit(0);
}

TEST(CrashTest, AKilledSaveLeavesTheFileBeforeOrAfter) {
  TempDir dir;
  const std::string path = dir.Database("crash.qdb");
  {
    auto db = CreateTestDatabase(path);
    EditSession base(db->OpenVersionWorkspace("DEFAULT"));
    ASSERT_EQ(base.Insert("Poles", {{"NAME", "base"}}), 1);
    base.Save();
  }
  int outcomes[2] = {0, 0};  // before, after
  for (int delay_us : {0, 100, 1000, 10000, 30000, 60000, 90000, 120000, 1000000}) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      SaveInChild(path, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1) << "the child failed before its save";
    close(pipe_fds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    auto db = OpenTestDatabase(path);
    EXPECT_EQ(db->Check(), std::vector<std::string>{}) << "after a kill at " << delay_us << " us";
    auto poles = Poles(*db);
    const std::string name = ReadRow(db->OpenVersionWorkspace("DEFAULT"), "Poles", 1)->at("NAME");
    const std::size_t before = 1 + (outcomes[1] * kRows);
    if (poles.size() == before) {
      EXPECT_EQ(name, outcomes[1] ? "changed" : "base");
      ++outcomes[0];
    } else {
      EXPECT_EQ(poles.size(), before + kRows) << "half a save is visible after a kill at " << delay_us << " us";
      EXPECT_EQ(name, "changed");
      ++outcomes[1];
    }
  }
  // The file still takes edits.
  auto db = OpenTestDatabase(path);
  EditSession session(db->OpenVersionWorkspace("DEFAULT"));
  session.Update("Poles", 1, {{"NAME", "after the crashes"}});
  session.Save();
  EXPECT_EQ(ReadRow(OpenTestDatabase(path)->OpenVersionWorkspace("DEFAULT"), "Poles", 1)->at("NAME"),
            "after the crashes");
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
  RecordProperty("saves_cut_before", outcomes[0]);
  RecordProperty("saves_completed", outcomes[1]);
}

}  // namespace
}  // namespace engine_test
