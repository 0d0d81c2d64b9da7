// cartoval-desktop's command line: the map-editing host in a window, on one
// version of a database, with the add-in library loaded.
//
//   cartoval-desktop DB [--version V] [--screenshot FILE]
//
// It lives in the window's library, so CLI11 and Qt's headers are compiled
// once with the window rather than again for main().
#pragma once

namespace desktop {

// Parses the command line, shows the window (or writes the screenshot) and
// answers the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace desktop
