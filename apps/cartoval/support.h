// Small helpers the command groups share.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "geodb/database.h"
#include "geodb/shown_location.h"

namespace cartoval {

// The whole content of a file; fails naming the file when it cannot be read.
std::string ReadTextFile(const std::string& path);

// An input stream on a file, or on standard input for "-"; fails naming the
// file when it cannot be opened.
std::shared_ptr<std::istream> OpenInput(const std::string& path);

using geodb::IsConnectionString;
using geodb::MaskedOutput;
// The location as it may be shown: a connection string's password replaced
// by "***"; a file path unchanged.
using geodb::ShownLocation;

// The location as a command that cartoval tells the user to run names it:
// without its secrets (libpq takes them from ~/.pgpass or PGPASSWORD), and
// quoted for the shell when it holds anything a shell would read.
std::string LocationInCommand(const std::string& location);

// The full name of the version a user means: the name itself when a
// version has it, else the user's own version of that name, else the one
// version whose name ends with ".NAME". Fails listing the candidates when
// several do; a name that matches nothing is answered as given, so that
// opening it names it.
std::string FullVersionName(geodb::Database& database, const std::string& name);

// Whether the version is one that "Reconcile selected features" makes for
// its parent: the parent's name without its owner, then "_Temp".
bool IsTemporaryVersion(const geodb::VersionRecord& version);

}  // namespace cartoval
