// A server connection dropped in the middle of a save, a reconcile or a post
// (its server process ended by pg_terminate_backend from another client)
// leaves the database as it was before, and the client gets an error of the
// kind "lost connection" saying so; one dropped while the client was idle is
// the same, never an absent row, and the server's notice never reaches the
// terminal. Only a server database has a connection to lose:
// the embedded file's counterpart is the killed save of tests/engine.
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/failure.h"
#include "quillmark/platform/codes.h"
#include "tests/support/backend.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::HasSubstr;

// A second client that holds a lock the operation needs part-way, so the
// operation is caught mid-transaction, then ends the operation's server
// process.
class Interrupter {
 public:
  explicit Interrupter(const std::string& location) : conn_(PQconnectdb(location.c_str()), PQfinish) {
    if (PQstatus(conn_.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_.get()));
  }
  void Exec(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_.get(), sql.c_str()), PQclear);
    auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw std::runtime_error(sql + ": " + PQerrorMessage(conn_.get()));
  }
  // Waits for another server process of this database to wait on a lock and
  // terminates it; false when none came within the bound.
  bool TerminateTheWaiter() {
    for (int i = 0; i < 500; ++i) {
      std::unique_ptr<PGresult, decltype(&PQclear)> r(
          PQexec(conn_.get(),
                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND pid <> pg_backend_pid() AND wait_event_type = 'Lock'"),
          PQclear);
      if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

struct Outcome {
  std::string description;
  geodb::FailureKind kind = geodb::FailureKind::kOther;
  std::uint32_t number = 0;
};

Outcome FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const qp::PlatformError& e) {
    return {e.Description(), geodb::KindOf(e), e.Number()};
  }
  return {"no failure"};
}

std::multiset<std::string> PoleNames(geodb::Database& db, const std::string& version) {
  auto workspace = db.OpenVersionWorkspace(version);
  auto table = qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable("Poles");
  std::multiset<std::string> names;
  for (std::int32_t oid : qp::facet<geodb::ClassContents>(table)->ObjectIDs())
    names.insert(ReadRow(workspace, "Poles", oid)->at("NAME"));
  return names;
}

struct Interruption {
  const char* what;
  // Taken by the second client inside its transaction: what the operation
  // waits for after it has written part of its work.
  const char* blocker;
  // Prepares the client's session (on the version "tester.work") and runs
  // the operation that is cut off.
  std::function<void(EditSession&)> operation;
};

TEST(DroppedConnectionTest, AnOperationCutOffMidwayLeavesTheDatabaseAsBefore) {
  if (!qm_test::OnPostgres()) GTEST_SKIP() << "an embedded database file has no connection to drop";
  const std::vector<Interruption> cases{
      {"save", "SELECT 1 FROM quillmark.versions WHERE name = 'tester.work' FOR UPDATE",
       [](EditSession& s) { s.Save(); }},
      {"reconcile", "LOCK TABLE quillmark.entries IN EXCLUSIVE MODE",
       [](EditSession& s) { s.Reconcile("DEFAULT"); }},
      {"post", "SELECT 1 FROM quillmark.versions WHERE name = 'DEFAULT' FOR UPDATE",
       [](EditSession& s) {
         s.Reconcile("DEFAULT");
         s.Post("DEFAULT");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string location = dir.Database("dropped");
    std::vector<std::string> before;
    {
      auto db = CreateTestDatabase(location);
      EditSession base(db->OpenVersionWorkspace("DEFAULT"));
      base.Insert("Poles", {{"NAME", "base"}});
      base.Save();
      CreateChildVersion(*db, "DEFAULT", "work");
      EditSession theirs(db->OpenVersionWorkspace("DEFAULT"));
      theirs.Insert("Poles", {{"NAME", "theirs"}});
      theirs.Save();
    }
    auto db = OpenTestDatabase(location);
    auto session = std::make_unique<EditSession>(db->OpenVersionWorkspace(VersionName("work")));
    session->Insert("Poles", {{"NAME", "ours"}});
    session->Update("Poles", 1, {{"NAME", "base renamed"}});

    Interrupter other(location);
    other.Exec("BEGIN");
    other.Exec(c.blocker);
    auto outcome = std::async(std::launch::async, [&] { return FailureOf([&] { c.operation(*session); }); });
    EXPECT_TRUE(other.TerminateTheWaiter()) << "the operation never waited on the held lock";
    other.Exec("COMMIT");
    const Outcome failure = outcome.get();
    EXPECT_THAT(failure.description, HasSubstr("The connection to the database"));
    EXPECT_EQ(failure.kind, geodb::FailureKind::kLostConnection) << failure.description;
    session.reset();
    db.reset();

    auto after = OpenTestDatabase(location);
    EXPECT_EQ(after->Check(), std::vector<std::string>{});
    EXPECT_EQ(DifferenceList(VersionName("work"), "DEFAULT"), std::vector<std::string>{})
        << "the work version's saved content changed";
    EXPECT_EQ(PoleNames(*after, "DEFAULT"), (std::multiset<std::string>{"base", "theirs"}))
        << "half a post is visible";
    // The database takes the same work again from a new connection.
    EditSession again(after->OpenVersionWorkspace(VersionName("work")));
    again.Insert("Poles", {{"NAME", "ours"}});
    again.Reconcile("DEFAULT");
    again.Post("DEFAULT");
    again.Save();
    EXPECT_EQ(after->Check(), std::vector<std::string>{});
  }
}

// The connection ended while the client did nothing (between the lines of
// an edit): the next read of a row that is there fails as a lost connection,
// never as an absent row, on the engine's own calls and on the platform's
// "is the row held" question alike, and nothing of the server's notice is
// printed.
TEST(DroppedConnectionTest, AConnectionEndedWhileIdleIsLostNeverAnAbsentRow) {
  if (!qm_test::OnPostgres()) GTEST_SKIP() << "an embedded database file has no connection to drop";
  TempDir dir;
  const std::string location = dir.Database("idle");
  {
    auto db = CreateTestDatabase(location);
    EditSession base(db->OpenVersionWorkspace("DEFAULT"));
    for (const char* name : {"one", "two", "three"}) base.Insert("Poles", {{"NAME", name}});
    base.Save();
  }
  const std::string application = "qm_idle_" + std::to_string(::getpid());
  auto db = OpenTestDatabase(location + " application_name=" + application);
  EditSession session(db->OpenVersionWorkspace("DEFAULT"));
  session.Update("Poles", 1, {{"NAME", "one renamed"}});
  auto table = qp::facet<qp::FeatureWorkspace>(session.workspace())->OpenTable("Poles");

  // Waits until the server process has ended.
  EXPECT_EQ(qm_test::RunSql(qm_test::ClusterLocation(),
                            "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                            "WHERE application_name = '" + application + "'"),
            "t");
  ::testing::internal::CaptureStderr();
  const Outcome read = FailureOf([&] { table->GetRow(2); });
  const Outcome held = FailureOf([&] { qp::RowIfHeld(table, 3); });
  const std::string printed = ::testing::internal::GetCapturedStderr();
  for (const Outcome& failure : {read, held}) {
    EXPECT_EQ(failure.kind, geodb::FailureKind::kLostConnection) << failure.description;
    EXPECT_NE(failure.number, qp::kRowNotFoundErrorNumber) << failure.description;
    EXPECT_THAT(failure.description, HasSubstr("The connection to the database"));
    EXPECT_THAT(failure.description, HasSubstr("was lost ("));
  }
  EXPECT_EQ(printed, "") << "the server's notice reached the terminal";
  // The session was never saved: the database holds the names as they were.
  EXPECT_EQ(PoleNames(*OpenTestDatabase(location), "DEFAULT"),
            (std::multiset<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace engine_test
