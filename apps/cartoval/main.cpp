// cartoval: the command-line host of Quillmark. A git-like command line over
// a versioned spatial database file: administration, scripted editing and the
// selective reconcile-and-post workflow through the real host and add-in.
#include "apps/cartoval/commands.h"

int main(int argc, char** argv) { return cartoval::RunCommandLine(argc, argv); }
