#include "apps/desktop/command_line.h"

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <iostream>
#include <string>

#include "apps/desktop/desktop_host.h"
#include "apps/desktop/main_window.h"
#include "geodb/database.h"
#include "geodb/location_secrets.h"

namespace desktop {

namespace {

// The build puts libquillmark.so at a fixed place relative to the program.
std::string DefaultLibrary() {
  // The link leads to the running program's own file, so the result does not depend on the working
  // directory. Reading it through /proc ties this to Linux.
  const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (here / CARTOVAL_DESKTOP_LIBRARY_FROM_EXE).lexically_normal().string();
}

constexpr const char* kExitStatusHelp =
    "Exit status: 0 the window was closed (or the screenshot written); 1 a failure "
    "(the add-in library missing, the screenshot not written); 2 wrong use of the command line; "
    "3 the database could not be opened (no such file, not a database of ours, a failed "
    "connection or login to the server).";

// The engine's description of a failure, with every appearance of the
// location as it was given replaced by the shown one (its secrets masked).
std::string Masked(std::string text, const std::string& location) {
  const std::string shown = geodb::ShownLocation(location);
  if (shown == location || location.empty()) return text;
  for (auto at = text.find(location); at != std::string::npos; at = text.find(location, at + shown.size()))
    text.replace(at, location.size(), shown);
  return text;
}

// Whether a person can answer a dialog: not while drawing a screenshot, nor
// on Qt's offscreen platform (tests, scripts).
bool CanShowDialogs(bool screenshot) {
  return !screenshot && QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Tells why the window cannot start: on standard error always, and in a
// message box when someone can read it.
void Refuse(const std::string& text, bool show_dialog) {
  std::cerr << "cartoval-desktop: " << text << "\n";
  if (show_dialog)
    QMessageBox::critical(nullptr, QObject::tr("Cartoval"), QString::fromStdString(text));
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Whatever the parser, the engine or a library print, no secret of a
  // location reaches the terminal.
  geodb::MaskedOutput masked_output(std::cout), masked_errors(std::cerr);
  CLI::App cli("cartoval-desktop: the map-editing host in a window", "cartoval-desktop");
  cli.footer(kExitStatusHelp);
  std::string location, version = "DEFAULT", screenshot, user, library, registry;
  cli.add_option("DB", location,
                 "the database: a file, or a PostgreSQL connection string (a postgresql:// or postgres:// "
                 "URI, or libpq key=value settings such as \"host=db.example dbname=water\")")
      ->required();
  cli.add_option("--version", version, "the version the map shows (default: DEFAULT)");
  cli.add_option("--screenshot", screenshot,
                 "draw the main window at full extent into this PNG file and exit");
  cli.add_option("--user", user, "the connection's user, owner of the versions it creates");
  cli.add_option("--library", library, "the add-in library (default: the one of this build)");
  cli.add_option("--registry", registry, "the host's component registry (default: the user's)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("cartoval-desktop"));
  const bool dialogs = CanShowDialogs(!screenshot.empty());
  std::shared_ptr<geodb::Database> database;
  try {
    database = geodb::Database::Open(location, {.user = user});
  } catch (...) {
    Refuse("cannot open the database " + geodb::ShownLocation(location) + ": " +
               Masked(quillmark::platform::DescribeException(std::current_exception()), location),
           dialogs);
    return kExitNoDatabase;
  }
  try {
    if (library.empty()) library = DefaultLibrary();
    if (!std::filesystem::is_regular_file(library))
      throw std::runtime_error("the add-in library " + library + " does not exist (give --library PATH)");
    DesktopHost host(database, version, {.library = library, .location = location, .registry_file = registry});
    for (const auto& problem : host.Session().App()->ComponentProblems())
      std::cerr << "cartoval-desktop: warning: " << problem << "\n";
    MainWindow window(host);
    window.SetLocationShown(geodb::ShownLocation(location));
    if (!screenshot.empty()) {
      window.show();
      QApplication::processEvents();
      window.Canvas().ZoomToAll();
      if (!window.Picture().save(QString::fromStdString(screenshot), "PNG"))
        throw std::runtime_error("cannot write " + screenshot);
      std::cout << "Wrote " << screenshot << "\n";
      return kExitOk;
    }
    window.show();
    // Once the window is drawn: a run cut short on the version is offered
    // for recovery.
    QTimer::singleShot(0, &window, [&window] { window.OfferRecovery(); });
    return QApplication::exec();
  } catch (...) {
    Refuse(Masked(quillmark::platform::DescribeException(std::current_exception()), location), dialogs);
    return kExitFailure;
  }
}

}  // namespace desktop
