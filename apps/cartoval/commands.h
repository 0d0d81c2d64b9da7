// The command groups of cartoval. Each group adds its subcommands to the
// command line in one Add...Commands function; main() calls each once.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}
namespace geodb {
class Database;
}
namespace gdalio {
class Transfer;
}

namespace cartoval {

// What every command shares: the global options and the run's outcome.
struct Context {
  std::string user;      // --user: the connection's user, owner of new versions
  std::string library;   // --library: libquillmark.so; empty: the one built beside cartoval
  std::string registry;  // --registry: the host's component registry; empty: the user's
  // A command that ends without an error but not with success (check found
  // problems) sets a non-zero status here.
  int exit_status = 0;

  // Opens an existing database file for this run's user; fails naming the
  // location when it is none (PostgreSQL connection strings are refused, with
  // their password masked).
  std::shared_ptr<geodb::Database> OpenDatabase(const std::string& location) const;
  // Creates a new database file with the root version DEFAULT.
  std::shared_ptr<geodb::Database> CreateDatabase(const std::string& location) const;
  // --library, or the libquillmark.so built beside this executable; fails
  // naming the path when there is no file.
  std::string LibraryPath() const;
  // GDAL's import and export, loaded from the plugin built beside cartoval
  // when a command first asks: the commands without GDAL never load it.
  const gdalio::Transfer& Gdal() const;
};

// A failure of a command: printed on stderr, exit status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Wrong use of the command line that the parser cannot see: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void AddDatabaseCommands(CLI::App& app, Context& context);  // init, schema, check
void AddVersionCommands(CLI::App& app, Context& context);   // version, diff, reconcile, post
void AddRowCommands(CLI::App& app, Context& context);       // rows, edit
void AddRunCommand(CLI::App& app, Context& context);        // run
void AddDemoCommand(CLI::App& app, Context& context);       // demo
void AddTransferCommands(CLI::App& app, Context& context);  // import, export

}  // namespace cartoval
