// Small helpers the command groups share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "geodb/database.h"
#include "geodb/location_secrets.h"

namespace cartoval {

// The largest inputs cartoval reads as text, far beyond real use, so that a
// file without end (/dev/zero, a stream that never stops) or a mistaken
// one fails at once instead of filling the memory.
struct TextLimits {
  std::size_t line;   // bytes of one line
  std::size_t total;  // bytes of all lines together
  const char* what;   // what the input is, for the message
};
// A schema document: any real one holds a few thousand lines.
inline constexpr TextLimits kSchemaLimits{64u << 20, 64u << 20, "a schema document"};
// A selection file of JSON lines {"class": C, "oid": N}: millions of rows.
inline constexpr TextLimits kSelectionLimits{64u << 10, 64u << 20, "a selection file"};
// The lines of edit: one row each, with its shape as WKT (a million
// vertices); the lines are applied as they come, so their number is free.
inline constexpr TextLimits kEditLimits{64u << 20, SIZE_MAX, "an edit line"};

// The whole content of a file within the limits; fails naming the file
// when it cannot be read or is larger.
std::string ReadTextFile(const std::string& path, const TextLimits& limits);

// The lines of an input, one at a time, within limits: a line longer than
// the limit, or more bytes in all, fails (Failure) naming the input, the
// line and the limit, without reading further.
class BoundedLines {
 public:
  BoundedLines(std::istream& input, std::string name, const TextLimits& limits);
  // The next line, without its end; false at the end of the input.
  bool Next(std::string& line);
  // The number of the line Next gave last, from 1.
  int LineNumber() const { return line_number_; }

 private:
  std::istream& input_;
  std::string name_;
  TextLimits limits_;
  std::size_t read_ = 0;
  int line_number_ = 0;
};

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

// Whether the database has a version of that full name.
bool VersionExists(geodb::Database& database, const std::string& name);

// Whether the version is one that "Reconcile selected features" makes for
// its parent: the parent's name without its owner, then "_Temp".
bool IsTemporaryVersion(const geodb::VersionRecord& version);

}  // namespace cartoval
