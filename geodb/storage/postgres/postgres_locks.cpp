/*
 * Takes this connection's advisory locks and looks up in pg_locks which locks other connections
 * hold. What it takes is remembered beside the lock: the holder number, and for each kind of mark
 * a map from version to sequence, so that undoing a mark needs no lookup of the version. Only the
 * write lock ends with the transaction; the others outlive a commit or rollback.
 */
#include "geodb/storage/postgres/postgres_locks.h"

#include <random>

#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The two-key advisory locks of this database: the write lock, one session
// mark per version and one run mark per version (the second key is the
// version's sequence).
constexpr int kWriteLockKey = 0x514d5754;    // "QMWT"
constexpr int kSessionMarkKey = 0x514d534d;  // "QMSM"
constexpr int kRunMarkKey = 0x514d524e;      // "QMRN"
// One holder lock per open connection; the second key is its holder number.
constexpr int kHolderKey = 0x514d484c;  // "QMHL"

}  // namespace

void PgLocks::BeginWithWriteLock() {
  db_.Exec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kWriteLockKey) + ", 0)");
}

// Params sends an integer as int8, but the two-key lock functions take int4, hence the casts here
// and below.
void PgLocks::TakeWriteLock() { db_.Run("SELECT pg_advisory_xact_lock($1::int, 0)", Params().Int(kWriteLockKey)); }

bool PgLocks::TryWriteLock() {
  return db_.Run("SELECT pg_try_advisory_xact_lock($1::int, 0)", Params().Int(kWriteLockKey)).Int(0, 0) != 0;
}

void PgLocks::TakeHolder() {
  std::random_device source;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The remainder is 0 to 0x7ffffffd, so holder is 1 to 0x7ffffffe: it fits int4 and is never 0,
    // the value of holder_ before a number is drawn.
    const std::int64_t holder = 1 + source() % 0x7ffffffe;
    if (db_.Run("SELECT pg_try_advisory_lock($1::int, $2::int)", Params().Int(kHolderKey).Int(holder)).Int(0, 0)) {
      holder_ = holder;
      return;
    }
  }
  throw PlatformError("Cannot mark the connection to " + db_.shown());
}

void PgLocks::ReleaseHolder() {
  if (!holder_ || !db_.Usable()) return;
  db_.ExecIgnoringFailure("SELECT pg_advisory_unlock(" + std::to_string(kHolderKey) + ", " + std::to_string(holder_) +
                          ")");
}

bool PgLocks::HolderAlive(std::int64_t holder) {
  if (holder == holder_) return true;
  // No such number is ever drawn, and one too large for int4 would fail the cast in the query
  // instead of answering false.
  if (holder <= 0 || holder > 0x7fffffff) return false;
  // pg_locks lists the locks of the whole server, so the database is compared too. A two-key lock
  // shows its keys in classid and objid, with objsubid 2.
  return db_.Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
                 "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                 "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2",
                 Params().Int(kHolderKey).Int(holder)).Count() > 0;
}

bool PgLocks::OthersConnected() {
  return db_.Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
                 "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                 "AND classid = $1::int::oid AND objsubid = 2 AND pid <> pg_backend_pid()",
                 Params().Int(kHolderKey)).Count() > 0;
}

void PgLocks::MarkSession(const std::string& version, std::int64_t seq) {
  // Shared, so several connections can mark one version. The server counts repeated locks of a
  // session, and UnmarkSession undoes one: callers ask SessionMarked first.
  db_.Run("SELECT pg_advisory_lock_shared($1::int, $2::int)", Params().Int(kSessionMarkKey).Int(seq));
  marked_[version] = seq;
}

void PgLocks::UnmarkSession(const std::string& version) {
  auto it = marked_.find(version);
  if (it == marked_.end()) return;
  db_.Run("SELECT pg_advisory_unlock_shared($1::int, $2::int)", Params().Int(kSessionMarkKey).Int(it->second));
  marked_.erase(it);
}

bool PgLocks::SessionMarkedElsewhere(std::int64_t seq) { return HeldElsewhere(kSessionMarkKey, seq); }

bool PgLocks::MarkRun(const std::string& version, std::int64_t seq) {
  // The server would grant the lock again to the session that holds it, so false means another
  // connection has it.
  if (!db_.Run("SELECT pg_try_advisory_lock($1::int, $2::int)", Params().Int(kRunMarkKey).Int(seq)).Int(0, 0))
    return false;
  runs_marked_[version] = seq;
  return true;
}

void PgLocks::UnmarkRun(const std::string& version) {
  auto it = runs_marked_.find(version);
  if (it == runs_marked_.end()) return;
  db_.Run("SELECT pg_advisory_unlock($1::int, $2::int)", Params().Int(kRunMarkKey).Int(it->second));
  runs_marked_.erase(it);
}

bool PgLocks::RunMarkedElsewhere(std::int64_t seq) { return HeldElsewhere(kRunMarkKey, seq); }

bool PgLocks::HeldElsewhere(int key, std::int64_t seq) {
  return db_.Run("SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted "
                 "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                 "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2 "
                 "AND pid <> pg_backend_pid()",
                 Params().Int(key).Int(seq)).Count() > 0;
}

}  // namespace geodb
