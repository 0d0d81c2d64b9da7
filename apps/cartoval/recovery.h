// Finishing or undoing runs of the selective carry that did not end (their
// process was killed), for recover and for the next run on a design version.
#pragma once

#include <iosfwd>
#include <string>

#include "geodb/database.h"

namespace cartoval {

// Recovers the interrupted runs the database records (only the one on
// design when it is given) and prints what was done; answers the exit
// status: 0, 1 when a run could not be recovered, 6 when the reconcile of a
// design version left conflicts.
int RecoverRuns(geodb::Database& database, const std::string& location, const std::string& design,
                std::ostream& out);

}  // namespace cartoval
