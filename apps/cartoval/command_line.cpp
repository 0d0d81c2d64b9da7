// cartoval's command line: the global options, every command group, and the
// exit status of what ran. It lives in the commands library, so CLI11 is
// compiled once with the command groups rather than again for main().
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "apps/cartoval/commands.h"
#include "apps/cartoval/support.h"
#include "gdalio/transfer_error.h"
#include "geodb/failure.h"
#include "quillmark/platform/object.h"

namespace cartoval {

namespace {

void PrintError(const std::string& text) { std::cerr << "cartoval: error: " << text << "\n"; }

// The edits that turn one word into the other: inserting, deleting or
// changing a letter, or swapping two neighbours.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// A word that is no command of the group: a usage error naming it and the
// nearest commands (those fewest edits away, when that is few for the
// word's length), or else where the commands are listed.
UsageError UnknownCommand(const CLI::App& group, const std::string& word) {
  const std::string path = group.get_parent() ? group.get_name() + " " : "";
  const std::size_t few = std::max<std::size_t>(2, word.size() * 2 / 3);
  std::size_t nearest = few;
  std::vector<std::string> names;
  for (const CLI::App* command : group.get_subcommands([](const CLI::App*) { return true; })) {
    const std::size_t distance = EditDistance(word, command->get_name());
    if (distance > few) continue;
    if (distance < nearest) {
      names.clear();
      nearest = distance;
    }
    if (distance == nearest) names.push_back(path + command->get_name());
  }
  std::string text = "unknown command \"" + path + word + "\"";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "; did you mean " : i + 1 == names.size() ? " or " : ", ") + names[i];
  return UsageError(text + (names.empty() ? "" : "?") + " (cartoval " + path + "--help lists the commands)");
}

// Refuses a command name the command line does not know before the parser
// sees it: the parser would take it for an argument of nothing, and the
// options after it for the program's own ("publsh DB --version DEFAULT"
// printed the program's version).
void RequireKnownCommands(const CLI::App& app, int argc, char** argv) {
  const CLI::App* group = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return;
    if (arg.size() > 1 && arg.front() == '-') {
      // An option of this command or of one it is under, with its value
      // in the next argument unless it is given as --name=value.
      if (arg.find('=') != std::string::npos) continue;
      for (const CLI::App* owner = group; owner; owner = owner->get_parent()) {
        if (const CLI::Option* option = owner->get_option_no_throw(arg)) {
          if (option->get_items_expected_min() > 0) ++i;
          break;
        }
      }
      continue;
    }
    const auto commands = group->get_subcommands([&](const CLI::App* command) { return command->check_name(arg); });
    if (!commands.empty()) {
      group = commands.front();
    } else if (!group->get_subcommands([](const CLI::App*) { return true; }).empty()) {
      throw UnknownCommand(*group, arg);
    } else {
      return;  // the arguments of a command
    }
  }
}

}  // namespace

int ExitStatusOf(const std::exception& error) {
  // An import's, export's, checkout's or checkin's failure keeps the kind of
  // the database's failure it stems from.
  const auto* transfer = dynamic_cast<const gdalio::TransferError*>(&error);
  switch (transfer ? transfer->Kind() : geodb::KindOf(error)) {
    case geodb::FailureKind::kLostConnection: return kExitLostConnection;
    case geodb::FailureKind::kBusy: return kExitBusy;
    case geodb::FailureKind::kReadOnlyServer: return kExitReadOnlyServer;
    case geodb::FailureKind::kConflict: return kExitConflicts;
    default: return kExitFailure;
  }
}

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
  app.add_option("--user", context.user,
                 "the user, owner of the versions it creates: on a file a label (default: your login name); on a "
                 "server the login, and another user only for an administrator of the database, acting for them");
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
  AddPublishCommands(app, context);

  try {
    RequireKnownCommands(app, argc, argv);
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
    return ExitStatusOf(e);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return ExitStatusOf(e);
  }
  return context.exit_status;
}

}  // namespace cartoval
