// cartoval-desktop's command line: the map-editing host in a window, on one
// version of a database (a file or a PostgreSQL server), with the add-in
// library loaded.
//
//   cartoval-desktop DB [--version V] [--user NAME] [--screenshot FILE]
//
// It lives in the window's library, so CLI11 and Qt's headers are compiled
// once with the window rather than again for main().
#pragma once

namespace desktop {

// The exit statuses (also told by --help).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;     // the window could not start or the screenshot not be written
inline constexpr int kExitUsage = 2;       // wrong use of the command line
inline constexpr int kExitNoDatabase = 3;  // the database could not be opened (file, connection, login)

// Parses the command line, shows the window (or writes the screenshot) and
// answers the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace desktop
