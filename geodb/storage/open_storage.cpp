#include "geodb/storage/open_storage.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "geodb/location_secrets.h"
#include "geodb/storage/postgres/postgres_storage.h"
#include "geodb/storage/sqlite/sqlite_storage.h"
#include "quillmark/platform/object.h"

namespace geodb {

namespace {

// The connection keywords libpq accepts in a key=value string.
constexpr std::string_view kLibpqKeywords[] = {
    "host", "hostaddr", "port", "dbname", "user", "password", "passfile", "require_auth",
    "channel_binding", "connect_timeout", "client_encoding", "options", "application_name",
    "fallback_application_name", "keepalives", "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", "replication", "gssencmode", "sslmode", "requiressl",
    "sslcompression", "sslcert", "sslkey", "sslpassword", "sslcertmode", "sslrootcert", "sslcrl",
    "sslcrldir", "sslsni", "requirepeer", "ssl_min_protocol_version", "ssl_max_protocol_version",
    "krbsrvname", "gsslib", "gssdelegation", "service", "target_session_attrs", "load_balance_hosts",
};

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether the location opens with "keyword =" for a libpq keyword.
bool IsLibpqKeyValue(const std::string& location) {
  auto at = std::find_if_not(location.begin(), location.end(), [](unsigned char c) { return std::isspace(c); });
  auto word_end = std::find_if_not(at, location.end(), [](unsigned char c) { return std::islower(c) || c == '_'; });
  const std::string_view word(location.data() + (at - location.begin()), static_cast<std::size_t>(word_end - at));
  if (std::find(std::begin(kLibpqKeywords), std::end(kLibpqKeywords), word) == std::end(kLibpqKeywords))
    return false;
  auto sign = std::find_if_not(word_end, location.end(), [](unsigned char c) { return std::isspace(c); });
  return sign != location.end() && *sign == '=';
}

}  // namespace

Backend BackendOf(const std::string& location) {
  if (StartsWith(location, "postgresql://") || StartsWith(location, "postgres://") || IsLibpqKeyValue(location))
    return Backend::kPostgres;
  return Backend::kSqlite;
}

std::unique_ptr<Storage> OpenStorage(const std::string& location, bool create) {
  switch (BackendOf(location)) {
    case Backend::kSqlite:
      return OpenSqliteStorage(location, create);
    case Backend::kPostgres:
      return OpenPostgresStorage(location, create);
  }
  throw quillmark::platform::PlatformError("No storage backend for " + ShownLocation(location));
}

bool IsConnectionString(const std::string& location) { return BackendOf(location) == Backend::kPostgres; }

}  // namespace geodb
