// The storage backends a benchmark program runs on, side by side in one run.
// QM_BENCH_BACKENDS lists them, separated by commas ("sqlite" when unset;
// bench/run_all.sh adds "postgres" when ./run bench started a cluster);
// each benchmark is registered once per backend, its name carrying the
// backend's ("BM_ReadRow/sqlite/10000").
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/backend.h"
#include "tests/support/engine.h"

namespace bench {

// Where a benchmark keeps its databases on one backend.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Name() const = 0;
  // The location of a new, empty database, distinct for each name.
  virtual std::string NewLocation(const std::string& name) = 0;
  // Makes the database at to (replaced when there) a copy of the closed
  // database at from.
  virtual void Copy(const std::string& from, const std::string& to) = 0;
};

// Database files in a temporary folder of the run.
class SqliteBackend final : public Backend {
 public:
  std::string Name() const override { return "sqlite"; }
  std::string NewLocation(const std::string& name) override { return dir_.File(name + ".qdb"); }
  void Copy(const std::string& from, const std::string& to) override {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  engine_test::TempDir dir_;
};

// Databases of their own on the PostgreSQL cluster QM_TEST_PG names (./run
// bench starts one), dropped at the end of the run.
class PostgresBackend final : public Backend {
 public:
  ~PostgresBackend() override {
    for (const std::string& database : made_) {
      try {
        qm_test::RunSql(qm_test::ClusterLocation(), "DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
      } catch (const std::exception&) {
        // The cluster goes at the end of the run in any case.
      }
    }
  }
  std::string Name() const override { return "postgres"; }
  std::string NewLocation(const std::string& name) override {
    // Names made here from the process, a counter and the benchmark's own
    // name for it (letters, digits and _): safe to quote.
    const std::string database =
        "qm_bench_" + std::to_string(::getpid()) + "_" + std::to_string(made_.size()) + "_" + name;
    qm_test::RunSql(qm_test::ClusterLocation(), "CREATE DATABASE \"" + database + "\"");
    made_.push_back(database);
    return Location(database);
  }
  void Copy(const std::string& from, const std::string& to) override {
    const std::string target = DatabaseOf(to);
    qm_test::RunSql(qm_test::ClusterLocation(), "DROP DATABASE IF EXISTS \"" + target + "\" WITH (FORCE)");
    qm_test::RunSql(qm_test::ClusterLocation(),
                    "CREATE DATABASE \"" + target + "\" TEMPLATE \"" + DatabaseOf(from) + "\"");
  }

 private:
  static constexpr const char* kDbname = " dbname=";
  // A later setting of a connection string overrides an earlier one.
  static std::string Location(const std::string& database) { return qm_test::ClusterLocation() + kDbname + database; }
  static std::string DatabaseOf(const std::string& location) {
    return location.substr(location.rfind(kDbname) + std::string(kDbname).size());
  }
  std::vector<std::string> made_;
};

// The backends QM_BENCH_BACKENDS names, in its order; fails naming an
// unknown one.
inline std::vector<std::unique_ptr<Backend>> BackendsOfTheRun() {
  const char* listed = std::getenv("QM_BENCH_BACKENDS");
  std::istringstream names(listed && *listed ? listed : "sqlite");
  std::vector<std::unique_ptr<Backend>> backends;
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "sqlite") backends.push_back(std::make_unique<SqliteBackend>());
    else if (name == "postgres") backends.push_back(std::make_unique<PostgresBackend>());
    else throw std::runtime_error("QM_BENCH_BACKENDS: unknown backend \"" + name + "\" (known: sqlite, postgres)");
  }
  return backends;
}

}  // namespace bench
