// The version tree on a real database file: what a child version sees, finding
// and deleting versions, workspace identity, and two editors on two versions.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh database of its own in a new directory. Workspaces from the fixture
// belong to the first editor, db_; a test that needs another editor, or a reader that shares
// nothing in memory with db_, opens the same path again with OpenTestDatabase.
class VersionsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = CreateTestDatabase(dir_.Database("versions.qdb")); }

  qp::Ptr<qp::Object> Workspace(const std::string& name) { return db_->OpenVersionWorkspace(name); }

  // Declared before db_, since members are destroyed in reverse order: the fixture gives up its
  // hold on the database before the directory object goes.
  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
};

TEST_F(VersionsTest, ChildSeesItsParentsSavedRowsAndNoneOfItsUnsavedOnes) {
  EditSession parent(Workspace("DEFAULT"));
  std::int32_t saved = parent.Insert("Poles", {{"NAME", "saved"}, {"SHAPE", Point(1, 1)}});
  parent.Save();

  // Stays open and unsaved to the end of the test, so the child version is made while DEFAULT has
  // both a pending insert and a pending update. The child must take the saved state, not what this
  // session sees.
  EditSession pending(Workspace("DEFAULT"));
  std::int32_t unsaved = pending.Insert("Poles", {{"NAME", "unsaved"}});
  pending.Update("Poles", saved, {{"NAME", "changed, unsaved"}});

  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  EXPECT_EQ(child, "tester.child");
  auto child_ws = Workspace(child);
  // Asserted rather than expected, because the next line dereferences the row.
  ASSERT_TRUE(ReadRow(child_ws, "Poles", saved));
  EXPECT_EQ(ReadRow(child_ws, "Poles", saved)->at("NAME"), "saved");
  EXPECT_FALSE(ReadRow(child_ws, "Poles", unsaved));

  // The child's own new rows take IDs from the same counter as the parent's.
  EditSession child_session(child_ws);
  // The unsaved insert has already used up its ID, although the child cannot see that row. If the
  // counter looked only at visible or saved rows, this insert could be given the same ID, and the
  // two rows would collide once both versions were saved.
  std::int32_t own = child_session.Insert("Poles", {{"NAME", "child's"}});
  EXPECT_NE(own, saved);
  EXPECT_NE(own, unsaved);
  // The check runs while two sessions still hold unsaved work, which must not count as a problem.
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(VersionsTest, OneWorkspaceObjectPerVersionAndDatabase) {
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  auto ws = Workspace(child);
  EXPECT_TRUE(qp::SameObject(ws, Workspace(child)));
  // FindVersion is asked through DEFAULT's workspace, yet must give the object that was opened
  // directly by name: identity belongs to the version and database, not to the way it was reached.
  auto found = qp::facet<qp::VersionedWorkspace>(Workspace("DEFAULT"))->FindVersion(child);
  EXPECT_TRUE(qp::SameObject(found, ws));
  EXPECT_FALSE(qp::SameObject(ws, Workspace("DEFAULT")));

  // Every facet of the list is offered by that one object.
  EXPECT_TRUE(qp::offers<qp::Workspace>(ws));
  EXPECT_TRUE(qp::offers<qp::FeatureWorkspace>(ws));
  EXPECT_TRUE(qp::offers<qp::DatasetWorkspace>(ws));
  EXPECT_TRUE(qp::offers<qp::WorkspaceEdit>(ws));
  EXPECT_TRUE(qp::offers<qp::Dataset>(ws));
  EXPECT_TRUE(qp::offers<qp::VersionEdit>(ws));

  // A class's workspace is the very workspace it was opened from.
  auto poles = qp::facet<qp::FeatureWorkspace>(ws)->OpenTable("Poles");
  EXPECT_TRUE(qp::SameObject(qp::facet<qp::Dataset>(poles)->Workspace(), ws));
  // OpenTable and OpenFeatureClass on one name also lead to one object, so a caller may compare
  // classes by identity whichever call opened them.
  EXPECT_TRUE(qp::SameObject(poles, qp::facet<qp::FeatureWorkspace>(ws)->OpenFeatureClass("Poles")));
}

TEST_F(VersionsTest, VersionInfoNamesParentsUpToTheRoot) {
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  std::string grandchild = CreateChildVersion(*db_, child, "grandchild");
  auto info = qp::facet<qp::Version>(Workspace(grandchild))->VersionInfo();
  EXPECT_EQ(info->VersionName(), "tester.grandchild");
  EXPECT_EQ(info->Parent()->VersionName(), "tester.child");
  EXPECT_EQ(info->Parent()->Parent()->VersionName(), "DEFAULT");
  // The root has no parent, so a walk up the tree ends at a null Parent().
  EXPECT_FALSE(info->Parent()->Parent()->Parent());

  auto versions = db_->Versions();
  // DEFAULT, child and grandchild. The assertion stops the test before index 2 is read from a
  // shorter list.
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2].name, "tester.grandchild");
  EXPECT_EQ(versions[2].parent, "tester.child");
}

TEST_F(VersionsTest, FindVersionAnswersNothingForAnUnknownName) {
  auto workspace = qp::facet<qp::VersionedWorkspace>(Workspace("DEFAULT"));
  EXPECT_FALSE(workspace->FindVersion("tester.nothing"));
  // A name with a quote and SQL in it is just another unknown name: the answer is null, with no
  // SQL error thrown.
  EXPECT_FALSE(workspace->FindVersion("x'; DROP TABLE qm_versions; --"));
  // Opening differs from finding: an unknown name is an error here, and its message has to say
  // which name was asked for.
  EXPECT_THAT(Failure([&] { db_->OpenVersionWorkspace("tester.nothing"); }), HasSubstr("tester.nothing"));
}

TEST_F(VersionsTest, DeleteIsRefusedWithChildrenOrAnOpenSession) {
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  std::string grandchild = CreateChildVersion(*db_, child, "grandchild");
  auto child_version = qp::facet<qp::Version>(Workspace(child));
  // The message lists the children that stand in the way, by their full names with the owner in
  // front.
  EXPECT_THAT(Failure([&] { child_version->Delete(); }), HasSubstr("child versions (tester.grandchild)"));

  auto grandchild_ws = Workspace(grandchild);
  {
    // The session lives only in this block. Its end closes the session, which is what lets the
    // Delete after the block go through.
    EditSession session(grandchild_ws);
    EXPECT_THAT(Failure([&] { qp::facet<qp::Version>(grandchild_ws)->Delete(); }), HasSubstr("being edited"));
  }
  // Deletion has to go from the leaf upwards: the child was refused above only because of its
  // grandchild, and can go once that is deleted.
  qp::facet<qp::Version>(grandchild_ws)->Delete();
  child_version->Delete();
  EXPECT_EQ(db_->Versions().size(), 1u);
  // DEFAULT has no children left and no session open by now, so the refusal can only come from its
  // being the root.
  EXPECT_THAT(Failure([&] { qp::facet<qp::Version>(Workspace("DEFAULT"))->Delete(); }), HasSubstr("root version"));
  // The deleted version's workspace fails clearly instead of reading stale states.
  EXPECT_THAT(Failure([&] { qp::facet<qp::Version>(grandchild_ws)->RefreshVersion(); }), HasSubstr("was deleted"));
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(VersionsTest, AVersionDeletedThroughAnotherDatabaseIsNoLongerFound) {
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  // Opened before the deletion and held through it, so db_ still has a live workspace object for a
  // version that is about to vanish from the database.
  auto stale = Workspace(child);
  qp::facet<qp::Version>(OpenTestDatabase(dir_.Database("versions.qdb"))->OpenVersionWorkspace(child))->Delete();
  // db_ did not do the deleting, so FindVersion has to consult the database here; answering from
  // the workspace object it already handed out would wrongly find the version.
  EXPECT_FALSE(qp::facet<qp::VersionedWorkspace>(Workspace("DEFAULT"))->FindVersion(child));
  EXPECT_THAT(Failure([&] { EditSession session(stale); }), HasSubstr("was deleted"));
}

TEST_F(VersionsTest, DeleteIsRefusedWhileAnotherEditorHasASessionOnTheVersion) {
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  auto other = OpenTestDatabase(dir_.Database("versions.qdb"));
  auto version = qp::facet<qp::Version>(Workspace(child));
  {
    // First case: an editor with its own Database object in this same process. The block's end
    // closes its session, so what is refused below is due to the forked process alone.
    EditSession elsewhere(other->OpenVersionWorkspace(child));
    EXPECT_THAT(Failure([&] { version->Delete(); }), HasSubstr("being edited"));
  }
  // Another process editing the version counts too, until it ends.
  int to_child[2], from_child[2];
  // Two pipes keep the processes in step: from_child reports that the session is open, to_child
  // tells the child process it may exit.
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The forked process opens a Database of its own and leaves the inherited db_ alone, since an
    // SQLite connection must not be used across a fork.
    auto db = OpenTestDatabase(dir_.Database("versions.qdb"));
    qp::facet<qp::WorkspaceEdit>(db->OpenVersionWorkspace(child))->StartEditing(true);
    char byte = 1;
    // The write announces the open session; the read then blocks, keeping the session open until
    // the parent process has tried its delete.
    if (write(from_child[1], &byte, 1) != 1 || read(to_child[0], &byte, 1) != 1) _exit(2);
    _exit(0);  // ends without stopping the session, as a crash would
  }
  char byte = 0;
  // Waits until StartEditing has returned in the other process. Without this the delete below
  // could run before there was a session to refuse it for.
  ASSERT_EQ(read(from_child[0], &byte, 1), 1);
  EXPECT_THAT(Failure([&] { version->Delete(); }), HasSubstr("being edited"));
  ASSERT_EQ(write(to_child[1], &byte, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A server drops the dead client's mark once it sees the connection
  // closed, a moment after the exit: the delete goes through within a bound.
  std::string failure;
  // Failure() gives "no failure" when nothing was thrown, which ends the loop right after the
  // delete that succeeds, so it is not tried again on a deleted version. The bound is 500 tries
  // with 10 ms between them, about 5 seconds of waiting.
  for (int attempt = 0; attempt < 500 && (failure = Failure([&] { version->Delete(); })) != "no failure"; ++attempt)
    usleep(10000);
  EXPECT_EQ(failure, "no failure");
  EXPECT_EQ(db_->Versions().size(), 1u);
}

TEST_F(VersionsTest, BadOrTakenVersionNamesAreRefusedAndChangeNothing) {
  auto root = qp::facet<qp::Version>(Workspace("DEFAULT"));
  CreateChildVersion(*db_, "DEFAULT", "child");
  const std::string long_name(300, 'v');
  // Each name breaks the rule in its own way: quote, semicolon, space, empty, 300 characters long,
  // and a dot, which in full names such as tester.child stands between owner and name.
  for (const std::string& name : {std::string("bad'name"), std::string("semi;colon"), std::string("with space"),
                                  std::string(""), long_name, std::string("dot.ted")}) {
    EXPECT_THAT(Failure([&] { root->CreateVersion(name); }), HasSubstr("Invalid version name")) << name;
  }
  // The short name is well formed but taken, because it becomes tester.child for the same user.
  // This gives a different message from a malformed name.
  EXPECT_THAT(Failure([&] { root->CreateVersion("child"); }), HasSubstr("already exists"));
  // DEFAULT and tester.child: no refused call left a version behind.
  EXPECT_EQ(db_->Versions().size(), 2u);
}

TEST_F(VersionsTest, TwoSessionsOnTwoVersionsOfOneFile) {
  std::string a = CreateChildVersion(*db_, "DEFAULT", "a");
  std::string b = CreateChildVersion(*db_, "DEFAULT", "b");
  // A second Database on the same file: another editor.
  auto other = OpenTestDatabase(dir_.Database("versions.qdb"));
  EditSession first(Workspace(a));
  EditSession second(other->OpenVersionWorkspace(b));
  std::int32_t in_a = first.Insert("Poles", {{"NAME", "in a"}});
  std::int32_t in_b = second.Insert("Poles", {{"NAME", "in b"}});
  // Neither session has saved yet, so the IDs must already differ across two Database objects at
  // the moment of insertion.
  EXPECT_NE(in_a, in_b);
  first.Save();
  second.Save();

  // A third Database, so the rows come from what was stored and not from anything the two editors
  // hold in memory.
  auto reader = OpenTestDatabase(dir_.Database("versions.qdb"));
  EXPECT_EQ(ReadRow(reader->OpenVersionWorkspace(a), "Poles", in_a)->at("NAME"), "in a");
  EXPECT_FALSE(ReadRow(reader->OpenVersionWorkspace(a), "Poles", in_b));
  EXPECT_EQ(ReadRow(reader->OpenVersionWorkspace(b), "Poles", in_b)->at("NAME"), "in b");
  EXPECT_FALSE(ReadRow(reader->OpenVersionWorkspace("DEFAULT"), "Poles", in_a));
  EXPECT_EQ(reader->Check(), std::vector<std::string>{});
}

TEST_F(VersionsTest, AReaderSeesAnotherEditorsSaveOnlyAfterARefresh) {
  auto reader = OpenTestDatabase(dir_.Database("versions.qdb"));
  // Opened before the writer saves. The workspace keeps reading the state it was opened at, so a
  // save elsewhere does not change rows in the middle of a reader's work.
  auto reading = reader->OpenVersionWorkspace("DEFAULT");
  EditSession writer(Workspace("DEFAULT"));
  std::int32_t oid = writer.Insert("Poles", {{"NAME", "new"}});
  writer.Save();
  EXPECT_FALSE(ReadRow(reading, "Poles", oid));
  qp::facet<qp::Version>(reading)->RefreshVersion();
  EXPECT_TRUE(ReadRow(reading, "Poles", oid));
}

TEST_F(VersionsTest, TheIdentifierIsAUuidMadeOnceAndKeptAcrossOpenings) {
  const std::string made = db_->Identifier();
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_THAT(made, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(db_->Identifier(), made);
  EXPECT_EQ(OpenTestDatabase(dir_.Database("versions.qdb"))->Identifier(), made);
  EXPECT_NE(CreateTestDatabase(dir_.Database("other.qdb"))->Identifier(), made);
}

// A working copy tells its version from one created later under the same
// name by this number: never given twice, even after the last version made
// is deleted.
TEST_F(VersionsTest, AVersionCreatedAgainUnderItsNameHasANewNumber) {
  // Gives 0 for a name that is not listed, so the checks for a number greater than 0 also prove
  // that the version was found.
  const auto number_of = [](geodb::Database& db, const std::string& name) {
    for (const auto& record : db.Versions())
      if (record.name == name) return record.number;
    return std::int64_t{0};
  };
  const std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  const std::string other = CreateChildVersion(*db_, "DEFAULT", "other");
  const std::int64_t first = number_of(*db_, child);
  EXPECT_GT(first, 0);
  EXPECT_NE(number_of(*db_, other), first);
  EXPECT_NE(number_of(*db_, "DEFAULT"), first);
  EXPECT_EQ(number_of(*OpenTestDatabase(dir_.Database("versions.qdb")), child), first);
  // Both versions go, including the one made last. Were numbers taken as the highest present plus
  // one, then with DEFAULT 1, child 2 and other 3, only 1 would remain and the new child would get
  // 2 again.
  for (const std::string& name : {other, child}) qp::facet<qp::Version>(Workspace(name))->Delete();
  CreateChildVersion(*db_, "DEFAULT", "child");
  const std::int64_t again = number_of(*db_, child);
  EXPECT_GT(again, 0);
  EXPECT_NE(again, first);
  EXPECT_NE(again, number_of(*OpenTestDatabase(dir_.Database("versions.qdb")), "DEFAULT"));
}

TEST_F(VersionsTest, MissingOrForeignDatabasesGiveClearErrors) {
  if (qm_test::OnPostgres()) {
    // A server database without the schema, and a server that cannot be
    // reached: named without the password of the connection string.
    EXPECT_THAT(Failure([&] { OpenTestDatabase(dir_.Database("empty")); }),
                HasSubstr("is not a Quillmark database"));
    EXPECT_THAT(Failure([&] { OpenTestDatabase("host=" + dir_.File("nowhere") + " password=s3cret dbname=x"); }),
                AllOf(HasSubstr("Cannot connect to the database"), HasSubstr("password=***"),
                      Not(HasSubstr("s3cret"))));
  } else {
    // Files: missing, of another kind, or another program's SQLite file.
    EXPECT_THAT(Failure([&] { OpenTestDatabase(dir_.File("absent.qdb")); }), HasSubstr("There is no database at"));
    {
      std::FILE* f = std::fopen(dir_.File("text.qdb").c_str(), "w");
      std::fputs("just some text, not a database\n", f);
      std::fclose(f);
    }
    EXPECT_THAT(Failure([&] { OpenTestDatabase(dir_.File("text.qdb")); }), HasSubstr("is not a Quillmark database"));
    {
      sqlite3* other = nullptr;
      ASSERT_EQ(sqlite3_open(dir_.File("other.sqlite").c_str(), &other), SQLITE_OK);
      // A valid SQLite file with a table of its own, so it gets past any test of the file's kind
      // and must be refused for its content.
      sqlite3_exec(other, "CREATE TABLE things (id INTEGER)", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    }
    EXPECT_THAT(Failure([&] { OpenTestDatabase(dir_.File("other.sqlite")); }), HasSubstr("is not a Quillmark database"));
    {
      // The other program's file keeps its journal mode.
      sqlite3* other = nullptr;
      // Looked at after the refused open above. SQLite's write-ahead mode is recorded in the file
      // itself, so switching modes before recognising the file would have altered another
      // program's database for good.
      ASSERT_EQ(sqlite3_open(dir_.File("other.sqlite").c_str(), &other), SQLITE_OK);
      std::string mode;
      sqlite3_exec(
          other, "PRAGMA journal_mode",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0];
            // Zero lets sqlite3_exec go on; any other value would abort the query.
            return 0;
          },
          &mode, nullptr);
      sqlite3_close(other);
      EXPECT_EQ(mode, "delete");
    }
    // An empty file name leaves the path of the directory itself, which exists but cannot be a
    // database.
    EXPECT_THAT(Failure([&] { OpenTestDatabase(dir_.File("")); }), HasSubstr("is not a database file"));
  }
  EXPECT_THAT(Failure([&] { geodb::Database::Create(dir_.Database("versions.qdb")); }), HasSubstr("already there"));
  // The database is a good one that opens elsewhere in these tests, so the user name alone causes
  // the failure.
  EXPECT_THAT(Failure([&] { geodb::Database::Open(dir_.Database("versions.qdb"), {.user = "o'brien"}); }),
              HasSubstr("Invalid user name \"o'brien\""));
}

// Reads in binary mode so that two results compare byte for byte. A file that cannot be opened
// gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names SQLite reads as something other than a file (a URI that opens
// another file, an in-memory or temporary database) are refused, and a file
// of another program is never written, even when it holds tables of our
// names or a journal lies beside a new name.
TEST_F(VersionsTest, NamesThatAreNoFileAndFilesThatAreNotOursAreLeftAlone) {
  const std::string foreign = dir_.File("foreign.gpkg");
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &other), SQLITE_OK);
    // Tables under our names, but with other columns and another application_id: matching table
    // names must not be enough for the file to be accepted.
    ASSERT_EQ(sqlite3_exec(other,
                           "PRAGMA application_id = 1196444487; CREATE TABLE qm_meta (key TEXT, value TEXT); "
                           "CREATE TABLE qm_versions (x); CREATE TABLE qm_states (x); CREATE TABLE qm_images (x)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
  }
  const std::string foreign_bytes = FileBytes(foreign);
  const auto before = std::filesystem::current_path();
  // Makes relative names such as foreign.gpkg resolve inside the test's directory. The working
  // directory belongs to the whole process, so it is put back below; an ASSERT added in between
  // could return early and leave it changed for later tests.
  std::filesystem::current_path(dir_.File(""));
  // Pairs of a name and the text its refusal must contain. The two file: names would reach the
  // existing foreign file if SQLite read them as URIs; the last is a plain path to it, refused
  // because the file exists.
  const std::pair<std::string, std::string> creates[] = {
      {"", "No database file was named"},
      {":memory:", "is not a file path"},
      {"file:foreign.gpkg", "is not a file path"},
      {"file:" + foreign + "?mode=rw", "is not a file path"},
      {"foreign.gpkg", "already there"},
  };
  for (const auto& [name, named] : creates)
    EXPECT_THAT(Failure([&] { geodb::Database::Create(name); }), HasSubstr(named)) << name;
  EXPECT_THAT(Failure([&] { OpenTestDatabase("file:foreign.gpkg"); }), HasSubstr("is not a file path"));
  EXPECT_THAT(Failure([&] { OpenTestDatabase(foreign); }), HasSubstr("is not a Quillmark database"));
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Create looks. There is no stale.qdb, only the journal, which SQLite could otherwise take as
  // belonging to the new database.
  std::ofstream(dir_.File("stale.qdb-wal")) << "a journal of an earlier file";
  EXPECT_THAT(Failure([&] { geodb::Database::Create("stale.qdb"); }), HasSubstr("stale.qdb-wal is already there"));
  // Listing the directory shows any file a refused call might have left, such as one named
  // :memory: or a half-made stale.qdb.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::filesystem::current_path(before);
  // Identical bytes show that neither the refused creates nor the refused opens wrote to the
  // foreign file.
  EXPECT_EQ(FileBytes(foreign), foreign_bytes);
  std::vector<std::string> expected{"foreign.gpkg", "stale.qdb-wal"};
  // The fixture's own database, when it is a file (with the side file of
  // its connection and session marks).
  if (!qm_test::OnPostgres())
    expected.insert(expected.end(), {"versions.qdb", "versions.qdb-wal", "versions.qdb-shm", "versions.qdb-sessions"});
  // Compared without order, as a directory iterator promises none.
  EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace engine_test
