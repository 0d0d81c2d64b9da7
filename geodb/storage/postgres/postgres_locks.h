// The locking scheme between connections to one PostgreSQL database, all
// advisory locks of two keys (the first names the kind, the second the
// version's sequence or the connection's holder number): a write
// transaction takes the transaction-level write lock, so writers run one at
// a time; each open edit session holds a shared session-level mark on its
// version, a run an exclusive one under a key of its own, and each
// connection its holder lock. The server drops session-level locks when the
// connection ends for any reason.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "geodb/internals.h"
#include "geodb/storage/postgres/postgres_driver.h"

namespace geodb {

class PgLocks {
 public:
  explicit PgLocks(PgConnection& db) : db_(db) {}

  // The write lock of the open transaction: waits for it, or answers
  // whether it was free. BeginWithWriteLock opens the transaction and waits
  // for the lock in one round trip.
  void BeginWithWriteLock();
  void TakeWriteLock();
  bool TryWriteLock();

  // Draws a holder number that no open connection has and locks it for as
  // long as the connection lives.
  void TakeHolder();
  // Gives the holder lock up before the connection ends: the server drops a
  // closed connection's locks only when its process has gone, a moment
  // later, and until then this connection would still count as open.
  void ReleaseHolder();
  std::int64_t holder() const { return holder_; }
  bool HolderAlive(std::int64_t holder);
  bool OthersConnected();

  // The marks of the edit sessions of version, whose sequence number is seq.
  bool SessionMarked(const std::string& version) const { return marked_.count(version) > 0; }
  void MarkSession(const std::string& version, std::int64_t seq);
  void UnmarkSession(const std::string& version);
  bool SessionMarkedElsewhere(std::int64_t seq);

  // The marks of runs: false when another connection holds the version's.
  bool RunMarked(const std::string& version) const { return runs_marked_.count(version) > 0; }
  bool MarkRun(const std::string& version, std::int64_t seq);
  void UnmarkRun(const std::string& version);
  bool RunMarkedElsewhere(std::int64_t seq);

  // After the connection was lost: the server released the marks with it.
  void ForgetMarks() {
    marked_.clear();
    runs_marked_.clear();
  }

 private:
  // Whether another connection holds the lock (key, seq).
  bool HeldElsewhere(int key, std::int64_t seq);

  PgConnection& db_;
  std::int64_t holder_ = 0;                          // see TakeHolder
  std::map<std::string, std::int64_t> marked_;       // version -> its sequence
  std::map<std::string, std::int64_t> runs_marked_;  // version -> its sequence
};

}  // namespace geodb
