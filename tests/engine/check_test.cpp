// The consistency check names each broken invariant of a damaged database.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/database.h"
#include "geodb/location_secrets.h"
#include "tests/engine/behind_the_engine.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;

TEST(CheckTest, ASoundFileHasNoProblems) {
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("check.qdb"));
  EditSession session(db->OpenVersionWorkspace("DEFAULT"));
  session.Insert("Poles", {{"NAME", "one"}});
  session.Save();
  // The child gives the check a version with a parent and a head to follow, besides DEFAULT.
  CreateChildVersion(*db, "DEFAULT", "child");
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

// Another process saving edits round after round while the check runs: the
// check reads one snapshot, so a head that a save moved meanwhile to a new
// state is never reported missing.
TEST(CheckTest, FindsNoProblemWhileAnotherProcessSaves) {
  // Each round opens a session, inserts one pole and saves, so the head of DEFAULT moves again and
  // again while the parent process checks.
  constexpr int kSaves = 300;
  TempDir dir;
  const std::string path = dir.Database("busy.qdb");
  // The database is created and closed again before the fork, because an open SQLite connection
  // must not be carried into a child process. Writer and checker each open their own.
  CreateTestDatabase(path).reset();
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    try {
      auto db = OpenTestDatabase(path);
      for (int i = 0; i < kSaves; ++i) {
        EditSession session(db->OpenVersionWorkspace("DEFAULT"));
        session.Insert("Poles", {{"NAME", "pole " + std::to_string(i)}});
        session.Save();
      }
    } catch (...) {
      // An exception in the writer becomes exit status 1, which the parent tests at the end. _exit
      // skips destructors and the test framework's shutdown, so the child neither removes the
      // directory that the parent still uses nor goes on to run other tests.
      _exit(1);
    }
    _exit(0);
  }
  auto db = OpenTestDatabase(path);
  int checks = 0, status = 0;
  std::vector<std::string> problems;
  // With WNOHANG, waitpid returns 0 while the writer is still running. The order of the conditions
  // matters: once a problem is found, waitpid is not called again, so the writer has not been
  // reaped when the loop ends that way.
  while (problems.empty() && waitpid(writer, &status, WNOHANG) == 0) {
    problems = db->Check();
    ++checks;
  }
  // Needed only when a problem ended the loop. Otherwise the loop's own waitpid has already reaped
  // the writer and filled in status, and a second wait would have no child to wait for.
  if (!problems.empty()) waitpid(writer, &status, 0);
  EXPECT_EQ(problems, std::vector<std::string>{}) << "at check " << checks;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
}

// Every case damages a new database in one way, opens it again and expects the check to report
// that damage and nothing else.
TEST(CheckTest, EachBrokenInvariantIsNamed) {
  // The same damage in the SQL of each backend's tables.
  struct Case {
    const char* sqlite_damage;
    const char* postgres_damage;
    // A part of the expected message, matched as a substring, so it need not repeat the whole
    // text.
    const char* problem;
  };
  // The made-up numbers are ones the small test database does not use. For example, states 500 and
  // 501 name each other as parent and so form a cycle, while state 600 names parent 777, for which
  // there is no row.
  const Case cases[] = {
      {"UPDATE qm_versions SET head = 999 WHERE name = 'tester.child'",
       "UPDATE quillmark.versions SET head = 999 WHERE name = 'tester.child'",
       "The head state 999 of version tester.child does not exist"},
      {"UPDATE qm_versions SET parent = 'tester.gone' WHERE name = 'tester.child'",
       "UPDATE quillmark.versions SET parent = 'tester.gone' WHERE name = 'tester.child'",
       "The parent tester.gone of version tester.child does not exist"},
      {"INSERT INTO qm_states (id, parent) VALUES (500, 501); INSERT INTO qm_states (id, parent) VALUES (501, 500)",
       "INSERT INTO quillmark.states (id, parent) OVERRIDING SYSTEM VALUE VALUES (500, 501), (501, 500)",
       "runs in a cycle"},
      {"INSERT INTO qm_states (id, parent) VALUES (600, 777)",
       "INSERT INTO quillmark.states (id, parent) OVERRIDING SYSTEM VALUE VALUES (600, 777)",
       "names a parent state 777 that does not exist"},
      {"UPDATE qm_entries SET rev = 123456 WHERE (state_id, class_id, oid) = "
       "(SELECT state_id, class_id, oid FROM qm_entries ORDER BY state_id DESC LIMIT 1)",
       "UPDATE quillmark.entries SET rev = 123456 WHERE (state_id, class_id, oid) = "
       "(SELECT state_id, class_id, oid FROM quillmark.entries ORDER BY state_id DESC LIMIT 1)",
       "names image 123456"},
      {"UPDATE qm_counters SET next_oid = 1", "UPDATE quillmark.counters SET next_oid = 1",
       "The object-ID counter of class Poles (next 1)"},
      {"UPDATE qm_meta SET value = '4242' WHERE key = 'root_state'",
       "UPDATE quillmark.meta SET value = '4242' WHERE key = 'root_state'", "The root state 4242 is missing"},
      {"UPDATE qm_meta SET value = 'x1' WHERE key = 'root_state'",
       "UPDATE quillmark.meta SET value = 'x1' WHERE key = 'root_state'", "The root state x1 is missing"},
      {"UPDATE qm_versions SET parent = 'tester.child' WHERE name = 'tester.child'",
       "UPDATE quillmark.versions SET parent = 'tester.child' WHERE name = 'tester.child'",
       "The parents of version tester.child run in a cycle through version tester.child"},
      {"UPDATE qm_versions SET parent = NULL WHERE name = 'tester.child'",
       "UPDATE quillmark.versions SET parent = NULL WHERE name = 'tester.child'", "The version tester.child has no parent"},
      {"INSERT INTO qm_states (id, parent) VALUES (700, 0); UPDATE qm_versions SET head = 700 WHERE name = 'tester.child'",
       "INSERT INTO quillmark.states (id, parent) OVERRIDING SYSTEM VALUE VALUES (700, 0); "
       "UPDATE quillmark.versions SET head = 700 WHERE name = 'tester.child'",
       "The head state 700 of version tester.child does not lead to the root state"},
      // The pole's image: a value tag without its value, a whole number in
      // the shape field, and bytes after the last field.
      {"UPDATE qm_images SET content = X'49' WHERE rev = (SELECT MAX(rev) FROM qm_images)",
       "UPDATE quillmark.images SET content = '\\x49' WHERE rev = (SELECT MAX(rev) FROM quillmark.images)",
       "Poles object ID 1 does not decode"},
      {"UPDATE qm_images SET content = X'490100000000000000' WHERE rev = (SELECT MAX(rev) FROM qm_images)",
       "UPDATE quillmark.images SET content = '\\x490100000000000000' WHERE rev = (SELECT MAX(rev) FROM quillmark.images)",
       "holds a value in the field SHAPE that is not of the field's kind"},
      {"UPDATE qm_images SET content = content || X'4E4E' WHERE rev = (SELECT MAX(rev) FROM qm_images)",
       "UPDATE quillmark.images SET content = content || '\\x4e4e' WHERE rev = (SELECT MAX(rev) FROM quillmark.images)",
       "holds bytes that are not the encoding of its values"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Database("check.qdb");
    {
      // The scope closes the database before the damage is done from outside. The single pole gets
      // object ID 1, which is why a counter set back to 1 is wrong: it would hand out an ID
      // already in use.
      auto db = CreateTestDatabase(path);
      EditSession session(db->OpenVersionWorkspace("DEFAULT"));
      session.Insert("Poles", {{"NAME", "one"}});
      session.Save();
      // The version cases damage this child, so its name must stay the one written in their SQL.
      CreateChildVersion(*db, "DEFAULT", "child");
    }
    const char* damage = qm_test::OnPostgres() ? c.postgres_damage : c.sqlite_damage;
    RunBehindTheEngine(path, damage);
    auto problems = OpenTestDatabase(path)->Check();
    // ElementsAre with one matcher requires exactly one problem. A second message that merely
    // follows from the same damage would fail the case.
    EXPECT_THAT(problems, ElementsAre(HasSubstr(c.problem))) << damage;
  }
}

// A damaged image that several states name (a child's save and the post of
// it into DEFAULT) is one problem, named once.
TEST(CheckTest, ADamagedImageOfSeveralStatesIsNamedOnce) {
  TempDir dir;
  const std::string path = dir.Database("check.qdb");
  {
    auto db = CreateTestDatabase(path);
    const std::string child = CreateChildVersion(*db, "DEFAULT", "child");
    EditSession session(db->OpenVersionWorkspace(child));
    session.Insert("Poles", {{"NAME", "one"}});
    session.Save();
    // The child's save is followed by a reconcile and a post in a new session, as a post needs a
    // reconcile first. DEFAULT then names the same image as the child.
    EditSession post(db->OpenVersionWorkspace(child));
    post.Reconcile("DEFAULT");
    post.Post("DEFAULT");
  }
  // The pole is the last row written, so the highest rev picks its image.
  RunBehindTheEngine(path, qm_test::OnPostgres()
                               ? "UPDATE quillmark.images SET content = '\\x49' WHERE rev = (SELECT MAX(rev) FROM quillmark.images)"
                               : "UPDATE qm_images SET content = X'49' WHERE rev = (SELECT MAX(rev) FROM qm_images)");
  EXPECT_THAT(OpenTestDatabase(path)->Check(), ElementsAre(HasSubstr("Poles object ID 1 does not decode")));
}

// Every walk up a damaged tree (a version or state that is its own parent,
// or two that are each other's) ends with a failure naming the damage,
// instead of running forever; the check names the damage too.
TEST(CheckTest, AWalkUpADamagedTreeEndsWithAFailure) {
  // A subquery and not a fixed number, so the damage finds the child's head state whatever ID it
  // was given.
  const std::string child_head = "(SELECT head FROM qm_versions WHERE name = 'tester.child')";
  struct Case {
    std::string damage;
    std::string failure;
  };
  // The first two cases damage the tree of versions, the last two the tree of states. In the
  // second, DEFAULT gets its own child as parent, so the walk goes from tester.child to DEFAULT
  // and back. In the fourth, the child's head is 901, whose parent 900 leads back to 901.
  const Case cases[] = {
      {"UPDATE qm_versions SET parent = 'tester.child' WHERE name = 'tester.child'", "run in a cycle"},
      {"UPDATE qm_versions SET parent = 'tester.child' WHERE name = 'DEFAULT'", "run in a cycle"},
      {"UPDATE qm_states SET parent = id WHERE id = " + child_head, "The state tree is damaged"},
      {"INSERT INTO qm_states (id, parent) VALUES (900, 901); INSERT INTO qm_states (id, parent) VALUES (901, 900); "
       "UPDATE qm_versions SET head = 901 WHERE name = 'tester.child'",
       "The state tree is damaged"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The damage here is written only for the SQLite tables, so the test asks for a plain file.
    const std::string path = dir.File("tree.qdb");
    {
      auto db = CreateTestDatabase(path);
      EditSession session(db->OpenVersionWorkspace("DEFAULT"));
      session.Insert("Poles", {{"NAME", "one"}});
      session.Save();
      CreateChildVersion(*db, "DEFAULT", "child");
    }
    RunBehindTheEngine(path, c.damage);
    auto db = OpenTestDatabase(path);
    // Opening the version, climbing its parents and reading a row share one call, because the step
    // that meets the damage depends on the case. Whichever it is, the failure must carry the
    // expected text.
    EXPECT_THAT(Failure([&] {
                  auto workspace = db->OpenVersionWorkspace("tester.child");
                  auto info = qp::facet<qp::Version>(workspace)->VersionInfo();
                  // Ends only at a version without a parent, so in a cycle it is the engine that
                  // has to stop it by throwing.
                  for (auto parent = info->Parent(); parent; parent = parent->Parent()) {
                  }
                  // Reads through the child's states, for damage that climbing the versions does
                  // not touch.
                  ReadRow(workspace, "Poles", 1);
                }),
                HasSubstr(c.failure))
        << c.damage;
    // Contains and not ElementsAre: one damaged link may be reported in more than one problem, and
    // it is enough that one of them names the cycle or the missing record.
    EXPECT_THAT(db->Check(), Contains(AnyOf(HasSubstr("cycle"), HasSubstr("does not exist")))) << c.damage;
  }
}

// A damaged record of the stored catalog is refused when the file is opened,
// naming the record, before anything can read or write rows through it.
TEST(CheckTest, ADamagedCatalogRecordIsNamedWhenTheFileIsOpened) {
  // Builds an UPDATE that changes one place in the stored catalog. The value is pasted in as an
  // SQL expression, so text needs its own single quotes, as in 'NOPE', a number stands bare, and
  // an array goes through json(), without which it would be stored as a string.
  const auto set = [](const std::string& path, const std::string& value) {
    return "UPDATE qm_meta SET value = json_set(value, '" + path + "', " + value + ") WHERE key = 'catalog'";
  };
  struct Case {
    std::string damage;
    std::string named;
  };
  // Positions in the paths count from zero; going by the expected messages, classes[0] is Poles,
  // classes[1] Inspections and classes[2] Lines. The last case does not use the helper: it
  // replaces the whole catalog with JSON that breaks off.
  const Case cases[] = {
      {set("$.relationships[0].foreign_key", "'NOPE'"),
       "Relationship \"PoleInspections\": the destination class has no field \"NOPE\""},
      {set("$.relationships[0].destination", "99"), "Relationship \"PoleInspections\" names the class ID 99"},
      {set("$.classes[1].key_fields", "json('[\"NOTE\", \"GONE\"]')"),
       "the record of the class \"Inspections\" does not match"},
      {set("$.classes[0].fields[1].type", "'blob'"), "Class \"Poles\": field \"SHAPE\" has unknown type \"blob\""},
      {set("$.classes[0].fields[2].name", "'bad name'"), "Invalid field name \"bad name\""},
      {set("$.classes[2].id", "1"), "the record of the class \"Lines\" does not match"},
      {set("$.classes[0].feature_type", "77"), "Class \"Poles\": unknown feature type 77"},
      {set("$.classes[0].fields", "json('[]')"), "the record of the class \"Poles\" does not match"},
      {set("$.classes[0].name", "3"), "The stored catalog is damaged"},
      {"UPDATE qm_meta SET value = '{\"classes\": ' WHERE key = 'catalog'", "not valid JSON"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("catalog.qdb");
    // Adds the relationship that the first two cases damage. The database pointer is a temporary,
    // released at the end of the statement and so before the SQL runs.
    CreateTestDatabase(path)->ApplySchema(nlohmann::json::parse(R"({"relationships": [
        {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections",
         "origin_foreign_key": "POLE_ID"}]})"));
    RunBehindTheEngine(path, c.damage);
    // Opening alone must fail; no version is opened and no check is run.
    EXPECT_THAT(Failure([&] { OpenTestDatabase(path); }), HasSubstr(c.named)) << c.damage;
  }
}

}  // namespace
}  // namespace engine_test
