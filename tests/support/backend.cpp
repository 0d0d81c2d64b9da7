/*
 * Chooses between file paths and PostgreSQL databases by reading the environment on each call. On
 * PostgreSQL, Location creates a database when a name is first asked for and records it in made_,
 * which the destructor walks to drop them. Both go through RunSql, which opens a new connection
 * per call, so session settings don't carry over.
 */
#include "tests/support/backend.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qm_test {

bool OnPostgres() {
  const char* backend = std::getenv("QM_TEST_BACKEND");
  return backend && std::string(backend) == "postgres";
}

std::string ClusterLocation() {
  const char* location = std::getenv("QM_TEST_PG");
  if (!location || !*location)
    throw std::runtime_error("QM_TEST_PG names no PostgreSQL cluster: run the suites through ./run test");
  return location;
}

std::string RunSql(const std::string& location, const std::string& sql) {
  // A failed connect still yields an object holding the error text, so the deleter must free it on
  // the throwing paths too.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(location.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("cannot connect to the test cluster: ") + PQerrorMessage(conn.get()));
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), PQclear);
  auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(conn.get()));
  // Only the first column of the first row is returned; SQL NULL reads as "", just like no rows.
  if (status == PGRES_TUPLES_OK && PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0)
    return PQgetvalue(result.get(), 0, 0);
  return "";
}

std::string TestDatabases::Location(const std::string& name) {
  if (!OnPostgres()) return (std::filesystem::path(folder_) / name).string();
  auto it = made_.find(name);
  if (it == made_.end()) {
    // Names are made here from the process and a counter: safe to quote.
    static std::atomic<int> counter{0};
    // The counter is shared by all instances, so two tests asking for "a" in process 4711 get
    // qm_test_4711_0 and qm_test_4711_1.
    std::string database = "qm_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    RunSql(ClusterLocation(), "CREATE DATABASE \"" + database + "\"");
    // Recorded only after the create succeeded, so a failed name is retried under a new number.
    it = made_.emplace(name, database).first;
  }
  // A later setting of a connection string overrides an earlier one.
  return ClusterLocation() + " dbname=" + it->second;
}

TestDatabases::~TestDatabases() {
  for (const auto& [name, database] : made_) {
    // Caught per database: one failed drop doesn't stop the others, and an exception leaving a
    // destructor would terminate the process.
    try {
      RunSql(ClusterLocation(), "DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
    } catch (const std::exception&) {
      // The cluster is removed at the end of the run in any case.
    }
  }
}

}  // namespace qm_test
