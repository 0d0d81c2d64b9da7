// Locations (database files, GDAL sources, PostgreSQL connection strings):
// which kind a location is, and how it may appear in messages.
#pragma once

#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

namespace geodb {

// The text with every secret of the locations it holds replaced by "***":
// the password of a URI's user part (whatever characters it holds),
// "password" and "sslpassword" in a URI's query (also percent-encoded), and
// those settings of key=value connection strings (quoted with escapes or
// not, also right after a prefix such as "PG:"). Anything else is shown
// unchanged. It takes a location or any text holding some (a message, a
// line of output).
std::string ShownLocation(const std::string& location);

// The location without its secrets, as a command a user is told to run may
// name it: the password settings and the URI's password left out, so that
// libpq takes them from ~/.pgpass or PGPASSWORD instead.
std::string LocationWithoutSecrets(const std::string& location);

// The text with every secret of the location, as it is written there and
// as libpq decodes it, replaced by "***" wherever it appears: for messages
// of libraries that quote part of a location they could not read.
std::string WithoutSecretsOf(const std::string& location, std::string text);

// While it lives, every line written to the stream passes through
// ShownLocation before it reaches the stream's own buffer, so that no
// printed line shows a secret, whoever wrote it. A line goes on at its end
// ('\n', or '\r' of a progress line) and at an explicit flush (a prompt).
class MaskedOutput : private std::streambuf {
 public:
  explicit MaskedOutput(std::ostream& stream);
  ~MaskedOutput() override;
  MaskedOutput(const MaskedOutput&) = delete;
  MaskedOutput& operator=(const MaskedOutput&) = delete;

 private:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;
  // Passes the pending text on, masked.
  void WritePending();

  std::ostream& stream_;
  std::streambuf* target_;
  std::ios::fmtflags flags_;
  std::string pending_;
};

// Whether the location holds a secret that ShownLocation masks.
bool HoldsSecret(const std::string& location);

// Whether a database location is a PostgreSQL connection string (a
// postgres:// or postgresql:// URI, or libpq key=value settings) rather than
// the path of a database file: the storage factory's rule.
bool IsConnectionString(const std::string& location);

}  // namespace geodb
