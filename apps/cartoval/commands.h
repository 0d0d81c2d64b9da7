// The command groups of cartoval. Each group adds its subcommands to the
// command line in one Add...Commands function; RunCommandLine calls each once.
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

// The exit statuses, listed in --help and docs/walkthrough.md. 0 only when
// every command did its job.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;    // an error: bad input, a failing database, problems found
inline constexpr int kExitUsage = 2;      // wrong use of the command line, a dialog left unanswered
inline constexpr int kExitDisabled = 3;   // a command was not enabled
inline constexpr int kExitCancelled = 4;  // the user cancelled (Cancel, end of input or Ctrl-C at a dialog)
inline constexpr int kExitReported = 5;   // a message box reported a failure
inline constexpr int kExitConflicts = 6;  // conflicts were left
inline constexpr int kExitLostConnection = 7;  // the connection to the database server was lost
inline constexpr int kExitBusy = 8;            // another editor held the write lock for longer than the wait
inline constexpr int kExitReadOnlyServer = 9;  // a change asked of a read-only server (a standby): use the primary
// The text of the exit statuses for --help.
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  every command did its job\n"
    "  1  an error (bad input, a failing database, check found problems)\n"
    "  2  wrong use of the command line (also: a dialog it did not answer)\n"
    "  3  a command was not enabled\n"
    "  4  the user cancelled (Cancel, or end of input or Ctrl-C at a dialog); nothing was posted\n"
    "  5  a message box reported a failure\n"
    "  6  conflicts were left (also: a post that met another editor's change to the same rows)\n"
    "  7  the connection to the database server was lost\n"
    "  8  the database stayed busy: another editor held its write lock for longer than the wait\n"
    "  9  the database server only reads (a standby replica): run the command against the primary";

// What every command shares: the global options and the run's outcome.
struct Context {
  std::string user;      // --user: the user, owner of new versions (on a server: the login, or one it acts for)
  std::string library;   // --library: libquillmark.so; empty: the one built beside cartoval
  std::string registry;  // --registry: the host's component registry; empty: the user's
  // A command that ends without an error but not with success (check found
  // problems, a run that posted nothing) sets a non-zero status here.
  int exit_status = kExitOk;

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

// A failure of a command: printed on stderr, with its exit status (1
// unless given).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text, int status = kExitFailure)
      : std::runtime_error(text), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// The exit status of a failure that the database reported, by its kind:
// lost connection, busy, conflict, or otherwise kExitFailure.
int ExitStatusOf(const std::exception& error);

// Wrong use of the command line that the parser cannot see: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void AddDatabaseCommands(CLI::App& app, Context& context);  // init, schema, check, vacuum, settings
void AddVersionCommands(CLI::App& app, Context& context);   // version, diff, reconcile, post, conflicts, resolve
void AddRowCommands(CLI::App& app, Context& context);       // rows, edit
void AddRunCommand(CLI::App& app, Context& context);        // run
void AddStatusCommands(CLI::App& app, Context& context);    // status, log, classes
void AddDemoCommand(CLI::App& app, Context& context);       // demo
void AddTransferCommands(CLI::App& app, Context& context);  // import, export
void AddCheckoutCommands(CLI::App& app, Context& context);  // checkout, checkin
void AddRecoverCommand(CLI::App& app, Context& context);    // recover
void AddPublishCommands(CLI::App& app, Context& context);   // publish, unpublish

// The whole program: parses the command line, runs its command, prints an
// error on stderr, and answers the exit status. main() only calls it.
int RunCommandLine(int argc, char** argv);

}  // namespace cartoval
