// Run records and run marks: a record written by the change observer
// commits with the change it is told of and rolls back with it, and work put
// off until then runs after the commit; a run's mark has one holder at a
// time and is gone when its Database closes.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using geodb::VersionChange;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

// "created tester.child under DEFAULT" and so on, for each change told.
std::string Told(const VersionChange& change) {
  switch (change.kind) {
    case VersionChange::Kind::kCreated: return "created " + change.version + " under " + change.other;
    case VersionChange::Kind::kSaved: return "saved " + change.version + " reconciled with [" + change.other + "]";
    case VersionChange::Kind::kPosted: return "posted " + change.version + " to " + change.other;
    case VersionChange::Kind::kDeleted: return "deleted " + change.version;
  }
  return "?";
}

TEST(RunRecordsTest, TheObserverIsToldOfEachChangeAndItsRecordsCommitWithIt) {
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("records.qdb"));
  std::vector<std::string> told;
  db->SetVersionChangeObserver([&](const VersionChange& change) {
    told.push_back(Told(change));
    db->PutRunRecord("DEFAULT", std::to_string(told.size()) + " " + told.back());
  });
  const std::string child = CreateChildVersion(*db, "DEFAULT", "child");
  {
    EditSession session(db->OpenVersionWorkspace(child));
    session.Insert("Poles", NamedPole("carried"));
    session.Save();
  }
  {
    EditSession session(db->OpenVersionWorkspace(child));
    session.Reconcile("DEFAULT");
    session.Post("DEFAULT");
    session.Save();
  }
  qp::facet<qp::Version>(db->OpenVersionWorkspace(child))->Delete();
  EXPECT_THAT(told, ElementsAre("created " + child + " under DEFAULT", "saved " + child + " reconciled with []",
                                "posted " + child + " to DEFAULT", "saved " + child + " reconciled with [DEFAULT]",
                                "deleted " + child));
  EXPECT_THAT(OpenTestDatabase(dir.Database("records.qdb"))->RunRecords(),
              ElementsAre(Pair("DEFAULT", "5 deleted " + child)));

  // A change that fails takes what the observer wrote with it.
  db->PutRunRecord("DEFAULT", "before");
  auto root = qp::facet<qp::Version>(db->OpenVersionWorkspace("DEFAULT"));
  db->SetVersionChangeObserver([&](const VersionChange&) {
    db->PutRunRecord("DEFAULT", "during");
    throw qp::PlatformError("the observer refuses");
  });
  EXPECT_THAT(Failure([&] { root->CreateVersion("refused"); }), HasSubstr("the observer refuses"));
  auto reopened = OpenTestDatabase(dir.Database("records.qdb"));
  EXPECT_THAT(reopened->RunRecords(), ElementsAre(Pair("DEFAULT", "before")));
  EXPECT_EQ(reopened->Versions().size(), 1u);

  db->SetVersionChangeObserver({});
  db->RemoveRunRecord("DEFAULT");
  EXPECT_TRUE(reopened->RunRecords().empty());
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

// Work put off until the change commits runs when every other connection
// sees the change and may write, and not at all when the change fails.
TEST(RunRecordsTest, WorkAfterCommitRunsOnceTheChangeHasCommittedWithNoLockHeld) {
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("after.qdb"));
  auto other = OpenTestDatabase(dir.Database("after.qdb"));
  std::vector<std::string> seen;
  db->SetVersionChangeObserver([&](const VersionChange& change) {
    db->PutRunRecord("DEFAULT", Told(change));
    db->AfterCommit([&] {
      for (const auto& [name, text] : other->RunRecords()) seen.push_back(name + ": " + text);
      other->PutRunRecord("other", "written meanwhile");  // waits for nobody's write lock
    });
    seen.push_back("told");
  });
  const std::string child = CreateChildVersion(*db, "DEFAULT", "child");
  EXPECT_THAT(seen, ElementsAre("told", "DEFAULT: created " + child + " under DEFAULT"));

  seen.clear();
  db->SetVersionChangeObserver([&](const VersionChange&) {
    db->AfterCommit([&] { seen.push_back("ran after a failed change"); });
    throw qp::PlatformError("the observer refuses");
  });
  auto root = qp::facet<qp::Version>(db->OpenVersionWorkspace("DEFAULT"));
  EXPECT_THAT(Failure([&] { root->CreateVersion("refused"); }), HasSubstr("the observer refuses"));
  db->SetVersionChangeObserver({});
  CreateChildVersion(*db, "DEFAULT", "later");  // a later commit runs nothing dropped
  EXPECT_THAT(seen, ElementsAre());

  db->AfterCommit([&] { seen.push_back("at once"); });
  EXPECT_THAT(seen, ElementsAre("at once")) << "with no transaction open";
  EXPECT_THAT(db->RunRecords(), ElementsAre(Pair("DEFAULT", "created " + child + " under DEFAULT"),
                                            Pair("other", "written meanwhile")));
}

TEST(RunRecordsTest, ARunMarkHasOneHolderAndGoesWithItsDatabase) {
  TempDir dir;
  auto first = CreateTestDatabase(dir.Database("marks.qdb"));
  const std::string design = CreateChildVersion(*first, "DEFAULT", "design");
  auto second = OpenTestDatabase(dir.Database("marks.qdb"));

  ASSERT_TRUE(first->HoldRunMark(design));
  EXPECT_TRUE(first->HoldRunMark(design)) << "holding it again is no conflict";
  EXPECT_FALSE(first->RunMarkedElsewhere(design));
  EXPECT_TRUE(second->RunMarkedElsewhere(design));
  EXPECT_FALSE(second->HoldRunMark(design));
  // Marks are per version, and apart from edit sessions.
  EXPECT_FALSE(second->RunMarkedElsewhere("DEFAULT"));
  EXPECT_FALSE(second->BeingEdited(design));
  EXPECT_FALSE(second->HoldRunMark("tester.no_such_version"));

  first->ReleaseRunMark(design);
  EXPECT_FALSE(second->RunMarkedElsewhere(design));
  ASSERT_TRUE(second->HoldRunMark(design));
  EXPECT_TRUE(first->RunMarkedElsewhere(design));
  second.reset();  // a closed (or killed) holder holds nothing
  // (a server lets go of a closed connection's locks a moment later)
  for (int wait = 0; wait < 200 && first->RunMarkedElsewhere(design); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(first->RunMarkedElsewhere(design));
  EXPECT_TRUE(first->HoldRunMark(design));
}

}  // namespace
}  // namespace engine_test
