// Storage that nothing can read any more is reclaimed: what failed,
// discarded and killed edit sessions wrote, at once or at the next opening;
// what versions left, by Vacuum while no other connection is open. What a
// version, a live session of another connection or a snapshot still reads
// is never touched.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/database.h"
#include "geodb/location_secrets.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

// A name of one megabyte: one such row is one large image.
std::string Megabyte(char fill) { return std::string(1 << 20, fill); }

// The number of rows of one of the engine's tables ("images", "states"),
// read behind the engine's back.
std::int64_t StoredRows(const std::string& location, const std::string& table) {
  if (geodb::IsConnectionString(location))
    return std::stoll(qm_test::RunSql(location, "SELECT count(*) FROM quillmark." + table));
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT count(*) FROM qm_" + table).c_str(), -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const std::int64_t count = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

// The bytes a database file takes on disk with its write-ahead log.
std::int64_t DiskBytes(const std::string& path) {
  std::int64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat st{};
    if (::stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

bool NothingUnreachable(geodb::Database& db) {
  const auto use = db.Unreachable();
  return use && use->states == 0 && use->images == 0 && use->image_bytes == 0;
}

// Ten sessions that each write three megabytes in a few edit operations and
// then end without saving leave nothing behind, however they end; a saved
// one keeps only the images of what it saved.
TEST(ReclaimTest, SessionsThatEndUnsavedLeaveNothingAndASaveKeepsOnlyWhatItSaved) {
  struct Ending {
    const char* name;
    std::function<void(EditSession&)> end;
  };
  const Ending endings[] = {
      {"discarded", [](EditSession& session) { session.Discard(); }},
      {"a failing operation, then discarded",
       [](EditSession& session) {
         EXPECT_NE(Failure([&] { session.Update("Poles", 999, {{"NAME", "no such row"}}); }), "no failure");
         session.Discard();
       }},
      {"reconciled, then discarded",
       [](EditSession& session) {
         session.Reconcile("DEFAULT");
         session.Discard();
       }},
  };
  for (const Ending& ending : endings) {
    TempDir dir;
    const std::string path = dir.Database("reclaim.qdb");
    auto db = CreateTestDatabase(path);
    {
      EditSession base(db->OpenVersionWorkspace("DEFAULT"));
      base.Insert("Poles", {{"NAME", "base"}});
      base.Save();
    }
    const std::string design = CreateChildVersion(*db, "DEFAULT", "design");
    const std::int64_t images = StoredRows(path, "images"), states = StoredRows(path, "states");
    const std::int64_t bytes = DiskBytes(path);
    for (int round = 0; round < 10; ++round) {
      EditSession session(db->OpenVersionWorkspace(design));
      session.Update("Poles", 1, {{"NAME", Megabyte('a')}});
      session.Insert("Poles", {{"NAME", Megabyte('b')}});
      session.Update("Poles", 1, {{"NAME", Megabyte('c')}});
      ending.end(session);
    }
    EXPECT_EQ(StoredRows(path, "images"), images) << ending.name;
    EXPECT_EQ(StoredRows(path, "states"), states) << ending.name;
    EXPECT_TRUE(NothingUnreachable(*db)) << ending.name;
    EXPECT_EQ(ReadRow(db->OpenVersionWorkspace(design), "Poles", 1)->at("NAME"), "base") << ending.name;
    // The pages of one round are used again by the next: 30 megabytes were
    // written, the file holds a few (the log starts over at 4 MiB).
    if (!qm_test::OnPostgres()) {
      EXPECT_LT(DiskBytes(path) - bytes, 12 << 20) << ending.name;
    }
  }

  TempDir dir;
  const std::string path = dir.Database("saved.qdb");
  auto db = CreateTestDatabase(path);
  EditSession session(db->OpenVersionWorkspace("DEFAULT"));
  session.Insert("Poles", {{"NAME", "first"}});
  session.Update("Poles", 1, {{"NAME", "second"}});
  session.Update("Poles", 1, {{"NAME", "third"}});
  session.Save();
  EXPECT_EQ(ReadRow(db->OpenVersionWorkspace("DEFAULT"), "Poles", 1)->at("NAME"), "third");
  // The root and the saved state with the row's last image: the operations
  // were kept in memory until the save wrote them as one state.
  EXPECT_EQ(StoredRows(path, "states"), 2);
  EXPECT_EQ(StoredRows(path, "images"), 1);
  EXPECT_TRUE(NothingUnreachable(*db));
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

// A reconcile of edits still in memory writes only the rows where its
// result differs from the target: a carry's temporary version, which sets
// most of its parent's edits back and takes out its new rows, stores the
// image of what it carries and nothing of what it set back, and after the
// post that image is all it added.
TEST(ReclaimTest, AReconcileStoresOnlyWhatItsResultTakesFromTheSessionsEdits) {
  TempDir dir;
  const std::string path = dir.Database("carry.qdb");
  auto db = CreateTestDatabase(path);
  {
    EditSession base(db->OpenVersionWorkspace("DEFAULT"));
    base.Insert("Poles", {{"NAME", "base 1"}});
    base.Insert("Poles", {{"NAME", "base 2"}});
    base.Save();
  }
  const std::string design = CreateChildVersion(*db, "DEFAULT", "design");
  {
    EditSession edits(db->OpenVersionWorkspace(design));
    edits.Update("Poles", 1, {{"NAME", "design 1"}});
    edits.Update("Poles", 2, {{"NAME", "design 2"}});
    edits.Insert("Poles", {{"NAME", "design 3"}});
    edits.Save();
  }
  const std::string temp = CreateChildVersion(*db, design, "design_Temp");
  const std::int64_t images = StoredRows(path, "images");
  {
    EditSession carry(db->OpenVersionWorkspace(temp));
    carry.Update("Poles", 1, {{"NAME", "base 1"}});  // set back
    carry.Delete("Poles", 3);                          // taken out
    carry.Update("Poles", 2, {{"NAME", "carried 2"}});
    EXPECT_FALSE(carry.Reconcile("DEFAULT"));
    EXPECT_EQ(StoredRows(path, "images"), images + 1);
    // The session before the reconcile still reads the edits it held.
    auto before = qp::Must(carry.version_edit().VersionBeforeReconcile());
    EXPECT_EQ(ReadRow(before, "Poles", 1)->at("NAME"), "base 1");
    EXPECT_FALSE(ReadRow(before, "Poles", 3));
    EXPECT_EQ(ReadRow(before, "Poles", 2)->at("NAME"), "carried 2");
    carry.Post("DEFAULT");
    carry.Save();
  }
  auto target = db->OpenVersionWorkspace("DEFAULT");
  qp::facet<qp::Version>(target)->RefreshVersion();
  EXPECT_EQ(ReadRow(target, "Poles", 1)->at("NAME"), "base 1");
  EXPECT_EQ(ReadRow(target, "Poles", 2)->at("NAME"), "carried 2");
  EXPECT_FALSE(ReadRow(target, "Poles", 3));
  EXPECT_EQ(StoredRows(path, "images"), images + 1);
  EXPECT_TRUE(NothingUnreachable(*db));
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

// A process killed in the middle of an edit session leaves its states and
// images; the next opening of the database reclaims them.
TEST(ReclaimTest, AKilledSessionIsReclaimedAtTheNextOpening) {
  TempDir dir;
  const std::string path = dir.Database("killed.qdb");
  CreateTestDatabase(path).reset();
  const std::int64_t images = StoredRows(path, "images"), states = StoredRows(path, "states");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    try {
      auto db = OpenTestDatabase(path);
      EditSession session(db->OpenVersionWorkspace("DEFAULT"));
      for (int i = 0; i < 5; ++i) session.Insert("Poles", {{"NAME", Megabyte('k')}});
      // An undo needs the operations as states: they are written now.
      auto edit = qp::facet<qp::WorkspaceEdit>(session.workspace());
      edit->UndoEditOperation();
      edit->RedoEditOperation();
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      pause();  // killed here, with the session open
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(StoredRows(path, "images"), images + 5);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // A server drops a killed client's locks once it notices, a moment later:
  // until then the session counts as live and the opening leaves it.
  auto db = OpenTestDatabase(path);
  for (int wait = 0; wait < 50 && StoredRows(path, "images") != images; ++wait) {
    db.reset();
    usleep(100000);
    db = OpenTestDatabase(path);
  }
  EXPECT_EQ(StoredRows(path, "images"), images);
  EXPECT_EQ(StoredRows(path, "states"), states);
  EXPECT_TRUE(NothingUnreachable(*db));
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

// While one connection edits, another opens the database, ends a session
// of its own unsaved and vacuums: the first one's states and images stay,
// and so do those a snapshot before a reconcile reads after its session
// ended.
TEST(ReclaimTest, WhatAnotherSessionOrASnapshotReadsSurvives) {
  TempDir dir;
  const std::string path = dir.Database("shared.qdb");
  auto editor = CreateTestDatabase(path);
  const std::string design = CreateChildVersion(*editor, "DEFAULT", "design");
  {
    EditSession base(editor->OpenVersionWorkspace("DEFAULT"));
    base.Insert("Poles", {{"NAME", "base"}});
    base.Save();
  }
  qp::Ptr<qp::Version> before;
  std::int32_t kept = 0;
  {
    EditSession editing(editor->OpenVersionWorkspace(design));
    kept = editing.Insert("Poles", {{"NAME", Megabyte('e')}});
    editing.Update("Poles", kept, {{"NAME", "edited twice"}});

    auto other = OpenTestDatabase(path);
    {
      EditSession dropped(other->OpenVersionWorkspace("DEFAULT"));
      dropped.Insert("Poles", {{"NAME", Megabyte('d')}});
      dropped.Discard();
    }
    EXPECT_TRUE(other->Vacuum().others_connected);
    other.reset();
    OpenTestDatabase(path).reset();  // an opening reclaims only what the gone left

    // The editor's undo history is whole.
    auto& edit = *qp::facet<qp::WorkspaceEdit>(editing.workspace());
    edit.UndoEditOperation();
    EXPECT_EQ(ReadRow(editing.workspace(), "Poles", kept)->at("NAME"), Megabyte('e'));
    edit.RedoEditOperation();
    // A reconcile's snapshot of the session before it outlives the session.
    editing.Reconcile("DEFAULT");
    before = editing.version_edit().VersionBeforeReconcile();
    editing.Discard();
  }
  EXPECT_EQ(ReadRow(before, "Poles", kept)->at("NAME"), "edited twice");
  EXPECT_EQ(editor->Check(), std::vector<std::string>{});

  // Once the snapshot and the connection are gone, nothing of it stays.
  before.reset();
  editor.reset();
  auto after = OpenTestDatabase(path);
  EXPECT_TRUE(NothingUnreachable(*after));
  EXPECT_EQ(ReadRow(after->OpenVersionWorkspace(design), "Poles", kept), std::nullopt);
}

// What versions leave (a deleted version's rows, the old head of a
// reconciled one) waits for Vacuum, which takes it only while no other
// connection is open, and keeps every version's rows; a version deleted
// while no other connection is open takes its rows with it.
TEST(ReclaimTest, VacuumTakesWhatVersionsLeftOnlyWhenAlone) {
  TempDir dir;
  const std::string path = dir.Database("vacuum.qdb");
  auto editor = CreateTestDatabase(path);
  const std::string gone = CreateChildVersion(*editor, "DEFAULT", "gone");
  const std::string moved = CreateChildVersion(*editor, "DEFAULT", "moved");
  {
    EditSession session(editor->OpenVersionWorkspace(gone));
    session.Insert("Poles", {{"NAME", Megabyte('g')}});
    session.Save();
  }
  std::int32_t pole = 0;
  {
    EditSession session(editor->OpenVersionWorkspace(moved));
    pole = session.Insert("Poles", {{"NAME", "moved"}});
    session.Save();
  }
  {
    EditSession session(editor->OpenVersionWorkspace("DEFAULT"));
    session.Insert("Lines", {{"NAME", "target"}});
    session.Save();
  }
  {
    EditSession session(editor->OpenVersionWorkspace(moved));
    session.Reconcile("DEFAULT");
    session.Save();
  }
  {
    // Deleted while another connection is open, which may still read it.
    auto reader = OpenTestDatabase(path);
    qp::facet<qp::Version>(editor->OpenVersionWorkspace(gone))->Delete();
  }
  // A connection of its own: the editor still reads what it left.
  editor.reset();
  auto db = OpenTestDatabase(path);
  const auto left = *db->Unreachable();
  EXPECT_EQ(left.images, 1);
  EXPECT_GE(left.image_bytes, 1 << 20);
  EXPECT_GE(left.states, 2);  // the deleted version's head, the reconciled one's old head

  {
    auto reader = OpenTestDatabase(path);
    const auto report = db->Vacuum();
    EXPECT_TRUE(report.others_connected);
    EXPECT_EQ(report.reclaimed.images, 0);
  }
  const auto report = db->Vacuum();
  EXPECT_FALSE(report.others_connected);
  EXPECT_EQ(report.reclaimed.images, left.images);
  EXPECT_EQ(report.reclaimed.states, left.states);
  EXPECT_TRUE(NothingUnreachable(*db));
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
  // Deleted while no other connection is open, a version's own rows go at
  // once.
  const std::string quick = CreateChildVersion(*db, "DEFAULT", "quick");
  {
    EditSession session(db->OpenVersionWorkspace(quick));
    session.Insert("Poles", {{"NAME", Megabyte('q')}});
    session.Save();
  }
  qp::facet<qp::Version>(db->OpenVersionWorkspace(quick))->Delete();
  EXPECT_TRUE(NothingUnreachable(*db));
  auto reopened = OpenTestDatabase(path);
  EXPECT_EQ(ReadRow(reopened->OpenVersionWorkspace(moved), "Poles", pole)->at("NAME"), "moved");
  EXPECT_EQ(ReadRow(reopened->OpenVersionWorkspace(moved), "Lines", 1)->at("NAME"), "target");
  EXPECT_EQ(ReadRow(reopened->OpenVersionWorkspace("DEFAULT"), "Lines", 1)->at("NAME"), "target");
}

}  // namespace
}  // namespace engine_test
