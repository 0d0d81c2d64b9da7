/*
 * Records which connections, edit sessions and runs are live as byte locks on one side file, so a
 * mark needs no cleanup after a crash. The marking methods set a lock without waiting, and the
 * queries ask the kernel for a conflicting one through LockedElsewhere. All of them share one
 * descriptor, which SessionsFile opens on first use. A connection's own locks never conflict with
 * its queries, so these report other connections only.
 */
#include "geodb/storage/sqlite/sqlite_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// Where the run marks start in the side file of session marks.
constexpr std::int64_t kRunMarkBase = std::int64_t{1} << 40;

// The bytes of the side file that hold the connections' holder locks: one
// per open connection, at kHolderBase plus its holder number, far above the
// bytes of the session marks and of the run marks.
constexpr std::int64_t kHolderBase = std::int64_t{1} << 41;
constexpr std::int64_t kHolderRange = std::int64_t{1} << 39;

// The braces zero the whole struct, which matters for l_pid: open-file-description locks are
// refused unless it is 0.
struct flock ByteLock(std::int64_t offset, short type, std::int64_t length = 1) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return lock;
}

}  // namespace

void SqliteLocks::Close() {
  // Closing the descriptor drops every lock taken through it, so none is released singly.
  if (sessions_fd_ >= 0) ::close(sessions_fd_);
  sessions_fd_ = -1;
}

int SqliteLocks::SessionsFile() {
  if (sessions_fd_ < 0) {
    // Shared locks need a descriptor open for reading and exclusive ones need writing, hence
    // O_RDWR.
    sessions_fd_ = ::open((path_ + "-sessions").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (sessions_fd_ < 0) throw PlatformError("Cannot open the edit-session marks " + path_ + "-sessions");
  }
  return sessions_fd_;
}

bool SqliteLocks::LockedElsewhere(std::int64_t offset, std::int64_t length, const char* what) {
  // Probing with an exclusive lock finds shared and exclusive holders alike; a shared probe would
  // miss other edit sessions.
  struct flock lock = ByteLock(offset, F_WRLCK, length);
  if (fcntl(SessionsFile(), F_OFD_GETLK, &lock) != 0)
    throw PlatformError(std::string("Cannot read the ") + what + " in " + path_ + "-sessions");
  return lock.l_type != F_UNLCK;
}

void SqliteLocks::TakeHolder() {
  std::random_device source;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The remainder is 0 to kHolderRange - 2, so holder numbers run from 1 to kHolderRange - 1 and
    // 0 stays free to mean none.
    const std::int64_t holder =
        1 + static_cast<std::int64_t>(((std::uint64_t{source()} << 32) | source()) % (kHolderRange - 1));
    struct flock lock = ByteLock(kHolderBase + holder, F_WRLCK);
    if (fcntl(SessionsFile(), F_OFD_SETLK, &lock) == 0) {
      holder_ = holder;
      return;
    }
  }
  throw PlatformError("Cannot mark the connection in " + path_ + "-sessions");
}

bool SqliteLocks::HolderAlive(std::int64_t holder) {
  // The own number is answered first, because the kernel does not report a connection's own lock
  // back to it.
  if (holder == holder_) return true;
  if (holder <= 0 || holder >= kHolderRange) return false;
  return LockedElsewhere(kHolderBase + holder, 1, "connection marks");
}

bool SqliteLocks::OthersConnected() { return LockedElsewhere(kHolderBase, kHolderRange, "connection marks"); }

void SqliteLocks::MarkSession(const std::string& version, std::int64_t seq) {
  // A shared lock lets several connections mark the same version at once.
  struct flock lock = ByteLock(seq, F_RDLCK);
  if (fcntl(SessionsFile(), F_OFD_SETLK, &lock) != 0)
    throw PlatformError("Cannot mark the edit session of version " + version + " in " + path_ + "-sessions");
  marked_[version] = seq;
}

void SqliteLocks::UnmarkSession(const std::string& version) {
  auto it = marked_.find(version);
  if (it == marked_.end()) return;
  // The byte comes from the map, so unmarking needs no sequence number from the caller.
  struct flock lock = ByteLock(it->second, F_UNLCK);
  fcntl(SessionsFile(), F_OFD_SETLK, &lock);
  marked_.erase(it);
}

bool SqliteLocks::SessionMarkedElsewhere(std::int64_t seq) { return LockedElsewhere(seq, 1, "edit-session marks"); }

bool SqliteLocks::MarkRun(const std::string& version, std::int64_t seq) {
  struct flock lock = ByteLock(kRunMarkBase + seq, F_WRLCK);
  if (fcntl(SessionsFile(), F_OFD_SETLK, &lock) != 0) {
    // These two errors mean the byte is already locked, an ordinary answer; others are failures.
    if (errno == EAGAIN || errno == EACCES) return false;
    throw PlatformError("Cannot mark the run on version " + version + " in " + path_ + "-sessions");
  }
  runs_marked_[version] = seq;
  return true;
}

void SqliteLocks::UnmarkRun(const std::string& version) {
  auto it = runs_marked_.find(version);
  if (it == runs_marked_.end()) return;
  struct flock lock = ByteLock(kRunMarkBase + it->second, F_UNLCK);
  fcntl(SessionsFile(), F_OFD_SETLK, &lock);
  runs_marked_.erase(it);
}

bool SqliteLocks::RunMarkedElsewhere(std::int64_t seq) {
  return LockedElsewhere(kRunMarkBase + seq, 1, "run marks");
}

}  // namespace geodb
