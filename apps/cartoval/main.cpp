// cartoval: the command-line host of Quillmark. A git-like command line over
// a versioned spatial database file: administration, scripted editing and the
// selective reconcile-and-post workflow through the real host and add-in.
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "apps/cartoval/commands.h"
#include "quillmark/platform/object.h"

namespace {

using cartoval::kExitFailure;
using cartoval::kExitUsage;

void PrintError(const std::string& text) { std::cerr << "cartoval: error: " << text << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"cartoval - edit versioned spatial databases and carry selected edits"};
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(cartoval::kExitStatusHelp);
  app.set_version_flag("--version", std::string("cartoval ") + CARTOVAL_VERSION,
                       "print the program's version (after a command: that command's --version VERSION)");

  cartoval::Context context;
  app.add_option("--user", context.user, "the connection's user, owner of the versions it creates");
  app.add_option("--library", context.library,
                 "path of libquillmark.so (edit, run); default: the one built beside cartoval");
  app.add_option("--registry", context.registry,
                 "the host's component registry file; default: the user's configuration folder");

  cartoval::AddDatabaseCommands(app, context);
  cartoval::AddVersionCommands(app, context);
  cartoval::AddRowCommands(app, context);
  cartoval::AddRunCommand(app, context);
  cartoval::AddStatusCommands(app, context);
  cartoval::AddDemoCommand(app, context);
  cartoval::AddTransferCommands(app, context);
  cartoval::AddCheckoutCommands(app, context);
  cartoval::AddRecoverCommand(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  } catch (const cartoval::Failure& e) {
    PrintError(e.what());
    return e.Status();
  } catch (const cartoval::UsageError& e) {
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
