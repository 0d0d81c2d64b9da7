#include "apps/desktop/command_line.h"

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QImage>

#include <filesystem>
#include <iostream>
#include <string>

#include "apps/desktop/desktop_host.h"
#include "apps/desktop/main_window.h"
#include "geodb/database.h"
#include "geodb/shown_location.h"

namespace desktop {

namespace {

// The build puts libquillmark.so at a fixed place relative to the program.
std::string DefaultLibrary() {
  const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (here / CARTOVAL_DESKTOP_LIBRARY_FROM_EXE).lexically_normal().string();
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Whatever the parser, the engine or a library print, no secret of a
  // location reaches the terminal.
  geodb::MaskedOutput masked_output(std::cout), masked_errors(std::cerr);
  CLI::App cli("cartoval-desktop: the map-editing host in a window", "cartoval-desktop");
  std::string location, version = "DEFAULT", screenshot, user, library, registry;
  cli.add_option("DB", location, "the database file")->required()->check(CLI::ExistingFile);
  cli.add_option("--version", version, "the version the map shows (default: DEFAULT)");
  cli.add_option("--screenshot", screenshot,
                 "draw the main window at full extent into this PNG file and exit");
  cli.add_option("--user", user, "the connection's user, owner of the versions it creates");
  cli.add_option("--library", library, "the add-in library (default: the one of this build)");
  cli.add_option("--registry", registry, "the host's component registry (default: the user's)");
  CLI11_PARSE(cli, argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("cartoval-desktop"));
  try {
    if (library.empty()) library = DefaultLibrary();
    if (!std::filesystem::is_regular_file(library))
      throw std::runtime_error("the add-in library " + library + " does not exist (give --library PATH)");
    DesktopHost host(geodb::Database::Open(location, {.user = user}), version,
                              {.library = library, .registry_file = registry});
    for (const auto& problem : host.Session().App()->ComponentProblems())
      std::cerr << "cartoval-desktop: warning: " << problem << "\n";
    MainWindow window(host);
    if (!screenshot.empty()) {
      window.show();
      QApplication::processEvents();
      window.Canvas().ZoomToAll();
      if (!window.Picture().save(QString::fromStdString(screenshot), "PNG"))
        throw std::runtime_error("cannot write " + screenshot);
      std::cout << "Wrote " << screenshot << "\n";
      return 0;
    }
    window.show();
    return QApplication::exec();
  } catch (...) {
    std::cerr << "cartoval-desktop: "
              << quillmark::platform::DescribeException(std::current_exception()) << "\n";
    return 1;
  }
}

}  // namespace desktop
