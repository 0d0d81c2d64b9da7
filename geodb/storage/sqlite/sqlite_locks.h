// The locking scheme between connections to one SQLite file, beside the
// write lock SQLite keeps itself: byte locks on a side file (PATH-sessions),
// taken with open-file-description locks, which the kernel drops when the
// connection closes or its process dies, and which connections of one
// process see of each other. Each open edit session holds a shared lock on
// the byte at its version's sequence number; a run's mark is an exclusive
// lock far above, at kRunMarkBase plus the sequence; each connection holds
// an exclusive lock at kHolderBase plus its holder number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "geodb/internals.h"

namespace geodb {

class SqliteLocks {
 public:
  explicit SqliteLocks(std::string path) : path_(std::move(path)) {}
  SqliteLocks(const SqliteLocks&) = delete;
  SqliteLocks& operator=(const SqliteLocks&) = delete;
  ~SqliteLocks() { Close(); }
  void Close();

  // Draws a holder number that no open connection has and locks it for as
  // long as this connection lives.
  void TakeHolder();
  std::int64_t holder() const { return holder_; }
  bool HolderAlive(std::int64_t holder);
  bool OthersConnected();

  // The marks of the edit sessions of version, whose sequence number is seq.
  void MarkSession(const std::string& version, std::int64_t seq);
  void UnmarkSession(const std::string& version);
  bool SessionMarkedElsewhere(std::int64_t seq);

  // The marks of runs: false when another connection holds the version's.
  bool RunMarked(const std::string& version) const { return runs_marked_.count(version) > 0; }
  bool MarkRun(const std::string& version, std::int64_t seq);
  void UnmarkRun(const std::string& version);
  bool RunMarkedElsewhere(std::int64_t seq);

 private:
  // Whether another connection holds a lock on those bytes of the side file.
  bool LockedElsewhere(std::int64_t offset, std::int64_t length, const char* what);
  int SessionsFile();

  std::string path_;
  int sessions_fd_ = -1;
  std::int64_t holder_ = 0;                          // see TakeHolder
  std::map<std::string, std::int64_t> marked_;       // version -> marked byte
  std::map<std::string, std::int64_t> runs_marked_;  // version -> its sequence
};

}  // namespace geodb
