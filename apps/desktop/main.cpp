// cartoval-desktop: the map-editing host in a window, on one version of a
// database, with the add-in library loaded.
#include "apps/desktop/command_line.h"

int main(int argc, char** argv) { return desktop::RunCommandLine(argc, argv); }
