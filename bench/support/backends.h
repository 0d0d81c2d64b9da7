// The storage backends a benchmark program runs on, side by side in one run.
// QM_BENCH_BACKENDS lists them, separated by commas ("sqlite" when unset);
// each benchmark is registered once per backend, its name carrying the
// backend's ("BM_ReadRow/sqlite/10000").
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/geodb_accept/support.h"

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
  geodb_accept::TempDir dir_;
};

// The backends QM_BENCH_BACKENDS names, in its order; fails naming an
// unknown one.
inline std::vector<std::unique_ptr<Backend>> BackendsOfTheRun() {
  const char* listed = std::getenv("QM_BENCH_BACKENDS");
  std::istringstream names(listed && *listed ? listed : "sqlite");
  std::vector<std::unique_ptr<Backend>> backends;
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "sqlite") backends.push_back(std::make_unique<SqliteBackend>());
    else throw std::runtime_error("QM_BENCH_BACKENDS: unknown backend \"" + name + "\" (known: sqlite)");
  }
  return backends;
}

}  // namespace bench
