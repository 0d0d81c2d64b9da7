// Where the suites keep their databases: files in a temporary folder, or
// databases of their own on the PostgreSQL cluster of the test run, so that
// the same tests prove the same behaviour on both backends.
#pragma once

#include <map>
#include <string>

namespace qm_test {

// True when the suite runs on PostgreSQL (QM_TEST_BACKEND=postgres); the
// cluster is then reached through the connection string in QM_TEST_PG.
bool OnPostgres();

// The connection string of the test cluster's maintenance database; fails
// when the suite runs on PostgreSQL without a cluster.
std::string ClusterLocation();

// Runs one SQL statement on the database at location (a libpq connection
// string); fails with the server's message. For tests that reach around
// the engine: killing a connection, reading the tables as another client.
std::string RunSql(const std::string& location, const std::string& sql);

// Database locations by name for one test: on SQLite the file name in the
// folder, on PostgreSQL a new empty database on the cluster, dropped (with
// any connection still on it) when this object ends. The same name answers
// the same location.
class TestDatabases {
 public:
  explicit TestDatabases(std::string folder) : folder_(std::move(folder)) {}
  ~TestDatabases();
  TestDatabases(const TestDatabases&) = delete;
  TestDatabases& operator=(const TestDatabases&) = delete;
  std::string Location(const std::string& name);

 private:
  std::string folder_;
  std::map<std::string, std::string> made_;  // name -> server database name
};

}  // namespace qm_test
