// A server connection dropped in the middle of a save, a reconcile or a post
// (its server process ended by pg_terminate_backend from another client)
// leaves the database as it was before, and the client gets an error saying
// the connection was lost. Only a server database has a connection to lose:
// the embedded file's counterpart is the killed save of tests/geodb.
#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/backend.h"
#include "tests/support/engine.h"

namespace geodb_accept {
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
    auto outcome = std::async(std::launch::async, [&] { return Failure([&] { c.operation(*session); }); });
    EXPECT_TRUE(other.TerminateTheWaiter()) << "the operation never waited on the held lock";
    other.Exec("COMMIT");
    EXPECT_THAT(outcome.get(), HasSubstr("The connection to the database"));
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

}  // namespace
}  // namespace geodb_accept
