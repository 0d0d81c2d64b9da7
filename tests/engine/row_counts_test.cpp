// The row counts a database keeps per version (what classes and status
// list): after every kind of change of what a version holds they equal a
// count of its rows; a database that kept none gets them counted when it is
// taken over; check names counts that are wrong and vacuum mends them.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/behind_the_engine.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::HasSubstr;

// Per class: rows, then DESIGN, DELETED, ASBUILT and other build statuses
// (these four only for a class with a BUILDSTATUS field).
using Counts = std::map<std::string, std::vector<std::int64_t>>;

// The layout must match that of CountedRowByRow, since the two maps are compared whole: one number
// for a class without build status, five for a class with it, in the order given at Counts.
Counts Kept(geodb::Database& db, const std::string& version) {
  Counts counts;
  for (const auto& c : db.RowCounts(version)) {
    counts[c.class_name] = {c.rows};
    if (c.has_build_status) counts[c.class_name].insert(counts[c.class_name].end(), {c.design, c.deleted, c.as_built, c.other});
  }
  return counts;
}

// The same counted row by row, through a Database opened for it (so it reads
// every version as saved now).
Counts CountedRowByRow(const std::string& path, const std::string& version) {
  auto db = OpenTestDatabase(path);
  auto classes = qp::facet<qp::FeatureWorkspace>(db->OpenVersionWorkspace(version));
  Counts counts;
  for (const auto& name : db->ClassNames()) {
    auto table = classes->OpenTable(name);
    auto contents = qp::facet<geodb::ClassContents>(table);
    auto& of_class = counts[name] = {0};
    contents->ForEachObjectID([&](std::int32_t) { ++of_class[0]; });
    // FindField answers -1 for an absent field, and the class then keeps its single number. Case
    // does not matter, so the BuildStatus field of Valves is found too.
    const std::int32_t status = table->FindField("BUILDSTATUS");
    if (status < 0) continue;
    of_class.resize(5, 0);
    contents->ForEachValue(status, [&](std::int32_t, const qp::Value& value) {
      const std::string text = value.IsText() ? value.AsText() : "";
      // The status picks the position in the vector. Null becomes an empty text here and lands in
      // position 4 together with unlisted statuses such as PLANNED.
      ++of_class[text == "DESIGN" ? 1 : text == "DELETED" ? 2 : text == "ASBUILT" ? 3 : 4];
    });
  }
  return counts;
}

class RowCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Database("counts.qdb");
    db_ = CreateTestDatabase(path_);
  }

  // Every version's kept counts equal its rows counted, and check agrees.
  void ExpectCountsHold(const std::string& after) {
    // Looks at each version, not just the edited one, because a change in one place can alter what
    // other versions hold, as edits without versions do.
    for (const auto& version : db_->Versions())
      EXPECT_EQ(Kept(*db_, version.name), CountedRowByRow(path_, version.name)) << after << ", " << version.name;
    EXPECT_EQ(db_->Check(), std::vector<std::string>{}) << after;
  }

  qp::Ptr<qp::Object> Workspace(const std::string& name) { return db_->OpenVersionWorkspace(name); }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<geodb::Database> db_;
};

// With a null status the field is left out of the insert, so the row counts among the other
// statuses.
FieldValues Pole(const std::string& name, const char* status) {
  FieldValues values = NamedPole(name);
  if (status) values.emplace_back("BUILDSTATUS", status);
  return values;
}

TEST_F(RowCountsTest, KeptCountsEqualACountAfterEveryKindOfMove) {
  // The moves share these variables and run in the order of the array: the first fills the object
  // IDs and later ones edit those rows, so moves cannot be reordered or left out freely.
  std::string design, sketch;
  std::int32_t designed = 0, built = 0, bare = 0, planned = 0, unversioned = 0;
  struct Move {
    const char* name;
    std::function<void()> make;
  };
  const Move moves[] = {
      {"a save in the root version",
       [&] {
         // Leaves four poles in DEFAULT: one DESIGN, one ASBUILT and two others, the bare one and
         // the planned one.
         EditSession s(Workspace("DEFAULT"));
         designed = s.Insert("Poles", Pole("designed", "DESIGN"));
         built = s.Insert("Poles", Pole("built", "ASBUILT"));
         bare = s.Insert("Poles", Pole("bare", nullptr));
         planned = s.Insert("Poles", Pole("planned", "PLANNED"));
         s.Insert("Inspections", {{"NOTE", "first"}});
         s.Save();
       }},
      {"a child made", [&] { design = CreateChildVersion(*db_, "DEFAULT", "design"); }},
      {"a save in the child",
       [&] {
         EditSession s(Workspace(design));
         s.Update("Poles", designed, {{"BUILDSTATUS", "ASBUILT"}});
         s.Delete("Poles", built);
         s.Insert("Poles", Pole("to go", "DELETED"));
         s.Insert("Lines", {{"NAME", "line"}});
         s.Save();
       }},
      {"a grandchild made and saved",
       [&] {
         sketch = CreateChildVersion(*db_, design, "sketch");
         EditSession s(Workspace(sketch));
         s.Update("Poles", bare, {{"BUILDSTATUS", "DESIGN"}});
         s.Save();
       }},
      {"a save in the parent meanwhile",
       [&] {
         EditSession s(Workspace("DEFAULT"));
         s.Update("Poles", planned, {{"BUILDSTATUS", "DELETED"}});
         s.Insert("Poles", Pole("late", "DESIGN"));
         s.Save();
       }},
      {"a reconcile of the child, saved",
       [&] {
         EditSession s(Workspace(design));
         // The sides have changed different rows (the child designed, built and a new one, the
         // parent planned and a new one), so the reconcile is expected to answer false.
         EXPECT_FALSE(s.Reconcile("DEFAULT"));
         s.Save();
       }},
      {"a post of the child",
       [&] {
         EditSession s(Workspace(design));
         s.Update("Poles", planned, {{"BUILDSTATUS", "ASBUILT"}});
         // The child takes in its parent before it posts. DEFAULT has not moved since the previous
         // reconcile, so the child's new status for planned meets no rival change.
         EXPECT_FALSE(s.Reconcile("DEFAULT"));
         s.Post("DEFAULT");
         s.Save();
       }},
      {"a save merged onto a head another session moved",
       [&] {
         auto other = OpenTestDatabase(path_);
         // Both sessions are open on design before either saves, and the second belongs to another
         // Database. When it saves, the first has already moved the head, so its counts must build
         // on the moved head and not on the one it started from.
         EditSession first(Workspace(design)), second(other->OpenVersionWorkspace(design));
         first.Update("Poles", designed, {{"BUILDSTATUS", "DELETED"}});
         second.Insert("Poles", Pole("second", "ASBUILT"));
         second.Delete("Poles", bare);
         first.Save();
         second.Save();
       }},
      {"operations undone and redone, then saved",
       [&] {
         EditSession s(Workspace("DEFAULT"));
         s.Insert("Poles", Pole("kept", "DESIGN"));
         s.Insert("Poles", Pole("undone", "ASBUILT"));
         s.Update("Poles", designed, {{"BUILDSTATUS", qp::Value()}});
         auto edit = qp::facet<qp::WorkspaceEdit>(s.workspace());
         // With one operation for each call, the two undos take back the cleared status and the
         // pole named undone, and the redo brings that pole back. The save therefore stores both
         // poles, and only the cleared status is dropped.
         edit->UndoEditOperation();
         edit->UndoEditOperation();
         edit->RedoEditOperation();
         s.Save();
       }},
      {"edits without versions",
       [&] {
         EditSession s(db_->OpenUnversionedWorkspace());
         unversioned = s.Insert("Poles", Pole("base", "ASBUILT"));
         s.Insert("Inspections", {{"NOTE", "base"}});
         s.Save();
       }},
      {"an edit without versions of a row one version changed",
       [&] {
         {
           // The sketch version gets a change of its own to the base row, and the block closes
           // that session before the next one opens. The base edit that follows need not shift the
           // counts of each version alike.
           EditSession s(Workspace(sketch));
           s.Update("Poles", unversioned, {{"BUILDSTATUS", "DESIGN"}});
           s.Save();
         }
         EditSession s(db_->OpenUnversionedWorkspace());
         s.Update("Poles", unversioned, {{"BUILDSTATUS", "DELETED"}});
         s.Save();
       }},
      {"a version deleted", [&] { qp::facet<qp::Version>(Workspace(sketch))->Delete(); }},
      {"a class added and filled",
       [&] {
         db_->ApplySchema(nlohmann::json::parse(R"({"classes": [{"name": "Valves", "type": "table",
             "fields": [{"name": "BuildStatus", "type": "text"}]}]})"));
         EditSession s(Workspace(design));
         // One valve with a status and one without: two rows, one DESIGN and one other.
         s.Insert("Valves", {{"BuildStatus", "DESIGN"}});
         s.Insert("Valves", {});
         s.Save();
       }},
      {"a vacuum", [&] { db_->Vacuum(); }},
  };
  // Checking after each move ties a mismatch to the move that first caused it.
  for (const auto& move : moves) {
    move.make();
    ExpectCountsHold(move.name);
  }
  // The poles of design at the end: late is DESIGN; to go, designed and base are DELETED; planned
  // and second are ASBUILT. That makes 6 rows, split 1, 3, 2 and 0. Base arrived as ASBUILT and
  // became DELETED through the edit without versions.
  EXPECT_EQ(Kept(*db_, design).at("Poles"), (std::vector<std::int64_t>{6, 1, 3, 2, 0}));
  // Asking for the counts of a deleted version fails; it does not answer an empty list.
  EXPECT_THAT(Failure([&] { db_->RowCounts(sketch); }), HasSubstr("There is no version named"));
}

// Counts behind the engine's back: a database that kept none (as one of an
// earlier format) gets them counted at opening; wrong ones are a problem
// check names, and vacuum counts them anew.
TEST_F(RowCountsTest, ADatabaseOfAnEarlierFormatIsCountedAndWrongCountsAreFound) {
  const bool server = qm_test::OnPostgres();
  const std::string schema = server ? "quillmark." : "qm_";
  const std::string counts = server ? "quillmark.row_counts" : "qm_row_counts";
  {
    EditSession s(Workspace("DEFAULT"));
    // Where i leaves no remainder by 3 the pole is ASBUILT: 100 of the 300, the other 200 being
    // DESIGN.
    s.InsertMany("Poles", 300, [](int i) { return Pole("p" + std::to_string(i), i % 3 ? "DESIGN" : "ASBUILT"); });
    s.Save();
  }
  const std::string design = CreateChildVersion(*db_, "DEFAULT", "design");
  {
    EditSession s(Workspace(design));
    s.InsertMany("Lines", 5, [](int i) { return FieldValues{{"NAME", "l" + std::to_string(i)}}; });
    s.Save();
  }
  // The Database is closed before its tables are changed, and the opening below is what sets off
  // the counting.
  db_.reset();
  // Takes away the counts, their entry in meta and the current format mark. The format name put
  // back depends on the storage, as do the table names.
  RunBehindTheEngine(path_, "DROP TABLE " + counts + "; DELETE FROM " + schema + "meta WHERE key = 'row_counts'; " +
                                "UPDATE " + schema + "meta SET value = '" +
                                (server ? "quillmark-geodb 4" : "quillmark-geodb 5") + "' WHERE key = 'format'");
  db_ = OpenTestDatabase(path_);
  EXPECT_EQ(Kept(*db_, "DEFAULT").at("Poles"), (std::vector<std::int64_t>{300, 200, 0, 100, 0}));
  EXPECT_EQ(Kept(*db_, design).at("Lines"), std::vector<std::int64_t>{5});
  ExpectCountsHold("the take-over");

  // Raises the kept ASBUILT counts by one, so DEFAULT claims 101 such poles where 100 exist.
  RunBehindTheEngine(path_, "UPDATE " + counts + " SET rows = rows + 1 WHERE status = 3");
  const auto problems = db_->Check();
  // Stops the test if there are fewer problems, as the next line reads the first of them.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_THAT(problems[0], HasSubstr("The kept row counts of the version DEFAULT are wrong for Poles: 101 rows ASBUILT kept, 100 counted"));
  db_->Vacuum();
  ExpectCountsHold("a vacuum");
}

}  // namespace
}  // namespace engine_test
