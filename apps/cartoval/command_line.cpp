// cartoval's command line: the global options, every command group, and the
// exit status of what ran. It lives in the commands library, so CLI11 is
// compiled once with the command groups rather than again for main().
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/support.h"
#include "quillmark/platform/object.h"

namespace cartoval {

namespace {

void PrintError(const std::string& text) { std::cerr << "cartoval: error: " << text << "\n"; }

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Whatever the commands, the parser, the engine or a library print, no
  // secret of a location reaches the terminal.
  MaskedOutput masked_output(std::cout), masked_errors(std::cerr);
  CLI::App app{"cartoval - edit versioned spatial databases and carry selected edits"};
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(kExitStatusHelp);
  app.set_version_flag("--version", std::string("cartoval ") + CARTOVAL_VERSION,
                       "print the program's version (after a command: that command's --version VERSION)");

  Context context;
  app.add_option("--user", context.user, "the connection's user, owner of the versions it creates");
  app.add_option("--library", context.library,
                 "path of libquillmark.so (edit, run); default: the one built beside cartoval");
  app.add_option("--registry", context.registry,
                 "the host's component registry file; default: the user's configuration folder");

  AddDatabaseCommands(app, context);
  AddVersionCommands(app, context);
  AddRowCommands(app, context);
  AddRunCommand(app, context);
  AddStatusCommands(app, context);
  AddDemoCommand(app, context);
  AddTransferCommands(app, context);
  AddCheckoutCommands(app, context);
  AddRecoverCommand(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  } catch (const Failure& e) {
    PrintError(e.what());
    return e.Status();
  } catch (const UsageError& e) {
    PrintError(e.what());
    return kExitUsage;
  } catch (const quillmark::platform::PlatformError& e) {
    PrintError(e.Description());
    return kExitFailure;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitFailure;
  }
  return context.exit_status;
}

}  // namespace cartoval
